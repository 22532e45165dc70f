#include "OtherWriter.h"
#include "engine/OutgoingCopy.h"
#include "strings/LocalizedStrings.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace quillora;
using namespace quillora::test;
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

// Reads an open file the way a sender does: at offsets, never moving.
QByteArray readAll(const QFile &file)
{
    QByteArray bytes;
    char buffer[1 << 16];
    for (ssize_t read = 0; (read = ::pread(file.handle(), buffer, sizeof buffer, off_t(bytes.size()))) > 0;)
        bytes.append(buffer, read);
    return bytes;
}

// Reads the bytes a sender would send from the snapshot opened now.
QByteArray readSnapshot(const OutgoingCopy &copy)
{
    QString error;
    const std::shared_ptr<QFile> file = copy.openForReading(&error);
    return file ? readAll(*file) : QByteArray();
}

// Holds copying threads before the chunks at or past an offset, as a read
// of a hung file system would, until the test lets them go (or 20 s pass,
// so that a failing test still ends).
class ChunkGate
{
public:
    explicit ChunkGate(qint64 holdFrom)
    {
        const std::lock_guard lock(s_mutex);
        s_holdFrom = holdFrom;
        s_held = 0;
        OutgoingCopy::setChunkHookForTesting(&ChunkGate::beforeChunk);
    }
    ~ChunkGate()
    {
        release();
        OutgoingCopy::setChunkHookForTesting(nullptr);
    }
    ChunkGate(const ChunkGate &) = delete;
    ChunkGate &operator=(const ChunkGate &) = delete;

    // Threads waiting at the gate now.
    static int held()
    {
        const std::lock_guard lock(s_mutex);
        return s_held;
    }
    static bool waitUntilHeld()
    {
        return QTest::qWaitFor([] { return held() > 0; }, 20000);
    }
    static void release()
    {
        const std::lock_guard lock(s_mutex);
        s_holdFrom = std::numeric_limits<qint64>::max();
        s_changed.notify_all();
    }

private:
    static void beforeChunk(qint64 offset)
    {
        std::unique_lock lock(s_mutex);
        ++s_held;
        s_changed.wait_for(lock, std::chrono::seconds(20), [offset] { return offset < s_holdFrom; });
        --s_held;
    }

    static inline std::mutex s_mutex;
    static inline std::condition_variable s_changed;
    static inline qint64 s_holdFrom = std::numeric_limits<qint64>::max();
    static inline int s_held = 0;
};

// Sets how long the kernel holds a writer back for a lease
// (/proc/sys/fs/lease-break-time, for the whole machine) and puts the old
// value back when the test ends, however it ends.
class LeaseBreakTime
{
public:
    explicit LeaseBreakTime(int seconds)
    {
        QFile setting(path());
        if (!setting.open(QIODevice::ReadOnly))
            return;
        m_old = setting.readAll();
        setting.close();
        m_set = write(QByteArray::number(seconds));
    }
    ~LeaseBreakTime()
    {
        if (m_set)
            write(m_old);
    }
    LeaseBreakTime(const LeaseBreakTime &) = delete;
    LeaseBreakTime &operator=(const LeaseBreakTime &) = delete;

    bool isSet() const { return m_set; }

private:
    static QString path() { return QStringLiteral("/proc/sys/fs/lease-break-time"); }
    static bool write(const QByteArray &value)
    {
        QFile setting(path());
        return setting.open(QIODevice::WriteOnly) && setting.write(value) == value.size() && setting.flush();
    }

    QByteArray m_old;
    bool m_set = false;
};

// Whether this process has the file open.
bool isOpenHere(const QString &path)
{
    const QByteArray wanted = QFile::encodeName(path);
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString &name : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[4096];
        const ssize_t length =
            ::readlink(QFile::encodeName(descriptors.filePath(name)).constData(), target, sizeof target);
        if (length > 0 && QByteArray(target, length) == wanted)
            return true;
    }
    return false;
}

} // namespace

class OutgoingCopyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Small files are copied at once. Big ones are leased, or, when someone
    // has them open for writing, copied by a thread in chunks that only
    // ever grow. Either way a reader sees the same bytes.
    void copiesEveryByte_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("openForWriting");
        QTest::newRow("empty") << qint64(0) << false;
        QTest::newRow("small") << qint64(1000) << false;
        QTest::newRow("largest copied at once") << OutgoingCopy::immediateCopyLimit << false;
        QTest::newRow("smallest not copied at once") << OutgoingCopy::immediateCopyLimit + 1 << false;
        QTest::newRow("smallest copied by a thread") << OutgoingCopy::immediateCopyLimit + 1 << true;
        QTest::newRow("several chunks, the last short") << 3 * OutgoingCopy::chunkSize + 12345 << true;
    }

    void copiesEveryByte()
    {
        QFETCH(qint64, size);
        QFETCH(bool, openForWriting);
        QTemporaryDir dir;
        const QByteArray bytes = randomBytes(size);
        const QString source = dir.filePath(QStringLiteral("source"));
        writeFile(source, bytes);
        QFile writer(source);
        if (openForWriting)
            QVERIFY(writer.open(QIODevice::ReadWrite));
        QString error;
        const auto copy = OutgoingCopy::start(source, dir.filePath(QStringLiteral("copy")), &error);
        QVERIFY2(copy, qPrintable(error));
        QCOMPARE(copy->size(), size);
        if (size <= OutgoingCopy::immediateCopyLimit || copy->holdsLease())
            QVERIFY(copy->isFinished());
        const QList<qint64> seen = followUntilFinished(*copy);
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));
        QCOMPARE(seen.last(), size);
        QVERIFY(copy->failure().isEmpty());
        QCOMPARE(readSnapshot(*copy), bytes);
        if (!copy->holdsLease())
            QCOMPARE(readFile(copy->path()), bytes);
    }

    // No lease when someone already has the file open for writing: it is
    // copied by a thread, and another program that writes to it while the
    // copy runs fails the copy, whatever it writes, even when it puts the
    // modification time back. The writer comes once the first chunk is
    // copied, so what a reader holds is already stale.
    void writesDuringTheCopyFailIt_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<bool>("fails");
        const QString inPlace = QStringLiteral("dd if=/dev/zero of=\"$0\" bs=4096 seek=1 count=1 conv=notrunc status=none");
        QTest::newRow("nobody writes") << QStringLiteral("true") << false;
        QTest::newRow("changed in place") << inPlace << true;
        QTest::newRow("changed in place, modification time put back")
            << QStringLiteral("t=$(stat -c %y \"$0\") && ") + inPlace + QStringLiteral(" && touch -d \"$t\" \"$0\"")
            << true;
        QTest::newRow("appended to") << QStringLiteral("echo more >> \"$0\"") << true;
        QTest::newRow("truncated") << QStringLiteral(": > \"$0\"") << true;
    }

    void writesDuringTheCopyFailIt()
    {
        QFETCH(QString, writer);
        QFETCH(bool, fails);
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source"));
        const QByteArray bytes = randomBytes(3 * OutgoingCopy::chunkSize);
        writeFile(source, bytes);
        QFile keptOpen(source);
        QVERIFY(keptOpen.open(QIODevice::ReadWrite));
        const ChunkGate gate(OutgoingCopy::chunkSize);
        QString error;
        const auto copy = OutgoingCopy::start(source, dir.filePath(QStringLiteral("copy")), &error);
        QVERIFY2(copy, qPrintable(error));
        if (copy->isFinished())
            QSKIP("this file system makes reflinks");
        QVERIFY(!copy->holdsLease());
        QVERIFY(ChunkGate::waitUntilHeld());

        QVERIFY(OtherWriter(writer, source).run(20s));
        QCOMPARE(readFile(source) != bytes, fails); // the writer did write
        ChunkGate::release();
        followUntilFinished(*copy);
        QVERIFY(copy->isFinished());
        if (fails) {
            QCOMPARE(copy->failure(), localized(QStringLiteral("file_changed_while_sending")));
        } else {
            QVERIFY2(copy->failure().isEmpty(), qPrintable(copy->failure()));
            QCOMPARE(readFile(copy->path()), bytes);
        }
    }

    // A big file on a local file system is leased instead of copied. A
    // program that opens it for writing waits until its bytes are copied;
    // readers then read the copy, and see the file as it was.
    void leasedFileIsCopiedWhenSomeoneWrites_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::newRow("changed in place")
            << QStringLiteral("dd if=/dev/zero of=\"$0\" bs=65536 count=2 conv=notrunc status=none");
        QTest::newRow("truncated") << QStringLiteral(": > \"$0\"");
        QTest::newRow("appended to") << QStringLiteral("echo more >> \"$0\"");
    }

    void leasedFileIsCopiedWhenSomeoneWrites()
    {
        QFETCH(QString, writer);
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source"));
        const QByteArray bytes = randomBytes(3 * OutgoingCopy::chunkSize + 12345);
        writeFile(source, bytes);
        QString error;
        const auto copy = OutgoingCopy::start(source, dir.filePath(QStringLiteral("copy")), &error);
        QVERIFY2(copy, qPrintable(error));
        if (!copy->holdsLease())
            QSKIP("this file system takes no leases");
        QCOMPARE(QFileInfo(copy->path()).size(), 0); // nothing copied yet
        const std::shared_ptr<QFile> reader = copy->openForReading(&error); // opened before the writer came
        QCOMPARE(readAll(*reader), bytes);

        QVERIFY(OtherWriter(writer, source).run(20s));
        QVERIFY(readFile(source) != bytes); // the writer did write
        QVERIFY(!copy->holdsLease());
        QVERIFY(copy->isFinished());
        QVERIFY2(copy->failure().isEmpty(), qPrintable(copy->failure()));
        QCOMPARE(copy->copiedBytes(), bytes.size());
        QCOMPARE(readAll(*reader), bytes);
        QVERIFY(::fcntl(reader->handle(), F_GETFD) & FD_CLOEXEC); // no program we start inherits it
        QCOMPARE(readSnapshot(*copy), bytes);
        QCOMPARE(readFile(copy->path()), bytes);
    }

    // The kernel holds a writer back for a lease only so long. A file is
    // leased only when it can be copied within that time at a slow disk's
    // pace (64 MiB/s, for half of a one-second wait here).
    void leasesOnlyWhatCanBeCopiedInTime_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("leased");
        QTest::newRow("copied in time") << 8 * OutgoingCopy::chunkSize << true;
        QTest::newRow("too big to copy in time") << 10 * OutgoingCopy::chunkSize << false;
    }

    void leasesOnlyWhatCanBeCopiedInTime()
    {
        QFETCH(qint64, size);
        QFETCH(bool, leased);
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source"));
        writeFile(source, {});
        QVERIFY(QFile::resize(source, size)); // sparse
        const LeaseBreakTime breakTime(1);
        if (!breakTime.isSet())
            QSKIP("the lease break time cannot be set here (needs root)");
        QString error;
        const auto copy = OutgoingCopy::start(source, dir.filePath(QStringLiteral("copy")), &error);
        QVERIFY2(copy, qPrintable(error));
        if (leased && !copy->holdsLease())
            QSKIP("this file system takes no leases");
        QCOMPARE(copy->holdsLease(), leased);
    }

    // A leased file whose copy is not made before the kernel lets the
    // writer go: its readers are stopped and the copy fails, even when the
    // writer puts the modification time back. Otherwise they would go on
    // sending from the file the writer changes.
    void leaseCopyPastTheKernelsDeadlineFails()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source"));
        const QByteArray bytes = randomBytes(2 * OutgoingCopy::chunkSize);
        writeFile(source, bytes);
        const LeaseBreakTime breakTime(1);
        if (!breakTime.isSet())
            QSKIP("the lease break time cannot be set here (needs root)");
        QString error;
        const auto copy = OutgoingCopy::start(source, dir.filePath(QStringLiteral("copy")), &error);
        QVERIFY2(copy, qPrintable(error));
        if (!copy->holdsLease())
            QSKIP("this file system takes no leases");
        const std::shared_ptr<QFile> reader = copy->openForReading(&error);
        QCOMPARE(readAll(*reader), bytes);
        const ChunkGate gate(0); // the copy hangs, as on a stalled disk

        QVERIFY(OtherWriter(QStringLiteral("t=$(stat -c %y \"$0\") && dd if=/dev/zero of=\"$0\" bs=4096 count=1 "
                                           "conv=notrunc status=none && touch -d \"$t\" \"$0\""),
                            source)
                    .run(20s));
        QVERIFY(readFile(source) != bytes);
        QVERIFY(!copy->holdsLease());
        QVERIFY(copy->isFinished());
        QCOMPARE(copy->failure(), localized(QStringLiteral("file_changed_while_sending")));
        char byte = 0;
        QCOMPARE(::pread(reader->handle(), &byte, 1, 0), ssize_t(0)); // the reader sends nothing more
        ChunkGate::release();
        followUntilFinished(*copy);
        QCOMPARE(copy->failure(), localized(QStringLiteral("file_changed_while_sending")));
    }

    // A snapshot that goes gives its lease up at once, so nobody waits on it.
    void droppedSnapshotGivesItsLeaseUp()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source"));
        writeFile(source, randomBytes(2 * OutgoingCopy::chunkSize));
        QString error;
        auto copy = OutgoingCopy::start(source, dir.filePath(QStringLiteral("copy")), &error);
        QVERIFY(copy);
        if (!copy->holdsLease())
            QSKIP("this file system takes no leases");
        const std::shared_ptr<QFile> reader = copy->openForReading(&error);
        copy.reset();
        // A lease still held would keep the writer waiting 45 s.
        QVERIFY(OtherWriter(QStringLiteral(": > \"$0\""), source).run(10s));
        // A reader left over reads nothing rather than the changed file.
        char byte = 0;
        QCOMPARE(::pread(reader->handle(), &byte, 1, 0), ssize_t(0));
    }

    // A small file's snapshot is held in memory: the bytes it had when it
    // was taken, whatever happens to the file afterwards; a bigger one, or
    // one that would take the budget past its limit, is left to a copy on
    // disk; the budget comes back with the snapshot.
    void smallFilesAreHeldInMemoryWithinABudget()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("photo.jpg"));
        const QByteArray bytes = randomBytes(10240);
        writeFile(source, bytes);
        const qint64 heldBefore = OutgoingCopy::bytesHeldInMemory();
        QString error;
        auto held = OutgoingCopy::holdInMemory(source, QStringLiteral("photo.jpg"), &error);
        QVERIFY2(held, qPrintable(error));
        QVERIFY(held->isInMemory() && held->isFinished() && held->failure().isEmpty());
        QCOMPARE(held->name(), QStringLiteral("photo.jpg"));
        QCOMPARE(held->size(), bytes.size());
        QCOMPARE(held->copiedBytes(), bytes.size());
        QCOMPARE(OutgoingCopy::bytesHeldInMemory(), heldBefore + bytes.size());
        writeFile(source, "changed after the snapshot");
        QCOMPARE(held->bytes(), bytes);

        // Too big for memory.
        const QString big = dir.filePath(QStringLiteral("big"));
        writeFile(big, randomBytes(OutgoingCopy::memoryCopyLimit + 1));
        QVERIFY(!OutgoingCopy::holdInMemory(big, QStringLiteral("big"), &error));
        QVERIFY(error.isEmpty());

        // The budget spent: the next file goes to disk, until room is back.
        const auto restoreBudget = qScopeGuard([] { OutgoingCopy::setMemoryBudgetForTesting(-1); });
        OutgoingCopy::setMemoryBudgetForTesting(OutgoingCopy::bytesHeldInMemory() + 100);
        const QString next = dir.filePath(QStringLiteral("next"));
        writeFile(next, randomBytes(101));
        QVERIFY(!OutgoingCopy::holdInMemory(next, QStringLiteral("next"), &error));
        QVERIFY(error.isEmpty());
        held.reset();
        QCOMPARE(OutgoingCopy::bytesHeldInMemory(), heldBefore);
        auto nextHeld = OutgoingCopy::holdInMemory(next, QStringLiteral("next"), &error);
        QVERIFY2(nextHeld && nextHeld->isInMemory(), qPrintable(error));

        // A file that cannot be read is an error, not a fallback.
        QVERIFY(!OutgoingCopy::holdInMemory(dir.filePath(QStringLiteral("missing")), QStringLiteral("missing"), &error));
        QVERIFY(!error.isEmpty());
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

    // Anything but a regular file is refused at once: opening a pipe would
    // wait for someone to write to it.
    void refusesAnythingButAFileAtOnce_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("pipe") << QStringLiteral("pipe");
        QTest::newRow("device") << QStringLiteral("device");
    }

    void refusesAnythingButAFileAtOnce()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QString source = QStringLiteral("/dev/null");
        if (kind == QStringLiteral("pipe")) {
            source = dir.filePath(QStringLiteral("pipe"));
            QCOMPARE(::mkfifo(QFile::encodeName(source).constData(), 0600), 0);
        }
        // Should the open wait after all, a writer comes after 10 s and the
        // test fails instead of hanging.
        std::mutex mutex;
        std::condition_variable changed;
        bool returned = false;
        bool rescued = false;
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            if (changed.wait_for(lock, std::chrono::seconds(10), [&] { return returned; }))
                return;
            rescued = true;
            const int writer = ::open(QFile::encodeName(source).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        });
        QString error;
        const auto copy = OutgoingCopy::start(source, dir.filePath(QStringLiteral("copy")), &error);
        {
            const std::lock_guard lock(mutex);
            returned = true;
            changed.notify_all();
        }
        watchdog.join();
        QVERIFY(!rescued);
        QVERIFY(!copy);
        QCOMPARE(error, localized(QStringLiteral("file_not_regular")));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("copy"))));
    }

    // Stopping or dropping a copy whose thread is stuck in a read (a hung
    // network file system) returns at once. The thread ends by itself once
    // the read returns, after at most that chunk, touching nothing freed.
    void stoppingNeverWaitsForTheCopyingThread()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source"));
        const QString destination = dir.filePath(QStringLiteral("copy"));
        writeFile(source, randomBytes(3 * OutgoingCopy::chunkSize));
        QFile writer(source);
        QVERIFY(writer.open(QIODevice::ReadWrite)); // copied by a thread, not leased
        const ChunkGate gate(0);
        QString error;
        auto copy = OutgoingCopy::start(source, destination, &error);
        QVERIFY2(copy, qPrintable(error));
        if (copy->isFinished())
            QSKIP("this file system makes reflinks");
        QVERIFY(ChunkGate::waitUntilHeld());

        copy->stop();
        QCOMPARE(ChunkGate::held(), 1); // stop() did not wait for the thread
        QVERIFY(copy->isFinished());
        QVERIFY(!copy->failure().isEmpty());
        copy.reset();
        QCOMPARE(ChunkGate::held(), 1);
        QVERIFY(isOpenHere(destination));

        ChunkGate::release();
        QVERIFY(QTest::qWaitFor([&] { return !isOpenHere(destination); }, 20000));
        QVERIFY(QFileInfo(destination).size() <= OutgoingCopy::chunkSize);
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
        // Kept open for writing, so it is copied rather than leased.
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
