// Takes a frame payload apart as file data and checks the parts against the
// bytes: an id exactly as long as its length field says, right after it,
// and the file bytes the rest; a fault only when the payload is too short
// for what it claims. A well-formed id made into a frame again gives back
// the same payload.
#include "FuzzCheck.h"
#include "protocol/Frame.h"

#include <QByteArray>
#include <QString>
#include <QtEndian>

#include <cstdint>

using namespace quillora;
using quillora::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView payload(reinterpret_cast<const char *>(data), qsizetype(size));
    const FileDataFrame frame = parseFileDataFrame(payload);
    if (payload.size() < 3) {
        check(frame.fault == FileDataFrame::Fault::TooShort);
        return 0;
    }
    const qsizetype idLength = qFromBigEndian<quint16>(payload.data() + 1);
    if (payload.size() - 3 < idLength) {
        check(frame.fault == FileDataFrame::Fault::IdPastEnd);
        return 0;
    }
    check(frame.fault == FileDataFrame::Fault::None);
    check(frame.transferId.data() == payload.data() + 3 && frame.transferId.size() == idLength);
    check(frame.bytes.data() == payload.data() + 3 + idLength);
    check(frame.bytes.size() == payload.size() - 3 - idLength);

    const QString id = QString::fromUtf8(frame.transferId);
    if (id.toUtf8() == frame.transferId) {
        const QByteArray made = makeFileDataFrame(id, frame.bytes);
        check(made.size() == payload.size() + frameHeaderLength);
        check(QByteArrayView(made).sliced(frameHeaderLength + 1) == payload.sliced(1));
    }
    return 0;
}
