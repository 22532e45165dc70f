#pragma once

#include "engine/KnownDevices.h"
#include "engine/PeerTypes.h"
#include "engine/TransferRecord.h"
#include "engine/TransferTypes.h"
#include "engine/VerificationTypes.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace quillora {

// The engine as the desktop app sees it: the published values it shows and
// the operations its controls call. The app runs on TransferManagerFacade;
// tests drive the view models through a fake with hand-made values.
class EngineFacade : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual QString displayName() const = 0;
    // How others reach this device: its listening port (0 while it does not
    // listen) and addresses, IPv4 first.
    virtual quint16 listeningPort() const = 0;
    virtual QStringList localAddresses() const = 0;
    // Renames this device at once (advertised anew; connected devices
    // learn it); an empty name means the computer's name.
    virtual void setDisplayName(const QString &name) = 0;
    virtual QString receiveFolder() const = 0;
    virtual QList<PeerInfo> nearbyPeers() const = 0;
    virtual QStringList connectedPeerNames() const = 0;
    virtual QList<IncomingFileOffer> incomingFileOffers() const = 0;
    virtual QList<IncomingTextMessage> incomingTextMessages() const = 0;
    virtual QList<TransferRecord> transfers() const = 0;
    virtual QString connectionMessage() const = 0;
    virtual QString lastError() const = 0;

    virtual void restart() = 0;
    virtual void setLastError(const QString &error) = 0;
    virtual void removeIncomingTextMessages(const QString &messageId) = 0;
    // To one peer, or to every connected peer when none is named.
    virtual void sendFiles(const QList<QUrl> &urls, const std::optional<QString> &toPeerID) = 0;
    virtual void acceptOffer(const IncomingFileOffer &offer) = 0;
    virtual void rejectOffer(const IncomingFileOffer &offer) = 0;
    // Every listed offer of a batch, each file with its own answer.
    virtual void acceptOfferBatch(const QString &batchId) = 0;
    virtual void rejectOfferBatch(const QString &batchId) = 0;
    // The message id when the text goes out (textSent tells how it ended);
    // nothing when it cannot go (lastError says why).
    virtual std::optional<QString> sendText(const QString &text, const QString &toPeerID) = 0;
    virtual void removeTransfer(const QUuid &id) = 0;
    virtual void openTransferLocation(const TransferRecord &record) = 0;

    // Reaching devices by address: the dial's id, reported by addressDialFinished.
    virtual QString connectToAddress(const QString &host, quint16 port) = 0;
    virtual quint16 defaultPort() const = 0; // the port to dial when none is given; 0: none
    virtual QList<KnownDevice> knownDevices() const = 0;
    virtual void forgetKnownDevice(const QString &id) = 0;
    virtual bool networkIsolationSuspected() const = 0;

    // Trust: checking a connected device's key with a code its user reads
    // out (verificationChanged follows every step), and what the user
    // decided for a device whose key is pinned. Devices by row id.
    virtual VerificationStart startVerification(const QString &peerId) = 0;
    // Whether the typed code matched; a wrong one may be typed again while tries are left.
    virtual bool submitVerificationCode(const QString &verificationId, const QString &code) = 0;
    virtual void answerVerification(const QString &verificationId, bool confirmed) = 0;
    virtual void cancelVerification(const QString &verificationId) = 0;
    // False unless the device's key is verified.
    virtual bool setDeviceAutoAccept(const QString &peerId, bool on) = 0;
    // Refuse devices that cannot encrypt: applies to new links, and ends open plain ones.
    virtual void setRequireEncryption(bool on) = 0;

Q_SIGNALS:
    void nearbyPeersChanged();
    void connectedPeerNamesChanged();
    void incomingFileOffersChanged();
    void incomingTextMessagesChanged();
    void transfersChanged();
    void connectionMessageChanged();
    void lastErrorChanged();

    // One signal per item change, emitted after the list holds the change;
    // observers look rows up by key instead of comparing whole lists.
    void peerAdded(const quillora::PeerInfo &peer);
    void peerChanged(const quillora::PeerInfo &peer);
    void peerRemoved(const QString &peerId);
    void offerAdded(const quillora::IncomingFileOffer &offer); // offers are in arrival order
    void offerChanged(const quillora::IncomingFileOffer &offer);
    void offerRemoved(const QString &offerId);
    void transferAdded(const quillora::TransferRecord &record); // the list is newest first
    void transferChanged(const quillora::TransferRecord &record);
    void transferRemoved(const QUuid &recordId);
    void textAdded(const quillora::IncomingTextMessage &message);
    void textRemoved(const QString &messageId);
    void addressDialFinished(const QString &attemptId, const QString &peerId, const QString &error);
    void knownDevicesChanged();
    // The name, port or addresses others reach this device by changed.
    void localReachChanged();
    // A text from sendText reached the connection (error empty) or failed.
    void textSent(const QString &messageId, const QString &error);
    void networkIsolationSuspectedChanged();
    void verificationChanged(const quillora::VerificationState &state);
};

} // namespace quillora
