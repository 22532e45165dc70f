#pragma once

#include "engine/EngineConfig.h"
#include "engine/TransferTypes.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <map>

namespace quillora {

class OutgoingCopy;
class TCPPeerConnection;
class TransferCoordinator;

// The sending side of the engine: files offered to peers and waiting for
// their answer, and the streaming of each accepted file from its private
// copy. Owns the table of offers sent; records and connections belong to
// the engine, reached through its coordinator.
class OutgoingTransfers : public QObject
{
    Q_OBJECT

public:
    // A peer to send to: its connection and the name its records show.
    struct Target
    {
        TCPPeerConnection *connection = nullptr;
        QString peerName;
    };

    OutgoingTransfers(TransferCoordinator &engine, const EngineConfig &config);

    // One record and offer per file and target; the offers go out from the
    // event loop. Returns the ids of the records made.
    QList<QUuid> sendFileItems(const QList<TransferFileItem> &items, const QList<Target> &targets);

    // The peer's answers; only the connection a file was offered on may answer.
    void handleFileAccept(const QString &transferId, TCPPeerConnection *connection);
    void handleFileReject(const QString &transferId, TCPPeerConnection *connection);

    // The connection ended: its offers waiting for an answer fail.
    void failConnection(const QString &connectionKey, const QString &message);
    // The engine stops: every offer waiting for an answer is dropped with its copy.
    void stop();
    // Copies left in the cache by a process that is gone.
    void removeAbandonedOutgoingCopies();

private:
    // One offer of a file: to whom, under which record.
    struct Offer
    {
        QPointer<TCPPeerConnection> connection;
        QUuid transferID;
    };

    QString outgoingFolder() const;
    // Makes the file's private copy and offers it on every connection.
    void offerFile(const TransferFileItem &item, const QList<Offer> &offers);
    // Forgets an offer that will not be streamed: its copy goes, its record fails.
    void discardOffer(const PendingOutgoing &pending, const QString &reason);
    // The offer, out of the table, if it was made on the connection that answers it.
    std::optional<PendingOutgoing> takeOffer(const QString &transferId, const TCPPeerConnection &answeredOn);
    void withdrawOfferWhenCopyFails(const QString &transferId, OutgoingCopy &copy);

    // Coroutines that wait are static and reach this side only through
    // `self`, checked after every wait: the engine may be gone by then.
    // Offers the copy (or fails the record with copyError).
    static QCoro::Task<> sendOffer(QPointer<OutgoingTransfers> self, TransferFileItem item,
                                   QPointer<TCPPeerConnection> connection, QUuid transferID,
                                   std::shared_ptr<OutgoingCopy> copy, QString copyError);
    static QCoro::Task<> streamFile(QPointer<OutgoingTransfers> self, PendingOutgoing pending,
                                    QPointer<TCPPeerConnection> connection);
    // Sends the file's frames; the failure for its record, empty when it
    // was sent or the engine went away.
    static QCoro::Task<QString> streamFileFrames(QPointer<OutgoingTransfers> self, PendingOutgoing pending,
                                                 QPointer<TCPPeerConnection> connection);

    // Ends a stream the peer cannot complete; returns the reason.
    static QString failStream(const QPointer<OutgoingTransfers> &self, const QPointer<TCPPeerConnection> &connection,
                              const QString &reason);

    TransferCoordinator &m_engine;
    const EngineConfig &m_config;
    // Names this process's folder of copies; asked once (a system call).
    const qint64 m_processId;
    std::map<QString, PendingOutgoing> m_pendingOutgoing; // transfer id
};

} // namespace quillora
