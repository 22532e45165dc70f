#pragma once

#include "engine/TransferRecord.h"

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <limits>
#include <memory>
#include <optional>

namespace quillora {

class OutgoingCopy;

// A file's role in a live-photo group; "photo" and "pairedVideo" on the wire.
enum class TransferFileGroupPart { photo, pairedVideo };
QString groupPartName(TransferFileGroupPart part);
std::optional<TransferFileGroupPart> groupPartFromName(const QString &name);

// An offer shown to the user. The parts of one live photo form one offer.
struct IncomingFileOffer
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QStringList transferIds MEMBER transferIds CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(qint64 size MEMBER size CONSTANT)
    Q_PROPERTY(QString mimeType MEMBER mimeType CONSTANT)
    Q_PROPERTY(QString peerName MEMBER peerName CONSTANT)
    Q_PROPERTY(bool isLivePhoto MEMBER isLivePhoto CONSTANT)
    Q_PROPERTY(QString batchId MEMBER batchId CONSTANT)

public:
    QString id; // the group id of a live photo, else the transfer id
    QStringList transferIds;
    QString name;
    qint64 size = 0;
    QString mimeType;
    QString peerName;
    std::optional<QString> groupId;
    qint64 groupPartCount = 1;
    bool isLivePhoto = false;
    // Offers of one connection that arrived together (one drop on the
    // peer's side) share it, so they can be answered with one decision.
    // Chosen by this engine; never sent.
    QString batchId;

    bool operator==(const IncomingFileOffer &) const = default;
};

// Who an offer comes from, for the policy that may accept it at once.
struct OfferSender
{
    QString peerId; // of its hello
    QString name;
    bool verified = false;   // the sender's pinned key is verified by this device's user
    bool autoAccept = false; // ... and the user chose to accept its files automatically
};

// Whether an offer is accepted as soon as it is complete, without asking
// anyone. Such offers never wait, so they never count against the budget
// of waiting offers.
using OfferAcceptPolicy = std::function<bool(const IncomingFileOffer &offer, const OfferSender &sender)>;

struct IncomingTextMessage
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString text MEMBER text CONSTANT)
    Q_PROPERTY(QString peerName MEMBER peerName CONSTANT)

public:
    QString id;
    QString text; // exactly as received
    QString peerName;

    bool operator==(const IncomingTextMessage &) const = default;
};

// A file in the receive folder.
struct ReceivedFile
{
    Q_GADGET
    Q_PROPERTY(QUuid id MEMBER id CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QUrl url MEMBER url CONSTANT)
    Q_PROPERTY(QDateTime receivedAt MEMBER receivedAt CONSTANT)

public:
    QUuid id;
    QString name;
    QUrl url;
    QDateTime receivedAt;

    bool operator==(const ReceivedFile &) const = default;
};

// One file to send.
struct TransferFileItem
{
    QUrl url;
    std::optional<QString> groupId;
    std::optional<TransferFileGroupPart> groupPart;
    std::optional<qint64> groupPartCount;
    bool isLivePhoto = false;
    std::optional<QString> displayName;
    std::optional<QUrl> locationURL;
    std::optional<QByteArray> locationBookmark;
    std::optional<QString> photoAssetIdentifier;
    std::optional<QString> locationMimeType;
};

// An offered file waiting for the peer's answer.
struct PendingOutgoing
{
    QUrl temporaryURL;
    // The private copy, which may still be being made while it is sent.
    std::shared_ptr<OutgoingCopy> copy;
    QString connectionKey;
    QUuid transferID;
    std::optional<QString> groupId;
    std::optional<TransferFileGroupPart> groupPart;
    std::optional<qint64> groupPartCount;
    bool isLivePhoto = false;
};

// A file being received; shared between the table and the steps that write it.
struct IncomingTransfer
{
    QString id;
    QString name;        // of fileURL
    QString offeredName; // as the user accepted it
    QString mimeType;
    qint64 size = 0;         // for progress: the accepted size, else what the start announced
    qint64 acceptedSize = 0; // what the file must come to; 0 when the offer named no size
    std::optional<QString> groupId;
    std::optional<TransferFileGroupPart> groupPart;
    qint64 groupPartCount = 1;
    bool isLivePhoto = false;
    qint64 received = 0;
    qint64 progressPublishedAt = std::numeric_limits<qint64>::min(); // on the engine's clock
    std::unique_ptr<QFile> file;
    QUuid transferRecordID;
    QString connectionKey;
    QUrl fileURL;    // where the file is published once whole
    QUrl partialURL; // where it is written until then
    qint64 reportedBytes = 0; // of received, counted into its live photo's row

    // A part of a live photo: it waits for its partners and shares their row.
    bool isLivePhotoPart() const { return isLivePhoto && groupId && !groupId->isEmpty() && groupPart; }
};

// The one row that the parts of a live photo arriving over one connection
// share: a live photo is one picture to the user, so it is one history row
// and one "finished" notification.
struct LivePhotoRecord
{
    QUuid recordID;
    qint64 partCount = 1;     // parts announced, at least 1
    qint64 startedParts = 0;  // parts that started to arrive
    qint64 startedBytes = 0;  // their announced sizes
    qint64 receivedBytes = 0; // their bytes arrived so far
    double progress = 0;      // as shown; never moves back
};

// A live-photo part whose data has arrived, waiting for its partners.
struct CompletedLivePhotoPart
{
    QString transferID;
    QString name;
    QString mimeType;
    QUrl fileURL;
    QUuid transferRecordID;
    QString connectionKey;
    TransferFileGroupPart groupPart = TransferFileGroupPart::photo;
    qint64 groupPartCount = 1;
};

} // namespace quillora

Q_DECLARE_METATYPE(quillora::IncomingFileOffer)
Q_DECLARE_METATYPE(quillora::IncomingTextMessage)
Q_DECLARE_METATYPE(quillora::ReceivedFile)
