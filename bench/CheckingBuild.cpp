#include "bench/CheckingBuild.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <new>

namespace zelk::bench {

namespace {

using Constructor = void (*)(void* object, recorder::IPostProcCameraContext* context);

// CameraHal::CameraHal(IPostProcCameraContext*), the complete-object constructor.
constexpr char kConstructor[] = "_ZN4zelk8recorder9CameraHalC1EPNS0_22IPostProcCameraContextE";

Constructor g_checking_constructor = nullptr;

recorder::CameraHal* MakeCheckingModule(recorder::IPostProcCameraContext* context) {
  void* object = ::operator new(sizeof(recorder::CameraHal));
  g_checking_constructor(object, context);
  return static_cast<recorder::CameraHal*>(object);
}

}  // namespace

ModuleFactory CheckingModuleFactory() {
  if (g_checking_constructor == nullptr) {
    // Deep binding: the checking build's references to the module's exported names (its
    // vtable, its own members) resolve inside it, not to the normal build loaded first.
    // The benchmarks set up on one thread.
    const char* other =
        std::getenv("ZELK_BENCH_CHECKING_LIBRARY");  // NOLINT(concurrency-mt-unsafe)
    const char* path = other != nullptr && *other != '\0' ? other : ZELK_CHECKING_LIBRARY;
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (library == nullptr) {
      std::fprintf(stderr, "cannot load the checking build: %s\n",
                   dlerror());  // NOLINT(concurrency-mt-unsafe)
      return nullptr;
    }
    g_checking_constructor = reinterpret_cast<Constructor>(dlsym(library, kConstructor));
    if (g_checking_constructor == nullptr) {
      std::fprintf(stderr, "the checking build has no constructor: %s\n",
                   dlerror());  // NOLINT(concurrency-mt-unsafe)
      return nullptr;
    }
  }
  return MakeCheckingModule;
}

}  // namespace zelk::bench
