#include "engine/OutgoingCopy.h"

#include <QCoroTask>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

using namespace quillora;
using namespace std::chrono_literals;

namespace {

QByteArray randomBytes(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(generator.generate());
    return bytes;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Follows the copy the way a sender does: waits for more bytes than it has
// seen until the copy ends; returns the bytes seen at each step.
QList<qint64> followUntilFinished(OutgoingCopy &copy)
{
    QList<qint64> seen;
    for (int step = 0; step < 1000 && !copy.isFinished(); ++step) {
        const qint64 known = copy.copiedBytes();
        seen.append(known);
        QCoro::Task<> waiting = copy.waitForMoreThan(known, 10s);
        QCoro::waitFor(std::move(waiting));
    }
    seen.append(copy.copiedBytes());
    return seen;
}

} // namespace

class OutgoingCopyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Small files are copied at once; big ones by a thread, in chunks that
    // only ever grow, to the same bytes.
    void copiesEveryByte_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("empty") << qint64(0);
        QTest::newRow("small") << qint64(1000);
        QTest::newRow("largest copied at once") << OutgoingCopy::immediateCopyLimit;
        QTest::newRow("smallest copied by a thread") << OutgoingCopy::immediateCopyLimit + 1;
        QTest::newRow("several chunks, the last short") << 3 * OutgoingCopy::chunkSize + 12345;
    }

    void copiesEveryByte()
    {
        QFETCH(qint64, size);
        QTemporaryDir dir;
        const QByteArray bytes = randomBytes(size);
        writeFile(dir.filePath(QStringLiteral("source")), bytes);
        QString error;
        const auto copy =
            OutgoingCopy::start(dir.filePath(QStringLiteral("source")), dir.filePath(QStringLiteral("copy")), &error);
        QVERIFY2(copy, qPrintable(error));
        QCOMPARE(copy->size(), size);
        if (size <= OutgoingCopy::immediateCopyLimit)
            QVERIFY(copy->isFinished());
        const QList<qint64> seen = followUntilFinished(*copy);
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));
        QCOMPARE(seen.last(), size);
        QVERIFY(copy->failure().isEmpty());
        QCOMPARE(readFile(copy->path()), bytes);
    }

    // The copy is of the file as it was when the copy started.
    void laterWritesToTheSourceStayOut()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source"));
        const QByteArray bytes = randomBytes(2 * OutgoingCopy::chunkSize);
        writeFile(source, bytes);
        QString error;
        const auto copy = OutgoingCopy::start(source, dir.filePath(QStringLiteral("copy")), &error);
        QVERIFY(copy);
        QFile grown(source);
        QVERIFY(grown.open(QIODevice::Append));
        grown.write("appended later");
        grown.close();
        followUntilFinished(*copy);
        QVERIFY(copy->failure().isEmpty());
        QCOMPARE(readFile(copy->path()), bytes);
    }

    void refusesWhatCannotBeCopied_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("destination");
        QTest::newRow("missing source") << QStringLiteral("missing") << QStringLiteral("copy");
        QTest::newRow("folder") << QStringLiteral(".") << QStringLiteral("copy");
        QTest::newRow("destination taken") << QStringLiteral("source") << QStringLiteral("taken");
    }

    void refusesWhatCannotBeCopied()
    {
        QFETCH(QString, source);
        QFETCH(QString, destination);
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("source")), "bytes");
        writeFile(dir.filePath(QStringLiteral("taken")), "someone else's");
        QString error;
        QVERIFY(!OutgoingCopy::start(dir.filePath(source), dir.filePath(destination), &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(readFile(dir.filePath(QStringLiteral("taken"))), QByteArray("someone else's"));
    }

    // A copy stopped half way says it did not finish, so nobody sends the
    // missing rest as if it were there.
    void stoppedCopyIsNoWholeCopy()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source"));
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(512 * OutgoingCopy::chunkSize)); // 2 GiB, sparse
        file.close();
        QString error;
        const auto copy = OutgoingCopy::start(source, dir.filePath(QStringLiteral("copy")), &error);
        QVERIFY(copy);
        if (copy->isFinished())
            QSKIP("this file system makes reflinks");
        copy->stop();
        QVERIFY(copy->isFinished());
        QVERIFY(copy->copiedBytes() < copy->size());
        QVERIFY(!copy->failure().isEmpty());
    }
};

QTEST_GUILESS_MAIN(OutgoingCopyTest)
#include "tst_outgoingcopy.moc"
