#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace quillora {

namespace MessageType {
inline const QString hello = QStringLiteral("hello");
inline const QString fileOffer = QStringLiteral("fileOffer");
inline const QString fileAccept = QStringLiteral("fileAccept");
inline const QString fileReject = QStringLiteral("fileReject");
inline const QString fileStart = QStringLiteral("fileStart");
inline const QString fileEnd = QStringLiteral("fileEnd");
inline const QString textMessage = QStringLiteral("textMessage");
// Checking the verification code of an encrypted link; only ever inside it.
inline const QString verifyCommit = QStringLiteral("verifyCommit");
inline const QString verifyNonce = QStringLiteral("verifyNonce");
inline const QString verifyReveal = QStringLiteral("verifyReveal");
inline const QString verifyResult = QStringLiteral("verifyResult");
inline bool isVerification(const QString &type)
{
    return type == verifyCommit || type == verifyNonce || type == verifyReveal || type == verifyResult;
}
// Between two devices that both can encrypt: the first message inside the
// tunnel, repeating who the sender is.
inline const QString identity = QStringLiteral("identity");
} // namespace MessageType

// The longest texts a message may carry, in UTF-8 bytes, checked when
// decoding (one table per message type in ControlMessage.cpp). Texts of
// text messages have their own rules, applied by the receiver.
namespace MessageLimits {
// Ids (peer, transfer, message, group), names of peers and MIME types.
inline constexpr qsizetype maxFieldBytes = 255;
// A file name: what a file system stores (NAME_MAX); a longer one is
// shortened, keeping its extension.
inline constexpr qsizetype maxFileNameBytes = 255;
// A verification commitment or nonce: 32 bytes as lowercase hex.
inline constexpr qsizetype verificationValueBytes = 64;
} // namespace MessageLimits

// The longest prefix of the file name that fits maxBytes of UTF-8 with its
// extension kept, cut between characters.
QString shortenedFileName(const QString &name, qsizetype maxBytes = MessageLimits::maxFileNameBytes);

// One control message. Absent optional fields are left out of the JSON;
// readers treat a missing key and null alike, and a present key of the wrong
// JSON type makes the whole message undecodable. A text field above its
// limit makes a message of a known type undecodable, except a file name,
// which is shortened; in a message of another type it is left out.
struct ControlMessage
{
    QString type;
    std::optional<QString> peerId;
    std::optional<QString> peerName;
    std::optional<QString> transferId;
    std::optional<QString> name;
    std::optional<qint64> size;
    std::optional<QString> mimeType;
    std::optional<QString> messageId;
    std::optional<QString> text;
    std::optional<QString> groupId;
    std::optional<QString> groupPart;
    std::optional<qint64> groupPartCount;
    std::optional<bool> isLivePhoto;
    // Verification messages: hex of 32 bytes, and whether the typed code matched.
    std::optional<QString> commitment;
    std::optional<QString> nonce;
    std::optional<bool> match;
    // Extensions between devices that both can encrypt. In a hello, "sec":
    // 1 says that the sender can encrypt the link; any other value, or
    // none, that it cannot (peers that know nothing of it ignore the key).
    std::optional<qint64> sec;
    // In the identity message: the sender's device id and the SHA-256 of
    // both plaintext hellos (64 lowercase hex digits).
    std::optional<QString> deviceId;
    std::optional<QString> helloHash;

    bool operator==(const ControlMessage &) const = default;

    QByteArray toJson() const;
    // On failure returns nothing and, when given, sets *error to a text for
    // the user.
    static std::optional<ControlMessage> fromJson(QByteArrayView json, QString *error = nullptr);
};

} // namespace quillora
