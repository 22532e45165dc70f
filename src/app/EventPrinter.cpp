/*
 * Turns the transfer engine's change signals into lines on standard output. The constructor does
 * the wiring; from then on a signal leads to a print method that reads the current state back from
 * the manager or takes the message the signal carries. Both forms of an event, a JSON object and a
 * readable text, are built and handed to emitEvent, which writes the one that m_json selects.
 */
#include "EventPrinter.h"

#include "TerminalText.h"
#include "TransferManager.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>

namespace quillora {

EventPrinter::EventPrinter(TransferManager &manager, bool json, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_json(json)
    , m_out(stdout)
{
    connect(&manager, &TransferManager::connectionMessageChanged, this, &EventPrinter::printStatus);
    connect(&manager, &TransferManager::nearbyPeersChanged, this, &EventPrinter::printPeers);
    // The error text is read back from the manager; once it has been cleared to an empty text,
    // nothing is printed.
    connect(&manager, &TransferManager::lastErrorChanged, this, [this] {
        if (!m_manager.lastError().isEmpty())
            printError(m_manager.lastError());
    });
    connect(&manager, &TransferManager::serviceProblem, this, &EventPrinter::printError);
}

void EventPrinter::printStatus()
{
    const QString message = m_manager.connectionMessage();
    emitEvent({{QStringLiteral("event"), QStringLiteral("status")}, {QStringLiteral("message"), message}}, message);
}

void EventPrinter::printPeers()
{
    QJsonArray peers;
    QStringList lines;
    for (const PeerInfo &peer : m_manager.nearbyPeers()) {
        const QString state = peerConnectionStateName(peer.state);
        peers.append(QJsonObject{{QStringLiteral("id"), peer.id},
                                 {QStringLiteral("name"), peer.name},
                                 {QStringLiteral("state"), state}});
        // The three-argument arg() fills the places in one pass, so a device name that contains
        // "%2" stays as it is.
        lines.append(QStringLiteral("  %1 (%2): %3").arg(peer.name, peer.id, state));
    }
    const QString text = lines.isEmpty() ? QStringLiteral("No devices nearby")
                                         : QStringLiteral("Nearby devices:\n") + lines.join(QLatin1Char('\n'));
    emitEvent({{QStringLiteral("event"), QStringLiteral("peers")}, {QStringLiteral("peers"), peers}}, text);
}

void EventPrinter::printError(const QString &message)
{
    emitEvent({{QStringLiteral("event"), QStringLiteral("error")}, {QStringLiteral("message"), message}},
              QStringLiteral("Error: ") + message);
}

void EventPrinter::emitEvent(const QJsonObject &event, const QString &text)
{
    if (m_json)
        m_out << QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact)) << '\n';
    else
        m_out << printableOnTerminal(text) << '\n';
    // Flushed after each event, so that a program reading a pipe gets the line at once.
    m_out.flush();
    std::fflush(stdout);
}

} // namespace quillora
