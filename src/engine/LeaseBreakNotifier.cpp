#include "engine/LeaseBreakNotifier.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace quillora {
namespace {

// The signal handler's only state: the pipe it writes a byte to. The pipe
// is made once and never closed, as a handler may run at any moment on any
// thread; a closed and reused descriptor would get its byte.
std::atomic<int> breakPipeWrite{-1};
int breakPipeRead = -1;

extern "C" void forwardLeaseBreak(int)
{
    const int savedErrno = errno;
    const char byte = 0;
    // A full pipe drops the byte: one unread byte already wakes the reader.
    [[maybe_unused]] const ssize_t ignored = ::write(breakPipeWrite.load(std::memory_order_relaxed), &byte, 1);
    errno = savedErrno;
}

// Installs the handler once; false when SIGIO belongs to someone else.
bool followLeaseBreaks()
{
    struct sigaction current = {};
    if (::sigaction(SIGIO, nullptr, &current) != 0)
        return false;
    if (current.sa_handler == forwardLeaseBreak)
        return true;
    if (current.sa_handler != SIG_DFL)
        return false;
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
        return false;
    breakPipeRead = ends[0];
    breakPipeWrite.store(ends[1], std::memory_order_relaxed);
    struct sigaction action = {};
    action.sa_handler = forwardLeaseBreak;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGIO, &action, nullptr) != 0) {
        breakPipeWrite.store(-1, std::memory_order_relaxed);
        ::close(ends[0]);
        ::close(ends[1]);
        breakPipeRead = -1;
        return false;
    }
    return true;
}

} // namespace

LeaseBreakNotifier::LeaseBreakNotifier(int readEnd)
    : m_readable(qintptr(readEnd), QSocketNotifier::Read)
{
    connect(&m_readable, &QSocketNotifier::activated, this, &LeaseBreakNotifier::drain);
}

std::shared_ptr<LeaseBreakNotifier> LeaseBreakNotifier::acquire()
{
    // Shared while anyone holds a lease; the next holder makes a new one.
    static std::weak_ptr<LeaseBreakNotifier> shared;
    if (std::shared_ptr<LeaseBreakNotifier> existing = shared.lock())
        return existing;
    if (!followLeaseBreaks())
        return nullptr;
    std::shared_ptr<LeaseBreakNotifier> made(new LeaseBreakNotifier(breakPipeRead));
    shared = made;
    return made;
}

void LeaseBreakNotifier::drain()
{
    char bytes[64];
    while (::read(breakPipeRead, bytes, sizeof bytes) > 0) {
    }
    Q_EMIT leaseMayBreak();
}

} // namespace quillora
