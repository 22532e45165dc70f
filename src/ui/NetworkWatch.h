#pragma once

#include <QObject>
#include <QTimer>

namespace quillora {

// Whether the computer has a network to find devices on: some interface
// other than loopback that is up and has an address. Looked at again every
// few seconds, since a cable or Wi-Fi comes and goes without telling us.
class NetworkWatch : public QObject
{
    Q_OBJECT

public:
    explicit NetworkWatch(QObject *parent = nullptr);

    bool isAvailable() const { return m_available; }
    static bool anyNetworkUp();

Q_SIGNALS:
    void availableChanged(bool available);

private:
    void check();

    QTimer m_timer;
    bool m_available = true;
};

} // namespace quillora
