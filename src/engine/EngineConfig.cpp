#include "engine/EngineConfig.h"

#include "engine/FileSystem.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

namespace quillora {

EngineConfig EngineConfig::forCurrentUser()
{
    EngineConfig config;
    const QString configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    config.settingsPath = QDir(configHome).filePath(QStringLiteral("quillora/quillora.conf"));
    config.receiveFolder = QDir(FileSystem::userDownloadsFolder()).filePath(QStringLiteral("Quillora"));
    const QString cacheHome = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    config.cacheFolder = QDir(cacheHome).filePath(QStringLiteral("quillora"));
    config.openUrl = openUrlWithXdgOpen;
    return config;
}

bool openUrlWithXdgOpen(const QUrl &url)
{
    // The URL is passed as one argument, never through a shell.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

} // namespace quillora
