/*
 * Schedules repeat dials with a growing pause per service name. Each failure raises that name's
 * count and restarts its single-shot timer; when the timer fires, due is emitted and the entry
 * stays, so the next failure carries on the doubling until forget drops it.
 */
#include "engine/ServiceRedial.h"

#include <QRandomGenerator>

#include <algorithm>

namespace quillora {

ServiceRedial::ServiceRedial(std::chrono::milliseconds first, std::chrono::milliseconds cap, QObject *parent)
    : QObject(parent)
    , m_first(first)
    , m_cap(std::max(cap, first))
{
}

std::chrono::milliseconds ServiceRedial::pauseAfter(int failures) const
{
    qint64 pause = m_first.count();
    // With first 1000 ms and cap 5000 ms, failures 1 to 4 give 1000, 2000, 4000 and 5000; past the
    // cap a higher count adds no further doubling.
    for (int i = 1; i < failures && pause < m_cap.count(); ++i)
        pause *= 2;
    pause = std::min(pause, qint64(m_cap.count()));
    // bounded excludes its upper end, hence the + 1. Jitter is added after the cap, so 5000 can
    // grow to 6250.
    const qint64 jitter = pause / 4 > 0 ? QRandomGenerator::global()->bounded(pause / 4 + 1) : 0;
    return std::chrono::milliseconds(pause + jitter);
}

void ServiceRedial::failed(const QString &serviceName)
{
    Tracked &tracked = m_services[serviceName];
    ++tracked.failures;
    if (!tracked.timer) {
        tracked.timer = std::make_unique<QTimer>();
        tracked.timer->setSingleShot(true);
        connect(tracked.timer.get(), &QTimer::timeout, this, [this, serviceName] { Q_EMIT due(serviceName); });
    }
    tracked.timer->start(pauseAfter(tracked.failures));
}

void ServiceRedial::forget(const QString &serviceName)
{
    const auto tracked = m_services.find(serviceName);
    if (tracked == m_services.end())
        return;
    // Deleted later: this may run inside the timer's own timeout.
    if (QTimer *timer = tracked->second.timer.release()) {
        timer->stop();
        timer->deleteLater();
    }
    m_services.erase(tracked);
}

void ServiceRedial::clear()
{
    // forget gets a reference to the very key it erases, so it must not read serviceName after the
    // erase.
    while (!m_services.empty())
        forget(m_services.begin()->first);
}

void ServiceRedial::dueNow()
{
    for (auto &[name, tracked] : m_services) {
        tracked.failures = 0;
        if (tracked.timer)
            tracked.timer->start(0);
    }
}

} // namespace quillora
