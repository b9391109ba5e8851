/*
 * Counts the heap allocations a thread makes between arm() and disarm(). In a plain build it puts
 * its own malloc family and operator new in front of glibc's; under a sanitizer a hook does the
 * counting. Each allocating function reaches note() once and then goes straight to a __libc_
 * function, so that one request is not counted again on its way down. Freeing is not counted.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

#if QUARN_SANITIZED
#include <sanitizer/allocator_interface.h>
#else
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* __libc_memalign(std::size_t, std::size_t);
extern "C" void __libc_free(void*);
#endif

namespace
{
// Per thread, so that allocations on other threads leave a test's count alone. Neither variable
// needs a constructor run, so note() can read them from inside malloc.
thread_local bool armed = false;
thread_local std::size_t count = 0;

inline void note() noexcept
{
    if (armed)
        ++count;
}
} // namespace

void AllocationCounter::arm() noexcept
{
    count = 0;
    armed = true;
}

std::size_t AllocationCounter::disarm() noexcept
{
    armed = false;
    return count;
}

#if QUARN_SANITIZED

// A sanitizer owns malloc and operator new, so replacing them would bypass it; its allocator calls
// these hooks for every allocation instead.
namespace
{
void onMalloc(const volatile void*, std::size_t) noexcept
{
    note();
}
void onFree(const volatile void*) noexcept {}

[[maybe_unused]] const int hooksInstalled =
    __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
} // namespace

#else

extern "C"
{
    void* malloc(std::size_t size)
    {
        note();
        return __libc_malloc(size);
    }
    void* calloc(std::size_t n, std::size_t size)
    {
        note();
        return __libc_calloc(n, size);
    }
    void* realloc(void* p, std::size_t size)
    {
        // Counts as one allocation even where the block shrinks or grows in place.
        note();
        return __libc_realloc(p, size);
    }
    void* memalign(std::size_t alignment, std::size_t size)
    {
        note();
        return __libc_memalign(alignment, size);
    }
    int posix_memalign(void** out, std::size_t alignment, std::size_t size)
    {
        note();
        *out = __libc_memalign(alignment, size);
        return *out != nullptr ? 0 : 12; // ENOMEM
    }
    void* aligned_alloc(std::size_t alignment, std::size_t size)
    {
        note();
        return __libc_memalign(alignment, size);
    }
    void free(void* p)
    {
        __libc_free(p);
    }
}

void* operator new(std::size_t size)
{
    note();
    // Zero bytes must still give a non-null pointer, hence the request for one.
    if (void* p = __libc_malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    // Counted by the call below, so not here as well.
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    note();
    return __libc_malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    note();
    return __libc_malloc(size != 0 ? size : 1);
}
void operator delete(void* p) noexcept
{
    __libc_free(p);
}
void operator delete[](void* p) noexcept
{
    __libc_free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    __libc_free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    __libc_free(p);
}

#endif
