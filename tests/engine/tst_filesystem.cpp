/*
 * Exercises the file primitives beneath receiving: writing all bytes or saying why not, creating a
 * file, giving an unnamed one its name, and telling whether an open file is still the one at its
 * path. The tests use real temporary folders, /dev/full and a socket pair, so the system's own
 * behaviour is part of what is checked. writeAll returns nothing on success and the text of the
 * failure otherwise, which is why success reads as a negation. Cases that need /dev/full or
 * unnamed files skip themselves where these cannot be had.
 */
#include "engine/FileSystem.h"
#include "strings/LocalizedStrings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

using namespace quillora;

class FileSystemTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fullDiskIsNamed()
    {
        QFile full(QStringLiteral("/dev/full"));
        // Unbuffered, so that the device's refusal comes up inside writeAll. A buffered QFile
        // would take these ten bytes and fail only when it is flushed.
        if (!full.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            QSKIP("no /dev/full here");
        const auto failure = FileSystem::writeAll(full, QByteArrayView("some bytes"));
        QVERIFY(failure);
        QCOMPARE(*failure, localized(QStringLiteral("disk_full")));
    }

    void writesEveryByte()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.bin"));
        const auto file = FileSystem::createFileExclusively(path);
        QVERIFY(file);
        const QByteArray bytes(1 << 20, 'x');
        QVERIFY(!FileSystem::writeAll(*file, bytes));
        // Closing flushes what the QFile may still hold, so the size read through the path is the
        // final one.
        file->close();
        QCOMPARE(QFileInfo(path).size(), bytes.size());
    }

    // An unnamed file shows only once named, under that name alone, and
    // never takes a name that anything has: a file, a link (not followed),
    // a dangling link.
    void unnamedFileIsNamedWithoutReplacing_data()
    {
        QTest::addColumn<QString>("planted"); // what has the name already
        QTest::addColumn<FileSystem::PublishResult>("result");
        QTest::newRow("free name") << QString() << FileSystem::PublishResult::Published;
        QTest::newRow("a file") << QStringLiteral("file") << FileSystem::PublishResult::NameTaken;
        QTest::newRow("a link to a file elsewhere") << QStringLiteral("link") << FileSystem::PublishResult::NameTaken;
        QTest::newRow("a dangling link") << QStringLiteral("dangling") << FileSystem::PublishResult::NameTaken;
    }

    void unnamedFileIsNamedWithoutReplacing()
    {
        QFETCH(QString, planted);
        QFETCH(FileSystem::PublishResult, result);
        QTemporaryDir dir, elsewhere;
        const QString target = dir.filePath(QStringLiteral("photo.jpg"));
        // Lies in another folder, so that a publish which followed a planted link would show as
        // changed content here.
        const QString victim = elsewhere.filePath(QStringLiteral("victim"));
        QFile keep(victim);
        QVERIFY(keep.open(QIODevice::WriteOnly) && keep.write("keep") == 4);
        keep.close();
        if (planted == QLatin1String("file"))
            QVERIFY(QFile::copy(victim, target));
        else if (planted == QLatin1String("link"))
            QVERIFY(QFile::link(victim, target));
        else if (planted == QLatin1String("dangling"))
            QVERIFY(QFile::link(elsewhere.filePath(QStringLiteral("none")), target));

        const auto file = FileSystem::createUnnamedFile(dir.path());
        if (!file)
            QSKIP("this file system cannot leave a file unnamed");
        QVERIFY(!FileSystem::writeAll(*file, QByteArrayView("new bytes")));
        // QDir counts a dangling link as a system entry, so without QDir::System that row would
        // find 0 entries instead of 1.
        QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System).size(),
                 planted.isEmpty() ? 0 : 1);
        QCOMPARE(FileSystem::publishUnnamedFile(*file, target), result);
        file->close();
        QFile check(result == FileSystem::PublishResult::Published ? target : victim);
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), result == FileSystem::PublishResult::Published ? QByteArray("new bytes") : QByteArray("keep"));
    }

    void unnamedFileWhoseFolderWentIsNotNamed()
    {
        QTemporaryDir parent;
        const QString folder = parent.filePath(QStringLiteral("Quillora"));
        QVERIFY(QDir().mkpath(folder));
        const auto file = FileSystem::createUnnamedFile(folder);
        if (!file)
            QSKIP("this file system cannot leave a file unnamed");
        // The open file has no entry in the folder, so the removal succeeds and leaves the handle
        // usable for the attempt to publish.
        QVERIFY(QDir(folder).removeRecursively());
        QCOMPARE(FileSystem::publishUnnamedFile(*file, folder + QStringLiteral("/a.txt")),
                 FileSystem::PublishResult::FolderGone);
        // Publishing must not bring back a folder that was deleted.
        QVERIFY(!QFileInfo::exists(folder));
    }

    // Pieces, some empty, more than one system call takes, through a socket
    // whose small buffer takes them a part at a time.
    void writesEveryPieceInOrderThroughShortWrites()
    {
        int ends[2];
        QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0);
        const int small = 4096;
        ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        QByteArray received;
        // The reader has to run before writeAll starts, since a blocking write into a full socket
        // would otherwise wait forever. Its loop ends when read returns 0, once the writing end is
        // closed.
        std::thread reader([&received, end = ends[1]] {
            char chunk[1000];
            for (ssize_t count; (count = ::read(end, chunk, sizeof chunk)) > 0;)
                received.append(chunk, count);
        });
        QList<QByteArray> storage;
        QByteArray expected;
        // Piece 0 is 1000 times 'a', pieces 3 and 10 are empty, and piece 149 is 6513 times 't'.
        // Neighbours differ in length and letter, so a swapped, lost or repeated piece changes the
        // result.
        for (int i = 0; i < 150; ++i) {
            storage.append(i % 7 == 3 ? QByteArray() : QByteArray(1000 + i * 37, char('a' + i % 26)));
            expected += storage.last();
        }
        // The views borrow their bytes from storage, which therefore has to stay unchanged until
        // the write is done.
        const std::vector<QByteArrayView> pieces(storage.cbegin(), storage.cend());
        QFile file;
        QVERIFY(file.open(ends[0], QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle));
        const auto failure = FileSystem::writeAll(file, pieces);
        // Closes the socket too, because of AutoCloseHandle. That ends the reader's loop; joining
        // first would wait forever.
        file.close();
        reader.join();
        ::close(ends[1]);
        // Checked after the join, because a failing QVERIFY returns from the function and
        // destroying a joinable std::thread ends the program.
        QVERIFY(!failure);
        QCOMPARE(received.size(), expected.size());
        QVERIFY(received == expected);
    }

    void openFileIsStillAtItsPath_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("stillThere");
        QTest::newRow("untouched") << QString() << true;
        QTest::newRow("file deleted") << QStringLiteral("delete file") << false;
        QTest::newRow("folder deleted") << QStringLiteral("delete folder") << false;
        QTest::newRow("name taken by another file") << QStringLiteral("replace") << false;
    }

    void openFileIsStillAtItsPath()
    {
        QFETCH(QString, change);
        QFETCH(bool, stillThere);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("receive"));
        QVERIFY(QDir().mkpath(folder));
        const QString path = QDir(folder).filePath(QStringLiteral("a.txt"));
        const auto file = FileSystem::createFileExclusively(path);
        QVERIFY(file);
        if (change == QLatin1String("delete file")) {
            QVERIFY(QFile::remove(path));
        } else if (change == QLatin1String("delete folder")) {
            QVERIFY(QDir(folder).removeRecursively());
        } else if (change == QLatin1String("replace")) {
            // Afterwards something exists at the path again, but it is another file. Looking only
            // at whether the path exists would give the wrong answer.
            QVERIFY(QFile::remove(path));
            QFile other(path);
            QVERIFY(other.open(QIODevice::WriteOnly));
        }
        QCOMPARE(FileSystem::isStillAtPath(*file, path), stillThere);
    }
};

QTEST_GUILESS_MAIN(FileSystemTest)
#include "tst_filesystem.moc"
