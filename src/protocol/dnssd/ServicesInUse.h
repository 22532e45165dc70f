#pragma once

#include "protocol/dnssd/BrowseResultSet.h"

#include <QSet>
#include <QString>

namespace quillora {

// The services whose devices hold a live connection, so that they need not
// be looked up again while idle. Bounded like the browse results: beyond the
// bound a service is merely looked up more often.
class ServicesInUse
{
public:
    // Marks or releases a service; false when nothing changed.
    bool set(const QString &serviceName, bool inUse)
    {
        if (!inUse)
            return m_names.remove(serviceName);
        if (m_names.size() >= BrowseResultSet::serviceLimit || m_names.contains(serviceName))
            return false;
        m_names.insert(serviceName);
        return true;
    }

    const QSet<QString> &names() const { return m_names; }

private:
    QSet<QString> m_names;
};

} // namespace quillora
