/*
 * Turns a byte string into a run of module operations and compares the module with the model at
 * each one. DecodeStep draws an operation, the host's replies and a pick, which Resolve ties to a
 * buffer the model holds; ReplaySequence then runs the step on both sides. The next step is
 * decoded from the state this leaves, so the same bytes can mean different steps. Adding, dropping
 * or reordering a draw changes what stored strings decode to.
 */
#include "tests/model/SequenceDecoder.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include <system/camera_metadata.h>

#include "tests/model/ModuleHarness.h"
#include "tests/model/StepRules.h"

namespace zelk::model {

namespace {

template <typename T, size_t N>
T Pick(FuzzedDataProvider& in, const T (&values)[N]) {
  // Once the input runs out a ranged draw gives its minimum, so this falls back to the first
  // element.
  return values[in.ConsumeIntegralInRange<size_t>(0, N - 1)];
}

int64_t Timestamp(FuzzedDataProvider& in) {
  // 1 and (1 << 40) | 1 agree in their low 32 bits, so a comparison cut to 32 bits would pair
  // them.
  static const int64_t kPool[] = {1, 2, 3, 0, -1, (int64_t{1} << 40) | 1, INT64_MIN, INT64_MAX};
  return in.ConsumeIntegralInRange<int>(0, 7) != 0 ? Pick(in, kPool)
                                                   : in.ConsumeIntegral<int64_t>();
}

int32_t Status(FuzzedDataProvider& in) {
  static const int32_t kPool[] = {0, 0, 0, 0, -22, -19, -1, 1, 7, INT32_MIN};
  return Pick(in, kPool);
}

int32_t Format(FuzzedDataProvider& in) {
  static const int32_t kPool[] = {0x23, 0x21, 0x22, 0x20, -1};
  return Pick(in, kPool);
}

// Identity 0 is a host's as much as any other, and a host buffer may be the module's empty
// buffer to the byte, or hold its bytes beside fields of its own.
BufferSpec Buffer(FuzzedDataProvider& in) {
  static const int32_t kStreams[] = {0, 7, 21, 22, -1};
  const int shape = in.ConsumeIntegralInRange<int>(0, 7);
  if (shape == 0) return kEmptyBufferTwin;
  BufferSpec buffer;
  buffer.pattern = shape == 1 ? kEmptyLookalike : in.ConsumeIntegralInRange<int32_t>(0, 63);
  buffer.buffer_id = in.ConsumeIntegralInRange<int32_t>(0, 6);
  buffer.timestamp = Timestamp(in);
  buffer.stream_id = Pick(in, kStreams);
  return buffer;
}

CameraEdit Edit(FuzzedDataProvider& in) {
  return static_cast<CameraEdit>(in.ConsumeIntegralInRange<int>(0, kCameraEdits - 1));
}

MetaEntry Entry(uint32_t tag, const void* data, size_t count) {
  // The type indexes the size table, so the tag must be one the metadata library knows. Two int64
  // timestamps make 16 bytes.
  const auto type = static_cast<uint8_t>(get_camera_metadata_tag_type(tag));
  const size_t size = count * camera_metadata_type_size[type];
  MetaEntry entry{tag, type, count, std::vector<uint8_t>(size)};
  // An entry with count 0 comes with a null pointer, which memcpy must not be given even for no
  // bytes.
  if (size != 0) std::memcpy(entry.bytes.data(), data, size);
  return entry;
}

CreateOp Create(FuzzedDataProvider& in) {
  CreateOp op;
  op.source_stream_id = in.ConsumeIntegralInRange<int32_t>(-1, 8);
  // Braced initialisers are evaluated left to right, so these draws take their bytes in a fixed
  // order; function arguments would not promise that.
  op.input = {{}, in.ConsumeIntegral<uint16_t>(), in.ConsumeIntegral<uint16_t>(), Format(in)};
  op.output = {{}, in.ConsumeIntegral<uint16_t>(), in.ConsumeIntegral<uint16_t>(), Format(in)};
  op.output_arg = in.ConsumeIntegral<uint8_t>();
  op.burst_size = in.ConsumeIntegralInRange<uint32_t>(0, 4);
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      break;  // no formats map
    case 1:
      op.formats_map = std::vector<int32_t>{op.input.format, 1, op.output.format};
      break;
    default: {
      // Up to 8 loose values: an entry's count may be negative or run past the end of the list.
      std::vector<int32_t> map(in.ConsumeIntegralInRange<size_t>(0, 8));
      for (int32_t& value : map)
        value = in.ConsumeBool() ? Format(in) : in.ConsumeIntegralInRange(-2, 4);
      op.formats_map = map;
    }
  }
  return op;
}

// One time in four the timestamp of a recent handover, so that buffers of every shape pair.
int64_t ResultTimestamp(FuzzedDataProvider& in, const ReferenceModel& model) {
  const std::vector<BufferSpec>& recent = model.RecentHandovers();
  // With no recent handover the range draw is skipped, so how many bytes a step takes depends on
  // the model too.
  if (recent.empty() || in.ConsumeIntegralInRange<int>(0, 3) != 0) return Timestamp(in);
  return recent[in.ConsumeIntegralInRange<size_t>(0, recent.size() - 1)].timestamp;
}

AddResultOp AddResult(FuzzedDataProvider& in, const ReferenceModel& model) {
  AddResultOp op;
  const int32_t id = in.ConsumeIntegral<int16_t>();
  op.result.push_back(Entry(ANDROID_REQUEST_ID, &id, 1));
  const int64_t stamps[2] = {ResultTimestamp(in, model), Timestamp(in)};
  // The list holds just the request id here, so 0 puts the timestamp before it and 1 after it.
  const std::ptrdiff_t at = in.ConsumeIntegralInRange<std::ptrdiff_t>(0, 1);
  switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
      break;  // no timestamp
    case 1:
      op.result.insert(op.result.begin() + at, Entry(ANDROID_SENSOR_TIMESTAMP, nullptr, 0));
      break;
    case 2:
      op.result.insert(op.result.begin() + at, Entry(ANDROID_SENSOR_TIMESTAMP, stamps, 2));
      break;
    default:
      op.result.insert(op.result.begin() + at, Entry(ANDROID_SENSOR_TIMESTAMP, stamps, 1));
  }
  if (in.ConsumeBool()) {
    const uint8_t ae_state = in.ConsumeIntegral<uint8_t>();
    op.result.push_back(Entry(ANDROID_CONTROL_AE_STATE, &ae_state, 1));
  }
  return op;
}

Operation HostOp(FuzzedDataProvider& in, int kind, const ReferenceModel& model) {
  switch (kind) {
    case 0:
      return Create(in);
    case 1:
      return DeleteOp{};
    // Process and AddResult hold two numbers each, which makes them twice as likely as the other
    // kinds.
    case 2:
    case 3:
      return ProcessOp{Buffer(in), Buffer(in)};
    case 4:
    case 5:
      return AddResult(in, model);
    case 6:
      return StartOp{};
    case 7:
      return StopOp{};
    case 8:
      return ReturnBuffOp{Buffer(in)};
    case 9:
      return SetCallbacksOp{in.ConsumeIntegralInRange(-1, 1)};
    case 10:
      return ClearCallbacksOp{};
    case 11:
      return NotifyValueOp{in.ConsumeIntegral<int32_t>(), Status(in)};
    default:
      return GetCapabilitiesOp{in.ConsumeIntegral<uint8_t>()};
  }
}

Operation CameraOp(FuzzedDataProvider& in, int kind) {
  switch (kind) {
    case 13:
      return FetchInputOp{Buffer(in)};
    case 14:
      // The fetched record stays empty here; Resolve fills it in when the pick names an in-flight
      // buffer.
      return GiveBackInputOp{Buffer(in), Edit(in), std::nullopt};
    default:
      return DeliverOutputOp{in.ConsumeIntegralInRange(-2, 2), Buffer(in)};
  }
}

}  // namespace

Step DecodeStep(FuzzedDataProvider& in, const ReferenceModel& model) {
  const bool camera = model.HostHasInputCallbacks() && model.HostHasOutputCallback();
  // The limits must match the case numbers of HostOp (0 to 12) and CameraOp (13 to 15). A byte of
  // 14 is a give-back while the host holds the callbacks; without them it is 14 % 13 = 1, a
  // Delete.
  const int kind = in.ConsumeIntegralInRange<int>(0, camera ? 15 : 12);
  Step step;
  step.op = kind <= 12 ? HostOp(in, kind, model) : CameraOp(in, kind);
  const size_t replies = in.ConsumeIntegralInRange<size_t>(0, 3);
  for (size_t i = 0; i < replies; ++i) {
    static const int32_t kIds[] = {0, 21, 22, 5, -3};
    step.replies.push_back({Status(in), Pick(in, kIds)});
  }
  // A give-back mostly names an in-flight buffer; a Process hands a recent buffer over again
  // one time in two, the latest one time in eight.
  const int pick = std::holds_alternative<ProcessOp>(step.op) ? in.ConsumeIntegralInRange(-4, 3)
                                                              : in.ConsumeIntegralInRange(-1, 7);
  return Resolve(step, pick, model);
}

std::string ReplaySequence(const uint8_t* data, size_t size, uint64_t* steps, std::string* trace) {
  FuzzedDataProvider in(data, size);
  ReferenceModel model;
  ModuleHarness module;
  for (int step = 0; in.remaining_bytes() > 0 && step < kMaxSequenceSteps; ++step) {
    const Step next = DecodeStep(in, model);
    // Written before the step runs, so the last line of the trace is the step that differed.
    if (trace != nullptr) *trace += std::to_string(step) + ": " + Describe(next) + "\n";
    const std::string difference = CompareStep(model, module, next);
    ++*steps;
    if (!difference.empty()) return "step " + std::to_string(step) + ":\n" + difference;
  }
  // Reached only if no step differed; what Destroy reports is passed on without a step number.
  return module.Destroy();
}

}  // namespace zelk::model
