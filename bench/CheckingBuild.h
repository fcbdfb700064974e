#pragma once

#include "recorder/camera_hal/CameraHal.h"
#include "recorder/interfaces/IPostProcCameraContext.h"

namespace zelk::bench {

// Builds a module over `context`, as a host does: its own allocation of the object, then the
// library's constructor.
using ModuleFactory = recorder::CameraHal* (*)(recorder::IPostProcCameraContext* context);

// The module this program is linked against.
recorder::CameraHal* MakeNormalModule(recorder::IPostProcCameraContext* context);

// The checking build, loaded beside the normal one with its own symbols bound to itself, so the
// same run times both. Null when it cannot be loaded (the reason is on stderr).
ModuleFactory CheckingModuleFactory();

}  // namespace zelk::bench
