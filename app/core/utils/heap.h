#pragma once

namespace quorvel {

// Hands memory the program has freed back to the system where the allocator would keep it: glibc
// keeps what a worker thread freed in that thread's own arena, so the rows of a big list, once
// turned into entities, would stay counted against the program for as long as it runs. Does
// nothing elsewhere.
void releaseFreedMemory();

} // namespace quorvel
