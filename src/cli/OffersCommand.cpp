/*
 * Lists the offers waiting in a running instance, or accepts or rejects them by id.
 * runOffersCommand connects, sends one request and runs the event loop until the client reports
 * finished; for a listing, the offers are collected one by one meanwhile. Only a successful
 * listing is then printed, as one JSON event or as the text built by offersText. Errors go to
 * standard error.
 */
#include "cli/OffersCommand.h"

#include "cli/TerminalText.h"
#include "control/ControlClient.h"
#include "control/ControlSocketPath.h"
#include "strings/LocalizedArguments.h"
#include "strings/LocalizedStrings.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <limits>

namespace quillora {
namespace {

QJsonObject offerJson(const ControlProtocol::OfferListing &offer)
{
    // JSON numbers are doubles here, exact for sizes up to 2^53 bytes. The names stay unaltered,
    // unlike in the text form.
    return {{QStringLiteral("id"), offer.id},
            {QStringLiteral("batchId"), offer.batchId},
            {QStringLiteral("name"), offer.name},
            {QStringLiteral("size"), double(offer.size)},
            {QStringLiteral("mimeType"), offer.mimeType},
            {QStringLiteral("peerName"), offer.peerName}};
}

QString offerLine(const ControlProtocol::OfferListing &offer, const QLocale &locale)
{
    return localizedFormatList(QStringLiteral("cli_offer_line_format"),
                               {printableOnTerminal(offer.name), locale.formattedDataSize(offer.size, 1),
                                printableOnTerminal(offer.id)});
}

} // namespace

// Relies on the order of the list: offers of one batch that are not next to each other would show
// as separate groups.
QString offersText(const QList<ControlProtocol::OfferListing> &offers, const QLocale &locale)
{
    if (offers.isEmpty())
        return localized(QStringLiteral("cli_no_offers_waiting")) + u'\n';
    QString text;
    // The offers of a batch arrive one after another: a run of one batch id.
    for (qsizetype start = 0, end; start < offers.size(); start = end) {
        // Finds the end of the run, one past its last offer. With batch ids A, A, B the first pass
        // covers 0 to 2 and prints a batch, the second 2 to 3 and prints a single offer.
        end = start + 1;
        qint64 bytes = offers.at(start).size;
        while (end < offers.size() && offers.at(end).batchId == offers.at(start).batchId) {
            const qint64 size = offers.at(end).size;
            // The total stops at the largest qint64 instead of overflowing.
            bytes = bytes > std::numeric_limits<qint64>::max() - size ? std::numeric_limits<qint64>::max()
                                                                     : bytes + size;
            ++end;
        }
        const ControlProtocol::OfferListing &first = offers.at(start);
        if (end - start == 1) {
            const QString offer = offerLine(first, locale);
            text += localizedFormat(QStringLiteral("cli_offers_from_format"), printableOnTerminal(first.peerName), offer)
                    + u'\n';
            // The loop header moves start to end, so skipping the batch part loses no offer.
            continue;
        }
        const QString batch = localizedCountFormat(QStringLiteral("cli_offers_batch_format"), end - start,
                                                   {locale.formattedDataSize(bytes, 1), printableOnTerminal(first.batchId)},
                                                   locale);
        text += localizedFormat(QStringLiteral("cli_offers_from_format"), printableOnTerminal(first.peerName), batch)
                + u'\n';
        // Each file has its own id on its line, so one file of a batch can be answered alone.
        for (qsizetype i = start; i < end; ++i)
            text += QStringLiteral("  ") + offerLine(offers.at(i), locale) + u'\n';
    }
    return text;
}

int runOffersCommand(const CommandLine &line)
{
    ControlClient client;
    if (!client.connectToInstance(defaultControlSocketPath())) {
        QTextStream(stderr) << "quillora: " << localized(QStringLiteral("cli_no_instance_for_offers")) << '\n';
        return 1;
    }
    // The slots below hold references to these locals, which is sound because the event loop runs
    // and ends inside this function.
    QList<ControlProtocol::OfferListing> offers;
    // Remains a failure unless finished brings another code.
    int exitCode = 1;
    QObject::connect(&client, &ControlClient::offerListed, &client,
                     [&](const ControlProtocol::OfferListing &offer) { offers.append(offer); });
    QObject::connect(&client, &ControlClient::finished, &client, [&](const SendOutcome &outcome) {
        for (const QString &error : outcome.errors)
            QTextStream(stderr) << "quillora: " << printableOnTerminal(error) << '\n';
        exitCode = outcome.exitCode;
        QCoreApplication::exit(exitCode);
    });
    // Accept and reject share one request type; the flag is true only for accept.
    if (line.command == CommandLine::Command::Offers)
        client.send(ControlProtocol::OffersRequest{});
    else
        client.send(ControlProtocol::AnswerOffersRequest{line.offerIds, line.command == CommandLine::Command::Accept});
    QCoreApplication::exec();
    // Answers print nothing on success, and a failed listing prints no partial result.
    if (exitCode != 0 || line.command != CommandLine::Command::Offers)
        return exitCode;

    QTextStream out(stdout);
    if (line.json) {
        QJsonArray listed;
        // std::as_const keeps the loop from detaching the shared list.
        for (const ControlProtocol::OfferListing &offer : std::as_const(offers))
            listed.append(offerJson(offer));
        out << QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("event"), QStringLiteral("offers")},
                                                           {QStringLiteral("offers"), listed}})
                                     .toJson(QJsonDocument::Compact))
            << '\n';
    } else {
        out << offersText(offers);
    }
    return 0;
}

} // namespace quillora
