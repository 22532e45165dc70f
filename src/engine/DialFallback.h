#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <map>
#include <memory>

namespace quillora {

// Mends one-way visibility. Of two devices, the one whose service name sorts
// first opens the connection; but it may never see the other (a lost
// advertisement, lossy multicast on Wi-Fi), and a connection may end while
// both services stay visible. A peer that stays visible without a connection
// for a grace period (plus random jitter, so that two devices rarely dial
// each other at the same moment) is reported due; the engine then dials it
// itself. Should both dial at once, the duplicate-connection rule keeps one.
// Work per peer happens only while that peer has no connection.
class DialFallback : public QObject
{
    Q_OBJECT

public:
    DialFallback(std::chrono::milliseconds grace, std::chrono::milliseconds jitter, QObject *parent = nullptr);

    // The peer is visible without a connection: start its grace period,
    // unless it runs already. waited: how much of it passed before the peer
    // was listed.
    void watch(const QString &serviceName, std::chrono::milliseconds waited = std::chrono::milliseconds(0));
    // The peer connected, is being dialled or is gone.
    void forget(const QString &serviceName);
    bool isWatching(const QString &serviceName) const { return m_timers.count(serviceName) > 0; }

Q_SIGNALS:
    // The grace period ended; the peer is forgotten until watched again.
    void due(const QString &serviceName);

private:
    std::chrono::milliseconds m_grace;
    std::chrono::milliseconds m_jitter;
    std::map<QString, std::unique_ptr<QTimer>> m_timers;
};

} // namespace quillora
