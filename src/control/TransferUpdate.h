#pragma once

#include "engine/TransferRecord.h"

#include <QMetaType>

#include <QString>
#include <QStringList>
#include <QUuid>

namespace quillora {

// What a front end shows of one sent file: the engine's record plus the
// file's size, which the record does not carry.
struct TransferUpdate
{
    QUuid id;
    QString name;
    QString peerName;
    TransferDirection direction = TransferDirection::sending;
    double progress = 0;
    TransferState state;
    qint64 size = -1; // unknown when negative

    static TransferUpdate fromRecord(const TransferRecord &record, qint64 size = -1)
    {
        return {record.id, record.name, record.peerName, record.direction, record.progress, record.state, size};
    }
};

// How a send ended. exitCode: 0 everything arrived, 1 something failed,
// 2 the request was unusable, 3 no device was found.
struct SendOutcome
{
    int exitCode = 0;
    QStringList errors; // one line each, for standard error

    static constexpr int succeeded = 0;
    static constexpr int failed = 1;
    static constexpr int badRequest = 2;
    static constexpr int noPeer = 3;
};

} // namespace quillora

Q_DECLARE_METATYPE(quillora::TransferUpdate)
Q_DECLARE_METATYPE(quillora::SendOutcome)
