#include "protocol/ControlMessage.h"

#include "protocol/JsonWriter.h"
#include "strings/LocalizedStrings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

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
    if (reader.failed())
        return failWith(error, reader.error());
    return message;
}

} // namespace quillora
