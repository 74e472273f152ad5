#pragma once

namespace quorvel::backend {

// Sets the allocator up for a service whose clients' answers and bodies come and go in megabytes;
// call it first thing in main, before any thread starts. glibc otherwise raises the size from which
// a block is mapped on its own to the largest block freed so far (up to 32 MB), after which such
// blocks come from the threads' arenas, each of which keeps twice that free for good: after a crowd
// of 11 MB answers the idle service held hundreds of megabytes. Blocks of 128 KiB and more are mapped
// on their own, and unmapped when freed. Does nothing on other C libraries.
void configureAllocator();

// Hands the heap's free memory back to the system. glibc keeps the peak of each thread's arena after
// a large request is freed, so that one large body would otherwise leave a worker holding hundreds of
// megabytes for good; call it after such a request. Does nothing on other C libraries.
void releaseFreeMemory();

} // namespace quorvel::backend
