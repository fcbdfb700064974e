#pragma once

// The host allocates the module object from its own copy of the header, so the object's size
// and alignment are part of the interface. The mirror below lays out the module's members as
// the host's header has them: the same bases, then each member in order, with the plain type
// that the host's header names (the module may hold an atomic where the layout is the same).
// Compiled for the device's ABI by the ARM layout check, where a member added to the module
// cannot hide in padding as it can on a 64-bit host.

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include <camera/CameraMetadata.h>
#include <utils/List.h>
#include <utils/Vector.h>

#include "recorder/camera_hal/CameraHal.h"
#include "recorder/interfaces/Callbacks.h"
#include "recorder/interfaces/ICameraModule.h"
#include "recorder/interfaces/IPostProcCameraContext.h"
#include "recorder/interfaces/StreamBuffer.h"

namespace zelk::layout {

// Abstract like the interfaces it derives from: only its size and alignment are used.
struct CameraHalMirror : public recorder::Callbacks, public recorder::ICameraModule {
  recorder::IPostProcCameraContext* context;
  android::List<zelk::StreamBuffer> input_queue;
  android::List<zelk::StreamBuffer> inflight_inputs;
  int32_t source_stream_id;
  android::CameraMetadata request_metadata;
  android::Vector<int32_t> stream_ids;
  pthread_mutex_t config_lock;
  bool started;
  bool configured;
  uint32_t burst_size;
  android::List<recorder::CameraHal::BurstData> pending_bursts;
  android::List<recorder::CameraHal::BurstData> ready_bursts;
  pthread_mutex_t buffer_lock;
  uint32_t reprocessed_count;
};

static_assert(sizeof(recorder::CameraHal) == sizeof(CameraHalMirror),
              "CameraHal must hold exactly the members the host's header lays out");
static_assert(alignof(recorder::CameraHal) == alignof(CameraHalMirror));
static_assert(sizeof(std::atomic<bool>) == sizeof(bool) &&
              alignof(std::atomic<bool>) == alignof(bool));
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              alignof(std::atomic<uint32_t>) == alignof(uint32_t));
static_assert(sizeof(android::Mutex) == sizeof(pthread_mutex_t) &&
              alignof(android::Mutex) == alignof(pthread_mutex_t));

}  // namespace zelk::layout
