/*
 * Declares the publisher that advertises through a daemon client it borrows and an entry group it
 * owns. The client must outlive the publisher, since freeing the group still uses it.
 */
#pragma once

#include "protocol/dnssd/AvahiServicePublisher.h"

#include <avahi-client/publish.h>

namespace quillora {

// One service instance, advertised by the avahi-daemon.
class SystemServicePublisher : public AvahiServicePublisher
{
    Q_OBJECT

public:
    explicit SystemServicePublisher(AvahiClient *client);
    ~SystemServicePublisher() override;

    bool start(const PublishRequest &request, QString *error);

private:
    static void groupCallback(AvahiEntryGroup *group, AvahiEntryGroupState state, void *userdata);

    AvahiClient *m_client;
    AvahiEntryGroup *m_group = nullptr;
};

} // namespace quillora
