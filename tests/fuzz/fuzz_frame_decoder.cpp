// Feeds a byte stream to FrameDecoder in varying chunks, through both append
// paths, and checks it against a plain reading of the whole stream: the same
// payloads in the same order, each 1..8 MiB long, and nothing after an
// invalid length.
#include "FuzzCheck.h"
#include "protocol/Frame.h"
#include "protocol/FrameDecoder.h"

#include <QBuffer>
#include <QByteArray>
#include <QList>
#include <QtEndian>

#include <cstdint>

using namespace quillora;
using quillora::fuzz::check;

namespace {

struct Reference
{
    QList<QByteArray> payloads;
    bool invalid = false;
};

Reference readWhole(QByteArrayView stream)
{
    Reference reference;
    qsizetype at = 0;
    while (stream.size() - at >= 4) {
        const quint32 length = qFromBigEndian<quint32>(stream.data() + at);
        if (length == 0 || length > maxFramePayloadLength) {
            reference.invalid = true;
            break;
        }
        if (stream.size() - at - 4 < qsizetype(length))
            break;
        reference.payloads.append(stream.sliced(at + 4, length).toByteArray());
        at += 4 + qsizetype(length);
    }
    return reference;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes steer the chunking; the rest is the stream.
    quint32 steer = data[0] | (quint32(data[1]) << 8) | 1;
    const QByteArrayView stream(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    const Reference reference = readWhole(stream);

    FrameDecoder decoder;
    QList<QByteArray> delivered;
    bool sawInvalid = false;
    qsizetype at = 0;
    while (at < stream.size()) {
        steer = steer * 1103515245u + 12345u;
        const qsizetype chunk = qMin<qsizetype>(stream.size() - at, 1 + qsizetype((steer >> 8) % 64));
        const QByteArrayView piece = stream.sliced(at, chunk);
        if (steer & 0x10000) {
            QByteArray bytes = piece.toByteArray();
            QBuffer device(&bytes);
            device.open(QIODevice::ReadOnly);
            const qint64 limit = 1 + qint64((steer >> 20) % 64);
            while (device.bytesAvailable() > 0) {
                const qint64 read = decoder.appendFrom(device, limit);
                if (sawInvalid) {
                    check(read == 0);
                    break;
                }
                check(read > 0 && read <= limit);
            }
        } else {
            decoder.append(piece);
        }
        at += chunk;

        QByteArrayView payload;
        for (;;) {
            const FrameDecoder::Result result = decoder.next(&payload);
            if (result == FrameDecoder::Result::NeedMoreData) {
                check(!sawInvalid);
                break;
            }
            if (result == FrameDecoder::Result::InvalidLength) {
                sawInvalid = true;
                break;
            }
            check(!sawInvalid);
            check(payload.size() >= 1 && payload.size() <= qsizetype(maxFramePayloadLength));
            delivered.append(payload.toByteArray());
        }
        // As a connection does whenever its socket has nothing more.
        if (steer & 0x20000)
            decoder.releaseIfEmpty();
    }

    check(delivered == reference.payloads);
    check(sawInvalid == reference.invalid);
    if (!sawInvalid) {
        qsizetype consumed = 0;
        for (const QByteArray &payload : delivered)
            consumed += 4 + payload.size();
        check(decoder.bufferedBytes() == stream.size() - consumed);
    }
    return 0;
}
