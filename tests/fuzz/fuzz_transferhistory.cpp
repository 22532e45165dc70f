// Feeds arbitrary bytes to the stored-history decoder. Whatever decodes must
// encode again, and the stored form must settle after one write: writing
// what was read back gives the same bytes, so the store never drifts.
#include "FuzzCheck.h"
#include "engine/TransferHistory.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto records = quillora::decodeTransferHistory(input);
    if (!records)
        return 0;
    const auto written = quillora::encodeTransferHistory(*records);
    quillora::fuzz::check(written.has_value()); // decoded records always have finite numbers
    const auto reread = quillora::decodeTransferHistory(*written);
    quillora::fuzz::check(reread && reread->size() == records->size());
    const auto rewritten = quillora::encodeTransferHistory(*reread);
    quillora::fuzz::check(rewritten && *rewritten == *written);
    return 0;
}
