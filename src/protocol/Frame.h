#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>

namespace quillora {

struct ControlMessage;

// A frame is a 4-byte big-endian payload length followed by the payload; the
// payload's first byte is its kind.
inline constexpr quint32 maxFramePayloadLength = 8 * 1024 * 1024;
inline constexpr qsizetype frameHeaderLength = 4;
inline constexpr quint16 maxFileDataTransferIdLength = 0xFFFF;

enum class FrameKind : quint8 {
    Control = 1,
    FileData = 2,
};

QByteArray makeFrame(QByteArrayView payload);
// The control message's JSON after the kind byte.
QByteArray makeControlFrame(const ControlMessage &message);
// Kind byte, 16-bit big-endian id length, the id's UTF-8 bytes (cut at
// 65,535 bytes), then the file bytes.
QByteArray makeFileDataFrame(QStringView transferID, QByteArrayView bytes);
// The same frame up to its file bytes, for `count` file bytes sent after it
// straight from the file.
QByteArray makeFileDataFrameStart(QStringView transferID, qsizetype count);

// A file-data frame's payload taken apart; the views point into the payload.
struct FileDataFrame
{
    enum class Fault {
        None,
        TooShort,  // no room for the kind byte and the id length
        IdPastEnd, // the id's length runs past the end of the payload
    };

    Fault fault = Fault::None;
    QByteArrayView transferId; // UTF-8, not yet checked
    QByteArrayView bytes;      // the file bytes
};

// Reads the id and file bytes of a payload whose first byte is the
// file-data kind (the kind itself is not checked).
FileDataFrame parseFileDataFrame(QByteArrayView payload);

} // namespace quillora
