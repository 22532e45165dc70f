#include "ui/SettingsViewModel.h"

#include "ui/EngineFacade.h"

namespace quillora {

SettingsViewModel::SettingsViewModel(EngineFacade &engine, AutostartEntry autostart, Revealer reveal, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_autostart(std::move(autostart))
    , m_reveal(std::move(reveal))
    , m_launchAtLogin(m_autostart.isEnabled())
    , m_reach(engine)
{
}

QString SettingsViewModel::deviceName() const
{
    return m_engine.displayName();
}

QString SettingsViewModel::receiveFolder() const
{
    return m_engine.receiveFolder();
}

void SettingsViewModel::setLaunchAtLogin(bool enabled)
{
    if (enabled == m_launchAtLogin)
        return;
    const bool done = enabled ? m_autostart.enable() : m_autostart.disable();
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

void SettingsViewModel::publishLaunchAtLogin(bool enabled)
{
    if (m_launchAtLogin == enabled)
        return;
    m_launchAtLogin = enabled;
    Q_EMIT launchAtLoginChanged();
}

} // namespace quillora
