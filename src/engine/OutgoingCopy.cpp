#include "engine/OutgoingCopy.h"

#include "engine/FileSystem.h"
#include "engine/LeaseBreakNotifier.h"
#include "strings/LocalizedStrings.h"

#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <thread>
#include <unistd.h>

namespace quillora {

// What a copying thread and the owner share. Each holds it: a thread that
// outlives its owner (stuck in a read of a hung file system) still finds it.
struct OutgoingCopy::Shared
{
    std::atomic<qint64> copied{0};
    std::atomic<int> error{0}; // errno of a failure, or sourceChanged
    std::atomic<bool> finished{false};
    std::atomic<bool> stopRequested{false};
    int wakeUp = -1; // eventfd the thread signals after every chunk
    // The source as it was when the snapshot was taken (its size, its
    // modification and change times): a copy made from a file that no
    // longer matches it is no snapshot.
    struct stat source = {};

    Shared() = default;
    Shared(const Shared &) = delete;
    Shared &operator=(const Shared &) = delete;
    ~Shared()
    {
        if (wakeUp >= 0)
            ::close(wakeUp);
    }
};

namespace {

using namespace std::chrono_literals;

std::atomic<OutgoingCopy::ChunkHook> chunkHook{nullptr};

// Bytes of every snapshot held in memory, and how many may be.
std::atomic<qint64> memoryHeld{0};
std::atomic<qint64> memoryLimit{OutgoingCopy::memoryBudget};

// Takes `bytes` from the memory budget; false when they do not fit.
bool reserveMemory(qint64 bytes)
{
    qint64 held = memoryHeld.load(std::memory_order_relaxed);
    do {
        if (held + bytes > memoryLimit.load(std::memory_order_relaxed))
            return false;
    } while (!memoryHeld.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    return true;
}

// How fast a leased file is assumed to copy once its lease breaks: a slow
// disk's pace, reading and writing the same disk. A file that would take
// longer than the kernel waits is not leased.
constexpr qint64 leaseCopyBytesPerSecond = qint64{64} * 1024 * 1024;

// How long the kernel holds a writer back for a lease to be given up.
std::chrono::milliseconds leaseBreakTime()
{
    QFile setting(QStringLiteral("/proc/sys/fs/lease-break-time"));
    bool valid = false;
    const int seconds = setting.open(QIODevice::ReadOnly) ? setting.readAll().trimmed().toInt(&valid) : 0;
    return valid ? std::chrono::seconds(std::max(seconds, 0)) : std::chrono::seconds(45);
}

// How long a breaking lease's copy may take: a second less than the kernel
// waits (half of a very short wait), as the kernel counts from the writer's
// open and we from hearing of it.
std::chrono::milliseconds leaseCopyDeadline(std::chrono::milliseconds breakTime)
{
    return breakTime > 2s ? breakTime - 1s : breakTime / 2;
}

// A failure of its own: the source ended before the bytes it had when the
// copy started, or changed before they were copied.
constexpr int sourceChanged = -1;

QString errorText(int error)
{
    if (error == sourceChanged)
        return localized(QStringLiteral("file_changed_while_sending"));
    return QString::fromLocal8Bit(std::strerror(error));
}

// Closes a file descriptor when it goes out of scope, unless released.
struct FileDescriptor
{
    int fd = -1;
    explicit FileDescriptor(int value)
        : fd(value)
    {
    }
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
};

// Tells the owner's event loop that there is news (a chunk, or the end).
void signalWakeUp(int wakeUp)
{
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(wakeUp, &one, sizeof one);
}

// Copies up to count bytes at offset from input to the same offset of
// output: copy_file_range, or read and write where the file systems cannot.
// Returns the bytes copied, 0 at the end of the input, -1 with errno set.
ssize_t copySome(int input, int output, qint64 offset, qint64 count, bool &readAndWrite)
{
    if (!readAndWrite) {
        loff_t from = offset;
        loff_t to = offset;
        const ssize_t copied = ::copy_file_range(input, &from, output, &to, size_t(count), 0);
        if (copied >= 0 || (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL))
            return copied;
        readAndWrite = true;
    }
    char buffer[1 << 16];
    const ssize_t read = ::pread(input, buffer, size_t(std::min<qint64>(count, qint64(sizeof buffer))), off_t(offset));
    for (ssize_t written = 0; read > 0 && written < read;) {
        const ssize_t n = ::pwrite(output, buffer + written, size_t(read - written), off_t(offset + written));
        if (n < 0 && errno != EINTR)
            return -1;
        written += std::max<ssize_t>(n, 0);
    }
    return read;
}

// Copies the first size bytes; each chunk is published in copied and, with
// a wake-up descriptor, announced. Returns 0 or the failure (errno or
// sourceChanged). Ends early, with ECANCELED, once a stop is requested.
int copyBytes(int input, int output, qint64 size, std::atomic<qint64> &copied, const std::atomic<bool> &stopRequested,
              int wakeUp, OutgoingCopy::ChunkHook hook = nullptr)
{
    bool readAndWrite = false;
    qint64 done = 0;
    while (done < size && !stopRequested.load(std::memory_order_relaxed)) {
        if (hook)
            hook(done);
        const qint64 chunkEnd = std::min(size, done + OutgoingCopy::chunkSize);
        while (done < chunkEnd) {
            const ssize_t n = copySome(input, output, done, chunkEnd - done, readAndWrite);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return errno;
            if (n == 0)
                return sourceChanged;
            done += n;
        }
        copied.store(done, std::memory_order_release);
        if (wakeUp >= 0)
            signalWakeUp(wakeUp);
    }
    return done < size ? ECANCELED : 0;
}

int createDestination(const QByteArray &path)
{
    // Readable too: under a lease, readers move over to this descriptor.
    return ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// File systems where every change to a file goes through this kernel, so a
// lease holds back every writer. Network and FUSE file systems can change
// a file without opening it here; overlays can change it below.
bool leaseCoversEveryWriter(int fd)
{
    struct statfs fileSystem = {};
    if (::fstatfs(fd, &fileSystem) != 0)
        return false;
    switch (static_cast<unsigned long>(fileSystem.f_type)) {
    case EXT4_SUPER_MAGIC: // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

bool sameTime(const timespec &one, const timespec &other)
{
    return one.tv_sec == other.tv_sec && one.tv_nsec == other.tv_nsec;
}

// Whether a file may have been written between two looks at it. Every write
// moves the modification and change times; a writer can put the first back
// (touch -d), never the second.
bool sameContentState(const struct stat &before, const struct stat &after)
{
    return before.st_size == after.st_size && sameTime(before.st_mtim, after.st_mtim)
        && sameTime(before.st_ctim, after.st_ctim);
}

// 0 when the open file still matches its earlier look, else sourceChanged
// (or the errno of a failed look).
int unchangedSince(int fd, const struct stat &before)
{
    struct stat now = {};
    if (::fstat(fd, &now) != 0)
        return errno;
    return sameContentState(before, now) ? 0 : sourceChanged;
}

std::chrono::nanoseconds sinceEpoch(const timespec &time)
{
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

// File times are taken from the kernel's coarse clock, cut to the file
// system's granularity: a write within the same step as the change before
// it leaves them as they were. A look at the file catches every later write
// only once the clock has moved past the step of its change time. How long
// until then: for whole seconds (FAT keeps two), up to two seconds.
std::chrono::nanoseconds untilLaterWritesShow(const struct stat &info)
{
    timespec now = {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    const std::chrono::nanoseconds step = info.st_ctim.tv_nsec == 0 ? std::chrono::seconds(2) : std::chrono::nanoseconds(1);
    return sinceEpoch(info.st_ctim) + step - sinceEpoch(now);
}

// Waits, in the copying thread, until every later write to the file would
// show in its times (at most three seconds, as a clock set back must not
// hold the copy), then looks at it again: 0 when it still matches `before`,
// else sourceChanged (or ECANCELED once stopped).
int pinContentState(int fd, const struct stat &before, const std::atomic<bool> &stopRequested)
{
    using namespace std::chrono_literals;
    const auto giveUp = std::chrono::steady_clock::now() + 3s;
    for (auto wait = untilLaterWritesShow(before); wait > 0ns && std::chrono::steady_clock::now() < giveUp;
         wait = untilLaterWritesShow(before)) {
        if (stopRequested.load(std::memory_order_relaxed))
            return ECANCELED;
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(wait, 50ms));
    }
    return unchangedSince(fd, before);
}

} // namespace

OutgoingCopy::OutgoingCopy(QString path, qint64 size, std::shared_ptr<Shared> shared)
    : m_path(std::move(path))
    , m_name(QFileInfo(m_path).fileName())
    , m_size(size)
    , m_shared(std::move(shared))
{
}

void OutgoingCopy::setMemoryBudgetForTesting(qint64 bytes)
{
    memoryLimit.store(bytes < 0 ? memoryBudget : bytes);
}

qint64 OutgoingCopy::bytesHeldInMemory()
{
    return memoryHeld.load();
}

std::shared_ptr<OutgoingCopy> OutgoingCopy::holdInMemory(const QString &source, const QString &name, QString *error)
{
    FileDescriptor input(FileSystem::openRegularFileForReading(source, error));
    if (input.fd < 0)
        return nullptr;
    struct stat info = {};
    if (::fstat(input.fd, &info) != 0) {
        *error = errorText(errno);
        return nullptr;
    }
    const qint64 size = info.st_size;
    if (size > memoryCopyLimit || !reserveMemory(size))
        return nullptr;
    QByteArray bytes(size, Qt::Uninitialized);
    // As a small file's copy on disk: the bytes it had when the snapshot
    // started, and the same size and times after the last was read.
    int failure = 0;
    for (qint64 done = 0; done < size && failure == 0;) {
        const ssize_t n = ::pread(input.fd, bytes.data() + done, size_t(size - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failure = errno;
        else if (n == 0)
            failure = sourceChanged;
        else
            done += n;
    }
    if (failure == 0)
        failure = unchangedSince(input.fd, info);
    if (failure != 0) {
        memoryHeld.fetch_sub(size, std::memory_order_relaxed);
        *error = errorText(failure);
        return nullptr;
    }
    auto shared = std::make_shared<Shared>();
    shared->source = info;
    shared->copied = size;
    shared->finished = true;
    std::shared_ptr<OutgoingCopy> copy(new OutgoingCopy(QString(), size, shared));
    copy->m_name = name;
    copy->m_inMemory = true;
    copy->m_bytes = std::move(bytes);
    return copy;
}

std::shared_ptr<OutgoingCopy> OutgoingCopy::start(const QString &source, const QString &destination, QString *error)
{
    const QByteArray to = QFile::encodeName(destination);
    FileDescriptor input(FileSystem::openRegularFileForReading(source, error));
    if (input.fd < 0)
        return nullptr;
    struct stat info = {};
    if (::fstat(input.fd, &info) != 0) {
        *error = errorText(errno);
        return nullptr;
    }
    FileDescriptor output(createDestination(to));
    if (output.fd < 0) {
        *error = errorText(errno);
        return nullptr;
    }
    auto shared = std::make_shared<Shared>();
    shared->source = info;
    // A reflink shares the bytes as they are now, whatever their size.
    if (::ioctl(output.fd, FICLONE, input.fd) == 0 && ::fstat(output.fd, &info) == 0) {
        shared->copied = info.st_size;
        shared->finished = true;
        return std::shared_ptr<OutgoingCopy>(new OutgoingCopy(destination, info.st_size, shared));
    }
    const qint64 size = info.st_size;
    if (size <= immediateCopyLimit) {
        int failure = copyBytes(input.fd, output.fd, size, shared->copied, shared->stopRequested, -1);
        if (failure == 0)
            failure = unchangedSince(input.fd, info);
        if (failure != 0) {
            ::unlink(to.constData());
            *error = errorText(failure);
            return nullptr;
        }
        shared->finished = true;
        return std::shared_ptr<OutgoingCopy>(new OutgoingCopy(destination, size, shared));
    }
    shared->wakeUp = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (shared->wakeUp < 0) {
        *error = errorText(errno);
        ::unlink(to.constData());
        return nullptr;
    }
    std::shared_ptr<OutgoingCopy> copy(new OutgoingCopy(destination, size, shared));
    copy->watchWakeUps();
    if (copy->takeLease(input.fd, output.fd))
        return copy;
    copy->startThread(input.release(), output.release());
    return copy;
}

void OutgoingCopy::watchWakeUps()
{
    m_wakeUp = new QSocketNotifier(qintptr(m_shared->wakeUp), QSocketNotifier::Read, this);
    connect(m_wakeUp, &QSocketNotifier::activated, this, &OutgoingCopy::handleWakeUp);
}

// Leases the open file and keeps both descriptors (released from the
// caller's): the file, to read, and the empty copy, for when the lease
// breaks. False, leaving everything as it was, when the file cannot be
// leased: someone has it open for writing, it is not ours, or its file
// system does not bring every writer through here.
bool OutgoingCopy::takeLease(int &input, int &output)
{
    if (!leaseCoversEveryWriter(input))
        return false;
    // Copied once the lease breaks, before the kernel lets the writer go.
    if (m_size > leaseCopyBytesPerSecond * leaseCopyDeadline(leaseBreakTime()).count() / 1000)
        return false;
    std::shared_ptr<LeaseBreakNotifier> breaks = LeaseBreakNotifier::acquire();
    if (!breaks || ::fcntl(input, F_SETLEASE, F_RDLCK) != 0)
        return false;
    // Nobody can change the file now: its size is the snapshot's.
    struct stat info = {};
    if (::fstat(input, &info) != 0) {
        ::fcntl(input, F_SETLEASE, F_UNLCK);
        return false;
    }
    auto file = std::make_shared<QFile>();
    if (!file->open(input, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::fcntl(input, F_SETLEASE, F_UNLCK);
        return false;
    }
    input = -1;
    m_leaseCopy = std::exchange(output, -1);
    m_leased = std::move(file);
    m_leaseBreaks = std::move(breaks);
    m_size = info.st_size;
    m_shared->source = info;
    m_shared->copied = m_size;
    m_shared->finished = true;
    connect(m_leaseBreaks.get(), &LeaseBreakNotifier::leaseMayBreak, this, &OutgoingCopy::checkLease);
    return true;
}

void OutgoingCopy::setChunkHookForTesting(ChunkHook hook)
{
    chunkHook.store(hook);
}

void OutgoingCopy::startThread(int input, int output)
{
    // The thread owns the descriptors it was given and shares the state;
    // nobody waits for it (see stop()).
    std::thread([shared = m_shared, input, output, size = m_size] {
        // Anyone may write to the file meanwhile: the copy is a snapshot only
        // when the file's times say nobody did, from before the first byte
        // to after the last.
        int failure = pinContentState(input, shared->source, shared->stopRequested);
        if (failure == 0)
            failure = copyBytes(input, output, size, shared->copied, shared->stopRequested, shared->wakeUp,
                                chunkHook.load());
        if (failure == 0)
            failure = unchangedSince(input, shared->source);
        ::close(input);
        ::close(output);
        finishCopy(*shared, failure);
    }).detach();
}

void OutgoingCopy::startLeaseCopy()
{
    // Readers keep reading the leased file until the copy is whole, so the
    // bytes copied are not published; and only a whole copy of an unchanged
    // file will do. The thread copies through descriptors of its own, as the
    // owner may give the lease up and close its own at any time.
    FileDescriptor input(::fcntl(m_leased->handle(), F_DUPFD_CLOEXEC, 0));
    FileDescriptor output(::fcntl(m_leaseCopy, F_DUPFD_CLOEXEC, 0));
    if (input.fd < 0 || output.fd < 0) {
        finishCopy(*m_shared, errno);
        return;
    }
    std::thread([shared = m_shared, input = input.release(), output = output.release(), size = m_size] {
        std::atomic<qint64> copied{0};
        int failure = copyBytes(input, output, size, copied, shared->stopRequested, -1, chunkHook.load());
        if (failure == 0)
            failure = unchangedSince(input, shared->source);
        ::close(input);
        ::close(output);
        finishCopy(*shared, failure);
    }).detach();
}

void OutgoingCopy::finishCopy(Shared &shared, int failure)
{
    // A stop or a missed deadline may have decided the outcome already.
    int none = 0;
    shared.error.compare_exchange_strong(none, failure, std::memory_order_relaxed);
    shared.finished.store(true, std::memory_order_release);
    signalWakeUp(shared.wakeUp);
}

void OutgoingCopy::checkLease()
{
    if (!m_leased || m_leaseBreaking || ::fcntl(m_leased->handle(), F_GETLEASE) == F_RDLCK)
        return;
    // Someone waits to write to the file: copy it while they wait.
    m_leaseBreaking = true;
    if (m_shared->stopRequested) {
        endLease(false);
        return;
    }
    m_shared->finished.store(false, std::memory_order_release);
    // Past the kernel's deadline, the writer goes ahead whether we gave the
    // lease up or not: readers must have left the file by then.
    m_leaseDeadline = new QTimer(this);
    m_leaseDeadline->setSingleShot(true);
    connect(m_leaseDeadline, &QTimer::timeout, this, &OutgoingCopy::missLeaseDeadline);
    m_leaseDeadline->start(leaseCopyDeadline(leaseBreakTime()));
    startLeaseCopy();
}

void OutgoingCopy::missLeaseDeadline()
{
    if (!m_leased || isFinished())
        return;
    // The copy came too late: the writer is let go, readers find the file
    // ended, and the thread stops by itself.
    m_shared->stopRequested = true;
    int none = 0;
    m_shared->error.compare_exchange_strong(none, sourceChanged, std::memory_order_relaxed);
    m_shared->finished.store(true, std::memory_order_release);
    endLease(false);
    reportProgress();
}

void OutgoingCopy::endLease(bool copied)
{
    const int leasedFd = m_leased->handle();
    // Without a whole copy there is nothing left to read: a reader still
    // queued finds the file ended and stops, rather than sending what the
    // writer changes.
    const int replacement = copied ? m_leaseCopy : ::memfd_create("ended", MFD_CLOEXEC);
    // The lease goes first: a copying thread still holds the leased file.
    // Readers run on this thread, so none reads between the two steps.
    ::fcntl(leasedFd, F_SETLEASE, F_UNLCK);
    // Every reader shares the leased descriptor: replacing it moves them
    // all at once. Still closed on exec, so programs we start never hold
    // the copy.
    if (replacement >= 0)
        ::dup3(replacement, leasedFd, O_CLOEXEC);
    if (replacement >= 0 && replacement != m_leaseCopy)
        ::close(replacement);
    ::close(std::exchange(m_leaseCopy, -1));
    disconnect(m_leaseBreaks.get(), nullptr, this, nullptr);
    m_leaseBreaks.reset();
    m_leased.reset();
    if (m_leaseDeadline) {
        // This may run inside the timer's own signal.
        m_leaseDeadline->stop();
        std::exchange(m_leaseDeadline, nullptr)->deleteLater();
    }
}

OutgoingCopy::~OutgoingCopy()
{
    stop();
    if (m_inMemory)
        memoryHeld.fetch_sub(m_size, std::memory_order_relaxed);
    if (m_wakeUp) {
        // This may run inside the notifier's own signal.
        m_wakeUp->setEnabled(false);
        m_wakeUp->setParent(nullptr);
        std::exchange(m_wakeUp, nullptr)->deleteLater();
    }
    // The wake-up descriptor goes with the shared state, once a thread still
    // running is done with it too.
}

void OutgoingCopy::stop()
{
    m_shared->stopRequested = true;
    // A copy still running has failed from now on, and says so no more; its
    // thread leaves that as it is when it ends.
    if (!isFinished()) {
        int none = 0;
        m_shared->error.compare_exchange_strong(none, ECANCELED, std::memory_order_relaxed);
        m_shared->finished.store(true, std::memory_order_release);
    }
    m_failureReported = true;
    if (m_leased)
        endLease(false);
}

qint64 OutgoingCopy::copiedBytes() const
{
    return m_shared->copied.load(std::memory_order_acquire);
}

bool OutgoingCopy::isFinished() const
{
    return m_shared->finished.load(std::memory_order_acquire);
}

QString OutgoingCopy::failure() const
{
    if (!isFinished())
        return {};
    const int error = m_shared->error.load(std::memory_order_relaxed);
    return error == 0 ? QString() : errorText(error);
}

std::shared_ptr<QFile> OutgoingCopy::openForReading(QString *error) const
{
    if (m_inMemory) {
        *error = localized(QStringLiteral("file_location_unavailable"));
        return nullptr;
    }
    if (m_leased)
        return m_leased;
    auto file = std::make_shared<QFile>(m_path);
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        *error = file->errorString();
        return nullptr;
    }
    return file;
}

void OutgoingCopy::handleWakeUp()
{
    quint64 count = 0;
    [[maybe_unused]] const ssize_t ignored = ::read(m_shared->wakeUp, &count, sizeof count);
    if (m_leased && m_leaseBreaking && isFinished())
        endLease(m_shared->error.load(std::memory_order_relaxed) == 0);
    reportProgress();
}

void OutgoingCopy::reportProgress()
{
    const QPointer<OutgoingCopy> self(this);
    Q_EMIT progressed();
    if (!self || m_failureReported)
        return;
    if (const QString reason = failure(); !reason.isEmpty()) {
        m_failureReported = true;
        Q_EMIT failed(reason);
    }
}

QCoro::Task<> OutgoingCopy::waitForMoreThan(qint64 bytes, std::chrono::milliseconds limit)
{
    // A wake-up may announce bytes already seen; each one is a signal, so
    // the loop ends by the deadline at the latest.
    const QDeadlineTimer deadline(limit);
    while (copiedBytes() <= bytes && !isFinished() && !deadline.hasExpired()) {
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline.remainingTimeAsDuration());
        auto progress = qCoro(this, &OutgoingCopy::progressed, remaining);
        co_await std::move(progress);
    }
}

} // namespace quillora
