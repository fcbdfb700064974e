// ThreadSanitizer build only. libutils is not instrumented, so TSan cannot see the ordering that
// its atomic reference counts give, and reports the destructor of an object released on another
// thread as a race. These overrides tell TSan about that ordering (a release at every decStrong,
// an acquire before the object is destroyed) and forward to the real functions, so real races in
// our destructors stay visible.
#include <dlfcn.h>

#include <sanitizer/tsan_interface.h>

#pragma GCC visibility push(default)
#include <utils/RefBase.h>
#pragma GCC visibility pop

extern "C" const char* __tsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
  // Races inside libutils itself (copy-on-write vector storage) are between its own
  // uninstrumented accesses.
  return "called_from_lib:libutils.so\n";
}

namespace android {

void RefBase::decStrong(const void* id) const {
  using DecStrong = void (*)(const RefBase*, const void*);
  static const auto real =
      reinterpret_cast<DecStrong>(dlsym(RTLD_NEXT, "_ZNK7android7RefBase9decStrongEPKv"));
  __tsan_release(const_cast<RefBase*>(this));
  real(this, id);
}

void RefBase::onLastStrongRef(const void* /*id*/) { __tsan_acquire(this); }

}  // namespace android
