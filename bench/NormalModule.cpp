/*
 * Heap-allocates a CameraHal that keeps a plain pointer to context, which must outlive it.
 */
#include "bench/CheckingBuild.h"

namespace zelk::bench {

recorder::CameraHal* MakeNormalModule(recorder::IPostProcCameraContext* context) {
  return new recorder::CameraHal(context);
}

}  // namespace zelk::bench
