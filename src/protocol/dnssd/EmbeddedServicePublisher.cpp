/*
 * Publishes one service through an entry group on an Avahi server that the caller owns and must
 * keep alive longer than this object. start() fills the group with host addresses, then with the
 * service on each requested interface, and commits it. Later progress arrives in groupCallback(),
 * which hands the state to followGroupState() of the base class.
 */
#include "protocol/dnssd/EmbeddedServicePublisher.h"

#include "strings/LocalizedStrings.h"

#include "protocol/dnssd/AvahiConversions.h"
#include "protocol/dnssd/TxtRecord.h"

#include <avahi-common/error.h>

namespace quillora {

EmbeddedServicePublisher::EmbeddedServicePublisher(AvahiServer *server)
    : m_server(server)
{
}

// Freeing the group also withdraws its records, including those left by a start() that failed
// halfway.
EmbeddedServicePublisher::~EmbeddedServicePublisher()
{
    if (m_group)
        avahi_s_entry_group_free(m_group);
}

QString EmbeddedServicePublisher::serverError(const QString &what) const
{
    return avahiError(what, avahi_server_errno(m_server));
}

bool EmbeddedServicePublisher::start(const PublishRequest &request, QString *error)
{
    m_group = avahi_s_entry_group_new(m_server, &EmbeddedServicePublisher::groupCallback, this);
    if (!m_group) {
        *error = serverError(localized(QStringLiteral("dnssd_advertise_failed")));
        return false;
    }
    const char *host = avahi_server_get_host_name_fqdn(m_server);
    for (const LocalInterface &interface : request.interfaces) {
        for (const QHostAddress &address : interface.addresses) {
            AvahiAddress avahiAddress;
            // Skipped addresses do not fail the start, so an interface may contribute no address
            // record at all.
            if (address.isLoopback() || !toAvahiAddress(address, &avahiAddress))
                continue;
            // Forward records only: the flag leaves out the reverse entry that would map the
            // address back to the host name.
            const int ret = avahi_server_add_address(m_server, m_group, interface.index, avahiAddress.proto,
                                                     AVAHI_PUBLISH_NO_REVERSE, host, &avahiAddress);
            if (ret < 0) {
                const QString shown = address.toString();
                *error = serverError(localizedFormat(QStringLiteral("dnssd_advertise_address_failed_format"), shown));
                return false;
            }
        }
    }

    const AvahiStringListPtr txt = toAvahiStringList(request.txt);
    const QByteArray name = request.instanceName.toUtf8();
    const QByteArray type = request.type.toUtf8();
    for (const LocalInterface &interface : request.interfaces) {
        // The null domain and host fall back to the server's own, which ties the service to the
        // host name whose addresses were added above.
        const int ret = avahi_server_add_service_strlst(m_server, m_group, interface.index, AVAHI_PROTO_UNSPEC,
                                                        AvahiPublishFlags(0), name.constData(), type.constData(),
                                                        nullptr, nullptr, request.port, txt.get());
        // A taken name is not a failed start: it goes out through reportNameInUse(), error stays
        // untouched and the group remains uncommitted.
        if (ret == AVAHI_ERR_COLLISION) {
            reportNameInUse();
            return true;
        }
        if (ret < 0) {
            *error = serverError(localized(QStringLiteral("dnssd_advertise_failed")));
            return false;
        }
    }
    // Nothing is announced before the commit. Success here only means that registration has begun;
    // whether the name holds is learned in groupCallback().
    if (avahi_s_entry_group_commit(m_group) < 0) {
        *error = serverError(localized(QStringLiteral("dnssd_advertise_failed")));
        return false;
    }
    return true;
}

void EmbeddedServicePublisher::groupCallback(AvahiServer *, AvahiSEntryGroup *, AvahiEntryGroupState state,
                                             void *userdata)
{
    auto *self = static_cast<EmbeddedServicePublisher *>(userdata);
    self->followGroupState(state, avahi_server_errno(self->m_server));
}

} // namespace quillora
