#include "control/ControlProtocol.h"

#include "control/TransferEvents.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace quillora {
namespace ControlProtocol {
namespace {

const QString typeKey = QStringLiteral("type");

QByteArray line(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<QJsonObject> parseObject(const QByteArray &line, QString *error)
{
    if (line.size() > maxLineBytes) {
        *error = QStringLiteral("message too long");
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    return document.object();
}

} // namespace

QByteArray encodeRequest(const SendRequest &request)
{
    QJsonObject object{{typeKey, QStringLiteral("send")},
                       {QStringLiteral("version"), version},
                       {QStringLiteral("files"), QJsonArray::fromStringList(request.files)},
                       {QStringLiteral("wait"), request.waitSeconds}};
    if (request.text)
        object.insert(QStringLiteral("text"), *request.text);
    if (request.to)
        object.insert(QStringLiteral("to"), *request.to);
    return line(object);
}

std::optional<SendRequest> decodeRequest(const QByteArray &bytes, QString *error)
{
    const auto object = parseObject(bytes, error);
    if (!object)
        return std::nullopt;
    auto fail = [error](const QString &text) {
        *error = text;
        return std::nullopt;
    };
    if (object->value(typeKey).toString() != QLatin1String("send"))
        return fail(QStringLiteral("unknown request"));
    if (object->value(QStringLiteral("version")).toInt() != version)
        return fail(QStringLiteral("unsupported protocol version"));

    SendRequest request;
    const QJsonValue files = object->value(QStringLiteral("files"));
    if (!files.isUndefined() && !files.isArray())
        return fail(QStringLiteral("\"files\" must be a list of paths"));
    for (const QJsonValue &file : files.toArray()) {
        const QString path = file.toString();
        // The server runs elsewhere: a relative path would name another file.
        if (!file.isString() || !QDir::isAbsolutePath(path))
            return fail(QStringLiteral("file paths must be absolute"));
        request.files.append(QDir::cleanPath(path));
    }
    const QJsonValue text = object->value(QStringLiteral("text"));
    if (text.isString() && !text.toString().trimmed().isEmpty())
        request.text = text.toString();
    else if (!text.isUndefined() && !text.isNull())
        return fail(QStringLiteral("\"text\" must be a text that is not blank"));
    const QJsonValue to = object->value(QStringLiteral("to"));
    if (to.isString() && !to.toString().isEmpty())
        request.to = to.toString();
    else if (!to.isUndefined() && !to.isNull())
        return fail(QStringLiteral("\"to\" must name a device"));
    const double wait = object->value(QStringLiteral("wait")).toDouble(10);
    if (!std::isfinite(wait) || wait < 0 || wait > 24 * 3600)
        return fail(QStringLiteral("\"wait\" must be a number of seconds"));
    request.waitSeconds = wait;
    if (request.files.isEmpty() && !request.text)
        return fail(QStringLiteral("nothing to send"));
    return request;
}

QByteArray encodeTransfer(const TransferUpdate &update)
{
    QJsonObject object = transferJson(update);
    object.insert(typeKey, QStringLiteral("transfer"));
    return line(object);
}

QByteArray encodeText(const QString &peerName, const QString &error)
{
    QJsonObject object{{typeKey, QStringLiteral("text")}, {QStringLiteral("peerName"), peerName}};
    if (!error.isEmpty())
        object.insert(QStringLiteral("error"), error);
    return line(object);
}

QByteArray encodeResult(const SendOutcome &outcome)
{
    return line({{typeKey, QStringLiteral("result")},
                 {QStringLiteral("exitCode"), outcome.exitCode},
                 {QStringLiteral("errors"), QJsonArray::fromStringList(outcome.errors)}});
}

std::optional<Event> decodeEvent(const QByteArray &bytes, QString *error)
{
    const auto object = parseObject(bytes, error);
    if (!object)
        return std::nullopt;
    const QString type = object->value(typeKey).toString();
    Event event;
    if (type == QLatin1String("transfer")) {
        const auto update = transferFromJson(*object);
        if (!update) {
            *error = QStringLiteral("incomplete transfer event");
            return std::nullopt;
        }
        event.kind = Event::Kind::transfer;
        event.transfer = *update;
    } else if (type == QLatin1String("text")) {
        event.kind = Event::Kind::text;
        event.peerName = object->value(QStringLiteral("peerName")).toString();
        event.error = object->value(QStringLiteral("error")).toString();
    } else if (type == QLatin1String("result")) {
        const int exitCode = object->value(QStringLiteral("exitCode")).toInt(-1);
        if (exitCode < 0 || exitCode > 3) {
            *error = QStringLiteral("incomplete result");
            return std::nullopt;
        }
        event.kind = Event::Kind::result;
        event.outcome.exitCode = exitCode;
        for (const QJsonValue &line : object->value(QStringLiteral("errors")).toArray())
            event.outcome.errors.append(line.toString());
    } else {
        *error = QStringLiteral("unknown event");
        return std::nullopt;
    }
    return event;
}

} // namespace ControlProtocol

bool LineBuffer::append(const QByteArray &data)
{
    if (m_overflowed)
        return false;
    m_buffer.append(data);
    // Only the unfinished tail counts against the cap; complete lines are
    // taken out by the reader.
    const qsizetype lastNewline = m_buffer.lastIndexOf('\n');
    const qsizetype tail = m_buffer.size() - (lastNewline + 1);
    qsizetype longest = tail;
    for (qsizetype start = 0, end; (end = m_buffer.indexOf('\n', start)) >= 0; start = end + 1)
        longest = std::max(longest, end - start);
    if (longest > m_maxLineBytes) {
        m_overflowed = true;
        m_buffer.clear();
        return false;
    }
    return true;
}

std::optional<QByteArray> LineBuffer::takeLine()
{
    const qsizetype end = m_buffer.indexOf('\n');
    if (end < 0)
        return std::nullopt;
    QByteArray line = m_buffer.left(end);
    m_buffer.remove(0, end + 1);
    return line;
}

} // namespace quillora
