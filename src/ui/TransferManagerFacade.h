/*
 * Implements the EngineFacade interface on top of a TransferManager, so that view models need to
 * know the interface alone. Its signals are inherited, and the constructor links the manager's
 * signals to them. The methods below are marked override, so a signature changed in EngineFacade
 * stops the build here instead of leaving a call that no longer reaches the engine.
 */
#pragma once

#include "ui/EngineFacade.h"

namespace quillora {

// A reference member needs no more than this declaration, which spares users of this header the
// engine's own.
class TransferManager;

// Forwards to the one TransferManager of the process.
class TransferManagerFacade final : public EngineFacade
{
    Q_OBJECT

public:
    // Takes no ownership of the manager; the parent governs the lifetime of the facade alone.
    explicit TransferManagerFacade(TransferManager &manager, QObject *parent = nullptr);

    QString displayName() const override;
    quint16 listeningPort() const override;
    QStringList localAddresses() const override;
    void setDisplayName(const QString &name) override;
    QString receiveFolder() const override;
    QList<PeerInfo> nearbyPeers() const override;
    QStringList connectedPeerNames() const override;
    QList<IncomingFileOffer> incomingFileOffers() const override;
    QList<IncomingTextMessage> incomingTextMessages() const override;
    QList<TransferRecord> transfers() const override;
    QString connectionMessage() const override;
    QString lastError() const override;

    void restart() override;
    void setLastError(const QString &error) override;
    void removeIncomingTextMessages(const QString &messageId) override;
    void sendFiles(const QList<QUrl> &urls, const std::optional<QString> &toPeerID) override;
    void acceptOffer(const IncomingFileOffer &offer) override;
    void rejectOffer(const IncomingFileOffer &offer) override;
    void acceptOfferBatch(const QString &batchId) override;
    void rejectOfferBatch(const QString &batchId) override;
    std::optional<QString> sendText(const QString &text, const QString &toPeerID) override;
    void removeTransfer(const QUuid &id) override;
    void openTransferLocation(const TransferRecord &record) override;
    QString connectToAddress(const QString &host, quint16 port) override;
    quint16 defaultPort() const override;
    QList<KnownDevice> knownDevices() const override;
    void forgetKnownDevice(const QString &id) override;
    bool networkIsolationSuspected() const override;
    // Look at the error in the result first: the id is of use only when the error is empty.
    VerificationStart startVerification(const QString &peerId) override;
    bool submitVerificationCode(const QString &verificationId, const QString &code) override;
    void answerVerification(const QString &verificationId, bool confirmed) override;
    void cancelVerification(const QString &verificationId) override;
    bool setDeviceAutoAccept(const QString &peerId, bool on) override;
    void setRequireEncryption(bool on) override;

private:
    // Cannot be null or pointed at another manager later, so the methods use it without a check.
    TransferManager &m_manager;
};

} // namespace quillora
