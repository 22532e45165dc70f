#pragma once

#include <QObject>
#include <QString>

namespace quillora {

class SettingsViewModel;

// The first start's welcome: how this device appears to others, where
// received files go, and whether Quillora starts at login (all through the
// settings' own view model), until the user dismisses it for good.
class WelcomeViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(quillora::SettingsViewModel *settings READ settings CONSTANT)

public:
    // Where the dismissal is kept, beside the other settings.
    static inline const QString dismissedSetting = QStringLiteral("desktop/welcomeDismissed");

    WelcomeViewModel(SettingsViewModel &settings, QString settingsPath, QObject *parent = nullptr);

    SettingsViewModel *settings() { return &m_settings; }
    // Whether the welcome is still to be shown at start.
    bool pending() const;
    // Never again; the window closes.
    Q_INVOKABLE void dismiss();
    // "Open Quillora": the panel, for a desktop without a tray to click.
    Q_INVOKABLE void openPanel() { Q_EMIT panelRequested(); }

Q_SIGNALS:
    void closeRequested();
    void panelRequested();

private:
    SettingsViewModel &m_settings;
    QString m_settingsPath;
};

} // namespace quillora
