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

QString SystemServicePublisher::avahiError(const QString &what, int error) const
{
    const QString detail = QString::fromUtf8(avahi_strerror(error));
    return localizedFormat(QStringLiteral("dnssd_error_detail_format"), what, detail);
}

bool SystemServicePublisher::start(const PublishRequest &request, QString *error)
{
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
    for (const int interfaceIndex : std::as_const(interfaceIndexes)) {
        const int ret = avahi_entry_group_add_service_strlst(m_group, interfaceIndex, AVAHI_PROTO_UNSPEC,
                                                             AvahiPublishFlags(0), name.constData(), type.constData(),
                                                             nullptr, nullptr, request.port, txt.get());
        if (ret == AVAHI_ERR_COLLISION) {
            // Another program on this host already advertises the name.
            QMetaObject::invokeMethod(this, &ServicePublisherBackend::nameInUse, Qt::QueuedConnection);
            return true;
        }
        if (ret < 0) {
            *error = avahiError(localized(QStringLiteral("dnssd_advertise_failed")), ret);
            return false;
        }
    }
    const int ret = avahi_entry_group_commit(m_group);
    if (ret < 0) {
        *error = avahiError(localized(QStringLiteral("dnssd_advertise_failed")), ret);
        return false;
    }
    return true;
}

void SystemServicePublisher::groupCallback(AvahiEntryGroup *group, AvahiEntryGroupState state, void *userdata)
{
    auto *self = static_cast<SystemServicePublisher *>(userdata);
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        QMetaObject::invokeMethod(self, &ServicePublisherBackend::established, Qt::QueuedConnection);
        return;
    case AVAHI_ENTRY_GROUP_COLLISION:
        QMetaObject::invokeMethod(self, &ServicePublisherBackend::nameInUse, Qt::QueuedConnection);
        return;
    case AVAHI_ENTRY_GROUP_FAILURE: {
        const QString error = self->avahiError(localized(QStringLiteral("dnssd_advertising_failed")),
                                               avahi_client_errno(avahi_entry_group_get_client(group)));
        QMetaObject::invokeMethod(self, [self, error] { emit self->failed(error); }, Qt::QueuedConnection);
        return;
    }
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING:
        return;
    }
}

} // namespace quillora
