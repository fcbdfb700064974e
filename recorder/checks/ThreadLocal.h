#pragma once

namespace zelk::recorder::checks {

// The address of a thread-local object, taken once. Where thread-locals are emulated (Android
// before API 29), each access to one is a call to the runtime's look-up, and the compilers we
// build with make that call for every load and store through it; an address the optimiser
// cannot see through makes it one call where this is called. With native TLS it costs nothing.
template <typename T>
inline T& ThreadLocal(T& object) {
  T* address = &object;
  asm("" : "+r"(address));
  return *address;
}

}  // namespace zelk::recorder::checks
