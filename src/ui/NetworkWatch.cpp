/*
 * Keeps one cached answer to whether a usable network exists, works it out again on each watcher
 * signal and announces it only when it flips.
 */
#include "ui/NetworkWatch.h"

#include <QNetworkInterface>

namespace quillora {

NetworkWatch::NetworkWatch(InterfaceWatcher &interfaces, QObject *parent)
    : QObject(parent)
    , m_available(anyNetworkUp())
{
    connect(&interfaces, &InterfaceWatcher::changed, this, &NetworkWatch::check);
}

bool NetworkWatch::anyNetworkUp()
{
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    // One matching interface is enough, and an empty list gives false. IsUp alone can mean merely
    // enabled, so IsRunning is required too.
    return std::any_of(interfaces.begin(), interfaces.end(), [](const QNetworkInterface &interface) {
        const auto flags = interface.flags();
        return flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::IsRunning)
               && !flags.testFlag(QNetworkInterface::IsLoopBack) && !interface.addressEntries().isEmpty();
    });
}

void NetworkWatch::check()
{
    const bool available = anyNetworkUp();
    if (available == m_available)
        return;
    // Stored before the signal, so a slot that calls isAvailable() reads the new value.
    m_available = available;
    Q_EMIT availableChanged(available);
}

} // namespace quillora
