#pragma once

namespace quillora::test {

// AddressSanitizer pads every allocation and keeps freed memory in
// quarantine, so resident memory says nothing about what the code holds
// there: memory bounds are checked in the plain build, and only printed
// under the sanitizers.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool residentMemoryIsMeaningful = false;
#else
inline constexpr bool residentMemoryIsMeaningful = true;
#endif

} // namespace quillora::test
