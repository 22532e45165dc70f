#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace quillora {

// Tells when the kernel asks for a file lease back: someone wants to open a
// leased file for writing and waits until its holder lets go. The kernel
// says so with SIGIO, a signal of the whole process, so there is one
// notifier per process, shared by whoever holds leases, and none when
// SIGIO already has a handler of someone else's.
class LeaseBreakNotifier : public QObject
{
    Q_OBJECT

public:
    // The process's notifier, made on first use; nothing when leases cannot
    // be followed. Call from the thread whose event loop uses the leases.
    static std::shared_ptr<LeaseBreakNotifier> acquire();

Q_SIGNALS:
    // Some lease may be breaking: each holder asks the kernel about its own.
    void leaseMayBreak();

private:
    explicit LeaseBreakNotifier(int readEnd);
    void drain();

    QSocketNotifier m_readable;
};

} // namespace quillora
