// Compiled for the device's ABI by scripts/check-arm-layout.sh: the headers' own static_asserts
// for 32-bit ARM with libc++ fire there. The checks below make sure that build is the one they
// are meant for.
#include "recorder/camera_hal/CameraHal.h"
#include "recorder/interfaces/ICameraModule.h"
#include "recorder/interfaces/IPostProcCameraContext.h"
#include "recorder/interfaces/ReprocParam.h"
#include "recorder/interfaces/ReprocRequest.h"
#include "recorder/interfaces/ReprocStreamParams.h"
#include "recorder/interfaces/StreamBuffer.h"
#include "tests/layout/CameraHalLayout.h"

#if !defined(__arm__) || !defined(_LIBCPP_VERSION)
#error "the layout check is built for 32-bit ARM with libc++"
#endif

static_assert(sizeof(void*) == 4);
static_assert(sizeof(std::function<void(zelk::StreamBuffer&)>) == 24);
static_assert(sizeof(zelk::recorder::InputReprocStreamParam) == 64);
static_assert(sizeof(zelk::recorder::OutputReprocStreamParam) == 56);
static_assert(sizeof(zelk::recorder::ReprocRequest) == 32);
static_assert(sizeof(zelk::StreamBuffer) == 120);
