/*
 * Lets Avahi run on the Qt event loop by implementing its AvahiPoll function table with socket
 * notifiers and timers. The constructor fills the table with the static functions of
 * AvahiQtPollAccess, which find their AvahiQtPoll again through the table's userdata. Watches and
 * timeouts stay in m_live from creation until Avahi frees them. Freeing silences the object at
 * once but defers its deletion to the event loop.
 */
#include "protocol/dnssd/AvahiQtPoll.h"

#include <QSocketNotifier>
#include <QTimer>

#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <limits>

// Avahi only knows these types by forward declaration; we define them.
struct AvahiWatch : QObject
{
    quillora::AvahiQtPoll *owner = nullptr;
    int fd = -1;
    AvahiWatchCallback callback = nullptr;
    void *userdata = nullptr;
    QSocketNotifier *readNotifier = nullptr;
    QSocketNotifier *writeNotifier = nullptr;
    // The event being delivered, zero outside a callback; Avahi can ask for it through
    // watchGetEvents while its callback runs.
    AvahiWatchEvent happened = AvahiWatchEvent(0);
};

struct AvahiTimeout : QObject
{
    quillora::AvahiQtPoll *owner = nullptr;
    AvahiTimeoutCallback callback = nullptr;
    void *userdata = nullptr;
    QTimer timer;
};

namespace quillora {

struct AvahiQtPollAccess
{
    static AvahiQtPoll *self(const AvahiPoll *api) { return static_cast<AvahiQtPoll *>(api->userdata); }

    static void dispatch(AvahiWatch *w, AvahiWatchEvent event)
    {
        w->happened = event;
        w->callback(w, w->fd, event, w->userdata);
        // The callback may have freed w; it is then only deleteLater'd, so
        // touching it here is still safe.
        w->happened = AvahiWatchEvent(0);
    }

    static void setEvents(AvahiWatch *w, AvahiWatchEvent events)
    {
        // Hang-ups and errors have no notifier of their own: asking for them enables the read
        // notifier, which reports AVAHI_WATCH_IN. An empty mask turns both notifiers off.
        w->readNotifier->setEnabled(events & (AVAHI_WATCH_IN | AVAHI_WATCH_HUP | AVAHI_WATCH_ERR));
        w->writeNotifier->setEnabled(events & AVAHI_WATCH_OUT);
    }

    static AvahiWatch *watchNew(const AvahiPoll *api, int fd, AvahiWatchEvent events, AvahiWatchCallback callback,
                                void *userdata)
    {
        auto *w = new AvahiWatch;
        w->owner = self(api);
        w->fd = fd;
        w->callback = callback;
        w->userdata = userdata;
        w->readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, w);
        w->writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, w);
        QObject::connect(w->readNotifier, &QSocketNotifier::activated, w, [w] { dispatch(w, AVAHI_WATCH_IN); });
        QObject::connect(w->writeNotifier, &QSocketNotifier::activated, w, [w] { dispatch(w, AVAHI_WATCH_OUT); });
        // Notifiers start out enabled, so the mask must be applied right away; otherwise an
        // unwanted write notifier would keep firing on a writable socket.
        setEvents(w, events);
        w->owner->m_live.insert(w);
        return w;
    }

    static void watchUpdate(AvahiWatch *w, AvahiWatchEvent events) { setEvents(w, events); }

    static AvahiWatchEvent watchGetEvents(AvahiWatch *w) { return w->happened; }

    static void watchFree(AvahiWatch *w)
    {
        // Deletion comes later, so an enabled notifier could still call into Avahi after the watch
        // was freed.
        w->readNotifier->setEnabled(false);
        w->writeNotifier->setEnabled(false);
        w->owner->m_live.erase(w);
        w->deleteLater(); // may be inside its own callback
    }

    static void arm(AvahiTimeout *t, const struct timeval *tv)
    {
        // A null time disarms the timeout but keeps it for a later update.
        if (!tv) {
            t->timer.stop();
            return;
        }
        struct timeval now;
        gettimeofday(&now, nullptr);
        // Avahi gives an absolute wall-clock time, QTimer wants a delay. From 100.900000 s to
        // 102.000500 s is 2000 - 899.5 = 1100.5 ms, rounded up to 1101 so as not to fire early. A
        // time already past becomes 0 and fires on the next pass of the event loop.
        const double ms = std::ceil((double(tv->tv_sec) - double(now.tv_sec)) * 1000.0
                                    + (double(tv->tv_usec) - double(now.tv_usec)) / 1000.0);
        const double bounded = std::clamp(ms, 0.0, double(std::numeric_limits<int>::max()));
        t->timer.start(int(bounded));
    }

    static AvahiTimeout *timeoutNew(const AvahiPoll *api, const struct timeval *tv, AvahiTimeoutCallback callback,
                                    void *userdata)
    {
        auto *t = new AvahiTimeout;
        t->owner = self(api);
        t->callback = callback;
        t->userdata = userdata;
        // Fires once per arming; Avahi sets a new time through timeoutUpdate if it wants another
        // call.
        t->timer.setSingleShot(true);
        t->timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&t->timer, &QTimer::timeout, t, [t] { t->callback(t, t->userdata); });
        arm(t, tv);
        t->owner->m_live.insert(t);
        return t;
    }

    static void timeoutUpdate(AvahiTimeout *t, const struct timeval *tv) { arm(t, tv); }

    static void timeoutFree(AvahiTimeout *t)
    {
        t->timer.stop();
        t->owner->m_live.erase(t);
        t->deleteLater(); // may be inside its own callback
    }
};

AvahiQtPoll::AvahiQtPoll()
{
    m_poll.userdata = this;
    m_poll.watch_new = &AvahiQtPollAccess::watchNew;
    m_poll.watch_update = &AvahiQtPollAccess::watchUpdate;
    m_poll.watch_get_events = &AvahiQtPollAccess::watchGetEvents;
    m_poll.watch_free = &AvahiQtPollAccess::watchFree;
    m_poll.timeout_new = &AvahiQtPollAccess::timeoutNew;
    m_poll.timeout_update = &AvahiQtPollAccess::timeoutUpdate;
    m_poll.timeout_free = &AvahiQtPollAccess::timeoutFree;
}

// Deletes directly, without the free functions, so m_live does not change while it is being
// walked.
AvahiQtPoll::~AvahiQtPoll()
{
    // Normally empty: Avahi frees what it created. Anything left would fire
    // into freed Avahi state.
    for (QObject *object : m_live)
        delete object;
}

} // namespace quillora
