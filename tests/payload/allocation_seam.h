// Observes and fails heap allocations of the test executable, which links
// with --wrap=malloc: every malloc of the launcher code and of libzstd comes
// here first. Only blocks of at least large_allocation_size bytes are counted
// (the output window and the decompression context are such blocks), so the
// runtime's small allocations do not disturb the counts.
#pragma once

#include <cstddef>

constexpr size_t large_allocation_size = 65536;

// Large blocks requested so far.
extern size_t large_allocation_count;
// When nonzero, the large allocation with this number (counting from 1) fails.
extern size_t failing_large_allocation;
