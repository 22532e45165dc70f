/*
 * Registers one service instance with the avahi-daemon through an entry group. start fills the
 * group and commits it, after which the daemon reports progress to groupCallback, which hands each
 * state to the base class. The destructor frees the group, which withdraws the service.
 */
#include "protocol/dnssd/SystemServicePublisher.h"

#include "strings/LocalizedStrings.h"

#include "protocol/dnssd/TxtRecord.h"

#include <avahi-common/error.h>

namespace quillora {

SystemServicePublisher::SystemServicePublisher(AvahiClient *client)
    : m_client(client)
{
}

SystemServicePublisher::~SystemServicePublisher()
{
    if (m_group)
        avahi_entry_group_free(m_group);
}

bool SystemServicePublisher::start(const PublishRequest &request, QString *error)
{
    // The group gets a raw pointer to this object, so it must not outlive it; the destructor sees
    // to that.
    m_group = avahi_entry_group_new(m_client, &SystemServicePublisher::groupCallback, this);
    if (!m_group) {
        *error = avahiError(localized(QStringLiteral("dnssd_advertise_failed")), avahi_client_errno(m_client));
        return false;
    }
    QList<int> interfaceIndexes;
    if (request.restricted) {
        for (const LocalInterface &interface : request.interfaces)
            interfaceIndexes.append(interface.index);
    } else {
        interfaceIndexes.append(AVAHI_IF_UNSPEC);
    }

    const AvahiStringListPtr txt = toAvahiStringList(request.txt);
    const QByteArray name = request.instanceName.toUtf8();
    const QByteArray type = request.type.toUtf8();
    // The entries share one group and so are published together: interfaces 2 and 5 give two
    // entries but one commit.
    for (const int interfaceIndex : std::as_const(interfaceIndexes)) {
        const int ret = avahi_entry_group_add_service_strlst(m_group, interfaceIndex, AVAHI_PROTO_UNSPEC,
                                                             AvahiPublishFlags(0), name.constData(), type.constData(),
                                                             nullptr, nullptr, request.port, txt.get());
        if (ret == AVAHI_ERR_COLLISION) {
            // Another program on this host already advertises the name.
            reportNameInUse();
            // A collision counts as started because reportNameInUse carries the outcome; *error
            // stays untouched.
            return true;
        }
        if (ret < 0) {
            *error = avahiError(localized(QStringLiteral("dnssd_advertise_failed")), ret);
            return false;
        }
    }
    // Nothing is announced before the commit; adding only collects entries.
    const int ret = avahi_entry_group_commit(m_group);
    if (ret < 0) {
        *error = avahiError(localized(QStringLiteral("dnssd_advertise_failed")), ret);
        return false;
    }
    return true;
}

void SystemServicePublisher::groupCallback(AvahiEntryGroup *group, AvahiEntryGroupState state, void *userdata)
{
    // Avahi can call this from inside avahi_entry_group_new, before m_group is set, so the client
    // is taken from the group argument.
    auto *self = static_cast<SystemServicePublisher *>(userdata);
    self->followGroupState(state, avahi_client_errno(avahi_entry_group_get_client(group)));
}

} // namespace quillora
