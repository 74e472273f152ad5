#include "held_memory.h"

#include "test_support.h"

#include <malloc.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

#ifdef QUORVEL_OWN_ALLOCATOR

namespace quorvel::backend::tests {

bool countsHeldMemory()
{
    return false;
}

void startHeldPeak() { }

std::size_t heldPeak()
{
    return 0;
}

} // namespace quorvel::backend::tests

#else

namespace {

// Plain integers in static TLS: reading them allocates nothing, whenever the allocator is called.
thread_local long long t_heldNow = 0;
thread_local long long t_heldPeak = 0;
thread_local long long t_heldBase = 0;

void countHeld(long long bytes)
{
    t_heldNow += bytes;
    if (t_heldNow > t_heldPeak)
        t_heldPeak = t_heldNow;
}

long long blockBytes(void *block)
{
    return block ? static_cast<long long>(malloc_usable_size(block)) : 0;
}

} // namespace

namespace quorvel::backend::tests {

bool countsHeldMemory()
{
    return true;
}

void startHeldPeak()
{
    t_heldBase = t_heldNow;
    t_heldPeak = t_heldNow;
}

std::size_t heldPeak()
{
    return static_cast<std::size_t>(t_heldPeak - t_heldBase);
}

} // namespace quorvel::backend::tests

// glibc's allocator under its own names; the program's malloc family counts and calls it. glibc
// sends its own allocations (strdup, fopen, ...) through these too, so every block is counted when
// it is taken and when it is given back, by the thread that does so.
extern "C" {
void *__libc_malloc(std::size_t size);
void __libc_free(void *block);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *block, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
void *__libc_valloc(std::size_t size);
void *__libc_pvalloc(std::size_t size);

void *malloc(std::size_t size) noexcept
{
    void *block = __libc_malloc(size);
    countHeld(blockBytes(block));
    return block;
}

void free(void *block) noexcept
{
    countHeld(-blockBytes(block));
    __libc_free(block);
}

void *calloc(std::size_t count, std::size_t size) noexcept
{
    void *block = __libc_calloc(count, size);
    countHeld(blockBytes(block));
    return block;
}

void *realloc(void *block, std::size_t size) noexcept
{
    const long long before = blockBytes(block);
    void *moved = __libc_realloc(block, size);
    // A failed realloc leaves the block as it was; realloc(block, 0) frees it.
    if (moved)
        countHeld(blockBytes(moved) - before);
    else if (block && size == 0)
        countHeld(-before);
    return moved;
}

void *reallocarray(void *block, std::size_t count, std::size_t size) noexcept
{
    if (size != 0 && count > static_cast<std::size_t>(-1) / size) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(block, count * size);
}

void *memalign(std::size_t alignment, std::size_t size) noexcept
{
    void *block = __libc_memalign(alignment, size);
    countHeld(blockBytes(block));
    return block;
}

void *aligned_alloc(std::size_t alignment, std::size_t size) noexcept
{
    return memalign(alignment, size);
}

int posix_memalign(void **out, std::size_t alignment, std::size_t size) noexcept
{
    if (alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0)
        return EINVAL;
    void *block = memalign(alignment, size);
    if (!block)
        return ENOMEM;
    *out = block;
    return 0;
}

void *valloc(std::size_t size) noexcept
{
    void *block = __libc_valloc(size);
    countHeld(blockBytes(block));
    return block;
}

void *pvalloc(std::size_t size) noexcept
{
    void *block = __libc_pvalloc(size);
    countHeld(blockBytes(block));
    return block;
}
}

#endif
