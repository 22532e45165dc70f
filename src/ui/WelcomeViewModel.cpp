/*
 * Stores the welcome's dismissal as a flag in the INI settings file and asks for it anew on each
 * call.
 */
#include "ui/WelcomeViewModel.h"

#include <QSettings>

namespace quillora {

WelcomeViewModel::WelcomeViewModel(SettingsViewModel &settings, QString settingsPath, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_settingsPath(std::move(settingsPath))
{
}

bool WelcomeViewModel::pending() const
{
    return !QSettings(m_settingsPath, QSettings::IniFormat).value(dismissedSetting).toBool();
}

void WelcomeViewModel::dismiss()
{
    // Hiding the window calls dismiss() again; by then the flag is set and nothing is rewritten.
    if (pending()) {
        QSettings settings(m_settingsPath, QSettings::IniFormat);
        settings.setValue(dismissedSetting, true);
        settings.sync();
    }
    Q_EMIT closeRequested();
}

} // namespace quillora
