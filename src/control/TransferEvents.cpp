/*
 * Turns transfers, received files, offers and text messages into JSON, and reads a transfer back
 * from it. Some functions build a QJsonObject, while transferEventJson() and
 * receivedFileEventJson() write the bytes straight into one buffer through the append helpers. The
 * direct writers follow the key order and escaping of Qt's own JSON output. A field added to
 * transferJson() therefore also belongs in the sorted table and the switch of transferEventJson(),
 * and in transferFromJson() if it is to be read back.
 */
#include "control/TransferEvents.h"

#include <QJsonArray>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace quillora {
namespace {

// A JSON string as QJsonDocument writes it: UTF-8, with `"`, `\` and the
// control characters escaped, and a lone surrogate as \uXXXX. Written
// into room made once (at most six bytes per UTF-16 unit).
void appendJsonString(QByteArray &out, QStringView text)
{
    static constexpr char hex[] = "0123456789abcdef";
    const qsizetype start = out.size();
    out.resize(start + 6 * text.size() + 2);
    char *at = out.data() + start;
    *at++ = '"';
    const auto escape = [&at](char16_t unit, int digits) {
        *at++ = '\\';
        *at++ = 'u';
        for (int shift = 12; shift >= 0; shift -= 4)
            *at++ = shift >= digits * 4 ? '0' : hex[(unit >> shift) & 0xF];
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x80) {
            if (unit >= 0x20 && unit != '"' && unit != '\\') {
                *at++ = char(unit);
                continue;
            }
            *at++ = '\\';
            switch (unit) {
            case '"': *at++ = '"'; break;
            case '\\': *at++ = '\\'; break;
            case '\b': *at++ = 'b'; break;
            case '\f': *at++ = 'f'; break;
            case '\n': *at++ = 'n'; break;
            case '\r': *at++ = 'r'; break;
            case '\t': *at++ = 't'; break;
            default:
                // Takes back the backslash written before the switch, since escape() writes its
                // own.
                --at;
                escape(unit, 2);
            }
            continue;
        }
        char32_t code = unit;
        // A valid pair becomes one code point, and ++i consumes its second half. D83D DE00 gives
        // U+1F600, written below as F0 9F 98 80.
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            code = QChar::surrogateToUcs4(unit, text[++i].unicode());
        } else if (QChar::isSurrogate(unit)) {
            escape(unit, 4);
            continue;
        }
        // Each branch writes all bytes but the last, which the shared line after them adds. U+00E9
        // takes the first branch and becomes C3 A9; U+20AC takes the second and becomes E2 82 AC.
        if (code < 0x800) {
            *at++ = char(0xC0 | (code >> 6));
        } else if (code < 0x10000) {
            *at++ = char(0xE0 | (code >> 12));
            *at++ = char(0x80 | ((code >> 6) & 0x3F));
        } else {
            *at++ = char(0xF0 | (code >> 18));
            *at++ = char(0x80 | ((code >> 12) & 0x3F));
            *at++ = char(0x80 | ((code >> 6) & 0x3F));
        }
        *at++ = char(0x80 | (code & 0x3F));
    }
    *at++ = '"';
    out.truncate(at - out.constData());
}

// A number as QJsonValue keeps and writes it: a whole number as an
// integer, anything else in the shortest form that reads back the same.
void appendJsonNumber(QByteArray &out, double value)
{
    // JSON has no form for infinity or NaN.
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    constexpr double exactIntegers = 9007199254740992.0; // 2^53
    // Below 2^53 a double holds every whole number exactly, so the cast loses nothing: 1.0 is
    // written as 1, while 0.25 goes to the shortest form.
    if (value == std::trunc(value) && std::fabs(value) < exactIntegers)
        out.append(QByteArray::number(qint64(value)));
    else
        out.append(QByteArray::number(value, 'g', QLocale::FloatingPointShortest));
}

// Expects `out` to hold a single object begun with '{': any length above 1 means a member is
// already there and a comma is due. The key is written without escaping, so it must contain no
// quotes, backslashes or control characters.
void appendKey(QByteArray &out, QLatin1StringView key)
{
    if (out.size() > 1)
        out.append(',');
    out.append('"').append(key.data(), key.size()).append("\":");
}

} // namespace

// The message is present only for a failed transfer and the size only when it is not negative;
// transferFromJson() reads a missing size as -1.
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

// Gives the members of transferJson() plus one that tells the kind of event. kindKey must differ
// from the keys in the table, or the object would carry a key twice. Neither kindKey nor kindValue
// is escaped.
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
    // Must stay sorted, because the merge below finds the place of the kind key by comparing it
    // with one entry after another.
    static constexpr Field sorted[] = {{QLatin1StringView("direction"), direction}, {QLatin1StringView("id"), id},
                                       {QLatin1StringView("message"), message},     {QLatin1StringView("name"), name},
                                       {QLatin1StringView("peerName"), peerName},   {QLatin1StringView("progress"), progress},
                                       {QLatin1StringView("size"), size},           {QLatin1StringView("state"), state}};
    Field fields[std::size(sorted) + 1];
    qsizetype count = 0;
    bool kindPlaced = false;
    for (const Field &field : sorted) {
        // A key "event" sorts after "direction" and before "id", so it becomes the second field.
        // One that sorts after "state", such as "type", is added behind the loop. Either way it is
        // placed once and all slots of `fields` are filled.
        if (!kindPlaced && kindKey < field.key) {
            fields[count++] = {kindKey, kind};
            kindPlaced = true;
        }
        fields[count++] = field;
    }
    if (!kindPlaced)
        fields[count++] = {kindKey, kind};

    QByteArray out;
    // An estimate, not a limit: the array grows when escapes need more.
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
            // Leaving before appendKey() also skips the comma, so an omitted member leaves no gap.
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
            // Written as an integer, because appendJsonNumber() takes a double and could round
            // sizes above 2^53.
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

// The keys are literals already in sorted order; only the name and path need escaping.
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

// Gives nothing unless id, direction and state can be read and the name is a string. Other members
// have defaults: a missing peerName or message becomes empty, a missing progress 0.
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
    // Keeps progress in its range whatever the input says: 1.7 becomes 1.0 and -0.5 becomes 0.0.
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
    // An offer without a group has no such key at all, rather than a null value.
    if (offer.groupId)
        object.insert(QStringLiteral("groupId"), *offer.groupId);
    return object;
}

// Nothing is left out here: an empty text or name still gives its member.
QJsonObject textMessageJson(const IncomingTextMessage &message)
{
    return {{QStringLiteral("id"), message.id},
            {QStringLiteral("text"), message.text},
            {QStringLiteral("peerName"), message.peerName}};
}

} // namespace quillora
