#pragma once

#include "protocol/dnssd/DnssdOptions.h"

#include <QString>
#include <QUrl>

#include <chrono>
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
    DnssdOptions dnssd;    // responder, interfaces and port of the DNS-SD service

    // An outgoing connection without the peer's hello is given up after this.
    std::chrono::milliseconds helloTimeout{8000};
    // A service whose connection failed before its hello is ignored this long.
    std::chrono::milliseconds refusalPause{60000};
    // A visible peer without a connection is dialled after this plus up to
    // dialFallbackJitter, even when it should have dialled us.
    std::chrono::milliseconds dialFallbackDelay{5000};
    std::chrono::milliseconds dialFallbackJitter{3000};

    // Opens a URL with the user's default application; false when that failed.
    std::function<bool(const QUrl &)> openUrl;

    static EngineConfig forCurrentUser();
};

// Starts xdg-open for the URL; the engine's default where no desktop session
// provides something better.
bool openUrlWithXdgOpen(const QUrl &url);

} // namespace quillora
