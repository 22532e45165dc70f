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
} // namespace MessageType

// One control message. Absent optional fields are left out of the JSON;
// readers treat a missing key and null alike, and a present key of the wrong
// JSON type makes the whole message undecodable.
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

    bool operator==(const ControlMessage &) const = default;

    QByteArray toJson() const;
    // On failure returns nothing and, when given, sets *error to a text for
    // the user.
    static std::optional<ControlMessage> fromJson(QByteArrayView json, QString *error = nullptr);
};

} // namespace quillora
