#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <functional>

namespace quillora {

// Bounds the connections one machine on the network can hold open, before
// and after their hello (SessionLimits): so that no peer can take every
// descriptor, and memory stays bounded by the count of connections.
// Accepted connections count from the moment they are accepted; a
// connection counts as identified from its hello, whichever side opened it.
class SessionAdmission
{
public:
    // Whether the owner still holds the connection under this key in this
    // state; what it no longer holds stops counting.
    using IsCurrent = std::function<bool(const QString &key, bool identified)>;

    struct Verdict
    {
        bool admitted = false;
        QString evicted; // an unidentified connection to close to make room; may be empty
    };

    // An accepted connection before its hello: refused beyond the limit
    // per address; beyond the overall limit the oldest unidentified
    // connection gives way, so that a peer that says hello at once still
    // gets through a flood.
    Verdict admitAccepted(const QString &key, const QHostAddress &address, const IsCurrent &isCurrent);
    // A connection's hello: false when the overall or per-address limit of
    // identified connections is reached.
    bool admitIdentified(const QString &key, const QHostAddress &address, const IsCurrent &isCurrent);
    void clear() { m_sessions.clear(); }

    // IPv4 peers of a dual-stack listener show up as ::ffff:a.b.c.d.
    static QHostAddress plainAddress(const QHostAddress &address);

private:
    struct Counted
    {
        QString key;
        QHostAddress address;
        bool identified = false;
    };
    void prune(const IsCurrent &isCurrent);
    qsizetype count(bool identified, const QHostAddress *address = nullptr) const;

    QList<Counted> m_sessions; // oldest first
};

} // namespace quillora
