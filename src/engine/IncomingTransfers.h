#pragma once

#include "engine/EngineConfig.h"
#include "engine/TransferTypes.h"
#include "protocol/ControlMessage.h"

#include <QByteArrayView>
#include <QElapsedTimer>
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
    // Offers waiting for the user's answer are bounded by the memory they
    // make us hold, not by their count: a camera folder of thousands of
    // photos arrives as thousands of offers at once. Each waiting offer
    // costs a fixed overhead (its entries in the tables, the published list
    // and its observers) plus the UTF-16 bytes of its strings; a new offer
    // beyond either budget is declined and the user told once per connection.
    // With names of 255 characters an offer costs about 1.9 KiB, so a
    // connection may keep over 17,000 offers waiting.
    static constexpr qint64 offerOverheadBytes = 1280;
    static constexpr qint64 offerBudgetPerConnection = qint64(32) * 1024 * 1024;
    static constexpr qint64 offerBudgetOverall = qint64(96) * 1024 * 1024;
    // Accepted files wait only for the peer to start them. Once this many of
    // a connection wait, its new offers are no longer accepted at once by
    // the engine's policy: they wait for the user, within the budget.
    static constexpr int acceptedAwaitingStartPerConnection = 65536;
    // An offer that comes within this long of the previous offer of its
    // connection, with no other message between them, joins its batch.
    static constexpr qint64 offerBatchGapMs = 1000;

    // What a waiting offer is estimated to make us hold.
    static qint64 offerCost(const IncomingFileOffer &offer);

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

    // The peer sent something other than an offer: its next offer starts a
    // new batch.
    void endOfferBatch(const QString &connectionKey);

    // The user's answers to published offers, by offer id. Each file is
    // answered with its own message, in the order the offers were listed.
    void answerOffers(const QStringList &offerIds, bool accept);
    // The published offers of a batch, in the order they were listed; empty
    // for an unknown batch.
    QStringList batchOfferIds(const QString &batchId) const;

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
    // The batch a new offer of this connection joins.
    QString joinBatch(const QString &connectionKey);
    // Takes the offer out of the waiting tables and gives its cost back;
    // the published list is the caller's to update.
    void forgetWaitingOffer(const QString &offerId);
    // Notes the offer's files as accepted and answers them on the connection.
    void acceptAtOnce(const IncomingFileOffer &offer, const QString &connectionKey);
    // The offer's files may start on this connection now, under the names
    // and sizes they were offered with.
    void noteAccepted(const IncomingFileOffer &offer, const QString &connectionKey);
    // Brings the published offer of this id in line with the offer table:
    // listed once all of its parts were offered, gone once answered or failed.
    void publishOffer(const QString &offerId);

    // A file arriving whole gets its final name: the one reserved at its
    // start, else the next free one. Empty, with *failure set to the reason
    // for the user, when it cannot.
    std::optional<QUrl> publishFile(const IncomingTransfer &transfer, QString *failure);
    // A file that will not arrive: closed, its partial file removed, its
    // name given back.
    void discardArrivingFile(const IncomingTransfer &transfer);

    // Coroutines that wait are static and reach this side only through
    // `self`, checked after every wait: the engine may be gone by then.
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
    // An offer received and not answered yet: listed once all its parts came.
    struct WaitingOffer
    {
        IncomingFileOffer offer;
        QString connectionKey;
        qint64 cost = 0;       // charged against the budgets
        quint64 sequence = 0;  // its place in its batch
    };
    std::map<QString, WaitingOffer> m_waitingOffers;                          // offer id
    std::map<QString, std::map<quint64, QString>> m_batches;                  // batch id -> sequence -> offer id
    std::map<QString, OfferedFile> m_offeredFiles;  // transfer id, while its offer waits
    std::map<QString, OfferedFile> m_acceptedFiles; // transfer id, from the acceptance to the file's start
    QSet<QString> m_reservedNames; // final names of the files arriving
    std::map<QString, QList<CompletedLivePhotoPart>> m_pendingLivePhotoParts; // group id
    std::map<std::pair<QString, QString>, LivePhotoRecord> m_livePhotoRecords; // (connection key, group id)
    // Per connection key: what its waiting offers cost, whether the user was
    // told that more were declined, the batch its next offer joins, and its
    // accepted files that have not started.
    struct ConnectionOffers
    {
        qint64 waitingBytes = 0;
        bool overflowReported = false;
        QString batchId;
        qint64 lastOfferAt = 0; // on m_clock
        int acceptedAwaitingStart = 0;
    };
    std::map<QString, ConnectionOffers> m_connectionOffers;
    qint64 m_waitingBytes = 0; // of every connection
    quint64 m_nextSequence = 0;
    QElapsedTimer m_clock;
};

} // namespace quillora
