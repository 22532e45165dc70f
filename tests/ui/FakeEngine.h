/*
 * Gives user interface tests an engine without network or disk: getters return public fields, and
 * operations mostly append a line to a call log instead of doing anything. A test drives the code
 * under test by setting lists, which emits the engine's signals, and then checks the log for what
 * was called back. Operations that return something answer from fields the test sets beforehand.
 * Accepting an offer or removing a transfer leaves the lists as they are; the test publishes the
 * outcome itself. The free functions at the end build list items with only the fields that matter.
 */
#pragma once

#include "ui/EngineFacade.h"
#include "ListChanges.h"

#include <QStringList>

namespace quillora::test {

// An engine of hand-made values that records the operations called on it.
class FakeEngine final : public EngineFacade
{
    Q_OBJECT

public:
    // Assigning these fields directly emits nothing, which suits values set before the code under
    // test is built. Later changes to the lists should go through the setters so that listeners
    // hear of them.
    QString name = QStringLiteral("Studio");
    QString folder = QStringLiteral("/home/user/Downloads/Quillora");
    QList<PeerInfo> peers;
    QList<IncomingFileOffer> offers;
    QList<IncomingTextMessage> texts;
    QList<TransferRecord> records;
    QString message = QStringLiteral("Searching for nearby devices…");
    QString error;

    // Operations as "name:argument", in call order.
    QStringList calls;
    // One entry per sendFiles() call, in the same order as the sendFiles lines in the log.
    QList<QList<QUrl>> sentFiles;

    // Each setter publishes the new list and then one signal per changed
    // item, as the engine does.
    void setPeers(QList<PeerInfo> value)
    {
        // The new list is in place before the first signal, so a slot that reads the getter sees
        // the new state. The old list is kept only for the comparison.
        const QList<PeerInfo> previous = std::exchange(peers, std::move(value));
        Q_EMIT nearbyPeersChanged();
        Q_EMIT connectedPeerNamesChanged();
        // Items are matched by id. Going from a, b to c, b with another state for b emits
        // peerRemoved(a), peerAdded(c) and peerChanged(b), in that order; an item equal to its old
        // self emits nothing.
        reportListChanges<PeerInfo, QString>(
            previous, peers, [](const PeerInfo &p) { return p.id; }, [this](const PeerInfo &p) { Q_EMIT peerAdded(p); },
            [this](const PeerInfo &p) { Q_EMIT peerChanged(p); }, [this](const QString &id) { Q_EMIT peerRemoved(id); });
    }
    void setOffers(QList<IncomingFileOffer> value)
    {
        const QList<IncomingFileOffer> previous = std::exchange(offers, std::move(value));
        Q_EMIT incomingFileOffersChanged();
        reportListChanges<IncomingFileOffer, QString>(
            previous, offers, [](const IncomingFileOffer &o) { return o.id; },
            [this](const IncomingFileOffer &o) { Q_EMIT offerAdded(o); },
            [this](const IncomingFileOffer &o) { Q_EMIT offerChanged(o); },
            [this](const QString &id) { Q_EMIT offerRemoved(id); });
    }
    // One more offer, as a flood delivers them: no whole-list work.
    void addOffer(const IncomingFileOffer &value)
    {
        // Nothing is compared here, so the id should be new to the list: offerAdded goes out even
        // for one already present.
        offers.append(value);
        Q_EMIT incomingFileOffersChanged();
        Q_EMIT offerAdded(value);
    }
    void setTexts(QList<IncomingTextMessage> value)
    {
        const QList<IncomingTextMessage> previous = std::exchange(texts, std::move(value));
        Q_EMIT incomingTextMessagesChanged();
        // The empty function is the changed case: a text with a known id but other content is
        // announced only by the whole-list signal above.
        reportListChanges<IncomingTextMessage, QString>(
            previous, texts, [](const IncomingTextMessage &m) { return m.id; },
            [this](const IncomingTextMessage &m) { Q_EMIT textAdded(m); }, [](const IncomingTextMessage &) {},
            [this](const QString &id) { Q_EMIT textRemoved(id); });
    }
    void setRecords(QList<TransferRecord> value)
    {
        const QList<TransferRecord> previous = std::exchange(records, std::move(value));
        Q_EMIT transfersChanged();
        reportListChanges<TransferRecord, QUuid>(
            previous, records, [](const TransferRecord &r) { return r.id; },
            [this](const TransferRecord &r) { Q_EMIT transferAdded(r); },
            [this](const TransferRecord &r) { Q_EMIT transferChanged(r); },
            [this](const QUuid &id) { Q_EMIT transferRemoved(id); });
    }

    // Reaching devices by address.
    QList<KnownDevice> known;
    bool isolationSuspected = false;
    // The call is logged first and the log's length numbers the attempt, so ids differ as long as
    // the log is not cleared. After three earlier calls of any kind this returns attempt-4.
    QString connectToAddress(const QString &host, quint16 port) override
    {
        calls.append(QStringLiteral("connectToAddress:%1:%2").arg(host).arg(port));
        return QStringLiteral("attempt-%1").arg(calls.size());
    }
    quint16 defaultPort() const override { return 0; }
    QList<KnownDevice> knownDevices() const override { return known; }
    // Only logged; the device stays in the known list until the test takes it out.
    void forgetKnownDevice(const QString &id) override { calls.append(QStringLiteral("forgetKnownDevice:") + id); }
    bool networkIsolationSuspected() const override { return isolationSuspected; }

    // Trust: what startVerification answers, and which code matches.
    VerificationStart nextStart{QStringLiteral("check-1"), {}};
    QString rightCode = QStringLiteral("042917");
    bool autoAcceptAllowed = true;
    // Gives the same prepared answer on each call and emits no state. The test moves the check
    // along with reportVerification().
    VerificationStart startVerification(const QString &peerId) override
    {
        calls.append(QStringLiteral("startVerification:") + peerId);
        return nextStart;
    }
    // Wrong codes are logged too. The result is only the comparison with rightCode, and no
    // verification state follows from it.
    bool submitVerificationCode(const QString &id, const QString &code) override
    {
        calls.append(QStringLiteral("submitVerificationCode:%1:%2").arg(id, code));
        return code == rightCode;
    }
    void answerVerification(const QString &id, bool confirmed) override
    {
        // The flag is written as a number: confirming check-1 logs answerVerification:check-1:1,
        // refusing it ends in 0.
        calls.append(QStringLiteral("answerVerification:%1:%2").arg(id).arg(confirmed));
    }
    void cancelVerification(const QString &id) override { calls.append(QStringLiteral("cancelVerification:") + id); }
    // The answer comes from autoAcceptAllowed whether the switch is turned on or off, and the peer
    // list is not touched. Setting the field to false lets a test play an engine that refuses.
    bool setDeviceAutoAccept(const QString &peerId, bool on) override
    {
        calls.append(QStringLiteral("setDeviceAutoAccept:%1:%2").arg(peerId).arg(on));
        return autoAcceptAllowed;
    }
    void setRequireEncryption(bool on) override { calls.append(QStringLiteral("setRequireEncryption:%1").arg(on)); }
    // A step of a check, as the engine reports it.
    void reportVerification(const VerificationState &state) { Q_EMIT verificationChanged(state); }

    QString displayName() const override { return name; }
    quint16 listenPort = 47800;
    QStringList addresses{QStringLiteral("192.168.1.20"), QStringLiteral("fe80::1%eth0")};
    quint16 listeningPort() const override { return listenPort; }
    QStringList localAddresses() const override { return addresses; }
    // Unlike most operations this one takes effect, and it signals even when the name is the same
    // as before.
    void setDisplayName(const QString &value) override
    {
        calls.append(QStringLiteral("setDisplayName:") + value);
        name = value;
        Q_EMIT localReachChanged();
    }
    QString receiveFolder() const override { return folder; }
    QList<PeerInfo> nearbyPeers() const override { return peers; }
    // Derived from the peer list on each call, so the two cannot disagree. This is why setPeers()
    // emits the signals for both.
    QStringList connectedPeerNames() const override
    {
        QStringList names;
        for (const PeerInfo &peer : peers) {
            if (peer.state == PeerConnectionState::connected)
                names.append(peer.name);
        }
        return names;
    }
    QList<IncomingFileOffer> incomingFileOffers() const override { return offers; }
    QList<IncomingTextMessage> incomingTextMessages() const override { return texts; }
    QList<TransferRecord> transfers() const override { return records; }
    QString connectionMessage() const override { return message; }
    QString lastError() const override { return error; }

    void restart() override { calls.append(QStringLiteral("restart")); }
    // Clearing the error is logged as well, as the prefix with nothing after it.
    void setLastError(const QString &value) override
    {
        calls.append(QStringLiteral("setLastError:") + value);
        error = value;
        Q_EMIT lastErrorChanged();
    }
    void removeIncomingTextMessages(const QString &id) override
    {
        calls.append(QStringLiteral("removeIncomingTextMessages:") + id);
        // Works on a copy, because setTexts() needs the old list intact to find what was removed.
        // An unknown id still emits the whole-list signal, but no textRemoved.
        QList<IncomingTextMessage> left = texts;
        left.removeIf([&](const IncomingTextMessage &m) { return m.id == id; });
        setTexts(left);
    }
    void sendFiles(const QList<QUrl> &urls, const std::optional<QString> &toPeerID) override
    {
        // Without a peer the line reads sendFiles:all; an empty peer id is a value and leaves
        // nothing after the colon.
        calls.append(QStringLiteral("sendFiles:") + toPeerID.value_or(QStringLiteral("all")));
        sentFiles.append(urls);
    }
    void acceptOffer(const IncomingFileOffer &offer) override { calls.append(QStringLiteral("acceptOffer:") + offer.id); }
    void rejectOffer(const IncomingFileOffer &offer) override { calls.append(QStringLiteral("rejectOffer:") + offer.id); }
    void acceptOfferBatch(const QString &batchId) override { calls.append(QStringLiteral("acceptOfferBatch:") + batchId); }
    void rejectOfferBatch(const QString &batchId) override { calls.append(QStringLiteral("rejectOfferBatch:") + batchId); }
    // The id sendText answers with; empty: the text cannot go.
    QString nextMessageId = QStringLiteral("message");
    std::optional<QString> sendText(const QString &text, const QString &peer) override
    {
        // The peer comes before the text, so colons in the text cannot blur where it starts.
        // Filling both places in one pass keeps a percent sign in the peer from being read as a
        // place marker.
        calls.append(QStringLiteral("sendText:%1:%2").arg(peer, text));
        if (nextMessageId.isEmpty())
            return std::nullopt;
        // Numbered by the log's length like the connection attempts: a first call returns
        // message1. A refused text is logged too, so it also uses up a number.
        return nextMessageId + QString::number(calls.size());
    }
    void removeTransfer(const QUuid &id) override { calls.append(QStringLiteral("removeTransfer:") + uuidText(id)); }
    void openTransferLocation(const TransferRecord &record) override
    {
        calls.append(QStringLiteral("openTransferLocation:") + uuidText(record.id));
    }
};

// Fields not named here keep their defaults.
inline PeerInfo peer(const QString &id, const QString &name, PeerConnectionState state)
{
    PeerInfo info;
    info.id = id;
    info.name = name;
    info.state = state;
    return info;
}

// Stands for a single file, so the offer's id doubles as its only transfer id. No batch id is set;
// a test that wants several offers grouped fills it in afterwards.
inline IncomingFileOffer offer(const QString &id, const QString &name, qint64 size, const QString &peerName,
                               bool livePhoto = false)
{
    IncomingFileOffer o;
    o.id = id;
    o.transferIds = {id};
    o.name = name;
    o.size = size;
    o.peerName = peerName;
    o.isLivePhoto = livePhoto;
    return o;
}

// Each call makes a new random id, so two records with equal arguments are still different
// transfers. To show progress on one, change a copy of it and pass that to setRecords(); a freshly
// built record would be reported as one removed and another added.
inline TransferRecord record(const QString &name, TransferDirection direction, TransferState state,
                             const QString &peerName = QStringLiteral("Pixel"), double progress = 0)
{
    TransferRecord r;
    r.id = QUuid::createUuid();
    r.name = name;
    r.peerName = peerName;
    r.direction = direction;
    r.state = state;
    r.progress = progress;
    return r;
}

} // namespace quillora::test
