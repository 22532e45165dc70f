#pragma once

#include "engine/TransferRecord.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

namespace quillora {

// The stored transfer list: a JSON array of record objects, newest first.
// Keys are written in a fixed order, optional fields only when not empty.

// Nothing when a record cannot be encoded (a progress that is not finite).
std::optional<QByteArray> encodeTransferHistory(const QList<TransferRecord> &records);
// Nothing when the bytes are not such an array or any record is malformed.
std::optional<QList<TransferRecord>> decodeTransferHistory(QByteArrayView json);

// Dates are stored as seconds since 2001-01-01 00:00:00 UTC.
double secondsSinceReferenceDate(const QDateTime &date);
QDateTime dateFromSecondsSinceReferenceDate(double seconds);

} // namespace quillora
