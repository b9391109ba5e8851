#pragma once

#include <cstddef>

// Counts heap allocations made by the calling thread while armed. The test binary replaces the
// global allocation functions (or, under a sanitizer, installs its allocation hooks), so both
// operator new and malloc are seen.
namespace AllocationCounter
{
void arm() noexcept;
std::size_t disarm() noexcept; // returns the allocations since arm()
} // namespace AllocationCounter
