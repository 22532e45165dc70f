/*
 * Keeps the settings in an INI file whose path comes from setStore(), and passes a new name or
 * encryption rule on to the engine at once. A new receive folder is only stored, so it raises the
 * restart flag instead. The stored values are not cached: the getters open the file anew, and
 * without a path nothing is stored, so setStore() has to come first. Launching at login works
 * apart from the file, through the autostart entry and a flag that mirrors it.
 */
#include "ui/SettingsViewModel.h"

#include "control/EngineSetup.h"
#include "strings/LocalizedStrings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "ui/EngineFacade.h"

namespace quillora {

// Members are initialised in the order the class declares them, so m_autostart must stay declared
// before m_launchAtLogin, which asks it for its state.
SettingsViewModel::SettingsViewModel(EngineFacade &engine, AutostartEntry autostart, Revealer reveal, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_autostart(std::move(autostart))
    , m_reveal(std::move(reveal))
    , m_launchAtLogin(m_autostart.isEnabled())
    , m_reach(engine)
{
    // The name in use follows renames, whoever made them.
    connect(&engine, &EngineFacade::localReachChanged, this, &SettingsViewModel::storedChanged);
}

QString SettingsViewModel::deviceName() const
{
    return m_engine.displayName();
}

QString SettingsViewModel::receiveFolder() const
{
    // A newly stored folder is what the user expects to see.
    const QString stored = m_settingsPath.isEmpty()
                               ? QString()
                               : QSettings(m_settingsPath, QSettings::IniFormat).value(receiveFolderSetting).toString();
    // Until the restart this can differ from the folder the engine still uses, which is the one
    // showReceiveFolder() opens.
    return stored.isEmpty() ? m_engine.receiveFolder() : stored;
}

void SettingsViewModel::setLaunchAtLogin(bool enabled)
{
    if (enabled == m_launchAtLogin)
        return;
    const bool done = enabled ? m_autostart.enable() : m_autostart.disable();
    // After a failure the real state is read back. If enable() fails and no entry exists, the flag
    // stays false and nothing is sent from here, so the signal below has to reset the switch.
    publishLaunchAtLogin(done ? enabled : m_autostart.isEnabled());
    // The switch already moved; tell it the real state even when unchanged.
    if (!done)
        Q_EMIT launchAtLoginChanged();
}

void SettingsViewModel::reload()
{
    publishLaunchAtLogin(m_autostart.isEnabled());
}

void SettingsViewModel::showReceiveFolder()
{
    // The folder is not created here; the engine makes it at start.
    if (m_reveal)
        m_reveal(m_engine.receiveFolder());
}

QString SettingsViewModel::storedDeviceName() const
{
    return QSettings(m_settingsPath, QSettings::IniFormat).value(deviceNameSetting).toString();
}

bool SettingsViewModel::requireEncryption() const
{
    return !m_settingsPath.isEmpty()
           && QSettings(m_settingsPath, QSettings::IniFormat).value(requireEncryptionSetting, false).toBool();
}

void SettingsViewModel::setRequireEncryption(bool on)
{
    if (m_settingsPath.isEmpty() || on == requireEncryption())
        return;
    QSettings settings(m_settingsPath, QSettings::IniFormat);
    settings.setValue(requireEncryptionSetting, on);
    // Written out before the engine and the views are told, because the views read the value back
    // from the store.
    settings.sync();
    m_engine.setRequireEncryption(on);
    Q_EMIT storedChanged();
}

void SettingsViewModel::setDeviceName(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (m_settingsPath.isEmpty() || trimmed == storedDeviceName())
        return;
    QSettings settings(m_settingsPath, QSettings::IniFormat);
    // An empty name removes the key, which brings the computer's name back. "  Desk  " is stored
    // as "Desk", and a name of spaces alone counts as empty.
    if (trimmed.isEmpty())
        settings.remove(deviceNameSetting);
    else
        settings.setValue(deviceNameSetting, trimmed);
    settings.sync();
    // Applied at once: advertised anew, and connected devices learn it.
    m_engine.setDisplayName(trimmed);
    Q_EMIT storedChanged();
}

bool SettingsViewModel::setReceiveFolder(const QString &path)
{
    const QFileInfo folder(path);
    // The folder has to exist already, and a relative path would depend on the working directory.
    // A refusal leaves the folder stored earlier and the restart flag as they were.
    if (m_settingsPath.isEmpty() || !folder.isAbsolute() || !folder.isDir() || !folder.isWritable()) {
        m_folderProblem = localizedFormat(QStringLiteral("desktop_receive_folder_not_writable_format"), path);
        Q_EMIT storedChanged();
        return false;
    }
    m_folderProblem.clear();
    // The temporary QSettings writes its change when it is destroyed at the end of this statement,
    // so no sync() is needed. A path such as "/data/in/../in/" is stored as "/data/in".
    QSettings(m_settingsPath, QSettings::IniFormat).setValue(receiveFolderSetting, QDir::cleanPath(path));
    m_restartNeeded = true;
    Q_EMIT storedChanged();
    return true;
}

void SettingsViewModel::chooseReceiveFolder()
{
    if (!m_chooseFolder)
        return;
    const QString chosen = m_chooseFolder(receiveFolder());
    if (!chosen.isEmpty())
        setReceiveFolder(chosen);
}

void SettingsViewModel::publishLaunchAtLogin(bool enabled)
{
    if (m_launchAtLogin == enabled)
        return;
    m_launchAtLogin = enabled;
    Q_EMIT launchAtLoginChanged();
}

} // namespace quillora
