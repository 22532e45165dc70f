#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

namespace quillora {

namespace TransferEnums {
Q_NAMESPACE
enum class TransferDirection { sending, receiving };
Q_ENUM_NS(TransferDirection)

enum class TransferStateKind { waiting, transferring, completed, failed };
Q_ENUM_NS(TransferStateKind)
} // namespace TransferEnums
using TransferEnums::TransferDirection;
using TransferEnums::TransferStateKind;

QString transferDirectionName(TransferDirection direction);
std::optional<TransferDirection> transferDirectionFromName(const QString &name);
QString transferStateKindName(TransferStateKind kind);
std::optional<TransferStateKind> transferStateKindFromName(const QString &name);

// waiting, transferring, completed, or failed with the reason shown to the user.
struct TransferState
{
    Q_GADGET
    Q_PROPERTY(quillora::TransferStateKind kind MEMBER kind CONSTANT)
    Q_PROPERTY(QString message MEMBER message CONSTANT)

public:
    TransferStateKind kind = TransferStateKind::waiting;
    QString message; // only meaningful for failed

    static TransferState waiting() { return {TransferStateKind::waiting, {}}; }
    static TransferState transferring() { return {TransferStateKind::transferring, {}}; }
    static TransferState completed() { return {TransferStateKind::completed, {}}; }
    static TransferState failed(const QString &message) { return {TransferStateKind::failed, message}; }

    bool isFinal() const { return kind == TransferStateKind::completed || kind == TransferStateKind::failed; }

    bool operator==(const TransferState &other) const
    {
        return kind == other.kind && (kind != TransferStateKind::failed || message == other.message);
    }
};

// One row of the transfer list; the list is stored across restarts.
struct TransferRecord
{
    Q_GADGET
    Q_PROPERTY(QUuid id MEMBER id CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QString peerName MEMBER peerName CONSTANT)
    Q_PROPERTY(quillora::TransferDirection direction MEMBER direction CONSTANT)
    Q_PROPERTY(double progress MEMBER progress CONSTANT)
    Q_PROPERTY(quillora::TransferState state MEMBER state CONSTANT)
    Q_PROPERTY(QDateTime startedAt MEMBER startedAt CONSTANT)
    Q_PROPERTY(QString groupId MEMBER groupId CONSTANT)
    Q_PROPERTY(QUrl locationURL MEMBER locationURL CONSTANT)
    Q_PROPERTY(QString locationMimeType MEMBER locationMimeType CONSTANT)

public:
    QUuid id;
    QString name;
    QString peerName;
    TransferDirection direction = TransferDirection::sending;
    double progress = 0;
    TransferState state;
    QDateTime startedAt;
    QString groupId;              // empty for a single file
    QUrl locationURL;             // empty when unknown
    QByteArray locationBookmark;  // never made on Linux; a stored one is kept
    QString photoAssetIdentifier;
    QString locationMimeType;

    bool operator==(const TransferRecord &) const = default;
};

// The 36-character upper-case form used on the wire and in the store.
QString uuidText(const QUuid &uuid);
// A fresh random (version 4) UUID for a record, a transfer or a row: unique,
// not secret, so never a key, a nonce or a code. It comes from a seeded
// generator: QUuid::createUuid asks the system's source each time, about a
// microsecond per id (the CPU's RDRAND), which thousands of small files feel.
QUuid newUuid();
std::optional<QUuid> uuidFromText(const QString &text);

} // namespace quillora

Q_DECLARE_METATYPE(quillora::TransferState)
Q_DECLARE_METATYPE(quillora::TransferRecord)
