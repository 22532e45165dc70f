/*
 * Converts a live-photo part to its exact, case-sensitive name and back; an unknown name gives
 * nullopt, so callers can tell it from a real part.
 */
#include "engine/TransferTypes.h"

namespace quillora {

QString groupPartName(TransferFileGroupPart part)
{
    return part == TransferFileGroupPart::photo ? QStringLiteral("photo") : QStringLiteral("pairedVideo");
}

std::optional<TransferFileGroupPart> groupPartFromName(const QString &name)
{
    if (name == QLatin1String("photo"))
        return TransferFileGroupPart::photo;
    if (name == QLatin1String("pairedVideo"))
        return TransferFileGroupPart::pairedVideo;
    return std::nullopt;
}

} // namespace quillora
