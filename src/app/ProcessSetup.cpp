#include "ProcessSetup.h"

#include <malloc.h>

namespace quillora {

void tuneAllocatorForStreaming()
{
    // Buffers of up to a few MiB (received frames, socket reads) come and go
    // with the traffic. Keep freed memory in the process instead of
    // returning it to the kernel and faulting it in again for the next one.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
}

} // namespace quillora
