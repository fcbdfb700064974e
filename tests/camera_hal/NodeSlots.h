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

// While alive, the next allocations of a node's size on this thread get the slots given, in
// order. Armed on one thread only: the module's allocations for the test run on the test's
// thread.
class NextNodesAt {
 public:
  NextNodesAt(void* first, void* second);
  ~NextNodesAt();
  NextNodesAt(const NextNodesAt&) = delete;
  NextNodesAt& operator=(const NextNodesAt&) = delete;

  // How many of the slots were handed out.
  int Taken() const;
};

// The same for one slot.
class NextNodeAt {
 public:
  explicit NextNodeAt(void* slot) : slots_(slot, nullptr) {}

  bool Taken() const { return slots_.Taken() == 1; }

 private:
  NextNodesAt slots_;
};

}  // namespace zelk::testing
