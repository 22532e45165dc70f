#pragma once

#include "engine/TransferTypes.h"
#include "control/TransferUpdate.h"

#include <QJsonObject>

#include <optional>

namespace quillora {

// The JSON fields of the engine's records as `serve --json` and the control
// socket show them. A failed transfer carries its reason in "message".
QJsonObject transferJson(const TransferUpdate &update);
std::optional<TransferUpdate> transferFromJson(const QJsonObject &object);

QJsonObject offerJson(const IncomingFileOffer &offer);
QJsonObject textMessageJson(const IncomingTextMessage &message);

} // namespace quillora
