#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace quillora {

// Where the engine keeps its state and how it reaches the desktop. The
// defaults follow the user's XDG directories; tests and the command line
// point them elsewhere.
struct EngineConfig
{
    QString settingsPath;  // INI file holding the history and the service suffix
    QString receiveFolder; // where received files are created
    QString cacheFolder;   // private copies of files being sent
    QString displayName;   // empty: the computer's name

    // Opens a URL with the user's default application; false when that failed.
    std::function<bool(const QUrl &)> openUrl;

    static EngineConfig forCurrentUser();
};

// Starts xdg-open for the URL; the engine's default where no desktop session
// provides something better.
bool openUrlWithXdgOpen(const QUrl &url);

} // namespace quillora
