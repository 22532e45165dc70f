/*
 * Keeps one single-shot timer per service name: watch() arms it, forget() drops it, and a timeout
 * removes its entry before emitting due().
 */
#include "engine/DialFallback.h"

#include <QRandomGenerator>

#include <algorithm>

namespace quillora {

DialFallback::DialFallback(std::chrono::milliseconds grace, std::chrono::milliseconds jitter, QObject *parent)
    : QObject(parent)
    , m_grace(grace)
    , m_jitter(jitter)
{
}

void DialFallback::watch(const QString &serviceName, std::chrono::milliseconds waited)
{
    // A repeated call must not restart the period, or frequent calls could postpone due() forever.
    if (m_timers.count(serviceName))
        return;
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    const qint64 jitter = m_jitter.count() > 0 ? QRandomGenerator::global()->bounded(qint64(m_jitter.count()) + 1) : 0;
    // With grace 3000, waited 1000 and a drawn jitter of 200, the timer runs 2200 ms; a wait
    // beyond the grace leaves just the jitter.
    timer->setInterval(std::chrono::milliseconds(std::max<qint64>(m_grace.count() - waited.count(), 0) + jitter));
    connect(timer.get(), &QTimer::timeout, this, [this, serviceName] {
        // Deleting the timer from its own timeout is safe once it returns.
        if (auto entry = m_timers.find(serviceName); entry != m_timers.end()) {
            entry->second.release()->deleteLater();
            m_timers.erase(entry);
        }
        // The entry is already gone here, so a slot may watch() the same name again.
        Q_EMIT due(serviceName);
    });
    timer->start();
    m_timers.emplace(serviceName, std::move(timer));
}

void DialFallback::forget(const QString &serviceName)
{
    const auto entry = m_timers.find(serviceName);
    if (entry == m_timers.end())
        return;
    m_timers.erase(entry); // never its own timeout: that erased the entry first
}

} // namespace quillora
