#pragma once

#include "ui/AutostartEntry.h"
#include "ui/ReachViewModel.h"

#include <QObject>
#include <QString>

#include <functional>

namespace quillora {

class EngineFacade;

// The settings window: the name this computer announces, launching at
// login, and the receive folder.
class SettingsViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString deviceName READ deviceName CONSTANT)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(QString receiveFolder READ receiveFolder CONSTANT)
    // The remembered devices, which the user may forget.
    Q_PROPERTY(quillora::ReachViewModel *reach READ reach CONSTANT)

public:
    using Revealer = std::function<void(const QString &path)>;

    SettingsViewModel(EngineFacade &engine, AutostartEntry autostart, Revealer reveal, QObject *parent = nullptr);

    QString deviceName() const;
    QString receiveFolder() const;
    bool launchAtLogin() const { return m_launchAtLogin; }
    // Writes or removes the autostart entry; when that fails the switch
    // shows what is really in place.
    void setLaunchAtLogin(bool enabled);
    // Reads the autostart state again, as when the window opens.
    Q_INVOKABLE void reload();

    Q_INVOKABLE void showReceiveFolder();
    ReachViewModel *reach() { return &m_reach; }

Q_SIGNALS:
    void launchAtLoginChanged();

private:
    void publishLaunchAtLogin(bool enabled);

    EngineFacade &m_engine;
    AutostartEntry m_autostart;
    Revealer m_reveal;
    bool m_launchAtLogin = false;
    ReachViewModel m_reach;
};

} // namespace quillora
