#pragma once

#include "protocol/dnssd/AvahiServicePublisher.h"

#include <avahi-core/publish.h>

namespace quillora {

// One service instance on the in-process responder, together with the
// address records of the responder's own host name.
class EmbeddedServicePublisher : public AvahiServicePublisher
{
    Q_OBJECT

public:
    explicit EmbeddedServicePublisher(AvahiServer *server);
    ~EmbeddedServicePublisher() override;

    bool start(const PublishRequest &request, QString *error);

private:
    static void groupCallback(AvahiServer *server, AvahiSEntryGroup *group, AvahiEntryGroupState state,
                              void *userdata);
    QString serverError(const QString &what) const;

    AvahiServer *m_server;
    AvahiSEntryGroup *m_group = nullptr;
};

} // namespace quillora
