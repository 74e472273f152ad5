#include "memory_trim.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace quorvel::backend {

void releaseFreeMemory()
{
#ifdef __GLIBC__
    // Trims every arena, not only the main heap's top, and returns whole free pages inside them too.
    malloc_trim(0);
#endif
}

} // namespace quorvel::backend
