#pragma once

// What the calling thread takes from the allocator: every allocation of the test program (malloc,
// and so operator new, libpq's buffers and every library's) is counted by the thread that makes
// it, so a test can run a parser or a handler on its own thread and know the most it held at once.

#include <cstddef>

namespace quorvel::backend::tests {

// False where the allocator is not glibc's (a sanitizer's): nothing is counted there.
bool countsHeldMemory();

// Starts counting afresh: the peak becomes what this thread holds now.
void startHeldPeak();
// The most this thread held at once since startHeldPeak, beyond what it held then: bytes taken
// less bytes given back (a block freed here that another thread took counts as given).
std::size_t heldPeak();

} // namespace quorvel::backend::tests
