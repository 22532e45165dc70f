/*
 * Exercises the AvahiPoll function table handed out by AvahiQtPoll, with real pipes and short
 * timers under a running Qt event loop. A test registers a watch or timeout with a probe as its
 * userdata, then spins the loop until the probe's call count reaches the expected number. To show
 * that something does not fire, it waits for a later marker timeout and checks that the count
 * stayed put. Probes can also free their own watch or timeout from inside the callback, and the
 * last test destroys the poll while both are still registered.
 */
#include "protocol/dnssd/AvahiQtPoll.h"

#include <QTest>

#include <sys/time.h>
#include <unistd.h>

using namespace quillora;

namespace {

// Builds the absolute wall-clock time that Avahi timeouts take, ms from now; a negative ms gives a
// moment in the past.
timeval fromNow(int ms)
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    // Widened before multiplying, so that a large ms cannot overflow int.
    const long long usec = (long long)tv.tv_usec + (long long)ms * 1000;
    tv.tv_sec += time_t(usec / 1000000);
    tv.tv_usec = suseconds_t(usec % 1000000);
    // Division truncates towards zero, so a past time can leave a negative remainder. With tv_usec
    // 400000 and ms -1000, usec is -600000: the quotient is 0 and the remainder -600000, which
    // becomes 400000 with one second borrowed.
    if (tv.tv_usec < 0) {
        tv.tv_usec += 1000000;
        tv.tv_sec -= 1;
    }
    return tv;
}

// Owns both ends of a pipe. The read end stays readable until the byte written by put() is read,
// by take() or by a draining probe.
struct Pipe
{
    int fds[2] = {-1, -1};
    Pipe() { QVERIFY(::pipe(fds) == 0); }
    ~Pipe()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void put() const { QCOMPARE(::write(fds[1], "x", 1), ssize_t(1)); }
    // Blocks on an empty pipe, so call it only while a byte from put() is still unread.
    void take() const
    {
        char c;
        QCOMPARE(::read(fds[0], &c, 1), ssize_t(1));
    }
};

// Passed as userdata, so it must outlive the watch. api has to be set before a callback can run,
// because the callback calls through it.
struct WatchProbe
{
    const AvahiPoll *api = nullptr;
    int calls = 0;
    AvahiWatchEvent lastEvent = AvahiWatchEvent(0);
    AvahiWatchEvent eventsDuringCall = AvahiWatchEvent(0);
    bool freeInCallback = false;
    // Reading the byte makes the descriptor quiet again, which keeps the count at one. With false
    // it stays readable and a live watch keeps firing.
    bool drain = true;
    int fd = -1;

    static void callback(AvahiWatch *w, int fd, AvahiWatchEvent event, void *userdata)
    {
        auto *probe = static_cast<WatchProbe *>(userdata);
        ++probe->calls;
        probe->lastEvent = event;
        // Asked here because the events are reported as 0 once the callback has returned.
        probe->eventsDuringCall = probe->api->watch_get_events(w);
        if (probe->drain) {
            char c;
            [[maybe_unused]] const ssize_t n = ::read(fd, &c, 1);
        }
        // Comes last: w must not be touched after it is freed.
        if (probe->freeInCallback)
            probe->api->watch_free(w);
    }
};

struct TimeoutProbe
{
    const AvahiPoll *api = nullptr;
    int calls = 0;
    bool freeInCallback = false;

    static void callback(AvahiTimeout *t, void *userdata)
    {
        auto *probe = static_cast<TimeoutProbe *>(userdata);
        ++probe->calls;
        if (probe->freeInCallback)
            probe->api->timeout_free(t);
    }
};

// Spins the event loop until a later timeout has fired; anything due
// earlier has had its chance by then.
void settle(const AvahiPoll *api, int ms = 50)
{
    // The marker runs on the same poll as the timeouts under test. The default 50 ms lies beyond
    // the 5 to 20 ms deadlines that the tests arm.
    TimeoutProbe marker{api};
    const timeval tv = fromNow(ms);
    AvahiTimeout *t = api->timeout_new(api, &tv, &TimeoutProbe::callback, &marker);
    QTRY_COMPARE_WITH_TIMEOUT(marker.calls, 1, 5000);
    api->timeout_free(t);
}

} // namespace

class TestAvahiQtPoll : public QObject
{
    Q_OBJECT

private slots:
    void watchReportsReadableFd()
    {
        AvahiQtPoll poll;
        const AvahiPoll *api = poll.poll();
        Pipe pipe;
        WatchProbe probe{api};
        AvahiWatch *w = api->watch_new(api, pipe.fds[0], AVAHI_WATCH_IN, &WatchProbe::callback, &probe);
        settle(api);
        QCOMPARE(probe.calls, 0); // nothing to read yet

        pipe.put();
        QTRY_COMPARE_WITH_TIMEOUT(probe.calls, 1, 5000);
        QCOMPARE(probe.lastEvent, AVAHI_WATCH_IN);
        QCOMPARE(probe.eventsDuringCall, AVAHI_WATCH_IN);
        QCOMPARE(api->watch_get_events(w), AvahiWatchEvent(0)); // only valid inside the callback
        api->watch_free(w);
    }

    void watchUpdateChangesEvents()
    {
        AvahiQtPoll poll;
        const AvahiPoll *api = poll.poll();
        Pipe pipe;
        WatchProbe probe{api};
        probe.drain = false;
        AvahiWatch *w = api->watch_new(api, pipe.fds[0], AvahiWatchEvent(0), &WatchProbe::callback, &probe);
        pipe.put();
        settle(api);
        QCOMPARE(probe.calls, 0); // no events asked for

        api->watch_update(w, AVAHI_WATCH_IN);
        QTRY_VERIFY_WITH_TIMEOUT(probe.calls >= 1, 5000);
        // Switched off before the count is taken: the undrained pipe may already have fired
        // several times, so the later check compares with this snapshot and not with 1.
        api->watch_update(w, AvahiWatchEvent(0));
        const int calls = probe.calls;
        settle(api);
        QCOMPARE(probe.calls, calls); // still readable, but no longer watched
        api->watch_free(w);
        pipe.take();
    }

    void watchCanBeFreedInsideItsCallback()
    {
        AvahiQtPoll poll;
        const AvahiPoll *api = poll.poll();
        Pipe pipe;
        WatchProbe probe{api};
        probe.freeInCallback = true;
        probe.drain = false; // stays readable: a live watch would fire again
        api->watch_new(api, pipe.fds[0], AVAHI_WATCH_IN, &WatchProbe::callback, &probe);
        pipe.put();
        QTRY_COMPARE_WITH_TIMEOUT(probe.calls, 1, 5000);
        settle(api);
        QCOMPARE(probe.calls, 1);
    }

    void timeoutFiresOnce_data()
    {
        QTest::addColumn<int>("offsetMs");
        QTest::newRow("future") << 20;
        // A deadline that has already passed must still fire, once, and not be skipped.
        QTest::newRow("already past") << -1000;
    }

    void timeoutFiresOnce()
    {
        QFETCH(int, offsetMs);
        AvahiQtPoll poll;
        const AvahiPoll *api = poll.poll();
        TimeoutProbe probe{api};
        const timeval tv = fromNow(offsetMs);
        AvahiTimeout *t = api->timeout_new(api, &tv, &TimeoutProbe::callback, &probe);
        QTRY_COMPARE_WITH_TIMEOUT(probe.calls, 1, 5000);
        settle(api);
        QCOMPARE(probe.calls, 1); // disabled after firing
        api->timeout_free(t);
    }

    void timeoutUpdateRearmsAndDisables()
    {
        AvahiQtPoll poll;
        const AvahiPoll *api = poll.poll();
        TimeoutProbe probe{api};
        AvahiTimeout *t = api->timeout_new(api, nullptr, &TimeoutProbe::callback, &probe);
        settle(api);
        QCOMPARE(probe.calls, 0); // created disabled

        timeval tv = fromNow(10);
        api->timeout_update(t, &tv);
        QTRY_COMPARE_WITH_TIMEOUT(probe.calls, 1, 5000);

        tv = fromNow(10);
        api->timeout_update(t, &tv); // re-armed after firing
        QTRY_COMPARE_WITH_TIMEOUT(probe.calls, 2, 5000);

        tv = fromNow(10);
        api->timeout_update(t, &tv);
        // Disarmed before the event loop runs again, so the 10 ms deadline set just above cannot
        // fire and the count stays at 2.
        api->timeout_update(t, nullptr);
        settle(api);
        QCOMPARE(probe.calls, 2);
        api->timeout_free(t);
    }

    void freedTimeoutNeverFires()
    {
        AvahiQtPoll poll;
        const AvahiPoll *api = poll.poll();
        TimeoutProbe probe{api};
        const timeval tv = fromNow(10);
        // Freed before the event loop gets a turn, so the pending deadline has no chance to fire
        // first.
        api->timeout_free(api->timeout_new(api, &tv, &TimeoutProbe::callback, &probe));
        settle(api);
        QCOMPARE(probe.calls, 0);
    }

    void timeoutCanBeFreedInsideItsCallback()
    {
        AvahiQtPoll poll;
        const AvahiPoll *api = poll.poll();
        TimeoutProbe probe{api};
        probe.freeInCallback = true;
        const timeval tv = fromNow(5);
        api->timeout_new(api, &tv, &TimeoutProbe::callback, &probe);
        QTRY_COMPARE_WITH_TIMEOUT(probe.calls, 1, 5000);
        settle(api);
        QCOMPARE(probe.calls, 1);
    }

    void pollDestroyedWithLiveWatchAndTimeout()
    {
        // Nothing may fire into freed state after the poll is gone.
        Pipe pipe;
        // The probes live outside the inner block, so a stray callback would still reach valid
        // memory and show up in the counts.
        WatchProbe watchProbe;
        TimeoutProbe timeoutProbe;
        {
            AvahiQtPoll poll;
            const AvahiPoll *api = poll.poll();
            watchProbe.api = api;
            timeoutProbe.api = api;
            api->watch_new(api, pipe.fds[0], AVAHI_WATCH_IN, &WatchProbe::callback, &watchProbe);
            const timeval tv = fromNow(5);
            api->timeout_new(api, &tv, &TimeoutProbe::callback, &timeoutProbe);
        }
        pipe.put();
        // A second poll keeps the event loop running past the 5 ms deadline, with the pipe
        // readable, so anything left behind by the first one would fire now.
        AvahiQtPoll other;
        settle(other.poll());
        QCOMPARE(watchProbe.calls, 0);
        QCOMPARE(timeoutProbe.calls, 0);
    }
};

QTEST_GUILESS_MAIN(TestAvahiQtPoll)
#include "tst_avahiqtpoll.moc"
