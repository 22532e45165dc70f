#include "protocol/ControlMessage.h"

#include "protocol/JsonWriter.h"
#include "strings/LocalizedStrings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QTextBoundaryFinder>

#include <array>

namespace quillora {
namespace {

namespace Key {
const QString type = QStringLiteral("type");
const QString peerId = QStringLiteral("peerId");
const QString peerName = QStringLiteral("peerName");
const QString transferId = QStringLiteral("transferId");
const QString name = QStringLiteral("name");
const QString size = QStringLiteral("size");
const QString mimeType = QStringLiteral("mimeType");
const QString messageId = QStringLiteral("messageId");
const QString text = QStringLiteral("text");
const QString groupId = QStringLiteral("groupId");
const QString groupPart = QStringLiteral("groupPart");
const QString groupPartCount = QStringLiteral("groupPartCount");
const QString isLivePhoto = QStringLiteral("isLivePhoto");
const QString commitment = QStringLiteral("commitment");
const QString nonce = QStringLiteral("nonce");
const QString match = QStringLiteral("match");
const QString sec = QStringLiteral("sec");
const QString deviceId = QStringLiteral("deviceId");
const QString helloHash = QStringLiteral("helloHash");
} // namespace Key

// Reads the optional fields of one object. The first bad value stops the
// read and leaves its description in `error`.
class FieldReader
{
public:
    explicit FieldReader(const QJsonObject &object)
        : m_object(object)
    {
    }

    bool failed() const { return !m_error.isEmpty(); }
    const QString &error() const { return m_error; }

    void read(const QString &key, std::optional<QString> &field)
    {
        const QJsonValue value = presentValue(key);
        if (value.isUndefined())
            return;
        if (!value.isString())
            return fail(QStringLiteral("json_wrong_type_format"), key);
        QString text = value.toString();
        // A lone surrogate from a \u escape is no text we could write back.
        if (!QStringView(text).isValidUtf16())
            return fail(QStringLiteral("json_invalid_text_format"), key);
        field = std::move(text);
    }

    void read(const QString &key, std::optional<qint64> &field)
    {
        const QJsonValue value = presentValue(key);
        if (value.isUndefined())
            return;
        if (!value.isDouble() || !isWholeInt64(value))
            return fail(QStringLiteral("json_wrong_type_format"), key);
        field = value.toInteger();
    }

    void read(const QString &key, std::optional<bool> &field)
    {
        const QJsonValue value = presentValue(key);
        if (value.isUndefined())
            return;
        if (!value.isBool())
            return fail(QStringLiteral("json_wrong_type_format"), key);
        field = value.toBool();
    }

private:
    static bool isWholeInt64(const QJsonValue &value)
    {
        // toInteger() falls back to its default for fractions and for numbers
        // outside the signed 64-bit range; two different defaults tell such
        // a value from a real one.
        return value.toInteger(0) == value.toInteger(1);
    }

    // Undefined for a missing key, for null, and after an earlier failure.
    QJsonValue presentValue(const QString &key) const
    {
        if (failed())
            return QJsonValue(QJsonValue::Undefined);
        const QJsonValue value = m_object.value(key);
        return value.isNull() ? QJsonValue(QJsonValue::Undefined) : value;
    }

    void fail(const QString &formatKey, const QString &key) { m_error = localizedFormat(formatKey, key); }

    const QJsonObject &m_object;
    QString m_error;
};

void addIfSet(JsonObjectWriter &writer, const QString &key, const std::optional<QString> &value)
{
    if (value)
        writer.add(key, QStringView(*value));
}

void addIfSet(JsonObjectWriter &writer, const QString &key, const std::optional<qint64> &value)
{
    if (value)
        writer.add(key, *value);
}

void addIfSet(JsonObjectWriter &writer, const QString &key, const std::optional<bool> &value)
{
    if (value)
        writer.add(key, *value);
}

// What happens to a text field longer than its limit.
enum class Overflow {
    Refuse,         // the message is undecodable
    ShortenFileName // shortened, keeping the extension
};

struct FieldLimit
{
    std::optional<QString> ControlMessage::*field;
    const QString *key;
    qsizetype maxBytes; // negative: no limit here
    Overflow overflow;
};

constexpr qsizetype noLimit = -1;

struct TypeLimits
{
    const QString *type;
    std::array<FieldLimit, 5> fields; // unused slots have no field
};

// The text fields each message type carries, and their limits. A field
// outside its type's row is not read by anyone: one above maxFieldBytes is
// left out, as are such fields of a type this side does not know.
const std::array<TypeLimits, 12> &limitTable()
{
    using M = ControlMessage;
    constexpr qsizetype field = MessageLimits::maxFieldBytes;
    // An offer and the start of its file carry the same fields.
    static constexpr std::array<FieldLimit, 5> fileFields{{
        {&M::transferId, &Key::transferId, field, Overflow::Refuse},
        {&M::name, &Key::name, MessageLimits::maxFileNameBytes, Overflow::ShortenFileName},
        {&M::mimeType, &Key::mimeType, field, Overflow::Refuse},
        {&M::groupId, &Key::groupId, field, Overflow::Refuse},
        {&M::groupPart, &Key::groupPart, field, Overflow::Refuse},
    }};
    constexpr qsizetype verification = MessageLimits::verificationValueBytes;
    static const std::array<TypeLimits, 12> table{{
        {&MessageType::hello,
         {{{&M::peerId, &Key::peerId, field, Overflow::Refuse}, {&M::peerName, &Key::peerName, field, Overflow::Refuse}}}},
        {&MessageType::fileOffer, fileFields},
        {&MessageType::fileStart, fileFields},
        {&MessageType::fileAccept, {{{&M::transferId, &Key::transferId, field, Overflow::Refuse}}}},
        {&MessageType::fileReject, {{{&M::transferId, &Key::transferId, field, Overflow::Refuse}}}},
        {&MessageType::fileEnd, {{{&M::transferId, &Key::transferId, field, Overflow::Refuse}}}},
        // The text itself is bounded by the text rules, in characters.
        {&MessageType::textMessage,
         {{{&M::messageId, &Key::messageId, field, Overflow::Refuse}, {&M::text, &Key::text, noLimit, Overflow::Refuse}}}},
        {&MessageType::verifyCommit, {{{&M::commitment, &Key::commitment, verification, Overflow::Refuse}}}},
        {&MessageType::verifyNonce, {{{&M::nonce, &Key::nonce, verification, Overflow::Refuse}}}},
        {&MessageType::verifyReveal, {{{&M::nonce, &Key::nonce, verification, Overflow::Refuse}}}},
        {&MessageType::verifyResult, {}},
        {&MessageType::identity,
         {{{&M::peerId, &Key::peerId, field, Overflow::Refuse},
           {&M::peerName, &Key::peerName, field, Overflow::Refuse},
           {&M::deviceId, &Key::deviceId, field, Overflow::Refuse},
           {&M::helloHash, &Key::helloHash, field, Overflow::Refuse}}}},
    }};
    return table;
}

// UTF-8 length without converting: counts code units, surrogate pairs as four bytes.
qsizetype utf8Length(QStringView text)
{
    qsizetype bytes = 0;
    for (const QChar unit : text) {
        const char16_t c = unit.unicode();
        bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : QChar::isSurrogate(c) ? 2 : 3;
    }
    return bytes;
}

// Applies the type's limits; false (and the key in *tooLong) when one refuses the message.
bool applyLimits(ControlMessage &message, QString *tooLong)
{
    using M = ControlMessage;
    static constexpr std::array<std::pair<std::optional<QString> M::*, const QString *>, 13> textFields{{
        {&M::peerId, &Key::peerId},
        {&M::peerName, &Key::peerName},
        {&M::transferId, &Key::transferId},
        {&M::name, &Key::name},
        {&M::mimeType, &Key::mimeType},
        {&M::messageId, &Key::messageId},
        {&M::text, &Key::text},
        {&M::groupId, &Key::groupId},
        {&M::groupPart, &Key::groupPart},
        {&M::commitment, &Key::commitment},
        {&M::nonce, &Key::nonce},
        {&M::deviceId, &Key::deviceId},
        {&M::helloHash, &Key::helloHash},
    }};
    const auto row = std::find_if(limitTable().cbegin(), limitTable().cend(),
                                  [&](const TypeLimits &limits) { return *limits.type == message.type; });
    for (const auto &[member, key] : textFields) {
        if (!member)
            continue;
        std::optional<QString> &value = message.*member;
        if (!value)
            continue;
        const FieldLimit *limit = nullptr;
        if (row != limitTable().cend()) {
            for (const FieldLimit &candidate : row->fields) {
                if (candidate.field == member)
                    limit = &candidate;
            }
        }
        if (!limit) {
            if (utf8Length(*value) > MessageLimits::maxFieldBytes)
                value.reset();
            continue;
        }
        if (limit->maxBytes < 0 || utf8Length(*value) <= limit->maxBytes)
            continue;
        if (limit->overflow == Overflow::ShortenFileName) {
            value = shortenedFileName(*value, limit->maxBytes);
            continue;
        }
        *tooLong = *key;
        return false;
    }
    return true;
}

std::optional<ControlMessage> failWith(QString *error, const QString &description)
{
    if (error)
        *error = description;
    return std::nullopt;
}

} // namespace

QByteArray ControlMessage::toJson() const
{
    // Keys go out in declaration order; peers look them up by name.
    JsonObjectWriter writer;
    writer.add(Key::type, QStringView(type));
    addIfSet(writer, Key::peerId, peerId);
    addIfSet(writer, Key::peerName, peerName);
    addIfSet(writer, Key::transferId, transferId);
    addIfSet(writer, Key::name, name);
    addIfSet(writer, Key::size, size);
    addIfSet(writer, Key::mimeType, mimeType);
    addIfSet(writer, Key::messageId, messageId);
    addIfSet(writer, Key::text, text);
    addIfSet(writer, Key::groupId, groupId);
    addIfSet(writer, Key::groupPart, groupPart);
    addIfSet(writer, Key::groupPartCount, groupPartCount);
    addIfSet(writer, Key::isLivePhoto, isLivePhoto);
    addIfSet(writer, Key::commitment, commitment);
    addIfSet(writer, Key::nonce, nonce);
    addIfSet(writer, Key::match, match);
    addIfSet(writer, Key::sec, sec);
    addIfSet(writer, Key::deviceId, deviceId);
    addIfSet(writer, Key::helloHash, helloHash);
    return writer.finish();
}

std::optional<ControlMessage> ControlMessage::fromJson(QByteArrayView json, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return failWith(error, localizedFormat(QStringLiteral("json_invalid_format"), parseError.errorString()));
    if (!document.isObject())
        return failWith(error, localized(QStringLiteral("json_not_object")));
    const QJsonObject object = document.object();

    const QJsonValue type = object.value(Key::type);
    if (type.isUndefined() || type.isNull())
        return failWith(error, localizedFormat(QStringLiteral("json_missing_key_format"), Key::type));
    if (!type.isString())
        return failWith(error, localizedFormat(QStringLiteral("json_wrong_type_format"), Key::type));

    ControlMessage message;
    message.type = type.toString();
    if (!QStringView(message.type).isValidUtf16())
        return failWith(error, localizedFormat(QStringLiteral("json_invalid_text_format"), Key::type));

    FieldReader reader(object);
    reader.read(Key::peerId, message.peerId);
    reader.read(Key::peerName, message.peerName);
    reader.read(Key::transferId, message.transferId);
    reader.read(Key::name, message.name);
    reader.read(Key::size, message.size);
    reader.read(Key::mimeType, message.mimeType);
    reader.read(Key::messageId, message.messageId);
    reader.read(Key::text, message.text);
    reader.read(Key::groupId, message.groupId);
    reader.read(Key::groupPart, message.groupPart);
    reader.read(Key::groupPartCount, message.groupPartCount);
    reader.read(Key::isLivePhoto, message.isLivePhoto);
    reader.read(Key::commitment, message.commitment);
    reader.read(Key::nonce, message.nonce);
    reader.read(Key::match, message.match);
    reader.read(Key::deviceId, message.deviceId);
    reader.read(Key::helloHash, message.helloHash);
    // The capability is read leniently: a value other than 1 from a peer
    // that uses the key otherwise says nothing, and never breaks the hello.
    if (const QJsonValue sec = object.value(Key::sec); sec.isDouble() && sec.toInteger(0) == 1 && sec.toDouble() == 1.0)
        message.sec = 1;
    if (reader.failed())
        return failWith(error, reader.error());
    if (QString tooLong; !applyLimits(message, &tooLong))
        return failWith(error, localizedFormat(QStringLiteral("json_too_long_format"), tooLong));
    return message;
}

QString shortenedFileName(const QString &name, qsizetype maxBytes)
{
    if (utf8Length(name) <= maxBytes)
        return name;
    // An extension of a sensible length stays: it says what the file is.
    constexpr qsizetype maxExtensionBytes = 32;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    QStringView extension;
    if (dot > 0 && utf8Length(QStringView(name).sliced(dot)) <= maxExtensionBytes)
        extension = QStringView(name).sliced(dot);
    const QStringView stem = QStringView(name).first(extension.isEmpty() ? name.size() : dot);
    const qsizetype room = maxBytes - utf8Length(extension);

    // The longest prefix of whole code points within the room...
    qsizetype cut = 0;
    qsizetype bytes = 0;
    while (cut < stem.size()) {
        const bool pair = stem.at(cut).isHighSurrogate() && cut + 1 < stem.size() && stem.at(cut + 1).isLowSurrogate();
        const qsizetype width = pair ? 2 : 1;
        const qsizetype more = utf8Length(stem.sliced(cut, width));
        if (bytes + more > room)
            break;
        bytes += more;
        cut += width;
    }
    // ...ending between two characters, not inside one (a letter and its
    // accents, an emoji sequence). What follows the cut is enough context.
    const QString around = stem.first(qMin(stem.size(), cut + 32)).toString();
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, around);
    graphemes.setPosition(cut);
    if (!graphemes.isAtBoundary()) {
        const qsizetype previous = graphemes.toPreviousBoundary();
        if (previous > 0)
            cut = previous;
    }
    return stem.first(cut).toString() + extension.toString();
}

} // namespace quillora
