/*
 * Converts a transfer's direction, state kind and UUIDs to and from text, and makes new random
 * UUIDs. The functions hold no state of their own; new ids draw on Qt's global generator. Parsers
 * return nullopt for text they do not recognise, so callers must handle that case.
 */
#include "engine/TransferRecord.h"

#include <QRandomGenerator>

#include <array>
#include <cstring>

namespace quillora {

QString transferDirectionName(TransferDirection direction)
{
    return direction == TransferDirection::sending ? QStringLiteral("sending") : QStringLiteral("receiving");
}

std::optional<TransferDirection> transferDirectionFromName(const QString &name)
{
    if (name == QLatin1String("sending"))
        return TransferDirection::sending;
    if (name == QLatin1String("receiving"))
        return TransferDirection::receiving;
    return std::nullopt;
}

QString transferStateKindName(TransferStateKind kind)
{
    switch (kind) {
    case TransferStateKind::waiting: return QStringLiteral("waiting");
    case TransferStateKind::transferring: return QStringLiteral("transferring");
    case TransferStateKind::completed: return QStringLiteral("completed");
    case TransferStateKind::failed: return QStringLiteral("failed");
    }
    return {};
}

// Compares against transferStateKindName, so the spellings live in one place; a new state must
// also join this list or its name will not parse back.
std::optional<TransferStateKind> transferStateKindFromName(const QString &name)
{
    for (auto kind : {TransferStateKind::waiting, TransferStateKind::transferring,
                      TransferStateKind::completed, TransferStateKind::failed}) {
        if (name == transferStateKindName(kind))
            return kind;
    }
    return std::nullopt;
}

QUuid newUuid()
{
    std::array<quint32, 4> words{};
    QRandomGenerator::global()->fillRange(words.data(), qsizetype(words.size()));
    std::array<char, 16> bytes{};
    std::memcpy(bytes.data(), words.data(), bytes.size());
    // Only the high four bits change, so 0xA7 becomes 0x47 and the third group of the text starts
    // with 4.
    bytes[6] = char((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = char((bytes[8] & 0x3F) | 0x80); // the RFC 4122 variant
    return QUuid::fromRfc4122(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}

QString uuidText(const QUuid &uuid)
{
    // Written for every message and report of a transfer: one allocation.
    static constexpr char16_t hex[] = u"0123456789ABCDEF";
    // The buffer starts uninitialized: the 32 digits and 4 dashes below must fill it exactly.
    QString text(36, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    const auto put = [&out](quint64 value, int digits) {
        // Highest digit first: four digits use shifts 12, 8, 4, 0, which keeps leading zeros.
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
            *out++ = hex[(value >> shift) & 0xF];
    };
    put(uuid.data1, 8);
    *out++ = u'-';
    put(uuid.data2, 4);
    *out++ = u'-';
    put(uuid.data3, 4);
    *out++ = u'-';
    put(quint64(uuid.data4[0]) << 8 | uuid.data4[1], 4);
    *out++ = u'-';
    for (int i = 2; i < 8; ++i)
        put(uuid.data4[i], 2);
    return text;
}

std::optional<QUuid> uuidFromText(const QString &text)
{
    // Rules out the 38-character form with braces, which fromString would accept.
    if (text.size() != 36)
        return std::nullopt;
    const QUuid uuid = QUuid::fromString(text);
    // fromString returns the null UUID on failure too, so only the all-zero text may yield it.
    if (uuid.isNull() && text != QLatin1String("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return uuid;
}

} // namespace quillora
