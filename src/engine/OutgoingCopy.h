#pragma once

#include <QFile>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <atomic>
#include <chrono>
#include <memory>

class QSocketNotifier;
class QTimer;

namespace quillora {

class LeaseBreakNotifier;

// The private copy of a file being offered: a snapshot, made as cheaply as
// the file system allows, tried in this order:
// - the bytes of a small file, held in memory within a budget the process
//   shares (nothing on disk, one read);
// - a reflink (copy-on-write, nothing copied);
// - the bytes of a small file, copied at once;
// - a read lease on the user's file, on a local file system: nothing is
//   copied while nobody writes to the file. The kernel holds back anyone who
//   opens it for writing until the lease is given up, and tells us; only
//   then are its bytes copied, and readers move over to the copy. The
//   kernel holds a writer back for /proc/sys/fs/lease-break-time only: a
//   file too big to copy in that time at a slow disk's pace is not leased,
//   and a copy that is not made in time fails, its readers stopped;
// - a copy made by a thread of its own while the first bytes are already
//   being sent, so a sender reads only what copiedBytes() says is there.
// A hard link would not do: a program that changes the file in place would
// change what is sent. Deleting the copy never touches the user's file.
//
// The snapshot is the file as it is when the copy starts. A copy that
// cannot keep writers out (no reflink, no lease) checks the file's size and
// its modification and change times before the first byte and after the
// last, and fails ("The file changed while it was being sent") when anyone
// wrote to it meanwhile, even to put the bytes or the modification time
// back.
class OutgoingCopy : public QObject
{
    Q_OBJECT

public:
    // Files up to this size are copied before start() returns.
    static constexpr qint64 immediateCopyLimit = qint64{1024} * 1024;
    // Bytes copied between two reports of progress; also bounds how much a
    // stopped copy's thread still copies.
    static constexpr qint64 chunkSize = qint64{4} * 1024 * 1024;

    // Files up to this size are held in memory, as long as every file held
    // together stays within memoryBudget; beyond it they go to disk. Both
    // keep a send job's window of small files (64 at a time) well inside the
    // resident memory an instance is allowed.
    static constexpr qint64 memoryCopyLimit = qint64{256} * 1024;
    static constexpr qint64 memoryBudget = qint64{16} * 1024 * 1024;
    // For tests: another budget (a negative one restores memoryBudget), and
    // the bytes held now.
    static void setMemoryBudgetForTesting(qint64 bytes);
    static qint64 bytesHeldInMemory();

    // For tests: a copying thread calls it before each chunk, with the
    // chunk's offset. It may block, as a read from a hung file system does.
    using ChunkHook = void (*)(qint64 offset);
    static void setChunkHookForTesting(ChunkHook hook);

    // Starts copying source to destination, a new file. Nothing, with
    // *error set, when the source is no regular file or cannot be read, the
    // destination cannot be made, or a small file's copy failed. Never
    // waits for a writer of a pipe or a device.
    static std::shared_ptr<OutgoingCopy> start(const QString &source, const QString &destination, QString *error);
    // A small file's snapshot held in memory under `name`. Nothing, with
    // *error left empty, when the file is too big for it or the budget is
    // spent (make a copy on disk then); nothing with *error set when the
    // file cannot be read or changed while it was read.
    static std::shared_ptr<OutgoingCopy> holdInMemory(const QString &source, const QString &name, QString *error);
    // Stops a copy still running, without waiting for it.
    ~OutgoingCopy() override;

    // Where the copy is, or will be under a lease; empty when held in memory.
    const QString &path() const { return m_path; }
    // The name it is offered under.
    const QString &name() const { return m_name; }
    bool isInMemory() const { return m_inMemory; }
    // The whole snapshot of a copy held in memory (empty otherwise).
    const QByteArray &bytes() const { return m_bytes; }
    qint64 size() const { return m_size; }
    // Bytes at the start of the copy that are there to read.
    qint64 copiedBytes() const;
    // Whether the copy ended, wholly made or failed; under a lease, false
    // only while the bytes are being copied because the lease is breaking.
    bool isFinished() const;
    // Whether the snapshot is the user's file under a lease, not yet copied.
    bool holdsLease() const { return m_leased != nullptr; }
    // The snapshot, open for reading at any offset up to copiedBytes(). One
    // leased file is shared by every reader, so all of them move to the
    // copy together.
    std::shared_ptr<QFile> openForReading(QString *error) const;
    // Why the copy failed: empty while it runs and when it was made.
    QString failure() const;

    // Resumes once more than `bytes` are copied, the copy ended, or `limit`
    // passed without either. Call while the caller keeps the copy alive.
    QCoro::Task<> waitForMoreThan(qint64 bytes, std::chrono::milliseconds limit);

    // Stops a copy still running: from now on it has failed. It never waits
    // for the copying thread, which may be stuck in a read of a hung file
    // system: the thread owns what it uses and ends by itself, at the latest
    // after the chunk it is reading. What was copied stays. A lease is given
    // up.
    void stop();

Q_SIGNALS:
    // Bytes were copied, or the copy ended: from the event loop.
    void progressed();
    // Once, from the event loop, when a running copy failed.
    void failed(const QString &reason);

private:
    struct Shared;
    explicit OutgoingCopy(QString path, qint64 size, std::shared_ptr<Shared> shared);
    void watchWakeUps();
    bool takeLease(int &input, int &output);
    // Copies the file, publishing each chunk for the senders.
    void startThread(int input, int output);
    // Copies the leased file, whose lease is breaking, into the copy.
    void startLeaseCopy();
    // A copying thread's last step: its outcome, then the owner told.
    static void finishCopy(Shared &shared, int failure);
    void handleWakeUp();
    // Tells the senders: bytes copied, the end, a failure.
    void reportProgress();
    // Copies the leased file once the kernel asks for the lease back.
    void checkLease();
    // Fails the copy of a breaking lease that is not made in time.
    void missLeaseDeadline();
    // Gives the lease up. Readers move to the copy made because the lease
    // broke when `copied`, to an empty file otherwise.
    void endLease(bool copied);

    QString m_path;
    QString m_name;
    qint64 m_size = 0;
    bool m_inMemory = false;
    QByteArray m_bytes; // held in memory, counted in the budget
    std::shared_ptr<Shared> m_shared;
    QSocketNotifier *m_wakeUp = nullptr;
    bool m_failureReported = false;
    std::shared_ptr<QFile> m_leased;            // the user's file while leased
    int m_leaseCopy = -1;                       // where its bytes go if the lease breaks
    std::shared_ptr<LeaseBreakNotifier> m_leaseBreaks;
    bool m_leaseBreaking = false;
    QTimer *m_leaseDeadline = nullptr;          // while its copy is being made
};

} // namespace quillora
