#pragma once

#include <cstdint>

namespace zelk::bench {

// Heap allocations (malloc, calloc, realloc) made so far by the calling thread. The benchmark
// binary interposes the C allocator, so this counts the module's, the metadata container's and
// libutils' allocations alike.
uint64_t ThreadAllocationCount();

}  // namespace zelk::bench
