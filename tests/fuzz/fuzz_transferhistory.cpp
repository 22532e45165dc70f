// Feeds arbitrary bytes to the stored-history decoder. Whatever decodes must
// encode again, and the stored form must settle after one write: writing
// what was read back gives the same bytes, so the store never drifts.
#include "engine/TransferHistory.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto records = quillora::decodeTransferHistory(input);
    if (!records)
        return 0;
    const auto written = quillora::encodeTransferHistory(*records);
    if (!written)
        std::abort(); // decoded records always have finite numbers
    const auto reread = quillora::decodeTransferHistory(*written);
    if (!reread || reread->size() != records->size())
        std::abort();
    const auto rewritten = quillora::encodeTransferHistory(*reread);
    if (!rewritten || *rewritten != *written)
        std::abort();
    return 0;
}
