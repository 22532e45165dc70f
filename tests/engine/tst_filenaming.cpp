/*
 * Checks how a name offered by a sender becomes a file name in the receive folder, how names are
 * split, typed and shortened, how partial files are named, and that a file is created only where
 * nothing exists. Most tests are tables: a slot ending in _data fills the rows and the slot of the
 * same name runs once per row. All share one temporary folder, which init() empties before each
 * run. Tests put names in the way with touch(), then ask receivedName() for the engine's choice
 * and compare.
 */
#include "engine/FileNaming.h"
#include "engine/FileSystem.h"
#include "strings/LocalizedStrings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quillora;

class FileNamingTest : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;

    // A failed QVERIFY normally returns from this helper only: the test is marked as failed, but
    // its caller carries on.
    void touch(const QString &name)
    {
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    // QVERIFY cannot be used in a function that returns a value, so a path outside the folder
    // comes back as a marker text. It equals no expected name, and the caller's comparison fails
    // with the path in its message.
    QString receivedName(const QString &offered)
    {
        const QUrl url = uniqueReceivedFileURL(offered, folder.path());
        // Always directly inside the receive folder.
        const QFileInfo info(url.toLocalFile());
        // The parent must be the folder itself, so a file in a subfolder counts as outside too.
        if (info.absolutePath() != QDir(folder.path()).absolutePath())
            return QStringLiteral("<outside: %1>").arg(url.toLocalFile());
        return info.fileName();
    }

private Q_SLOTS:
    void init()
    {
        const QDir dir(folder.path());
        // Hidden is needed for names such as .env and for partial files, System for links whose
        // target is missing. Without them leftovers would stay and change the numbering in later
        // rows.
        for (const QString &name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
            QVERIFY(FileSystem::removeItem(dir.filePath(name)));
    }

    void splitsExtension_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stem");
        QTest::addColumn<QString>("extension");
        QTest::newRow("plain") << "photo.jpg" << "photo" << "jpg";
        QTest::newRow("two dots") << "archive.tar.gz" << "archive.tar" << "gz";
        QTest::newRow("none") << "README" << "README" << "";
        // A leading dot starts a hidden name and does not separate an extension. In the next row
        // the dot belongs to a directory, and only the last path component is split.
        QTest::newRow("hidden file") << ".bashrc" << ".bashrc" << "";
        QTest::newRow("in a path") << "dir.d/notes" << "notes" << "";
    }

    void splitsExtension()
    {
        QFETCH(QString, name);
        QFETCH(QString, stem);
        QFETCH(QString, extension);
        QCOMPARE(fileStem(name), stem);
        QCOMPARE(fileExtension(name), extension);
    }

    void fallbackTableTypesByExtension_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::newRow("upper-case JPG") << "PHOTO.JPG" << "image/jpeg";
        QTest::newRow("jpeg") << "photo.jpeg" << "image/jpeg";
        QTest::newRow("png") << "a.png" << "image/png";
        QTest::newRow("gif") << "a.gif" << "image/gif";
        QTest::newRow("webp") << "a.webp" << "image/webp";
        QTest::newRow("heic") << "a.heic" << "image/heic";
        QTest::newRow("heif") << "a.HEIF" << "image/heic";
        QTest::newRow("mp4") << "a.mp4" << "video/mp4";
        QTest::newRow("mov") << "a.mov" << "video/quicktime";
        QTest::newRow("m4v") << "a.m4v" << "video/x-m4v";
        QTest::newRow("unknown") << "a.quillora-unknown" << "application/octet-stream";
        QTest::newRow("no extension") << "Makefile" << "application/octet-stream";
    }

    void fallbackTableTypesByExtension()
    {
        QFETCH(QString, name);
        QFETCH(QString, type);
        // The table is asked by extension, not by file name, so each name is split first.
        // Upper-case extensions must find the same entry as lower-case ones.
        QCOMPARE(fallbackMimeType(fileExtension(name)), type);
    }

    void typeDatabaseAnswersFirst_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::newRow("text") << "notes.txt" << "text/plain";
        QTest::newRow("jpeg") << "PHOTO.JPG" << "image/jpeg";
        QTest::newRow("pdf") << "paper.pdf" << "application/pdf";
        // Names without a known extension end at the same generic type as in the fallback table.
        QTest::newRow("unknown") << "a.quillora-unknown" << "application/octet-stream";
        QTest::newRow("no extension") << "README" << "application/octet-stream";
        // Only the extension counts, never the file's content.
        QTest::newRow("path ignored") << "/etc/passwd" << "application/octet-stream";
    }

    void typeDatabaseAnswersFirst()
    {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QCOMPARE(mimeType(name), type);
    }

    void choosesNameInsideReceiveFolder_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("expected");
        // Taken from the localized strings, so the rows hold in every language. The row with the
        // name taken expects the number at the very end, which fits only a text without an
        // extension.
        const QString fallback = localized(QStringLiteral("received_file_name"));
        QTest::newRow("free name") << QStringList{} << "photo.jpg" << "photo.jpg";
        QTest::newRow("parent directories dropped") << QStringList{} << "../../notes/a.txt" << "a.txt";
        QTest::newRow("absolute path dropped") << QStringList{} << "/tmp/a.txt" << "a.txt";
        QTest::newRow("trailing slash") << QStringList{} << "dir/name/" << "name";
        // Numbers are tried from 1 upwards until one is free: a.jpg, a-1.jpg and a-2.jpg exist, so
        // the result is a-3.jpg.
        QTest::newRow("numbered after three") << QStringList{"a.jpg", "a-1.jpg", "a-2.jpg"} << "a.jpg" << "a-3.jpg";
        QTest::newRow("only last extension split") << QStringList{"archive.tar.gz"} << "archive.tar.gz" << "archive.tar-1.gz";
        QTest::newRow("no extension") << QStringList{"README"} << "README" << "README-1";
        QTest::newRow("empty name") << QStringList{} << "" << fallback;
        QTest::newRow("empty name taken") << QStringList{fallback} << "" << fallback + "-1";
        QTest::newRow("dot") << QStringList{} << "." << fallback;
        QTest::newRow("dot dot") << QStringList{} << ".." << fallback;
        // The last component decides, and here it is "..", which names no file. The result is the
        // fallback name, not "a".
        QTest::newRow("ends in dot dot") << QStringList{} << "a/.." << fallback;
        QTest::newRow("only slashes") << QStringList{} << "///" << fallback;
        // The explicit length of 7 bytes carries the NUL into the string; without it the name
        // would end after "a".
        QTest::newRow("NUL removed") << QStringList{} << QString::fromUtf8("a\0b.txt", 7) << "ab.txt";
        QTest::newRow("controls removed") << QStringList{} << QStringLiteral("x\u0001\u001f\u007f\u0085y\n.txt") << "xy.txt";
        // U+202E makes the text after it display from right to left, so this program would be
        // shown as "invoiceexe.jpg". Once the character is removed, the real extension is visible.
        QTest::newRow("direction overrides removed")
            << QStringList{} << QStringLiteral("invoice\u202Egpj.exe") << "invoicegpj.exe";
        QTest::newRow("isolates and marks removed")
            << QStringList{} << QStringLiteral("\u2066a\u2067b\u2068c\u2069\u200Ed\u200F\u202A\u202B\u202C\u202D.txt")
            << "abcd.txt";
        QTest::newRow("slash hidden by control") << QStringList{} << QStringLiteral("..\u0000/..") << fallback;
        // The whole of ".env" is the stem, so the number goes to the end. Its leading dot stays,
        // unlike in the partial-like names below.
        QTest::newRow("hidden file numbered") << QStringList{".env"} << ".env" << ".env-1";
        // A finished file named like a partial one would be removed at the next start.
        QTest::newRow("named like a partial file")
            << QStringList{} << "..movie.mp4.0123456789abcdef.quillora-partial" << "movie.mp4.0123456789abcdef.quillora-partial";
        // Dropping the leading dot gives a name that already exists, so the result is numbered as
        // well, in front of its last extension.
        QTest::newRow("named like a partial file, taken")
            << QStringList{"a.0123456789abcdef.quillora-partial"} << ".a.0123456789abcdef.quillora-partial"
            << "a.0123456789abcdef-1.quillora-partial";
    }

    void choosesNameInsideReceiveFolder()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, offered);
        QFETCH(QString, expected);
        for (const QString &name : existing)
            touch(name);
        QCOMPARE(receivedName(offered), expected);
        // The comparison above has shown the chosen name to be this one, so the check covers the
        // engine's result in every row.
        QVERIFY(!isPartialFileName(expected));
    }

    void namesReservedForArrivingFilesAreTaken()
    {
        touch(QStringLiteral("a.txt"));
        // Reserved names have no file on disk yet but count as taken. With a.txt present and
        // a-1.txt reserved the choice is a-2.txt; b.txt is blocked by its reservation alone.
        const QSet<QString> reserved{QStringLiteral("a-1.txt"), QStringLiteral("b.txt")};
        QCOMPARE(uniqueReceivedFileURL(QStringLiteral("a.txt"), folder.path(), reserved).fileName(), QStringLiteral("a-2.txt"));
        QCOMPARE(uniqueReceivedFileURL(QStringLiteral("b.txt"), folder.path(), reserved).fileName(), QStringLiteral("b-1.txt"));
    }

    // A partial file is hidden, fits the file system, names its final file
    // and its transfer, and is told apart from every received name.
    void partialNamesAreHiddenAndFit_data()
    {
        QTest::addColumn<QString>("finalName");
        QTest::newRow("short") << "movie.mp4";
        // 251 letters and ".mp4" make 255 bytes, so there is no room for the additions of a
        // partial name unless the final name is cut.
        QTest::newRow("255 bytes") << QString(251, QLatin1Char('m')) + ".mp4";
        // Each family is 18 bytes in UTF-8, four for each person and three for each joiner, so a
        // cut at a fixed byte can land inside a character.
        QTest::newRow("emoji") << QStringLiteral("👨‍👩‍👧").repeated(14) + ".png";
        QTest::newRow("hidden") << ".env";
    }

    void partialNamesAreHiddenAndFit()
    {
        QFETCH(QString, finalName);
        const QString name = partialFileName(finalName, QStringLiteral("T1"));
        QVERIFY(name.startsWith(QLatin1Char('.')));
        QVERIFY2(name.toUtf8().size() <= maxFileNameBytes, qPrintable(name));
        // The replacement character would appear where a cut went through a multi-byte character
        // and the rest was decoded.
        QVERIFY(!name.contains(QChar(QChar::ReplacementCharacter)));
        // Counts UTF-16 units: "movie.mp" of the first row, one whole family of the emoji row, and
        // all of ".env", whose partial name thus begins with two dots.
        QVERIFY(name.startsWith(QLatin1Char('.') + finalName.left(8)));
        QVERIFY(isPartialFileName(name));
        // The same final name and transfer must give the same partial name every time, while
        // another transfer of the same file gets its own.
        QCOMPARE(partialFileName(finalName, QStringLiteral("T1")), name);
        QVERIFY(partialFileName(finalName, QStringLiteral("T2")) != name);
        touch(name); // the file system takes it
        QVERIFY(!isPartialFileName(finalName));
    }

    // QFile::exists() follows links and reports false when the target is missing, so that test
    // alone would call a.txt free although the name is in use.
    void danglingSymlinkCountsAsTaken()
    {
        QVERIFY(QFile::link(folder.filePath(QStringLiteral("missing-target")), folder.filePath(QStringLiteral("a.txt"))));
        QCOMPARE(receivedName(QStringLiteral("a.txt")), QStringLiteral("a-1.txt"));
    }

    void shortensLongNamesKeepingExtension_data()
    {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("extension");
        QTest::newRow("300 ASCII bytes") << QString(296, QLatin1Char('a')) + ".txt" << "txt";
        // 150 letters of two bytes each plus ".jpeg" make 305 bytes in only 155 characters, so a
        // limit counted in characters would let this name through.
        QTest::newRow("multi-byte characters") << QString(150, QChar(0x00E9)) + ".jpeg" << "jpeg";
        QTest::newRow("emoji") << QStringLiteral("👨‍👩‍👧").repeated(40) + ".png" << "png";
        QTest::newRow("no extension") << QString(400, QLatin1Char('b')) << "";
    }

    void shortensLongNamesKeepingExtension()
    {
        QFETCH(QString, offered);
        QFETCH(QString, extension);
        // The first round gets the plain shortened name and later rounds a numbered one. The
        // number has to fit into the byte limit too, along with the extension.
        for (int round = 0; round < 3; ++round) {
            const QString name = receivedName(offered);
            QVERIFY2(name.toUtf8().size() <= maxFileNameBytes, qPrintable(name));
            QCOMPARE(fileExtension(name), extension);
            // The first round compares the whole stem. Later rounds drop the part after the last
            // hyphen, so "aaa-1" is compared as "aaa". What remains must be an unchanged beginning
            // of the offered name.
            QVERIFY(offered.startsWith(fileStem(name).section(QLatin1Char('-'), 0, round == 0 ? -1 : -2)));
            QVERIFY(!name.contains(QChar(QChar::ReplacementCharacter)));
            touch(name); // the next round must number it
        }
    }

    void createsFilesOnlyWhereNothingExists()
    {
        QString error;
        const QString path = folder.filePath(QStringLiteral("new.bin"));
        auto file = FileSystem::createFileExclusively(path, &error);
        QVERIFY2(file, qPrintable(error));
        QCOMPARE(file->write("data"), 4);
        // Closes the file but leaves it on disk, so the second attempt meets an existing file and
        // must fail with an error text.
        file.reset();
        QVERIFY(!FileSystem::createFileExclusively(path, &error));
        QVERIFY(!error.isEmpty());

        const QString target = folder.filePath(QStringLiteral("victim"));
        const QString link = folder.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(target, link));
        // The link itself counts as something that exists, even though its target does not.
        // Creating through it would make the target appear, which the next check rules out.
        QVERIFY(!FileSystem::createFileExclusively(link));
        QVERIFY(!QFile::exists(target));
    }
};

QTEST_GUILESS_MAIN(FileNamingTest)
#include "tst_filenaming.moc"
