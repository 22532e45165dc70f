/*
 * Runs a real TransferManager on top of the fake DNS-SD service, so a test can let several engines
 * meet in one process. Both constructors write the service suffix to the settings file, fill a
 * config that points into the temporary home, and hand the service to the manager while keeping a
 * plain pointer to it. The helpers read the manager's current peer list.
 */
#pragma once

#include "EngineFixture.h"
#include "FakeDnssd.h"
#include "engine/TransferManager.h"

#include <QTest>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quillora::test {

using namespace std::chrono_literals;

// One engine on the fake network, with its own home.
struct Machine
{
    // Declared before the manager so that it is destroyed after it: the engine's config holds
    // paths in this directory and a URL opener that captures this object.
    EngineFixture home;
    // Not owned: the service was moved into the manager, so don't use this pointer after resetting
    // the manager.
    FakeDnssdService *dnssd = nullptr;
    std::unique_ptr<TransferManager> manager;

    Machine(FakeDnssdNetwork &network, const QString &name, const QString &suffix,
            std::chrono::milliseconds helloTimeout = 8000ms, std::chrono::milliseconds refusalPause = 60000ms,
            std::chrono::milliseconds dialFallbackDelay = 5000ms,
            std::chrono::milliseconds frameStallTimeout = 60000ms, bool requireEncryption = false)
    {
        home.presetSuffix(suffix);
        EngineConfig config = home.config(name);
        config.requireEncryption = requireEncryption;
        config.frameStallTimeout = frameStallTimeout;
        config.helloTimeout = helloTimeout;
        config.refusalPause = refusalPause;
        config.dialFallbackDelay = dialFallbackDelay;
        // A quarter of the delay: the default 5000 ms gives 1250 ms, and a test that shortens the
        // delay shrinks jitter and lookup wait with it.
        config.dialFallbackJitter = dialFallbackDelay / 4;
        // The fake network reports every service at once, yet this much of
        // the grace counts as waited for a device that should dial us.
        config.lookupWait = dialFallbackDelay / 4;
        auto service = std::make_unique<FakeDnssdService>(network);
        dnssd = service.get();
        manager = std::make_unique<TransferManager>(config, std::move(service));
    }

    // With the configuration adjusted before the engine is made.
    Machine(FakeDnssdNetwork &network, const QString &name, const QString &suffix,
            const std::function<void(EngineConfig &)> &adjust)
    {
        home.presetSuffix(suffix);
        EngineConfig config = home.config(name);
        // Runs after the home's paths are set, so it can replace those too. Timeouts it leaves
        // alone keep the EngineConfig defaults, not those of the other constructor.
        adjust(config);
        auto service = std::make_unique<FakeDnssdService>(network);
        dnssd = service.get();
        manager = std::make_unique<TransferManager>(config, std::move(service));
    }

    TransferManager *operator->() const { return manager.get(); }

    // A copy of the entry as it is now; ask again after the event loop has run.
    std::optional<PeerInfo> peer(const QString &id) const
    {
        for (const PeerInfo &peer : manager->nearbyPeers()) {
            if (peer.id == id)
                return peer;
        }
        return std::nullopt;
    }

    QStringList shownNames() const
    {
        QStringList names;
        for (const PeerInfo &peer : manager->nearbyPeers())
            names.append(peer.name);
        return names;
    }
};

inline TxtMap txt(const QString &peerName, const QString &deviceId)
{
    return {{QStringLiteral("peerName"), peerName}, {QStringLiteral("deviceId"), deviceId}};
}

// The peer has said hello to the machine over a connection the peer holds.
#define WAIT_UNTIL_IDENTIFIED(machine, peer)                                                       \
    do {                                                                                        \
        QTRY_COMPARE((machine)->connectedPeerNames(), QStringList{(peer).displayName});          \
        QTRY_VERIFY(!(peer).connections.isEmpty());                                             \
    } while (false)

inline bool isConnected(const Machine &machine, const QString &id)
{
    // An id that isn't listed counts as not connected.
    const auto peer = machine.peer(id);
    return peer && peer->state == PeerConnectionState::connected;
}


} // namespace quillora::test
