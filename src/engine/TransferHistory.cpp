/*
 * Turns transfer records into a JSON array and back, all or nothing: one record that fails to
 * encode or decode makes the whole call return nothing. Encoding goes through encodeRecord, either
 * for the full list or, in TransferHistoryEncoder, just for records that differ from the previous
 * list. Decoding checks types as well as syntax and rejects unknown ids, directions and states.
 * Both ways share field names and the date conversion, so a change on one side needs its match on
 * the other.
 */
#include "engine/TransferHistory.h"

#include "protocol/JsonWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace quillora {
namespace {

constexpr qint64 referenceDateMSecsSinceEpoch = 978307200000LL; // 2001-01-01T00:00:00Z
// Far beyond any real date, and well inside what QDateTime and qint64 hold.
constexpr double maxStoredSeconds = 1.0e13;

std::optional<QByteArray> encodeRecord(const TransferRecord &record)
{
    JsonObjectWriter state;
    state.add(u"value", transferStateKindName(record.state.kind));
    // decodeState reads a message for the failed kind alone, so a message held by another kind
    // does not survive a round trip.
    if (record.state.kind == TransferStateKind::failed)
        state.add(u"message", record.state.message);

    JsonObjectWriter writer;
    writer.add(u"id", uuidText(record.id))
        .add(u"name", record.name)
        .add(u"peerName", record.peerName)
        .add(u"direction", transferDirectionName(record.direction))
        .addDouble(u"progress", record.progress)
        .addRaw(u"state", state.finish())
        .addDouble(u"startedAt", secondsSinceReferenceDate(record.startedAt));
    if (!record.groupId.isEmpty())
        writer.add(u"groupId", record.groupId);
    if (!record.locationURL.isEmpty())
        writer.add(u"locationURL", record.locationURL.toString(QUrl::FullyEncoded));
    // Base64 text is plain ASCII, so the Latin-1 conversion loses nothing.
    if (!record.locationBookmark.isEmpty())
        writer.add(u"locationBookmark", QString::fromLatin1(record.locationBookmark.toBase64()));
    if (!record.photoAssetIdentifier.isEmpty())
        writer.add(u"photoAssetIdentifier", record.photoAssetIdentifier);
    if (!record.locationMimeType.isEmpty())
        writer.add(u"locationMimeType", record.locationMimeType);
    if (!writer.ok())
        return std::nullopt;
    return writer.finish();
}

// Reads an optional string: missing or null is empty, another type an error.
bool readOptionalString(const QJsonObject &object, QLatin1String key, QString *out)
{
    const QJsonValue value = object.value(key);
    // Here *out is left untouched, so callers must pass a string that starts out empty.
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    *out = value.toString();
    return true;
}

bool readRequiredString(const QJsonObject &object, QLatin1String key, QString *out)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return false;
    *out = value.toString();
    return true;
}

bool readRequiredNumber(const QJsonObject &object, QLatin1String key, double *out)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return false;
    *out = value.toDouble();
    return true;
}

std::optional<TransferState> decodeState(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    QString kindName;
    if (!readRequiredString(object, QLatin1String("value"), &kindName))
        return std::nullopt;
    const auto kind = transferStateKindFromName(kindName);
    if (!kind)
        return std::nullopt;
    // A failed state without a message is still accepted and keeps an empty text; a message of
    // another type rejects the record.
    TransferState state{*kind, {}};
    if (*kind == TransferStateKind::failed && !readOptionalString(object, QLatin1String("message"), &state.message))
        return std::nullopt;
    return state;
}

std::optional<TransferRecord> decodeRecord(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    TransferRecord record;

    QString idText;
    if (!readRequiredString(object, QLatin1String("id"), &idText))
        return std::nullopt;
    const auto id = uuidFromText(idText);
    if (!id)
        return std::nullopt;
    record.id = *id;

    QString directionName;
    double startedAt = 0;
    // The chain stops at the first field that is missing or has the wrong type, and the
    // half-filled record is dropped.
    if (!readRequiredString(object, QLatin1String("name"), &record.name)
        || !readRequiredString(object, QLatin1String("peerName"), &record.peerName)
        || !readRequiredString(object, QLatin1String("direction"), &directionName)
        || !readRequiredNumber(object, QLatin1String("progress"), &record.progress)
        || !readRequiredNumber(object, QLatin1String("startedAt"), &startedAt))
        return std::nullopt;
    const auto direction = transferDirectionFromName(directionName);
    if (!direction)
        return std::nullopt;
    record.direction = *direction;
    record.startedAt = dateFromSecondsSinceReferenceDate(startedAt);

    // A missing state arrives as an undefined value, which decodeState turns down because it is
    // not an object.
    const auto state = decodeState(object.value(QLatin1String("state")));
    if (!state)
        return std::nullopt;
    record.state = *state;

    QString locationText;
    QString bookmarkText;
    if (!readOptionalString(object, QLatin1String("groupId"), &record.groupId)
        || !readOptionalString(object, QLatin1String("locationURL"), &locationText)
        || !readOptionalString(object, QLatin1String("locationBookmark"), &bookmarkText)
        || !readOptionalString(object, QLatin1String("photoAssetIdentifier"), &record.photoAssetIdentifier)
        || !readOptionalString(object, QLatin1String("locationMimeType"), &record.locationMimeType))
        return std::nullopt;

    // An absent or null locationURL means no location, but a present empty string rejects the
    // record. locationText is empty in both cases, so the object itself has to be asked again.
    if (object.contains(QLatin1String("locationURL")) && !object.value(QLatin1String("locationURL")).isNull()) {
        const QUrl url(locationText, QUrl::StrictMode);
        if (locationText.isEmpty() || !url.isValid())
            return std::nullopt;
        record.locationURL = url;
    }
    // An empty bookmark counts as absent, unlike an empty locationURL. The abort option makes a
    // stray character fail the record instead of being skipped.
    if (!bookmarkText.isEmpty()) {
        auto decoded = QByteArray::fromBase64Encoding(bookmarkText.toLatin1(),
                                                     QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        record.locationBookmark = *decoded;
    }
    return record;
}

} // namespace

double secondsSinceReferenceDate(const QDateTime &date)
{
    // An invalid date is stored as 0, so it reads back as the valid date 2001-01-01.
    if (!date.isValid())
        return 0;
    return static_cast<double>(date.toMSecsSinceEpoch() - referenceDateMSecsSinceEpoch) / 1000.0;
}

QDateTime dateFromSecondsSinceReferenceDate(double seconds)
{
    // Bounding comes before the conversion: 1.0e13 seconds is 1.0e16 ms, which still fits qint64,
    // while an unbounded value could overflow. As an ordinary case, 1.5 becomes 1500 ms and then
    // 978307201500 since the Unix epoch.
    const double bounded = std::clamp(seconds, -maxStoredSeconds, maxStoredSeconds);
    const auto msecs = static_cast<qint64>(std::llround(bounded * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(msecs + referenceDateMSecsSinceEpoch, Qt::UTC);
}

std::optional<QByteArray> encodeTransferHistory(const QList<TransferRecord> &records)
{
    QByteArray out("[");
    for (qsizetype i = 0; i < records.size(); ++i) {
        const auto encoded = encodeRecord(records.at(i));
        if (!encoded)
            return std::nullopt;
        if (i > 0)
            out.append(',');
        out.append(*encoded);
    }
    out.append(']');
    return out;
}

std::optional<QByteArray> TransferHistoryEncoder::encode(const QList<TransferRecord> &records)
{
    // The new cache is built aside and replaces m_written only at the end, so a failed encode
    // leaves the earlier cache in place.
    QHash<QUuid, Written> written;
    written.reserve(records.size());
    QByteArray out;
    out.reserve(m_written.isEmpty() ? 0 : 512 * records.size());
    out.append('[');
    for (qsizetype i = 0; i < records.size(); ++i) {
        const TransferRecord &record = records.at(i);
        const auto before = m_written.constFind(record.id);
        QByteArray json;
        // The id only finds the candidate; the full comparison decides. A record whose progress
        // went from 0.2 to 0.3 is therefore encoded anew.
        if (before != m_written.cend() && before->record == record) {
            json = before->json;
        } else {
            auto encoded = encodeRecord(record);
            if (!encoded)
                return std::nullopt;
            json = std::move(*encoded);
        }
        if (i > 0)
            out.append(',');
        out.append(json);
        // This must follow the append, because json is moved from here. If two records share an
        // id, the later one stays in the cache and the other is encoded again next time.
        written.insert(record.id, Written{record, std::move(json)});
    }
    out.append(']');
    // Replacing the whole map also drops the entries of records that left the list.
    m_written = std::move(written);
    return out;
}

std::optional<QList<TransferRecord>> decodeTransferHistory(QByteArrayView json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<TransferRecord> records;
    const QJsonArray array = document.array();
    records.reserve(array.size());
    for (const auto &value : array) {
        auto record = decodeRecord(value);
        if (!record)
            return std::nullopt;
        records.append(std::move(*record));
    }
    return records;
}

} // namespace quillora
