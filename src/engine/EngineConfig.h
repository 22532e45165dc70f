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
    // This device's key, and the devices whose keys it pinned. Empty: next
    // to the settings file.
    QString identityFolder;
    // Refuse devices that cannot encrypt the link.
    bool requireEncryption = false;
    // Offer to encrypt links. Off only to measure what encryption costs
    // (QUILLORA_PLAIN_LINKS=1): the device then acts as one without a key.
    bool offerEncryption = true;

    // An outgoing connection without the peer's hello is given up after this.
    std::chrono::milliseconds helloTimeout{8000};
    // A connection that sends nothing this long inside a frame is closed.
    std::chrono::milliseconds frameStallTimeout{60000};
    // A service whose connection failed before its hello is ignored this long.
    std::chrono::milliseconds refusalPause{60000};
    // A visible peer without a connection is dialled after this plus up to
    // dialFallbackJitter, even when it should have dialled us.
    std::chrono::milliseconds dialFallbackDelay{5000};
    std::chrono::milliseconds dialFallbackJitter{3000};
    // A peer that should dial us is looked up (and then listed) only when
    // it has not connected this long after it was seen, and so is a peer's
    // IPv6 side, the dial's fallback (LookupDeferral). For such a peer this
    // wait counts as part of dialFallbackDelay.
    std::chrono::milliseconds lookupWait{3000};
    // A discovered device that does not answer is dialled again after
    // redialFirstDelay, doubling up to redialMaxDelay (plus jitter).
    std::chrono::milliseconds redialFirstDelay{1000};
    std::chrono::milliseconds redialMaxDelay{30000};

    // Opens a URL with the user's default application, then calls `done`
    // once with whether that worked.
    using OpenDone = std::function<void(bool opened)>;
    std::function<void(const QUrl &, OpenDone done)> openUrl;

    // identityFolder, or the settings file's folder when that is empty.
    QString identityFolderPath() const;

    static EngineConfig forCurrentUser();
};

// Runs xdg-open for the URL; `done` learns from its exit status whether an
// application took the URL (xdg-open says so within a few seconds; one that
// runs the application itself and is still running then counts as opened).
void openUrlWithXdgOpen(const QUrl &url, EngineConfig::OpenDone done);

} // namespace quillora
