#pragma once

#include "protocol/dnssd/AvahiStack.h"

#include <avahi-common/defs.h>

namespace quillora {

// What the embedded and the system publisher share: how an entry group's
// state and a refused name reach the listener session. Both are called from
// inside Avahi callbacks or set-up and report from the event loop.
class AvahiServicePublisher : public ServicePublisherBackend
{
    Q_OBJECT

protected:
    using ServicePublisherBackend::ServicePublisherBackend;

    // error: the Avahi error code at the time, shown should the group fail.
    void followGroupState(AvahiEntryGroupState state, int error);
    void reportNameInUse();
    static QString avahiError(const QString &what, int error);
};

} // namespace quillora
