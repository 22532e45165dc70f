#pragma once

#include <QObject>
#include <QTimer>

class QSocketNotifier;

namespace quillora {

// Tells when network interfaces or their addresses changed (rtnetlink), a
// moment after a burst of changes has settled. Without netlink it never
// fires.
class InterfaceWatcher : public QObject
{
    Q_OBJECT

public:
    explicit InterfaceWatcher(QObject *parent = nullptr);
    ~InterfaceWatcher() override;

Q_SIGNALS:
    void changed();

private:
    void drain();

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QTimer m_settle;
};

} // namespace quillora
