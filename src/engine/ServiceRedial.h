#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <map>
#include <memory>

namespace quillora {

// Keeps dialling discovered devices that do not answer. A device that is
// announced but whose port swallows our connections (a firewall that drops
// them, a host on another subnet) is dialled again after a pause that
// starts at `first` and doubles up to `cap`, plus up to a quarter of random
// jitter so that many devices do not dial in step; at once when the network
// changes. It is tracked only while it is announced and not connected, with
// one timer each, so the work follows the devices that do not answer.
class ServiceRedial : public QObject
{
    Q_OBJECT

public:
    ServiceRedial(std::chrono::milliseconds first, std::chrono::milliseconds cap, QObject *parent = nullptr);

    // A dial to this service failed or went unanswered: dial again later.
    void failed(const QString &serviceName);
    // It connected, or is gone: nothing more to do for it.
    void forget(const QString &serviceName);
    void clear();
    bool isTracking(const QString &serviceName) const { return m_services.count(serviceName) > 0; }
    // The network changed: every tracked service is due now, and its pauses
    // start again from the first.
    void dueNow();
    // The pause before the next dial of a service that failed this often.
    std::chrono::milliseconds pauseAfter(int failures) const;

Q_SIGNALS:
    // Time to dial this service again; it stays tracked until it connects.
    void due(const QString &serviceName);

private:
    struct Tracked
    {
        int failures = 0;
        std::unique_ptr<QTimer> timer;
    };
    std::chrono::milliseconds m_first;
    std::chrono::milliseconds m_cap;
    std::map<QString, Tracked> m_services;
};

} // namespace quillora
