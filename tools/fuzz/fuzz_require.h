#pragma once

// A broken invariant stops the fuzzer the way a crash does, so that it keeps the input.

#include <cstdlib>

namespace quorvel::fuzz {

inline void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace quorvel::fuzz
