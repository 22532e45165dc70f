#pragma once

#include "engine/PeerTypes.h"
#include "engine/TrustStateText.h"
#include "engine/TransferRecord.h"
#include "engine/TransferTypes.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillora {

// The texts the panel derives from engine values. All wording comes from
// the string table; peer-supplied parts are passed through as they are and
// must be shown as plain text.
QString peerStateLabel(PeerConnectionState state);
// How the link to a device is protected and whether its key is verified:
// "Encrypted · verified", "Not encrypted", "Blocked: key changed"; for a
// device not connected now, what is known of its key; empty when nothing is.
QString peerTrustLabel(const PeerInfo &peer);
QString transferStateLabel(const TransferState &state);
// Direction, peer and the whole state; a failure says why.
QString transferSummary(const TransferRecord &record);
// Why a transfer failed, as the user reads it.
QString failureReason(const TransferState &state);
QString offerDetail(const IncomingFileOffer &offer);
// "Studio wants to send 1,000 files (1.2 GB)": a batch of offers as one.
QString offerBatchTitle(const QString &peerName, qint64 fileCount, qint64 bytes);
QString copyButtonTitle(const IncomingTextMessage &message, const std::optional<QString> &copiedMessageID);

// A counted text: "<keyBase>_format" in the form the language uses for
// the count.
QString countedText(const QString &keyBase, qint64 count);

// When a transfer started, as the user's locale writes it: the time of
// day for today, the date and time before; nothing when it is not known.
QString historyTimeLabel(const QDateTime &when, const QDateTime &now);

// Whether the record points at something the open button can show.
bool hasOpenableLocation(const TransferRecord &record);

} // namespace quillora
