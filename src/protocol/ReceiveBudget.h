#pragma once

#include <QtGlobal>

#include <unordered_map>

namespace quillora {

class TCPPeerConnection;

// Memory for partial frames, shared by the connections of one owner. A
// peer can announce a frame of 8 MiB and stop a few bytes short; many
// connections doing that would hold as much as they send. Connections
// report the partial frame they hold after each read. Once the budget is
// spent, only two kinds read on: those that hold little (up to
// `smallHolding`: a file stream, whose frames are 64 KiB, or any message
// of ours), and the one that holds the most, which is the one to finish a
// frame and give room back. The others wait until there is room, or until
// they are the largest; TCP holds their peers back meanwhile.
class ReceiveBudget
{
public:
    static constexpr qint64 defaultLimit = qint64{64} * 1024 * 1024;
    static constexpr qint64 smallHolding = qint64{256} * 1024;

    explicit ReceiveBudget(qint64 limit = defaultLimit)
        : m_limit(limit)
    {
    }

    qint64 limit() const { return m_limit; }
    qint64 used() const { return m_used; }

    // Whether the connection may read now; when not, it waits for resume().
    bool mayRead(TCPPeerConnection *connection);
    // The partial frame it holds now, after a read or once it is gone (0).
    void update(TCPPeerConnection *connection, qint64 held);
    void remove(TCPPeerConnection *connection) { update(connection, 0); }

private:
    struct Holding
    {
        qint64 held = 0;
        bool paused = false;
    };
    void resumeIfRoom();
    TCPPeerConnection *largest() const;

    qint64 m_limit;
    qint64 m_used = 0;
    int m_paused = 0;
    std::unordered_map<TCPPeerConnection *, Holding> m_holdings;
};

} // namespace quillora
