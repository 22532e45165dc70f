/*
 * Keeps a running total of the partial-frame bytes connections hold and decides who may read once
 * it reaches the limit. A connection reports its holding through update() before asking mayRead();
 * a refusal marks it paused, and a later update() by any connection may wake it.
 */
#include "protocol/ReceiveBudget.h"

#include "protocol/TCPPeerConnection.h"

#include <algorithm>
#include <vector>

namespace quillora {

bool ReceiveBudget::mayRead(TCPPeerConnection *connection)
{
    if (m_used < m_limit)
        return true;
    const auto found = m_holdings.find(connection);
    // Unlisted connections hold nothing, so they pass too.
    if (found == m_holdings.end() || found->second.held <= smallHolding || largest() == connection)
        return true;
    // Repeated refusals count once, keeping m_paused equal to the number of paused entries.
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
    // Adding the difference keeps m_used the sum of all holdings: going from 300 to 100 KiB takes
    // off 200.
    m_used += held - found->second.held;
    found->second.held = held;
    if (held == 0) {
        if (found->second.paused)
            --m_paused;
        m_holdings.erase(found);
    }
    resumeIfRoom();
}

TCPPeerConnection *ReceiveBudget::largest() const
{
    // On a tie the first entry found wins, so one holder can still proceed.
    const auto most = std::max_element(m_holdings.cbegin(), m_holdings.cend(), [](const auto &a, const auto &b) {
        return a.second.held < b.second.held;
    });
    return most == m_holdings.cend() ? nullptr : most->first;
}

void ReceiveBudget::resumeIfRoom()
{
    if (m_paused == 0)
        return;
    // Resumed holders read once more each before they stop again, so
    // resuming all waits for room worth a few reads; until then the
    // largest holder, once it waits, goes on alone.
    constexpr qint64 room = qint64{8} * 1024 * 1024;
    std::vector<TCPPeerConnection *> resumed;
    // With the default 64 MiB limit, everyone resumes at 56 MiB or below.
    if (m_used <= m_limit - room) {
        for (auto &[connection, holding] : m_holdings) {
            if (holding.paused) {
                holding.paused = false;
                resumed.push_back(connection);
            }
        }
        m_paused = 0;
    } else if (TCPPeerConnection *most = largest(); most && m_holdings.at(most).paused) {
        m_holdings.at(most).paused = false;
        --m_paused;
        resumed.push_back(most);
    }
    for (TCPPeerConnection *connection : resumed)
        connection->resumeReading();
}

} // namespace quillora
