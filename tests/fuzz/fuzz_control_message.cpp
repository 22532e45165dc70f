// Decodes arbitrary bytes as a control message. Whatever decodes must encode
// to JSON that decodes to the same message, and survive a trip through a
// control frame unchanged.
#include "FuzzCheck.h"
#include "protocol/ControlMessage.h"
#include "protocol/Frame.h"
#include "protocol/FrameDecoder.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

using namespace quillora;
using quillora::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const std::optional<ControlMessage> message = ControlMessage::fromJson(input, &error);
    if (!message) {
        check(!error.isEmpty());
        return 0;
    }

    const QByteArray json = message->toJson();
    const std::optional<ControlMessage> again = ControlMessage::fromJson(json, &error);
    check(again.has_value());
    check(*again == *message);
    check(again->toJson() == json);

    FrameDecoder decoder;
    decoder.append(makeControlFrame(*message));
    QByteArrayView payload;
    check(decoder.next(&payload) == FrameDecoder::Result::Frame);
    check(payload.size() == json.size() + 1 && payload.at(0) == char(FrameKind::Control));
    check(payload.sliced(1) == json);
    return 0;
}
