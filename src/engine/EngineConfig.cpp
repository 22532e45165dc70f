/*
 * Builds the default configuration from the user's XDG directories and one environment variable,
 * and opens URLs through xdg-open. The configuration carries the opener in its openUrl field. The
 * opener reports through a callback for which a failed start, the process's exit and a timer
 * compete; the first to come decides the answer.
 */
#include "engine/EngineConfig.h"

#include "engine/FileSystem.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <memory>
#include <utility>
#include <QStandardPaths>

namespace quillora {

QString EngineConfig::identityFolderPath() const
{
    return identityFolder.isEmpty() ? QFileInfo(settingsPath).absolutePath() : identityFolder;
}

EngineConfig EngineConfig::forCurrentUser()
{
    EngineConfig config;
    const QString configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // Only paths are put together here; no folder is created.
    config.settingsPath = QDir(configHome).filePath(QStringLiteral("quillora/quillora.conf"));
    config.receiveFolder = QDir(FileSystem::userDownloadsFolder()).filePath(QStringLiteral("Quillora"));
    const QString cacheHome = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    config.cacheFolder = QDir(cacheHome).filePath(QStringLiteral("quillora"));
    config.openUrl = openUrlWithXdgOpen;
    config.offerEncryption = qEnvironmentVariable("QUILLORA_PLAIN_LINKS") != QLatin1String("1");
    return config;
}

void openUrlWithXdgOpen(const QUrl &url, EngineConfig::OpenDone done)
{
    // Not a child of anything: xdg-open may run the application in the
    // foreground, and a QProcess that is destroyed kills its process.
    auto *process = new QProcess;
    // Shared by the copies of answer in the handlers below, so that whichever comes first calls
    // done and later ones do nothing.
    auto answered = std::make_shared<bool>(false);
    const auto answer = [answered, done = std::move(done)](bool opened) {
        if (!std::exchange(*answered, true))
            done(opened);
    };
    // A process that fails to start never emits finished, so it is answered and deleted here;
    // other errors are left to finished.
    QObject::connect(process, &QProcess::errorOccurred, process, [process, answer](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            answer(false);
            process->deleteLater();
        }
    });
    QObject::connect(process, &QProcess::finished, process, [process, answer](int exitCode, QProcess::ExitStatus status) {
        answer(status == QProcess::NormalExit && exitCode == 0);
        process->deleteLater();
    });
    // The timer only answers and does not end xdg-open. With process as its context, it is dropped
    // once process is deleted.
    constexpr int answerWithinMs = 5000;
    QTimer::singleShot(answerWithinMs, process, [answer] { answer(true); });
    // The URL is passed as one argument, never through a shell.
    process->start(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

} // namespace quillora
