#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Counts the heap allocations made by the calling thread while armed, the loaded plug-in's
// included: this executable replaces the allocation functions, and the dynamic linker binds a
// plug-in's calls to the executable's definitions before the C and C++ libraries' own. Each one
// is put down to the plug-in when the plug-in's code is on the stack that made it, and to the
// host otherwise.
namespace HostAllocations
{
// False in sanitizer builds, whose runtime owns the allocation functions.
bool available() noexcept;

// Finds the loaded module whose path contains `pathPart`, as the plug-in's; false if none does.
bool attributeTo(const std::string& pathPart);

struct Count
{
    std::size_t plugIn = 0;
    std::size_t host = 0;
};
void arm() noexcept;
Count disarm() noexcept; // the allocations since arm()

// The first few allocations of each kind since the last call (or the start), with their sizes
// and the call stacks that made them as "module+offset" frames; only while none is armed.
struct Seen
{
    bool plugIn;
    std::size_t bytes;
    std::vector<std::string> frames;
};
std::vector<Seen> takeSeen();
} // namespace HostAllocations
