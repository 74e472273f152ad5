#pragma once

namespace quorvel::backend {

// Hands the heap's free memory back to the system. glibc keeps the peak of each thread's arena after
// a large request is freed, so that one large body would otherwise leave a worker holding hundreds of
// megabytes for good; call it after such a request. Does nothing on other C libraries.
void releaseFreeMemory();

} // namespace quorvel::backend
