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
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY storedChanged)
    Q_PROPERTY(QString storedDeviceName READ storedDeviceName NOTIFY storedChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(QString receiveFolder READ receiveFolder NOTIFY storedChanged)
    Q_PROPERTY(bool restartNeeded READ restartNeeded NOTIFY storedChanged)
    Q_PROPERTY(QString folderProblem READ folderProblem NOTIFY storedChanged)
    // Refuse devices that cannot encrypt; applies at once.
    Q_PROPERTY(bool requireEncryption READ requireEncryption WRITE setRequireEncryption NOTIFY storedChanged)
    // The remembered devices, which the user may forget.
    Q_PROPERTY(quillora::ReachViewModel *reach READ reach CONSTANT)

public:
    using Revealer = std::function<void(const QString &path)>;
    // Asks the user for a folder; empty when they cancel.
    using FolderChooser = std::function<QString(const QString &current)>;

    SettingsViewModel(EngineFacade &engine, AutostartEntry autostart, Revealer reveal, QObject *parent = nullptr);

    // The name and folder in use, and where changes to them are stored.
    QString deviceName() const;
    QString receiveFolder() const;
    void setStore(const QString &settingsPath) { m_settingsPath = settingsPath; }
    void setFolderChooser(FolderChooser chooser) { m_chooseFolder = std::move(chooser); }

    // The stored name; empty means the computer's name.
    QString storedDeviceName() const;
    Q_INVOKABLE void setDeviceName(const QString &name);
    // Stores a receive folder the user can write to; false (with the
    // problem shown) for any other.
    Q_INVOKABLE bool setReceiveFolder(const QString &path);
    Q_INVOKABLE void chooseReceiveFolder();
    // A stored receive folder waits for the next start of the engine (a
    // name applies at once).
    bool restartNeeded() const { return m_restartNeeded; }
    const QString &folderProblem() const { return m_folderProblem; }
    bool launchAtLogin() const { return m_launchAtLogin; }
    // Writes or removes the autostart entry; when that fails the switch
    // shows what is really in place.
    void setLaunchAtLogin(bool enabled);
    // Reads the autostart state again, as when the window opens.
    Q_INVOKABLE void reload();

    bool requireEncryption() const;
    // Stored, and applied by the engine at once: open plain links end.
    void setRequireEncryption(bool on);

    Q_INVOKABLE void showReceiveFolder();
    ReachViewModel *reach() { return &m_reach; }

Q_SIGNALS:
    void launchAtLoginChanged();
    void storedChanged();

private:
    void publishLaunchAtLogin(bool enabled);

    EngineFacade &m_engine;
    AutostartEntry m_autostart;
    Revealer m_reveal;
    bool m_launchAtLogin = false;
    QString m_settingsPath;
    FolderChooser m_chooseFolder;
    bool m_restartNeeded = false;
    QString m_folderProblem;
    ReachViewModel m_reach;
};

} // namespace quillora
