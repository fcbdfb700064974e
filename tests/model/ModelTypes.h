#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "recorder/interfaces/ReprocParam.h"
#include "recorder/interfaces/StreamBuffer.h"

namespace zelk::model {

// One metadata entry as plain data: the values are kept as their raw bytes.
struct MetaEntry {
  uint32_t tag = 0;
  uint8_t type = 0;
  size_t count = 0;
  std::vector<uint8_t> bytes;
  bool operator==(const MetaEntry& other) const {
    return tag == other.tag && type == other.type && count == other.count && bytes == other.bytes;
  }
};

// A metadata container as its entries, in order.
using Meta = std::vector<MetaEntry>;

// What the host answers to one call: the status, and for stream creation the id it stores.
struct HostReply {
  int32_t status = 0;
  int32_t stream_id = 0;
};

// One call made on the host, as the recording mock host writes it down.
struct HostCallRecord {
  std::string text;
  zelk::StreamBuffer buffer{};  // ReturnHostBuffer only
  Meta metadata;                // SubmitReprocRequest only
  bool operator==(const HostCallRecord& other) const;
};

// One DeliverBuffers call that reached a client.
struct Delivery {
  int client = 0;
  zelk::StreamBuffer input{};
  zelk::StreamBuffer output{};
  bool operator==(const Delivery& other) const;
};

// One NotifyValue call that reached a client.
struct Notification {
  int client = 0;
  int32_t value = 0;
  bool operator==(const Notification& other) const {
    return client == other.client && value == other.value;
  }
};

// Bytes of a caps record and what follows it, as the caller laid them out.
inline constexpr size_t kCapsBytes = 64;

// Everything an operation shows to the outside.
struct Outcome {
  std::optional<int32_t> result;
  std::vector<HostCallRecord> calls;
  std::vector<std::string> lines;
  std::vector<Delivery> deliveries;
  std::vector<Notification> notifications;
  // The records the caller passed by reference, as they are afterwards.
  std::vector<zelk::StreamBuffer> buffers;
  std::vector<uint8_t> caps;
  bool operator==(const Outcome& other) const;
};

// A buffer made from a few numbers, so operations stay short to print. The pattern
// kEmptyLookalike gives the bytes of the module's empty buffer (all zero, fence -1).
inline constexpr int32_t kEmptyLookalike = -1;
struct BufferSpec {
  int32_t pattern = 0;
  int32_t buffer_id = 0;
  int64_t timestamp = 0;
  int32_t stream_id = 0;
  bool operator==(const BufferSpec& other) const {
    return pattern == other.pattern && buffer_id == other.buffer_id &&
           timestamp == other.timestamp && stream_id == other.stream_id;
  }
};
// A host buffer equal to the module's empty buffer byte for byte.
inline constexpr BufferSpec kEmptyBufferTwin{kEmptyLookalike, 0, 0, 0};
zelk::StreamBuffer MakeStreamBuffer(const BufferSpec& shape);

// The operations a host, a camera or a client can apply to the module.
struct CreateOp {
  int32_t source_stream_id = 0;
  recorder::ReprocParam input{};
  recorder::ReprocParam output{};
  uint32_t output_arg = 0;
  uint32_t burst_size = 0;
  std::optional<std::vector<int32_t>> formats_map;  // absent: no such entry at all
};
struct DeleteOp {};
struct ProcessOp {
  BufferSpec buffer;
  BufferSpec second;
};
struct AddResultOp {
  Meta result;
};
// A capture result as a camera sends it: its request id, then the sensor timestamp.
AddResultOp CaptureResultOp(int64_t timestamp, int32_t request_id);
struct StartOp {};
struct StopOp {};
struct FetchInputOp {
  BufferSpec initial;  // what the camera's record holds before the call
};
// What a camera did to a record it fetched before giving it back: it may change every field
// but the identity.
enum class CameraEdit : uint8_t {
  kNewRecord,           // every byte but the identity from `buffer`
  kAsFetched,           // nothing
  kReleaseFence,        // a release fence set (byte 84)
  kTimestampAndStream,  // the timestamp and stream from `buffer`
};
inline constexpr int kCameraEdits = 4;
struct GiveBackInputOp {
  BufferSpec buffer;  // buffer_id already resolved against what is in flight
  CameraEdit edit = CameraEdit::kNewRecord;
  // The in-flight record the give-back names, once resolved; without one the camera gives
  // back a record made from `buffer`.
  std::optional<zelk::StreamBuffer> fetched;
};
// The record the camera hands back.
zelk::StreamBuffer GivenBackRecord(const GiveBackInputOp& op);
struct DeliverOutputOp {
  int32_t value = 0;
  BufferSpec buffer;
};
struct ReturnBuffOp {
  BufferSpec buffer;
};
struct SetCallbacksOp {
  int client = 0;  // 0 or 1; -1 registers an empty reference
};
struct ClearCallbacksOp {};
struct NotifyValueOp {
  int32_t value = 0;
  int32_t client_status = 0;
};
struct GetCapabilitiesOp {
  uint8_t pattern = 0;
};

using Operation = std::variant<CreateOp, DeleteOp, ProcessOp, AddResultOp, StartOp, StopOp,
                               FetchInputOp, GiveBackInputOp, DeliverOutputOp, ReturnBuffOp,
                               SetCallbacksOp, ClearCallbacksOp, NotifyValueOp, GetCapabilitiesOp>;

// One operation with the host's answers to the calls it leads to, in call order. Calls past
// the end of `replies` get status 0 and, for stream creation, the id 21 + their index.
struct Step {
  Operation op;
  std::vector<HostReply> replies;
};

std::string Describe(const Step& step);
std::string Describe(const Outcome& outcome);

}  // namespace zelk::model
