/*
 * Counts large mallocs and fails the selected one.
 */
#include "tests/payload/allocation_seam.h"

size_t large_allocation_count;
size_t failing_large_allocation;

extern "C" void* __real_malloc(size_t size);

extern "C" void* __wrap_malloc(size_t size) {
    // The failed request counts too, so a retry gets past this check.
    if (size >= large_allocation_size && ++large_allocation_count == failing_large_allocation)
        return nullptr;
    return __real_malloc(size);
}
