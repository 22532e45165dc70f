/*
 * Turns entry group states and refused names into the publisher's signals. Each signal goes out
 * through a queued call, so it is emitted only after the Avahi callback or set-up step has
 * returned.
 */
#include "protocol/dnssd/AvahiServicePublisher.h"

#include "strings/LocalizedStrings.h"

#include <avahi-common/error.h>

namespace quillora {

void AvahiServicePublisher::followGroupState(AvahiEntryGroupState state, int error)
{
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        QMetaObject::invokeMethod(this, &ServicePublisherBackend::established, Qt::QueuedConnection);
        return;
    case AVAHI_ENTRY_GROUP_COLLISION:
        reportNameInUse();
        return;
    case AVAHI_ENTRY_GROUP_FAILURE: {
        // The text is built here and captured by value, because the lambda runs later, when the
        // error code passed in may no longer be the current one.
        const QString text = avahiError(localized(QStringLiteral("dnssd_advertising_failed")), error);
        QMetaObject::invokeMethod(this, [this, text] { Q_EMIT failed(text); }, Qt::QueuedConnection);
        return;
    }
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING:
        return;
    }
}

void AvahiServicePublisher::reportNameInUse()
{
    QMetaObject::invokeMethod(this, &ServicePublisherBackend::nameInUse, Qt::QueuedConnection);
}

QString AvahiServicePublisher::avahiError(const QString &what, int error)
{
    const QString detail = QString::fromUtf8(avahi_strerror(error));
    return localizedFormat(QStringLiteral("dnssd_error_detail_format"), what, detail);
}

} // namespace quillora
