#include "memory_trim.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace quorvel::backend {

void configureAllocator()
{
#ifdef __GLIBC__
    // A fixed threshold is never raised, and the arenas' free tops are then trimmed past the
    // default 128 KiB as well.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

void releaseFreeMemory()
{
#ifdef __GLIBC__
    // Trims every arena, not only the main heap's top, and returns whole free pages inside them too.
    malloc_trim(0);
#endif
}

} // namespace quorvel::backend
