/*
 * Writes the engine's changes to standard output, as JSON or as readable text. The constructor
 * ties manager signals to print methods; listed transfers take a detour through m_transfers, which
 * thins out progress before printTransfer sees it. The print methods end in emitEvent, for events
 * built in both forms, or in emitLine, for frequent ones built only in the form asked for. Both
 * write to m_out and share one queued flush; printSnapshot covers transfers and received files
 * that are there already.
 */
#include "cli/EventPrinter.h"

#include "cli/TerminalText.h"
#include "control/TransferEvents.h"
#include "engine/TransferManager.h"
#include "strings/LocalizedArguments.h"
#include "strings/LocalizedStrings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <cstdio>

namespace quillora {

EventPrinter::EventPrinter(TransferManager &manager, bool json, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_json(json)
    , m_out(stdout)
{
    connect(&manager, &TransferManager::connectionMessageChanged, this, &EventPrinter::printStatus);
    // Every state of the device list is printed whole, as scripts follow
    // its transitions; the list is bounded by how many services discovery
    // keeps.
    connect(&manager, &TransferManager::nearbyPeersChanged, this, &EventPrinter::printPeers);
    // A change to an empty text is the end of an error, not a new one, and gives no line.
    connect(&manager, &TransferManager::lastErrorChanged, this, [this] {
        if (!m_manager.lastError().isEmpty())
            printError(m_manager.lastError());
    });
    connect(&manager, &TransferManager::serviceProblem, this, &EventPrinter::printError);
    // Devices are found but do not answer: the same hint the panel shows.
    connect(&manager, &TransferManager::networkIsolationSuspectedChanged, this, [this] {
        // Only the start of the suspicion is printed; when it is lifted, no line follows.
        if (m_manager.networkIsolationSuspected())
            emitEvent({{QStringLiteral("event"), QStringLiteral("hint")}, {QStringLiteral("hint"), QStringLiteral("networkIsolation")}},
                      localized(QStringLiteral("network_isolation_hint")));
    });
    connect(&manager, &TransferManager::advertisingStateChanged, this, &EventPrinter::printAdvertising);
    // Item by item, so that each change costs the same however long the lists.
    // A live photo's offer grows as its parts come in: it is shown again then.
    connect(&manager, &TransferManager::offerAdded, this, &EventPrinter::printOffer);
    connect(&manager, &TransferManager::offerChanged, this, &EventPrinter::printOffer);
    connect(&manager, &TransferManager::textAdded, this, &EventPrinter::printText);
    connect(&manager, &TransferManager::receivedFileAdded, this, &EventPrinter::printReceivedFile);
    // The throttle keeps progress to about ten lines a second per transfer.
    connect(&manager, &TransferManager::transferAdded, &m_transfers, &TransferThrottle::change);
    // Added and changed transfers enter by the same slot; their records reach printTransfer
    // through recordChanged.
    connect(&manager, &TransferManager::transferChanged, &m_transfers, &TransferThrottle::change);
    connect(&manager, &TransferManager::transferRemoved, &m_transfers, &TransferThrottle::remove);
    connect(&m_transfers, &TransferThrottle::recordChanged, this, &EventPrinter::printTransfer);
    // A transfer whose record left the list (newer ones pushed it out) is
    // still shown when it ends.
    connect(&manager, &TransferManager::unlistedTransferChanged, this, [this](const TransferRecord &record) {
        // These records bypass the throttle, so progress is dropped here and only the final state
        // gives a line.
        if (record.state.isFinal())
            printTransfer(record);
    });
}

EventPrinter::~EventPrinter()
{
    // A flush still queued dies with the object, so the lines written last are sent here.
    flushOutput();
}

void EventPrinter::printSnapshot()
{
    // The throttle is given the list as it stands, so that it starts from the same records as the
    // manager.
    m_transfers.update(m_manager.transfers());
    const QList<ReceivedFile> &files = m_manager.receivedFiles();
    QJsonArray list;
    for (const ReceivedFile &file : files) {
        list.append(QJsonObject{{QStringLiteral("name"), file.name}, {QStringLiteral("path"), file.url.toLocalFile()}});
    }
    // The files go out as one event even when there are none: a JSON reader then gets an empty
    // array.
    emitEvent({{QStringLiteral("event"), QStringLiteral("receivedFiles")}, {QStringLiteral("files"), list}},
              localizedCountFormat(QStringLiteral("cli_received_files_format"), files.size(), {m_manager.receiveFolder()}));
}

void EventPrinter::printOffer(const IncomingFileOffer &offer)
{
    QJsonObject event = offerJson(offer);
    // The event name is put in last; insert replaces a key of the same name, so this value wins.
    event.insert(QStringLiteral("event"), QStringLiteral("offer"));
    emitEvent(event, localizedFormatList(QStringLiteral("cli_offer_format"),
                                         {offer.name, QLocale().formattedDataSize(offer.size), offer.peerName}));
}

void EventPrinter::printTransfer(const TransferRecord &record)
{
    // Each file of a send is printed several times: only the form asked
    // for is made.
    if (m_json) {
        // The empty second argument is not used: emitLine reads only the form that m_json selects.
        emitLine(transferEventJson(TransferUpdate::fromRecord(record), QLatin1StringView("event"),
                                   QLatin1StringView("transfer")),
                 {});
        return;
    }
    // The string key is built from the state's name, so a new kind of state needs a matching
    // cli_transfer_ entry.
    QString state = localized(QStringLiteral("cli_transfer_") + transferStateKindName(record.state.kind));
    // The percentage is cut, not rounded: 0.426 gives 42 and 0.999 gives 99, so a nearly finished
    // file does not read 100.
    if (record.state.kind == TransferStateKind::transferring)
        state += QLatin1Char(' ') + localizedFormat(QStringLiteral("percent_format"), qint64(record.progress * 100));
    else if (record.state.kind == TransferStateKind::failed)
        state += QStringLiteral(" (%1)").arg(record.state.message); // as stored, in the language it happened in
    const QString text = localizedFormatList(record.direction == TransferDirection::sending
                                                 ? QStringLiteral("cli_transfer_to_format")
                                                 : QStringLiteral("cli_transfer_from_format"),
                                             {record.name, record.peerName, state});
    emitLine({}, text);
}

void EventPrinter::printText(const IncomingTextMessage &message)
{
    QJsonObject event = textMessageJson(message);
    event.insert(QStringLiteral("event"), QStringLiteral("text"));
    emitEvent(event, localizedFormat(QStringLiteral("cli_text_from_format"), message.peerName, message.text));
}

void EventPrinter::printReceivedFile(const ReceivedFile &file)
{
    const QString path = file.url.toLocalFile();
    if (m_json)
        emitLine(receivedFileEventJson(file.name, path), {});
    else
        emitLine({}, localizedFormat(QStringLiteral("cli_received_format"), path));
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
        QJsonObject row{{QStringLiteral("id"), peer.id},
                        {QStringLiteral("name"), peer.name},
                        {QStringLiteral("state"), state}};
        QString shown = localized(QStringLiteral("cli_peer_") + state);
        // The two extra keys exist only for a device that does not answer, so a script has to test
        // for the key, not for false.
        if (peer.notAnswering) {
            row.insert(QStringLiteral("notAnswering"), true);
            row.insert(QStringLiteral("notAnsweringReason"), peer.notAnsweringReason);
            shown += QStringLiteral(" · ") + peer.notAnsweringReason;
        }
        peers.append(row);
        lines.append(QStringLiteral("  %1 (%2): %3").arg(peer.name, peer.id, shown));
    }
    // An empty list still gives an event, so a reader learns that the last device has gone.
    const QString text = lines.isEmpty() ? localized(QStringLiteral("cli_no_devices_nearby"))
                                         : localized(QStringLiteral("cli_nearby_devices")) + QLatin1Char('\n')
                                               + lines.join(QLatin1Char('\n'));
    emitEvent({{QStringLiteral("event"), QStringLiteral("peers")}, {QStringLiteral("peers"), peers}}, text);
}

void EventPrinter::printAdvertising(const DnssdStatus &status)
{
    const QString state = dnssdStateName(status.state);
    // The message key is present even without an error, with an empty text; the readable line then
    // uses the format without a detail.
    emitEvent({{QStringLiteral("event"), QStringLiteral("service")},
               {QStringLiteral("state"), state},
               {QStringLiteral("message"), status.error}},
              status.error.isEmpty() ? localizedFormat(QStringLiteral("cli_service_format"), state)
                                     : localizedFormat(QStringLiteral("cli_service_detail_format"), state, status.error));
}

void EventPrinter::printError(const QString &message)
{
    emitEvent({{QStringLiteral("event"), QStringLiteral("error")}, {QStringLiteral("message"), message}},
              localizedFormat(QStringLiteral("cli_error_format"), message));
}

void EventPrinter::emitEvent(const QJsonObject &event, const QString &text)
{
    // The print methods insert names and messages as they are; printableOnTerminal is applied
    // here, once, to the finished text. JSON needs no such step, as control characters are escaped
    // in it.
    if (m_json)
        m_out << QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact)) << '\n';
    else
        m_out << printableOnTerminal(text) << '\n';
    queueFlush();
}

// Takes JSON that is already encoded, without the newline, where emitEvent takes an object to
// encode. The argument for the other form may be empty.
void EventPrinter::emitLine(const QByteArray &json, const QString &text)
{
    if (m_json)
        m_out << QString::fromUtf8(json) << '\n';
    else
        m_out << printableOnTerminal(text) << '\n';
    queueFlush();
}

void EventPrinter::queueFlush()
{
    // The lines of one pass of the event loop (many small files finishing
    // at once) go out in one write.
    if (!m_flushQueued) {
        // The flag keeps a burst at one queued call: a hundred lines in one pass post one flush,
        // not a hundred.
        m_flushQueued = true;
        QMetaObject::invokeMethod(this, &EventPrinter::flushOutput, Qt::QueuedConnection);
    }
}

void EventPrinter::flushOutput()
{
    // Lowered before the flush, so a line written from here on queues a new one.
    m_flushQueued = false;
    // The text stream is emptied first, then the C stream beneath it.
    m_out.flush();
    std::fflush(stdout);
}

} // namespace quillora
