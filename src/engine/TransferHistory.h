#pragma once

#include "engine/TransferRecord.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>

#include <optional>

namespace quillora {

// The stored transfer list: a JSON array of record objects, newest first.
// Keys are written in a fixed order, optional fields only when not empty.

// Nothing when a record cannot be encoded (a progress that is not finite).
std::optional<QByteArray> encodeTransferHistory(const QList<TransferRecord> &records);
// The same encoding for a list written again and again (after every
// change): a record written before and unchanged since is not encoded
// again. Remembers the records of the last list only.
class TransferHistoryEncoder
{
public:
    std::optional<QByteArray> encode(const QList<TransferRecord> &records);

private:
    struct Written
    {
        TransferRecord record;
        QByteArray json;
    };
    QHash<QUuid, Written> m_written;
};

// Nothing when the bytes are not such an array or any record is malformed.
std::optional<QList<TransferRecord>> decodeTransferHistory(QByteArrayView json);

// Dates are stored as seconds since 2001-01-01 00:00:00 UTC.
double secondsSinceReferenceDate(const QDateTime &date);
QDateTime dateFromSecondsSinceReferenceDate(double seconds);

} // namespace quillora
