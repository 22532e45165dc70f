/*
 * Builds length-prefixed frames for the wire and takes file-data payloads apart again. Control
 * frames are wrapped by makeFrame, while file-data frames are laid out directly, so the file bytes
 * are copied only once, into the finished frame. Sizes are not checked against
 * maxFramePayloadLength here; OutgoingFrameQueue refuses larger frames and FrameDecoder rejects
 * larger lengths.
 */
#include "protocol/Frame.h"

#include "protocol/ControlMessage.h"

#include <QtEndian>

namespace quillora {

QByteArray makeFrame(QByteArrayView payload)
{
    QByteArray frame;
    frame.reserve(frameHeaderLength + payload.size());
    char length[frameHeaderLength];
    qToBigEndian(static_cast<quint32>(payload.size()), length);
    frame.append(length, frameHeaderLength);
    frame.append(payload);
    return frame;
}

QByteArray makeControlFrame(const ControlMessage &message)
{
    const QByteArray json = message.toJson();
    QByteArray payload;
    payload.reserve(1 + json.size());
    payload.append(static_cast<char>(FrameKind::Control));
    payload.append(json);
    return makeFrame(payload);
}

QByteArray makeFileDataFrame(QStringView transferID, QByteArrayView bytes)
{
    QByteArray id = transferID.toUtf8();
    // The length field has 16 bits; a longer id is cut rather than wrapped.
    if (id.size() > maxFileDataTransferIdLength)
        id.truncate(maxFileDataTransferIdLength);

    const qsizetype payloadLength = 1 + 2 + id.size() + bytes.size();
    QByteArray frame;
    frame.reserve(frameHeaderLength + payloadLength);
    char header[frameHeaderLength + 3];
    qToBigEndian(static_cast<quint32>(payloadLength), header);
    header[frameHeaderLength] = static_cast<char>(FrameKind::FileData);
    qToBigEndian(static_cast<quint16>(id.size()), header + frameHeaderLength + 1);
    frame.append(header, sizeof header);
    frame.append(id);
    frame.append(bytes);
    return frame;
}

QByteArray makeFileDataFrameStart(QStringView transferID, qsizetype count)
{
    QByteArray start = makeFileDataFrame(transferID, {});
    // The length written by makeFileDataFrame covers only the kind and id, so it is overwritten to
    // include the coming file bytes: with a 36-byte id and a count of 1000, 43 - 4 + 1000 = 1039.
    qToBigEndian(static_cast<quint32>(start.size() - frameHeaderLength + count), start.data());
    return start;
}

FileDataFrame parseFileDataFrame(QByteArrayView payload)
{
    FileDataFrame frame;
    if (payload.size() < 3) {
        frame.fault = FileDataFrame::Fault::TooShort;
        return frame;
    }
    const qsizetype idLength = qFromBigEndian<quint16>(payload.constData() + 1);
    // Checked before slicing, since sliced() requires a range inside the payload. An id that
    // exactly fills it passes and leaves the file bytes empty.
    if (payload.size() - 3 < idLength) {
        frame.fault = FileDataFrame::Fault::IdPastEnd;
        return frame;
    }
    frame.transferId = payload.sliced(3, idLength);
    frame.bytes = payload.sliced(3 + idLength);
    return frame;
}

} // namespace quillora
