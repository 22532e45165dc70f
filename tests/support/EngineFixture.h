#pragma once

#include "engine/EngineConfig.h"

#include <QDir>
#include <QList>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>

namespace quillora::test {

// A private home for one engine: settings file, receive folder and cache in
// a temporary directory, a fixed display name, and a recording URL opener.
struct EngineFixture
{
    QTemporaryDir home;
    QList<QUrl> openedUrls;
    bool openSucceeds = true;

    EngineConfig config(const QString &displayName = QStringLiteral("Studio"))
    {
        EngineConfig config;
        config.settingsPath = home.filePath(QStringLiteral("config/quillora.conf"));
        config.receiveFolder = home.filePath(QStringLiteral("Downloads/Quillora"));
        config.cacheFolder = home.filePath(QStringLiteral("cache"));
        config.displayName = displayName;
        config.openUrl = [this](const QUrl &url, EngineConfig::OpenDone done) {
            openedUrls.append(url);
            done(openSucceeds);
        };
        return config;
    }

    // Fixes the four-character suffix, and so the service name, of the
    // engine made from this fixture.
    void presetSuffix(const QString &suffix)
    {
        QSettings settings(settingsPath(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("QuilloraServiceSuffix"), suffix);
    }

    QString receiveFolder() const { return home.filePath(QStringLiteral("Downloads/Quillora")); }
    QString settingsPath() const { return home.filePath(QStringLiteral("config/quillora.conf")); }
};

} // namespace quillora::test
