#pragma once

// The global allocator of the record address test: once armed, the next allocation of a node
// of a list of buffers gets a slot the test chose.

#include <cstddef>

#include <utils/List.h>

#include "recorder/interfaces/StreamBuffer.h"

namespace zelk::testing {

// The size of one node of a list of buffers, the allocation that holds an in-flight record.
struct BufferListNode : android::List<zelk::StreamBuffer> {
  static constexpr std::size_t kSize = sizeof(_Node);
};

// A place for one node, aligned as operator new aligns; its release never frees it.
void* NodeSlot(int index);  // index 0 or 1

// While alive, the next allocation of a node's size on this thread gets `slot`. Armed on one
// thread only: the module's allocations for the test run on the test's thread.
class NextNodeAt {
 public:
  explicit NextNodeAt(void* slot);
  ~NextNodeAt();
  NextNodeAt(const NextNodeAt&) = delete;
  NextNodeAt& operator=(const NextNodeAt&) = delete;

  bool Taken() const;
};

}  // namespace zelk::testing
