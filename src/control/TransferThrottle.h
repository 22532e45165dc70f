#pragma once

#include "engine/TransferRecord.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>

namespace quillora {

// Turns the engine's record changes into reports: a new record or a new
// state is reported at once, progress of a running transfer at most once per
// interval (the latest value follows when the interval has passed), so a fast
// transfer cannot flood a terminal or a socket.
class TransferThrottle : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<qint64()>; // milliseconds, monotonic

    explicit TransferThrottle(std::chrono::milliseconds interval = std::chrono::milliseconds(100),
                              QObject *parent = nullptr);

    // Follow only these records (and report a watched one that is not in the
    // list as gone); without a call every record is followed. A record's
    // next change after watch() is always reported.
    void watch(const QUuid &id);
    // Stops following a watched record, reporting nothing more about it.
    void unwatch(const QUuid &id);
    void setClock(Clock clock) { m_now = std::move(clock); }

    // One record was added or changed: constant work, whatever the list.
    void change(const TransferRecord &record);
    // One record left the engine's list.
    void remove(const QUuid &id);
    // A whole list (newest first), for a snapshot: every record as by
    // change(), and every followed record missing from it as gone.
    void update(const QList<TransferRecord> &records);
    // Reports progress held back so far.
    void flush();

Q_SIGNALS:
    void recordChanged(const quillora::TransferRecord &record);
    // A followed record left the list (removed, or pushed out by newer ones).
    void recordGone(const QUuid &id);

private:
    struct Seen
    {
        TransferRecord reported;
        qint64 reportedAt = 0;
        std::optional<TransferRecord> heldBack;
    };

    void consider(const TransferRecord &record, qint64 now);
    void report(Seen &seen, const TransferRecord &record, qint64 now);

    std::chrono::milliseconds m_interval;
    QElapsedTimer m_clock;
    Clock m_now;
    std::optional<QSet<QUuid>> m_watched;
    QHash<QUuid, Seen> m_seen;
    QTimer m_flushTimer;
};

} // namespace quillora
