#pragma once

#include <avahi-common/watch.h>

#include <QObject>

#include <memory>
#include <unordered_set>

namespace quillora {

// Runs Avahi (client or embedded core) on the Qt event loop: fd watches
// become QSocketNotifiers, timeouts become single-shot QTimers. Must outlive
// every Avahi object created with poll(). Freeing a watch or timeout from
// inside its own callback is allowed, as Avahi requires.
class AvahiQtPoll
{
public:
    AvahiQtPoll();
    ~AvahiQtPoll();
    AvahiQtPoll(const AvahiQtPoll &) = delete;
    AvahiQtPoll &operator=(const AvahiQtPoll &) = delete;

    const AvahiPoll *poll() const { return &m_poll; }

private:
    friend struct AvahiQtPollAccess;

    AvahiPoll m_poll;
    std::unordered_set<QObject *> m_live; // watches and timeouts not yet freed
};

} // namespace quillora
