// Interposes the C allocator for the benchmark binary. Symbols of the executable win over
// libc's, so the shared libraries' calls land here too; operator new goes through malloc.

#include "bench/AllocationCounter.h"

#include <cstddef>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void __libc_free(void* pointer);
}

namespace {

// Per thread, so counting costs a plain increment and other threads do not disturb it.
thread_local uint64_t t_allocations = 0;

}  // namespace

namespace zelk::bench {

uint64_t ThreadAllocationCount() { return t_allocations; }

}  // namespace zelk::bench

extern "C" {

void* malloc(size_t size) noexcept {
  ++t_allocations;
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept {
  ++t_allocations;
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) noexcept {
  ++t_allocations;
  return __libc_realloc(pointer, size);
}

void free(void* pointer) noexcept { __libc_free(pointer); }

}  // extern "C"
