// Feeds arbitrary bytes to the stored-history decoder. Whatever decodes must
// encode again and decode to the same records.
#include "TransferHistory.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto records = quillora::decodeTransferHistory(input);
    if (!records)
        return 0;
    const auto encoded = quillora::encodeTransferHistory(*records);
    if (!encoded)
        std::abort(); // decoded records always have finite numbers
    const auto again = quillora::decodeTransferHistory(*encoded);
    if (!again || *again != *records)
        std::abort();
    return 0;
}
