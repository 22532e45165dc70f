#include "control/TransferEvents.h"

#include <QJsonArray>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace quillora {
namespace {

// A JSON string as QJsonDocument writes it: UTF-8, with `"`, `\` and the
// control characters escaped, and a lone surrogate as \uXXXX.
void appendJsonString(QByteArray &out, QStringView text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out.append('"');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x80) {
            switch (unit) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default:
                if (unit < 0x20) {
                    const char escaped[] = {'\\', 'u', '0', '0', hex[unit >> 4], hex[unit & 0xF]};
                    out.append(escaped, sizeof escaped);
                } else {
                    out.append(char(unit));
                }
            }
            continue;
        }
        char32_t code = unit;
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            code = QChar::surrogateToUcs4(unit, text[++i].unicode());
        } else if (QChar::isSurrogate(unit)) {
            const char escaped[] = {'\\', 'u', hex[unit >> 12], hex[(unit >> 8) & 0xF], hex[(unit >> 4) & 0xF],
                                    hex[unit & 0xF]};
            out.append(escaped, sizeof escaped);
            continue;
        }
        if (code < 0x800) {
            out.append(char(0xC0 | (code >> 6)));
        } else if (code < 0x10000) {
            out.append(char(0xE0 | (code >> 12)));
            out.append(char(0x80 | ((code >> 6) & 0x3F)));
        } else {
            out.append(char(0xF0 | (code >> 18)));
            out.append(char(0x80 | ((code >> 12) & 0x3F)));
            out.append(char(0x80 | ((code >> 6) & 0x3F)));
        }
        out.append(char(0x80 | (code & 0x3F)));
    }
    out.append('"');
}

// A number as QJsonValue keeps and writes it: a whole number as an
// integer, anything else in the shortest form that reads back the same.
void appendJsonNumber(QByteArray &out, double value)
{
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    constexpr double exactIntegers = 9007199254740992.0; // 2^53
    if (value == std::trunc(value) && std::fabs(value) < exactIntegers)
        out.append(QByteArray::number(qint64(value)));
    else
        out.append(QByteArray::number(value, 'g', QLocale::FloatingPointShortest));
}

void appendKey(QByteArray &out, QLatin1StringView key)
{
    if (out.size() > 1)
        out.append(',');
    out.append('"').append(key.data(), key.size()).append("\":");
}

} // namespace

QJsonObject transferJson(const TransferUpdate &update)
{
    QJsonObject object{{QStringLiteral("id"), uuidText(update.id)},
                       {QStringLiteral("name"), update.name},
                       {QStringLiteral("peerName"), update.peerName},
                       {QStringLiteral("direction"), transferDirectionName(update.direction)},
                       {QStringLiteral("progress"), update.progress},
                       {QStringLiteral("state"), transferStateKindName(update.state.kind)}};
    if (update.state.kind == TransferStateKind::failed)
        object.insert(QStringLiteral("message"), update.state.message);
    if (update.size >= 0)
        object.insert(QStringLiteral("size"), update.size);
    return object;
}

QByteArray transferEventJson(const TransferUpdate &update, QLatin1StringView kindKey, QLatin1StringView kindValue)
{
    // Keys in QJsonObject's order (sorted by their UTF-16 units); the kind
    // key goes where it sorts.
    struct Field
    {
        QLatin1StringView key;
        int which;
    };
    enum { direction, kind, id, message, name, peerName, progress, size, state };
    Field fields[] = {{QLatin1StringView("direction"), direction}, {kindKey, kind},
                      {QLatin1StringView("id"), id},                {QLatin1StringView("message"), message},
                      {QLatin1StringView("name"), name},            {QLatin1StringView("peerName"), peerName},
                      {QLatin1StringView("progress"), progress},    {QLatin1StringView("size"), size},
                      {QLatin1StringView("state"), state}};
    std::stable_sort(std::begin(fields), std::end(fields),
                     [](const Field &a, const Field &b) { return a.key < b.key; });

    QByteArray out;
    out.reserve(160 + 3 * (update.name.size() + update.peerName.size() + update.state.message.size()));
    out.append('{');
    for (const Field &field : fields) {
        switch (field.which) {
        case direction:
            appendKey(out, field.key);
            appendJsonString(out, transferDirectionName(update.direction));
            break;
        case kind:
            appendKey(out, field.key);
            out.append('"').append(kindValue.data(), kindValue.size()).append('"');
            break;
        case id:
            appendKey(out, field.key);
            appendJsonString(out, uuidText(update.id));
            break;
        case message:
            if (update.state.kind != TransferStateKind::failed)
                break;
            appendKey(out, field.key);
            appendJsonString(out, update.state.message);
            break;
        case name:
            appendKey(out, field.key);
            appendJsonString(out, update.name);
            break;
        case peerName:
            appendKey(out, field.key);
            appendJsonString(out, update.peerName);
            break;
        case progress:
            appendKey(out, field.key);
            appendJsonNumber(out, update.progress);
            break;
        case size:
            if (update.size < 0)
                break;
            appendKey(out, field.key);
            out.append(QByteArray::number(update.size));
            break;
        case state:
            appendKey(out, field.key);
            appendJsonString(out, transferStateKindName(update.state.kind));
            break;
        default:
            break;
        }
    }
    out.append('}');
    return out;
}

QByteArray receivedFileEventJson(const QString &name, const QString &path)
{
    QByteArray out;
    out.reserve(48 + 3 * (name.size() + path.size()));
    out.append("{\"event\":\"received\",\"name\":");
    appendJsonString(out, name);
    out.append(",\"path\":");
    appendJsonString(out, path);
    out.append('}');
    return out;
}

std::optional<TransferUpdate> transferFromJson(const QJsonObject &object)
{
    const auto id = uuidFromText(object.value(QStringLiteral("id")).toString());
    const auto direction = transferDirectionFromName(object.value(QStringLiteral("direction")).toString());
    const auto kind = transferStateKindFromName(object.value(QStringLiteral("state")).toString());
    if (!id || !direction || !kind || !object.value(QStringLiteral("name")).isString())
        return std::nullopt;
    TransferUpdate update;
    update.id = *id;
    update.name = object.value(QStringLiteral("name")).toString();
    update.peerName = object.value(QStringLiteral("peerName")).toString();
    update.direction = *direction;
    update.progress = qBound(0.0, object.value(QStringLiteral("progress")).toDouble(), 1.0);
    update.state = TransferState{*kind, object.value(QStringLiteral("message")).toString()};
    update.size = qint64(object.value(QStringLiteral("size")).toDouble(-1));
    return update;
}

QJsonObject offerJson(const IncomingFileOffer &offer)
{
    QJsonObject object{{QStringLiteral("id"), offer.id},
                       {QStringLiteral("transferIds"), QJsonArray::fromStringList(offer.transferIds)},
                       {QStringLiteral("name"), offer.name},
                       {QStringLiteral("size"), offer.size},
                       {QStringLiteral("mimeType"), offer.mimeType},
                       {QStringLiteral("peerName"), offer.peerName},
                       {QStringLiteral("groupPartCount"), offer.groupPartCount},
                       {QStringLiteral("isLivePhoto"), offer.isLivePhoto}};
    if (offer.groupId)
        object.insert(QStringLiteral("groupId"), *offer.groupId);
    return object;
}

QJsonObject textMessageJson(const IncomingTextMessage &message)
{
    return {{QStringLiteral("id"), message.id},
            {QStringLiteral("text"), message.text},
            {QStringLiteral("peerName"), message.peerName}};
}

} // namespace quillora
