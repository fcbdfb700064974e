/*
 * Gives the model's plain data its printed form, its equality and its conversion to stream
 * buffers. A step reaches text through Describe, which visits the operation with OpPrinter; an
 * outcome is written out part by part, and both rely on the Show overloads for nested values.
 * Equality of calls, deliveries and outcomes hands stream buffers to testing::SameBytes and
 * compares the rest with ordinary operators. MakeStreamBuffer and GivenBackRecord go the other
 * way, from a few numbers to a full record. The functions share no mutable state, so they can be
 * called in any order.
 */
#include "tests/model/ModelTypes.h"

#include <cstdio>
#include <sstream>

#include <system/camera_metadata.h>

#include "tests/support/TestData.h"

namespace zelk::model {

namespace {

std::string Hex(const void* data, size_t size) {
  std::string text;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) {
    // Two digits and the terminator snprintf writes. The zero padding keeps byte positions
    // readable: 0x0a 0xff becomes "0aff", so byte n starts at character 2n.
    char pair[3];
    std::snprintf(pair, sizeof(pair), "%02x", bytes[i]);
    text += pair;
  }
  return text;
}

// The raw bytes follow the named fields so that two records differing in some other field do not
// print alike.
std::string Show(const zelk::StreamBuffer& buffer) {
  std::ostringstream out;
  out << "{ts " << buffer.timestamp << " stream " << buffer.stream_id << " id " << buffer.buffer_id
      << " fence " << buffer.fence << " bytes " << Hex(&buffer, sizeof(buffer)) << "}";
  return out.str();
}

std::string Show(const Meta& meta) {
  std::ostringstream out;
  out << "[";
  for (const MetaEntry& entry : meta) {
    // std::hex stays in force on the stream, so std::dec must come back before the type and count.
    // Without the int conversion the uint8_t type would print as a character.
    out << " {tag 0x" << std::hex << entry.tag << std::dec << " type " << int{entry.type}
        << " count " << entry.count << " " << Hex(entry.bytes.data(), entry.bytes.size()) << "}";
  }
  out << " ]";
  return out.str();
}

std::string Show(const BufferSpec& shape) {
  std::ostringstream out;
  out << "{pattern " << shape.pattern << " id " << shape.buffer_id << " ts " << shape.timestamp
      << " stream " << shape.stream_id << "}";
  return out.str();
}

std::string Show(const std::vector<int32_t>& values) {
  std::ostringstream out;
  out << "[";
  for (size_t i = 0; i < values.size(); ++i) out << (i ? "," : "") << values[i];
  out << "]";
  return out.str();
}

std::string Show(const recorder::ReprocParam& param) {
  std::ostringstream out;
  out << "{" << param.width << "x" << param.height << " format 0x" << std::hex << param.format
      << "}";
  return out.str();
}

// Indexed by the numeric value of CameraEdit, so the order must follow the enum. A surplus name
// fails to compile, but a missing one would leave a null pointer at the end.
const char* const kEditNames[kCameraEdits] = {"new record", "as fetched", "fence set",
                                              "timestamp and stream changed"};

// Visitor for Operation: std::visit needs an overload for each alternative, so a new operation
// does not compile until it is given one here.
struct OpPrinter {
  std::ostream& out;
  void operator()(const CreateOp& op) const {
    // An absent map prints "absent" and an empty one "[]", since the two are different inputs.
    out << "Create(source " << op.source_stream_id << ", in " << Show(op.input) << ", out "
        << Show(op.output) << ", arg " << op.output_arg << ", burst " << op.burst_size << ", map "
        << (op.formats_map ? Show(*op.formats_map) : "absent") << ")";
  }
  void operator()(const DeleteOp&) const { out << "Delete()"; }
  void operator()(const ProcessOp& op) const {
    out << "Process(" << Show(op.buffer) << ", " << Show(op.second) << ")";
  }
  void operator()(const AddResultOp& op) const { out << "AddResult(" << Show(op.result) << ")"; }
  void operator()(const StartOp&) const { out << "Start()"; }
  void operator()(const StopOp&) const { out << "Stop()"; }
  void operator()(const FetchInputOp& op) const { out << "FetchInput(" << Show(op.initial) << ")"; }
  void operator()(const GiveBackInputOp& op) const {
    out << "GiveBackInput(" << Show(op.buffer);
    // The edit is left out just for a new record with nothing fetched, where the buffer alone
    // tells what is given back.
    if (op.edit != CameraEdit::kNewRecord || op.fetched) {
      out << ", " << kEditNames[static_cast<int>(op.edit)];
    }
    if (op.fetched) out << ", fetched " << Show(*op.fetched);
    out << ")";
  }
  void operator()(const DeliverOutputOp& op) const {
    out << "DeliverOutput(" << op.value << ", " << Show(op.buffer) << ")";
  }
  void operator()(const ReturnBuffOp& op) const { out << "ReturnBuff(" << Show(op.buffer) << ")"; }
  void operator()(const SetCallbacksOp& op) const { out << "SetCallbacks(" << op.client << ")"; }
  void operator()(const ClearCallbacksOp&) const { out << "ClearCallbacks()"; }
  void operator()(const NotifyValueOp& op) const {
    out << "NotifyValue(" << op.value << ", client answers " << op.client_status << ")";
  }
  void operator()(const GetCapabilitiesOp& op) const {
    out << "GetCapabilities(pattern " << int{op.pattern} << ")";
  }
};

}  // namespace

// Metadata is compared as a vector, so the same entries in another order count as a difference.
bool HostCallRecord::operator==(const HostCallRecord& other) const {
  return text == other.text && testing::SameBytes(buffer, other.buffer) &&
         metadata == other.metadata;
}

bool Delivery::operator==(const Delivery& other) const {
  return client == other.client && testing::SameBytes(input, other.input) &&
         testing::SameBytes(output, other.output);
}

bool Outcome::operator==(const Outcome& other) const {
  // Must precede the loop, which indexes other.buffers up to this outcome's size.
  if (buffers.size() != other.buffers.size()) return false;
  for (size_t i = 0; i < buffers.size(); ++i) {
    if (!testing::SameBytes(buffers[i], other.buffers[i])) return false;
  }
  return result == other.result && calls == other.calls && lines == other.lines &&
         deliveries == other.deliveries && notifications == other.notifications &&
         caps == other.caps;
}

// The pattern picks the base record, then the three fields are overwritten for the empty lookalike
// too. So kEmptyLookalike matches the module's empty buffer when all three are zero, as in
// kEmptyBufferTwin; with buffer_id 5 it no longer does.
zelk::StreamBuffer MakeStreamBuffer(const BufferSpec& shape) {
  zelk::StreamBuffer buffer = shape.pattern == kEmptyLookalike
                                  ? testing::ModuleEmptyBuffer()
                                  : testing::MakeBuffer(shape.pattern, 0, 0);
  buffer.timestamp = shape.timestamp;
  buffer.stream_id = shape.stream_id;
  buffer.buffer_id = shape.buffer_id;
  return buffer;
}

zelk::StreamBuffer GivenBackRecord(const GiveBackInputOp& op) {
  if (!op.fetched || op.edit == CameraEdit::kNewRecord) return MakeStreamBuffer(op.buffer);
  // Starting from a copy keeps the fetched buffer_id whatever the edit; kAsFetched passes both
  // conditions below and returns the copy unchanged.
  zelk::StreamBuffer given = *op.fetched;
  // Pattern 3 gives fence 12, and kEmptyLookalike (-1) gives 8, so that pattern does not produce
  // the empty buffer's fence of -1.
  if (op.edit == CameraEdit::kReleaseFence) given.fence = 9 + op.buffer.pattern;
  if (op.edit == CameraEdit::kTimestampAndStream) {
    given.timestamp = op.buffer.timestamp;
    given.stream_id = op.buffer.stream_id;
  }
  return given;
}

std::string Describe(const Step& step) {
  std::ostringstream out;
  std::visit(OpPrinter{out}, step.op);
  // Without listed replies nothing is added, and the host's calls get the default answers.
  if (!step.replies.empty()) {
    out << " host replies";
    for (const HostReply& reply : step.replies) {
      out << " {" << reply.status << ", id " << reply.stream_id << "}";
    }
  }
  return out.str();
}

std::string Describe(const Outcome& outcome) {
  std::ostringstream out;
  // "none" keeps an operation without a result apart from one that returned 0.
  out << "  result: " << (outcome.result ? std::to_string(*outcome.result) : "none") << "\n";
  for (const HostCallRecord& call : outcome.calls) {
    out << "  call: " << call.text << " buffer " << Show(call.buffer) << " metadata "
        << Show(call.metadata) << "\n";
  }
  for (const std::string& line : outcome.lines) out << "  log: " << line << "\n";
  for (const Delivery& delivery : outcome.deliveries) {
    out << "  delivered to client " << delivery.client << ": " << Show(delivery.input) << " "
        << Show(delivery.output) << "\n";
  }
  for (const Notification& note : outcome.notifications) {
    out << "  notified client " << note.client << ": " << note.value << "\n";
  }
  for (const zelk::StreamBuffer& buffer : outcome.buffers) {
    out << "  caller's record: " << Show(buffer) << "\n";
  }
  // Comes last and adds no newline, so with caps present the text ends in the middle of a line.
  if (!outcome.caps.empty()) out << "  caps: " << Hex(outcome.caps.data(), outcome.caps.size());
  return out.str();
}

AddResultOp CaptureResultOp(int64_t timestamp, int32_t request_id) {
  AddResultOp op;
  const auto entry = [](uint32_t tag, uint8_t type, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The count is in values, not bytes: the timestamp is one value held in 8 bytes. The bytes are
    // copied, so the entry outlives the parameters they are read from.
    return MetaEntry{tag, type, 1, std::vector<uint8_t>(bytes, bytes + size)};
  };
  op.result.push_back(entry(ANDROID_REQUEST_ID, TYPE_INT32, &request_id, sizeof(request_id)));
  op.result.push_back(entry(ANDROID_SENSOR_TIMESTAMP, TYPE_INT64, &timestamp, sizeof(timestamp)));
  return op;
}

}  // namespace zelk::model
