#include "protocol/ReceiveBudget.h"

#include "protocol/TCPPeerConnection.h"

#include <vector>

namespace quillora {

bool ReceiveBudget::mayRead(TCPPeerConnection *connection)
{
    if (m_used < m_limit)
        return true;
    const auto found = m_holdings.find(connection);
    if (found == m_holdings.end() || found->second.held <= smallHolding)
        return true;
    if (!found->second.paused) {
        found->second.paused = true;
        ++m_paused;
    }
    return false;
}

void ReceiveBudget::update(TCPPeerConnection *connection, qint64 held)
{
    auto found = m_holdings.find(connection);
    if (found == m_holdings.end()) {
        if (held == 0)
            return;
        found = m_holdings.emplace(connection, Holding{}).first;
    }
    m_used += held - found->second.held;
    found->second.held = held;
    if (held == 0) {
        if (found->second.paused)
            --m_paused;
        m_holdings.erase(found);
    }
    resumeIfRoom();
}

void ReceiveBudget::resumeIfRoom()
{
    // Resumed holders read once more each before they stop again, so
    // resuming waits for room worth a few reads.
    constexpr qint64 room = qint64{8} * 1024 * 1024;
    if (m_paused == 0 || m_used > m_limit - room)
        return;
    std::vector<TCPPeerConnection *> resumed;
    for (auto &[connection, holding] : m_holdings) {
        if (holding.paused) {
            holding.paused = false;
            resumed.push_back(connection);
        }
    }
    m_paused = 0;
    for (TCPPeerConnection *connection : resumed)
        connection->resumeReading();
}

} // namespace quillora
