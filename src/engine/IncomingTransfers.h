#pragma once

#include "engine/EngineConfig.h"
#include "engine/TransferTypes.h"
#include "protocol/ControlMessage.h"

#include <QByteArrayView>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <map>
#include <memory>
#include <optional>
#include <span>

namespace quillora {

class TCPPeerConnection;
class TransferCoordinator;

// The receiving side of the engine: offers from peers until the user answers
// them, the files that arrive after an acceptance, and live-photo parts
// waiting for their partners. Owns those tables; records, connections and
// the published offers belong to the engine, reached through its
// coordinator.
class IncomingTransfers : public QObject
{
    Q_OBJECT

public:
    // Offers of one connection waiting for the user's answer; more are declined.
    static constexpr int pendingOffersPerConnection = 256;

    IncomingTransfers(TransferCoordinator &engine, const EngineConfig &config);

    // The name of a live-photo group: the current name, unless the photo
    // part renames it, else the file's stem after its "-photo-" or
    // "-pairedVideo-" marker, followed by the "live_photo" text.
    static QString livePhotoDisplayName(const std::optional<QString> &currentName, const QString &fileName,
                                        const std::optional<QString> &part);

    // Removes the partial files that an engine which ended without cleaning
    // up left in the receive folder; those another process still writes stay.
    void removeAbandonedPartialFiles();

    // Messages of a connection, their fields checked by the engine.
    void handleFileOffer(const ControlMessage &message, TCPPeerConnection *connection);
    void handleFileStart(const ControlMessage &message, TCPPeerConnection *connection);
    // One file-data frame, or a run of them for one transfer.
    void handleFileData(std::span<const QByteArrayView> payloads, TCPPeerConnection *connection);
    void handleFileEnd(const QString &transferId, TCPPeerConnection *connection);

    // The user's answers to a published offer, taken by value: callers
    // often pass an element of the list these change.
    void acceptOffer(IncomingFileOffer offer);
    void rejectOffer(IncomingFileOffer offer);

    // The connection ended: its files arriving and its live-photo parts
    // waiting fail (first), then its offers and acceptances are forgotten.
    void failTransfers(const QString &connectionKey, const QString &message);
    void forgetOffers(const QString &connectionKey);
    // The engine stops: every offer is forgotten (the engine unlists them),
    // then every file arriving and every waiting part fails.
    void forgetAllOffers();
    void failAllTransfers(const QString &message);

private:
    bool isOfferLiveElsewhere(const QString &offerId, const QString &transferId, const QString &connectionKey) const;
    void declineOffer(const QString &transferId, TCPPeerConnection *connection);
    void forgetPendingOffer(const QString &connectionKey);
    // The offer of this id leaves the table: so do its files.
    void forgetOfferedFiles(const QString &offerId);
    // Brings the published offer of this id in line with the offer table:
    // listed once all of its parts were offered, gone once answered or failed.
    void publishOffer(const QString &offerId);

    // A file arriving whole gets its final name: the one reserved at its
    // start, else the next free one. Empty, with *error set, when it cannot.
    std::optional<QUrl> publishFile(const IncomingTransfer &transfer, QString *error);
    // A file that will not arrive: closed, its partial file removed, its
    // name given back.
    void discardArrivingFile(const IncomingTransfer &transfer);

    // Coroutines that wait are static and reach this side only through
    // `self`, checked after every wait: the engine may be gone by then.
    static QCoro::Task<> sendAcceptance(QPointer<IncomingTransfers> self, IncomingFileOffer offer,
                                        QPointer<TCPPeerConnection> connection);
    static QCoro::Task<> sendRejection(QPointer<IncomingTransfers> self, IncomingFileOffer offer,
                                       QPointer<TCPPeerConnection> connection);
    static QCoro::Task<> sendOfferAnswers(QPointer<IncomingTransfers> self, QStringList transferIds,
                                          QPointer<TCPPeerConnection> connection, QString type,
                                          QString failureFormat);

    // Live-photo parts waiting for their partners.
    void completeLivePhotoPart(IncomingTransfer &transfer, const QString &groupId, TransferFileGroupPart part);
    // The row a starting live-photo part reports to: its group's row on the
    // same connection while that row is listed, else `record`, added now.
    QUuid joinLivePhotoRecord(const IncomingTransfer &part, const TransferRecord &record);
    // Moves the part's row to the group's share of bytes arrived; a row
    // that already ended stays as it is.
    void reportLivePhotoProgress(IncomingTransfer &part, bool partFinished);
    void completeLivePhotoRecords(const QString &groupId, const QList<CompletedLivePhotoPart> &parts);
    void failPendingLivePhotoParts(const QString &connectionKey, const QString &message);
    void failAllPendingLivePhotoParts(const QString &message);
    void failWaitingPart(const CompletedLivePhotoPart &part, const QString &message);

    TransferCoordinator &m_engine;
    const EngineConfig &m_config;

    // A file as its offer announced it, on the connection that offered it.
    // Once the user accepts, this is the file: its start cannot rename it,
    // nor its data make it longer.
    struct OfferedFile
    {
        QString connectionKey;
        QString name;
        qint64 size = 0; // 0 when the offer named none
    };

    // Tables, keyed as their comments say.
    std::map<QString, std::shared_ptr<IncomingTransfer>> m_incomingTransfers; // transfer id
    std::map<QString, IncomingFileOffer> m_incomingOffers;                    // offer id
    std::map<QString, QString> m_incomingOfferConnections;                    // offer id -> connection key
    std::map<QString, OfferedFile> m_offeredFiles;  // transfer id, while its offer is listed
    std::map<QString, OfferedFile> m_acceptedFiles; // transfer id, from the acceptance to the file's start
    QSet<QString> m_reservedNames; // final names of the files arriving
    std::map<QString, QList<CompletedLivePhotoPart>> m_pendingLivePhotoParts; // group id
    std::map<std::pair<QString, QString>, LivePhotoRecord> m_livePhotoRecords; // (connection key, group id)
    // Per connection key, the offers waiting for an answer and whether the
    // user was told that more were declined.
    struct PendingOfferCount
    {
        int pending = 0;
        bool overflowReported = false;
    };
    std::map<QString, PendingOfferCount> m_pendingOfferCounts;
};

} // namespace quillora
