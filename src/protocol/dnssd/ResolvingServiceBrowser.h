#pragma once

#include "strings/LocalizedStrings.h"

#include "protocol/dnssd/AvahiConversions.h"
#include "protocol/dnssd/AvahiStack.h"
#include "protocol/dnssd/BrowseScopes.h"
#include "protocol/dnssd/SightingKey.h"

#include <avahi-common/defs.h>
#include <avahi-common/error.h>

#include <QElapsedTimer>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <map>

namespace quillora {

// How often a sighting is resolved again. A resolver kept alive makes the
// responder re-query the service's host, address, SRV and TXT records of
// every peer before they expire: most of the mDNS traffic of an idle
// network, and it grows with the number of peers. So a sighting is resolved
// once and its resolver freed; it is resolved again when the browser reports
// it anew and now and then (answered from the cache while its records are
// fresh), which also finds a peer that vanished without saying goodbye: its
// address records expire after 120 s, the next resolution then times out
// (5 s) and the sighting is reported removed, all within about three minutes.
// Every resolution sends queries that every device on the link receives, so
// resolving every peer now and then costs each device work in the square of
// the number of devices. A service in use (a working connection shows it is
// there) is therefore not resolved again until it is released: an idle mesh
// sends no queries at all. A service that will dial us, and the IPv6 side of
// one found over IPv4, are resolved only when no connection came soon after
// the sighting (see LookupDeferral).
struct ResolveSchedule
{
    static constexpr int intervalMs = 40000;
    static constexpr int jitterMs = 10000; // +/-: peers that started together spread out
    static constexpr int maxSightings = 4096; // what a peer can make us track
    static constexpr int maxInUse = 4096;     // services marked in use
    static constexpr int maxPerRound = 64;    // resolutions started at once
    static constexpr int firstRetryMs = 2000; // after a resolution that found nothing

    // failures: resolutions in a row that found nothing. A crowded network
    // can make one time out; that peer must not stay unlisted for long.
    static int nextDelayMs(int failures)
    {
        const int base = failures == 0 ? intervalMs - jitterMs
                                       : std::min(firstRetryMs << std::min(failures - 1, 5), intervalMs - jitterMs);
        const int spread = failures == 0 ? 2 * jitterMs : base / 4;
        return base + int(QRandomGenerator::global()->bounded(spread + 1));
    }
};

// Browses one service type in each BrowseScope and resolves every sighting
// (see ResolveSchedule). The in-process responder and the daemon's client
// library offer the same calls under different names and types; Calls maps
// them (EmbeddedBrowseCalls, SystemBrowseCalls):
//   types Context, Browser, Resolver, BrowseCallback, ResolveCallback;
//   newBrowser(context, interface, protocol, type, callback, userdata);
//   newResolver(context, interface, protocol, name, type, domain, callback, userdata);
//   freeBrowser(browser), freeResolver(resolver), lastError(context).
template <typename Calls>
class ResolvingServiceBrowser final : public ServiceBrowserBackend
{
public:
    using Context = typename Calls::Context;
    using Browser = typename Calls::Browser;
    using Resolver = typename Calls::Resolver;

    // Sightings on other interfaces are ignored; none given: any interface.
    ResolvingServiceBrowser(Context *context, const QList<LocalInterface> &interfaces)
        : m_context(context)
        , m_scopes(browseScopes(interfaces))
    {
        for (const LocalInterface &interface : interfaces)
            m_interfaceIndexes.insert(interface.index);
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::CoarseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { resolveDue(); });
    }

    ~ResolvingServiceBrowser() override
    {
        for (const Sighting &sighting : std::as_const(m_sightings)) {
            if (sighting.resolver)
                Calls::freeResolver(sighting.resolver);
        }
        for (Browser *browser : std::as_const(m_browsers))
            Calls::freeBrowser(browser);
    }

    bool start(const QString &type, QString *error)
    {
        for (const BrowseScope &scope : std::as_const(m_scopes)) {
            Browser *browser = Calls::newBrowser(m_context, scope.interfaceIndex, scope.protocol,
                                                 type.toUtf8().constData(), &ResolvingServiceBrowser::browseCallback,
                                                 this);
            if (!browser) {
                *error = errorText("dnssd_browse_start_failed_format");
                return false;
            }
            m_browsers.append(browser);
        }
        return true;
    }

    void setServiceInUse(const QString &serviceName, bool inUse) override
    {
        if (inUse) {
            if (m_inUse.size() >= ResolveSchedule::maxInUse || m_inUse.contains(serviceName))
                return;
            m_inUse.insert(serviceName);
            for (const QString &key : m_keysByName.value(serviceName)) {
                Sighting &sighting = m_sightings[key];
                // One that dialled us before it was ever found is looked up
                // once, later and spread out, for what it advertises.
                if (sighting.found)
                    unschedule(key, sighting);
                else if (!sighting.resolver)
                    scheduleIn(key, sighting, ResolveSchedule::nextDelayMs(sighting.failures));
            }
            armTimer();
            return;
        }
        if (!m_inUse.remove(serviceName))
            return;
        // The connection ended: find out at once whether the service is still
        // there. An IPv6 side never looked up stays the fallback of a dial
        // that does not come through.
        for (const QString &key : m_keysByName.value(serviceName)) {
            Sighting &sighting = m_sightings[key];
            if (sighting.companion && !sighting.found && m_deferral.isActive())
                scheduleIn(key, sighting, int(m_deferral.wait.count()));
            else
                resolve(key, sighting);
        }
        armTimer();
    }

    void setLookupDeferral(const LookupDeferral &deferral) override { m_deferral = deferral; }

    // Sightings waiting for their next resolution (for tests).
    int scheduledCount() const { return int(m_due.size()); }

private:
    // The name as Avahi gave it: peer bytes that are not UTF-8 must not be
    // changed on their way back.
    struct Sighting
    {
        QByteArray name;
        QByteArray type;
        QByteArray domain;
        AvahiIfIndex interface = AVAHI_IF_UNSPEC;
        AvahiProtocol protocol = AVAHI_PROTO_UNSPEC;
        Resolver *resolver = nullptr; // while a resolution runs
        qint64 dueMs = -1;            // next resolution on m_clock, -1: none
        int failures = 0;             // resolutions in a row that found nothing
        bool found = false;           // resolved at least once
        bool companion = false;       // the IPv6 side of a service browsed over IPv4
    };

    static void browseCallback(Browser *, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                               const char *name, const char *type, const char *domain, AvahiLookupResultFlags,
                               void *userdata)
    {
        auto *self = static_cast<ResolvingServiceBrowser *>(userdata);
        switch (event) {
        case AVAHI_BROWSER_NEW:
            if (self->watches(interface))
                self->sighted(interface, protocol, name, type, domain);
            return;
        case AVAHI_BROWSER_REMOVE:
            if (self->watches(interface)) {
                self->forget({QString::fromUtf8(name), interface, protocol});
                if (self->resolvesIPv6Too(interface, protocol))
                    self->forget({QString::fromUtf8(name), interface, AVAHI_PROTO_INET6});
            }
            return;
        case AVAHI_BROWSER_FAILURE: {
            const QString error = self->errorText("dnssd_browse_failed_format");
            QMetaObject::invokeMethod(self, [self, error] { Q_EMIT self->failed(error); }, Qt::QueuedConnection);
            return;
        }
        case AVAHI_BROWSER_ALL_FOR_NOW:
        case AVAHI_BROWSER_CACHE_EXHAUSTED:
            return;
        }
    }

    static void resolveCallback(Resolver *resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                                AvahiResolverEvent event, const char *name, const char *type, const char *domain,
                                const char *hostName, const AvahiAddress *address, uint16_t port,
                                AvahiStringList *txt, AvahiLookupResultFlags, void *userdata)
    {
        auto *self = static_cast<ResolvingServiceBrowser *>(userdata);
        // Copied before the resolver is freed: the arguments point into it.
        const bool found = event == AVAHI_RESOLVER_FOUND;
        const ServiceSighting sighting{QString::fromUtf8(name), interface, protocol};
        std::optional<ServiceResolution> resolution;
        if (found)
            resolution = makeResolution(interface, protocol, name, type, domain, hostName, address, port, txt);
        // Avahi allows freeing a resolver from inside its own callback.
        self->resolutionDone(resolver, found);
        if (resolution) {
            QMetaObject::invokeMethod(self, [self, resolution = *resolution] { Q_EMIT self->resolved(resolution); },
                                      Qt::QueuedConnection);
            return;
        }
        // Unresolvable (timed out or gone): not reachable, so not listed
        // until a later resolution finds it again.
        QMetaObject::invokeMethod(self, [self, sighting] { Q_EMIT self->removed(sighting); }, Qt::QueuedConnection);
    }

    // The daemon browses on all of its interfaces; keep to ours.
    bool watches(AvahiIfIndex interface) const
    {
        return m_interfaceIndexes.isEmpty() || m_interfaceIndexes.contains(interface);
    }

    bool resolvesIPv6Too(AvahiIfIndex interface, AvahiProtocol protocol) const
    {
        if (protocol != AVAHI_PROTO_INET)
            return false;
        return std::any_of(m_scopes.cbegin(), m_scopes.cend(), [interface](const BrowseScope &scope) {
            return scope.interfaceIndex == interface && scope.resolveOverIPv6Too;
        });
    }

    // New, or reported again (e.g. the service came back after a goodbye):
    // resolve now, and over IPv6 as well where the scope asks for it.
    void sighted(AvahiIfIndex interface, AvahiProtocol protocol, const char *name, const char *type,
                 const char *domain)
    {
        track(interface, protocol, name, type, domain, false);
        if (resolvesIPv6Too(interface, protocol))
            track(interface, AVAHI_PROTO_INET6, name, type, domain, true);
    }

    void track(AvahiIfIndex interface, AvahiProtocol protocol, const char *name, const char *type,
               const char *domain, bool companion)
    {
        const QString key = sightingKey({QString::fromUtf8(name), interface, protocol});
        auto found = m_sightings.find(key);
        if (found == m_sightings.end()) {
            if (m_sightings.size() >= ResolveSchedule::maxSightings)
                return;
            found = m_sightings.insert(key, Sighting{name, type, domain, interface, protocol});
            m_keysByName[QString::fromUtf8(name)].insert(key);
        }
        found->companion = companion;
        lookUpSighted(key, *found);
    }

    // Seen (anew): resolved now, unless that can wait (see LookupDeferral).
    void lookUpSighted(const QString &key, Sighting &sighting)
    {
        const QString name = QString::fromUtf8(sighting.name);
        const bool canWait = m_deferral.isActive() && (sighting.companion || m_deferral.expectsCall(name));
        if (!canWait) {
            resolve(key, sighting);
            return;
        }
        if (sighting.resolver)
            return;
        if (!m_inUse.contains(name))
            scheduleIn(key, sighting, int(m_deferral.wait.count())); // unless it connects meanwhile
        else if (!sighting.found)
            scheduleIn(key, sighting, ResolveSchedule::nextDelayMs(0));
    }

    void forget(const ServiceSighting &sighting)
    {
        const QString key = sightingKey(sighting);
        const auto found = m_sightings.find(key);
        if (found != m_sightings.end()) {
            unschedule(key, *found);
            if (found->resolver) {
                m_resolving.remove(found->resolver);
                Calls::freeResolver(found->resolver);
            }
            m_sightings.erase(found);
            const auto keys = m_keysByName.find(sighting.name);
            if (keys != m_keysByName.end()) {
                keys->remove(key);
                if (keys->isEmpty())
                    m_keysByName.erase(keys);
            }
        }
        QMetaObject::invokeMethod(this, [this, sighting] { Q_EMIT removed(sighting); }, Qt::QueuedConnection);
    }

    void resolve(const QString &key, Sighting &sighting)
    {
        unschedule(key, sighting);
        if (sighting.resolver)
            return;
        // Resolve over the protocol it was seen on: one IPv4 and one IPv6
        // address per interface, which the result set merges.
        sighting.resolver = Calls::newResolver(m_context, sighting.interface, sighting.protocol,
                                               sighting.name.constData(), sighting.type.constData(),
                                               sighting.domain.constData(),
                                               &ResolvingServiceBrowser::resolveCallback, this);
        if (sighting.resolver) {
            m_resolving.insert(sighting.resolver, key);
        } else {
            // Refused (e.g. out of resources): tried again later.
            ++sighting.failures;
            schedule(key, sighting);
        }
    }

    void resolutionDone(Resolver *resolver, bool found)
    {
        const QString key = m_resolving.take(resolver);
        Calls::freeResolver(resolver);
        const auto sighting = m_sightings.find(key);
        if (sighting == m_sightings.end())
            return;
        sighting->resolver = nullptr;
        sighting->failures = found ? 0 : sighting->failures + 1;
        sighting->found = sighting->found || found;
        schedule(key, *sighting);
    }

    void schedule(const QString &key, Sighting &sighting)
    {
        unschedule(key, sighting);
        // Found while in use: nothing to do until released. A failure is
        // still retried: the connection may outlive the service.
        if (sighting.failures == 0 && m_inUse.contains(QString::fromUtf8(sighting.name)))
            return;
        // A device without IPv6 never answers over it: its IPv6 side is tried
        // again only when the service is reported anew, not on a schedule.
        if (sighting.companion && sighting.failures > 0)
            return;
        scheduleIn(key, sighting, ResolveSchedule::nextDelayMs(sighting.failures));
    }

    void scheduleIn(const QString &key, Sighting &sighting, int delayMs)
    {
        unschedule(key, sighting);
        sighting.dueMs = now() + delayMs;
        m_due.emplace(sighting.dueMs, key);
        armTimer();
    }

    void unschedule(const QString &key, Sighting &sighting)
    {
        if (sighting.dueMs < 0)
            return;
        auto [first, last] = m_due.equal_range(sighting.dueMs);
        for (auto entry = first; entry != last; ++entry) {
            if (entry->second == key) {
                m_due.erase(entry);
                break;
            }
        }
        sighting.dueMs = -1;
    }

    void resolveDue()
    {
        const qint64 current = now();
        int started = 0;
        while (!m_due.empty() && m_due.begin()->first <= current && started < ResolveSchedule::maxPerRound) {
            const QString key = m_due.begin()->second;
            const auto found = m_sightings.find(key);
            if (found == m_sightings.end()) { // cannot happen: forget() unschedules
                m_due.erase(m_due.begin());
                continue;
            }
            resolve(key, *found); // unschedules it
            ++started;
        }
        armTimer();
    }

    void armTimer()
    {
        if (m_due.empty()) {
            m_timer.stop();
            return;
        }
        m_timer.start(int(std::clamp<qint64>(m_due.begin()->first - now(), 0, ResolveSchedule::intervalMs * 2)));
    }

    qint64 now() const { return m_clock.elapsed(); }

    QString errorText(const char *formatKey) const
    {
        const QString detail = QString::fromUtf8(avahi_strerror(Calls::lastError(m_context)));
        return localizedFormat(QString::fromLatin1(formatKey), detail);
    }

    Context *m_context;
    QList<BrowseScope> m_scopes;
    QSet<int> m_interfaceIndexes; // empty: any
    QList<Browser *> m_browsers; // one per scope
    QHash<QString, Sighting> m_sightings; // by sightingKey()
    QHash<QString, QSet<QString>> m_keysByName; // service name -> its sightings' keys
    QSet<QString> m_inUse;                      // service names
    LookupDeferral m_deferral;
    QHash<Resolver *, QString> m_resolving; // running resolutions: sightingKey()
    std::multimap<qint64, QString> m_due;   // next resolution of each idle sighting, earliest first
    QElapsedTimer m_clock = startedClock();
    QTimer m_timer;

    static QElapsedTimer startedClock()
    {
        QElapsedTimer clock;
        clock.start();
        return clock;
    }
};

} // namespace quillora
