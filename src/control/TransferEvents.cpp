#include "control/TransferEvents.h"

#include <QJsonArray>

namespace quillora {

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
