#pragma once

#include "recorder/camera_hal/CameraHal.h"
#include "recorder/interfaces/IPostProcCameraContext.h"

namespace zelk::bench {

// Builds a module over `context`, as a host does: its own allocation of the object, then the
// library's constructor.
using ModuleFactory = recorder::CameraHal* (*)(recorder::IPostProcCameraContext* context);

// The module this program is linked against. Inline, so that a bench built without the
// checking build has it too.
inline recorder::CameraHal* MakeNormalModule(recorder::IPostProcCameraContext* context) {
  return new recorder::CameraHal(context);
}

// The checking build, loaded beside the normal one with its own symbols bound to itself, so the
// same run times both. ZELK_BENCH_CHECKING_LIBRARY, when set, names another build of it (one
// built from other sources, to compare). Null when it cannot be loaded (the reason is on
// stderr).
ModuleFactory CheckingModuleFactory();

}  // namespace zelk::bench
