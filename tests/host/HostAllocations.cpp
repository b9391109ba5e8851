/*
 * Stands in for the process's allocation and release functions, passing each call on to glibc's
 * own entry points. Allocating replacements first call note(), which ignores threads that are not
 * armed, walks the stack, and adds one to the plug-in's or the host's count. Counts and flags are
 * per thread, so arm(), the measured code and disarm() must run on the same thread; the sample
 * stacks and module segments are shared. Call attributeTo() before arming, since without segments
 * every allocation goes to the host. In sanitizer builds the functions are stubs that report
 * nothing.
 */
#include "HostAllocations.h"

#if QUARN_SANITIZED

// A sanitizer's runtime owns the allocation functions: nothing is counted.
bool HostAllocations::available() noexcept
{
    return false;
}
bool HostAllocations::attributeTo(const std::string&)
{
    return false;
}
void HostAllocations::arm() noexcept {}
HostAllocations::Count HostAllocations::disarm() noexcept
{
    return {};
}
std::vector<HostAllocations::Seen> HostAllocations::takeSeen()
{
    return {};
}

#else

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>

// glibc's internal names for its allocator. Calling plain malloc from the replacements would enter
// them again and recurse without end.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* __libc_memalign(std::size_t, std::size_t);
extern "C" void __libc_free(void*);

namespace
{
thread_local bool armed = false;
// Set while note() is at work, so that an allocation made by the stack walk itself returns at once
// instead of recursing or being counted.
thread_local bool counting = false;
thread_local HostAllocations::Count count;

// Deep enough to reach from the allocation, through the framework, into the plug-in's entry.
constexpr int maxFrames = 48;
// The counting function and the replaced allocation function come first in every stack.
constexpr int ownFrames = 2;
// Enough to tell the framework's, the host's and our own allocations apart.
constexpr int maxRecorded = 3;

// The plug-in module's loaded segments.
constexpr int maxSegments = 8;
std::uintptr_t segmentStart[maxSegments] = {};
std::uintptr_t segmentEnd[maxSegments] = {};
int segments = 0;

struct Record
{
    std::size_t bytes = 0;
    int depth = 0;
    void* frames[maxFrames] = {};
};
Record records[2][maxRecorded]; // host, plug-in
// Filled slots per kind, indexed as records is: 0 for the host, 1 for the plug-in.
std::atomic<int> recorded[2] = {};

bool inPlugIn(const void* address) noexcept
{
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    for (int i = 0; i < segments; ++i)
        if (segmentStart[i] <= a && a < segmentEnd[i])
            return true;
    return false;
}

// Kept out of line so that it has a stack frame of its own; ownFrames counts on it.
[[gnu::noinline]] void note(std::size_t bytes) noexcept
{
    if (!armed || counting)
        return;
    counting = true;
    Record record;
    record.bytes = bytes;
    record.depth = backtrace(record.frames, maxFrames);
    bool plugIn = false;
    // One plug-in frame at any depth is enough, so memory that a library allocates on the
    // plug-in's behalf is the plug-in's. A plug-in frame beyond the first 48 is not seen, and the
    // allocation goes to the host.
    for (int f = ownFrames; f < record.depth && !plugIn; ++f)
        plugIn = inPlugIn(record.frames[f]);
    // Counted even when the sample slots are full: ten plug-in allocations give a count of 10 but
    // three records.
    ++(plugIn ? count.plugIn : count.host);
    auto& slots = recorded[plugIn ? 1 : 0];
    const int slot = slots.load(std::memory_order_relaxed);
    if (slot < maxRecorded)
    {
        records[plugIn ? 1 : 0][slot] = record;
        // Stored after the record is written; the release pairs with the acquire in takeSeen(), so
        // a reader that sees the new number also sees the whole record.
        slots.store(slot + 1, std::memory_order_release);
    }
    counting = false;
}
} // namespace

bool HostAllocations::available() noexcept
{
    return true;
}

bool HostAllocations::attributeTo(const std::string& pathPart)
{
    // A new search drops the earlier module, even when nothing matches.
    segments = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data)
        {
            const auto& part = *static_cast<const std::string*>(data);
            // Returning 0 moves on to the next module; the 1 below ends the walk, so the first
            // match wins.
            if (info->dlpi_name == nullptr ||
                std::string(info->dlpi_name).find(part) == std::string::npos)
                return 0;
            for (int i = 0; i < info->dlpi_phnum && segments < maxSegments; ++i)
            {
                const auto& header = info->dlpi_phdr[i];
                if (header.p_type != PT_LOAD)
                    continue;
                // Segment addresses are relative to the load base. With base 0x7f0000000000,
                // p_vaddr 0x1000 and p_memsz 0x2000, the range is 0x7f0000001000 up to, but not
                // including, 0x7f0000003000.
                segmentStart[segments] = info->dlpi_addr + header.p_vaddr;
                segmentEnd[segments] = segmentStart[segments] + header.p_memsz;
                ++segments;
            }
            return 1;
        },
        const_cast<std::string*>(&pathPart));
    return segments > 0;
}

void HostAllocations::arm() noexcept
{
    // The first stack walk loads the unwinder, which allocates; never while armed.
    static thread_local const bool unwinderLoaded = []
    {
        void* frame = nullptr;
        return backtrace(&frame, 1) >= 0;
    }();
    (void)unwinderLoaded;
    // Clears the count only; sample records stay until takeSeen() empties them.
    count = {};
    armed = true;
}

HostAllocations::Count HostAllocations::disarm() noexcept
{
    armed = false;
    return count;
}

std::vector<HostAllocations::Seen> HostAllocations::takeSeen()
{
    std::vector<Seen> result;
    for (const bool plugIn : {true, false})
    {
        const int n = recorded[plugIn ? 1 : 0].load(std::memory_order_acquire);
        for (int i = 0; i < n; ++i)
        {
            const auto& record = records[plugIn ? 1 : 0][i];
            Seen seen{plugIn, record.bytes, {}};
            for (int f = ownFrames; f < record.depth; ++f)
            {
                const auto address = reinterpret_cast<std::uintptr_t>(record.frames[f]);
                // An address that belongs to no known module is printed raw.
                Dl_info info{};
                char line[512];
                if (dladdr(record.frames[f], &info) == 0 || info.dli_fname == nullptr)
                {
                    std::snprintf(line, sizeof line, "0x%zx", static_cast<std::size_t>(address));
                }
                else
                {
                    const std::string module = info.dli_fname;
                    // Without a slash, find_last_of gives npos, and npos + 1 wraps to 0, which
                    // keeps the whole name.
                    const auto name = module.substr(module.find_last_of('/') + 1);
                    // Offsets into the module, as addr2line and gdb take them.
                    const auto offset = address - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
                    std::snprintf(line, sizeof line, "%s+0x%zx%s%s", name.c_str(),
                                  static_cast<std::size_t>(offset),
                                  info.dli_sname != nullptr ? " " : "",
                                  info.dli_sname != nullptr ? info.dli_sname : "");
                }
                seen.frames.emplace_back(line);
            }
            result.push_back(std::move(seen));
        }
        // The next samples start again at slot 0.
        recorded[plugIn ? 1 : 0].store(0);
    }
    return result;
}

extern "C"
{
    void* malloc(std::size_t size)
    {
        note(size);
        return __libc_malloc(size);
    }
    void* calloc(std::size_t n, std::size_t size)
    {
        note(n * size);
        return __libc_calloc(n, size);
    }
    void* realloc(void* p, std::size_t size)
    {
        // Counts as one allocation even if the block is resized in place.
        note(size);
        return __libc_realloc(p, size);
    }
    void* memalign(std::size_t alignment, std::size_t size)
    {
        note(size);
        return __libc_memalign(alignment, size);
    }
    int posix_memalign(void** out, std::size_t alignment, std::size_t size)
    {
        note(size);
        *out = __libc_memalign(alignment, size);
        return *out != nullptr ? 0 : 12; // ENOMEM
    }
    void* aligned_alloc(std::size_t alignment, std::size_t size)
    {
        note(size);
        return __libc_memalign(alignment, size);
    }
    // Releases are not counted, but must reach the same allocator that supplied the block.
    void free(void* p)
    {
        __libc_free(p);
    }
}

void* operator new(std::size_t size)
{
    note(size);
    // A request for zero bytes must still yield a non-null pointer, so one byte is asked for;
    // note() has recorded 0. Going straight to __libc_malloc avoids counting the request a second
    // time in malloc.
    if (void* p = __libc_malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    note(size);
    if (void* p = __libc_malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    note(size);
    // Failure comes back as null here, where the plain forms throw.
    return __libc_malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    note(size);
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
