#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace quillora {

// Keeps the desktop app to one instance per user. The first instance
// listens on a local socket; a later start sends it "show-panel\n", waits
// for "ok\n" and ends, and the first instance opens its panel.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(QString socketName = defaultSocketName(), QObject *parent = nullptr);

    // $XDG_RUNTIME_DIR/quillora-desktop, or a per-user name in the
    // temporary folder when there is no runtime folder.
    static QString defaultSocketName();

    // True when another instance took the request; false when this process
    // should become the instance (then call listen()).
    bool askRunningInstanceToShowPanel(int timeoutMs = 2000) const;
    bool listen();

Q_SIGNALS:
    void showPanelRequested();

private:
    void serve(QLocalSocket *socket);

    QString m_socketName;
    QLocalServer m_server;
};

} // namespace quillora
