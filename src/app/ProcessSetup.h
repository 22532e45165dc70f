#pragma once

namespace quillora {

// Allocator settings shared by the command line and the desktop app.
void tuneAllocatorForStreaming();

} // namespace quillora
