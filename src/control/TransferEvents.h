#pragma once

#include "engine/TransferTypes.h"
#include "control/TransferUpdate.h"

#include <QJsonObject>

#include <optional>

namespace quillora {

// The JSON fields of the engine's records as `serve --json` and the control
// socket show them. A failed transfer carries its reason in "message".
QJsonObject transferJson(const TransferUpdate &update);
// The same fields and one more, `kindKey`: `kindValue` ("event": "transfer"
// on `serve --json`, "type": "transfer" on the control socket), written
// straight to compact JSON: the very bytes QJsonDocument makes of
// transferJson(update) with that key added (keys in sorted order), at a
// small part of the cost, as every file of a send is reported several
// times on both sides.
QByteArray transferEventJson(const TransferUpdate &update, QLatin1StringView kindKey, QLatin1StringView kindValue);
// {"event":"received","name":…,"path":…}, as QJsonDocument writes it.
QByteArray receivedFileEventJson(const QString &name, const QString &path);
std::optional<TransferUpdate> transferFromJson(const QJsonObject &object);

QJsonObject offerJson(const IncomingFileOffer &offer);
QJsonObject textMessageJson(const IncomingTextMessage &message);

} // namespace quillora
