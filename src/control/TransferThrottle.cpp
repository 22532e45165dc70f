/*
 * Compares a record with the last one reported under the same id, kept in m_seen, and decides
 * whether it goes out now, waits or is ignored. change() and update() both filter by m_watched and
 * hand the record to consider(). Progress that comes too soon is held in its entry until flush()
 * runs, by timer or by call. Reports leave through report(), which keeps the entry in step with
 * them.
 */
#include "control/TransferThrottle.h"

#include <algorithm>

namespace quillora {

TransferThrottle::TransferThrottle(std::chrono::milliseconds interval, QObject *parent)
    : QObject(parent)
    , m_interval(interval)
{
    m_clock.start();
    m_now = [this] { return m_clock.elapsed(); };
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(interval);
    connect(&m_flushTimer, &QTimer::timeout, this, &TransferThrottle::flush);
}

void TransferThrottle::watch(const QUuid &id)
{
    if (!m_watched) {
        m_watched.emplace();
        m_seen.clear(); // followed so far only because nothing was watched
    }
    m_watched->insert(id);
    // Following starts now: its next change is reported whatever it was.
    m_seen.remove(id);
}

void TransferThrottle::unwatch(const QUuid &id)
{
    if (m_watched && m_watched->remove(id))
        m_seen.remove(id);
}

void TransferThrottle::change(const TransferRecord &record)
{
    if (m_watched && !m_watched->contains(record.id))
        return;
    consider(record, m_now());
}

void TransferThrottle::remove(const QUuid &id)
{
    m_seen.remove(id);
    if (m_watched && m_watched->remove(id))
        Q_EMIT recordGone(id);
}

void TransferThrottle::update(const QList<TransferRecord> &records)
{
    const qint64 now = m_now();
    QSet<QUuid> present;
    // Oldest first, so that a snapshot reads in the order things happened.
    for (auto record = records.crbegin(); record != records.crend(); ++record) {
        if (m_watched && !m_watched->contains(record->id))
            continue;
        present.insert(record->id);
        consider(*record, now);
    }

    QList<QUuid> gone;
    for (auto seen = m_seen.cbegin(); seen != m_seen.cend(); ++seen) {
        if (!present.contains(seen.key()))
            gone.append(seen.key());
    }
    if (m_watched) {
        for (const QUuid &id : std::as_const(*m_watched)) {
            // The loop above has dealt with ids in m_seen, so leaving them out here keeps an id
            // from being listed twice.
            if (!present.contains(id) && !m_seen.contains(id))
                gone.append(id);
        }
    }
    // remove() changes m_seen and m_watched, so the ids are gathered first and neither container
    // is altered during its own loop.
    for (const QUuid &id : gone)
        remove(id);
}

void TransferThrottle::consider(const TransferRecord &record, qint64 now)
{
    auto seen = m_seen.find(record.id);
    if (seen == m_seen.end()) {
        seen = m_seen.insert(record.id, Seen{});
        report(*seen, record, now);
    } else if (record.state != seen->reported.state) {
        report(*seen, record, now);
    } else if (record.progress != seen->reported.progress) {
        if (now - seen->reportedAt >= m_interval.count()) {
            report(*seen, record, now);
        } else {
            seen->heldBack = record;
            // One timer serves all records and starts with the time left for the record that found
            // it idle: interval 100 ms, report at 1000, change at 1030, so it fires after 70 ms.
            if (!m_flushTimer.isActive())
                m_flushTimer.start(std::max<qint64>(1, m_interval.count() - (now - seen->reportedAt)));
        }
    }
}

void TransferThrottle::flush()
{
    const qint64 now = m_now();
    QList<TransferRecord> due;
    for (Seen &seen : m_seen) {
        if (seen.heldBack)
            due.append(*std::exchange(seen.heldBack, std::nullopt));
    }
    // A slot may remove entries while the reports go out, so they are sent from copies and each
    // entry is looked up again.
    for (const TransferRecord &record : due) {
        auto seen = m_seen.find(record.id);
        if (seen != m_seen.end())
            report(*seen, record, now);
    }
}

void TransferThrottle::report(Seen &seen, const TransferRecord &record, qint64 now)
{
    // The entry is updated before the signal, and seen is not touched after it, because a slot may
    // change m_seen and leave the reference dangling.
    seen.reported = record;
    seen.reportedAt = now;
    seen.heldBack.reset();
    Q_EMIT recordChanged(record);
}

} // namespace quillora
