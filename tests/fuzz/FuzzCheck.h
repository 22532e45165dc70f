#pragma once

#include <cstdlib>

namespace quillora::fuzz {

// A broken property: abort, so that libFuzzer keeps the input that did it.
inline void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace quillora::fuzz
