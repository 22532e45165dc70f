#include "engine/TransferRecord.h"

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

std::optional<TransferStateKind> transferStateKindFromName(const QString &name)
{
    for (auto kind : {TransferStateKind::waiting, TransferStateKind::transferring,
                      TransferStateKind::completed, TransferStateKind::failed}) {
        if (name == transferStateKindName(kind))
            return kind;
    }
    return std::nullopt;
}

QString uuidText(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> uuidFromText(const QString &text)
{
    if (text.size() != 36)
        return std::nullopt;
    const QUuid uuid = QUuid::fromString(text);
    if (uuid.isNull() && text != QLatin1String("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return uuid;
}

} // namespace quillora
