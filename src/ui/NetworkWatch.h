#pragma once

#include "protocol/dnssd/InterfaceWatcher.h"

#include <QObject>

namespace quillora {

// Whether the computer has a network to find devices on: some interface
// other than loopback that is up and has an address. Looked at again when
// the kernel reports a change of interfaces or addresses.
class NetworkWatch : public QObject
{
    Q_OBJECT

public:
    // `interfaces` is the process's watcher and outlives this.
    explicit NetworkWatch(InterfaceWatcher &interfaces, QObject *parent = nullptr);

    bool isAvailable() const { return m_available; }
    static bool anyNetworkUp();

Q_SIGNALS:
    void availableChanged(bool available);

private:
    void check();

    bool m_available = true;
};

} // namespace quillora
