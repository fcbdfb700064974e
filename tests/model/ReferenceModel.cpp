#include "tests/model/ReferenceModel.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <system/camera_metadata.h>

#include "tests/camera_hal/ExpectedLines.h"
#include "tests/support/MockCameraContext.h"
#include "tests/support/TestData.h"

namespace zelk::model {

namespace lines = zelk::testing::lines;

namespace {

constexpr int32_t kEinval = -22;

// The cast makes a negative value print as its 32-bit pattern: -1 gives 0xffffffff.
std::string Hex(int32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%x", static_cast<unsigned>(value));
  return text;
}

// The first sensor-timestamp entry of `meta`, or null.
const MetaEntry* TimestampEntry(const Meta& meta) {
  for (const MetaEntry& entry : meta) {
    if (entry.tag == ANDROID_SENSOR_TIMESTAMP) return &entry;
  }
  return nullptr;
}

// Copies the bytes because a byte vector promises no int64 alignment. The entry must hold at least
// 8 bytes; callers rule out a zero count first.
int64_t FirstInt64(const MetaEntry& entry) {
  int64_t value = 0;
  std::memcpy(&value, entry.bytes.data(), sizeof(value));
  return value;
}

// The timestamp as the mock host writes it into a submission's text.
std::string SubmittedTimestamp(const Meta& meta) {
  const MetaEntry* entry = TimestampEntry(meta);
  if (entry == nullptr || entry->count == 0) return "none";
  return std::to_string(FirstInt64(*entry));
}

std::string StreamList(const std::vector<int32_t>& ids) {
  std::string list = "[";
  for (size_t i = 0; i < ids.size(); ++i) list += (i ? "," : "") + std::to_string(ids[i]);
  return list + "]";
}

// Keeps repeated tags side by side. TimestampEntry takes the first, so a later part of a result
// cannot change a frame's submitted timestamp.
void Append(Meta& to, const Meta& from) { to.insert(to.end(), from.begin(), from.end()); }

std::string InputStreamText(const recorder::ReprocParam& param) {
  return "CreateInputReprocStream(width=" + std::to_string(param.width) +
         ", height=" + std::to_string(param.height) + ", format=" + Hex(param.format) +
         ", reserved=0)";
}

// Has to match the mock host's text character for character. Only the size, format, burst and arg
// come from the operation; the other parts are the same for every call.
std::string OutputStreamText(const CreateOp& op) {
  return "CreateOutputReprocStream(width=" + std::to_string(op.output.width) +
         ", height=" + std::to_string(op.output.height) + ", format=" + Hex(op.output.format) +
         ", reserved=0,0, mode=3, burst=" + std::to_string(op.burst_size) +
         ", reserved=0, arg=" + std::to_string(op.output_arg) + ")";
}

}  // namespace

Outcome ReferenceModel::Apply(const Step& step) {
  outcome_ = Outcome{};
  replies_ = &step.replies;
  next_reply_ = 0;
  // Overload resolution picks the handler, so an operation type without a Do fails to compile.
  std::visit([this](const auto& op) { Do(op); }, step.op);
  replies_ = nullptr;
  return std::move(outcome_);
}

// Must follow the same rule as ModuleHarness::NextReply; otherwise model and module would see
// different statuses and stream ids for the same step.
HostReply ReferenceModel::NextReply() {
  const size_t index = next_reply_++;
  if (replies_ != nullptr && index < replies_->size()) return (*replies_)[index];
  return HostReply{0, 21 + static_cast<int32_t>(index)};
}

int32_t ReferenceModel::ReturnHostBuffer(int32_t stream_id, const zelk::StreamBuffer& buffer) {
  outcome_.calls.push_back(
      {testing::ReturnHostBufferCall(stream_id, buffer.buffer_id), buffer, {}});
  return NextReply().status;
}

// --- Stream configuration -------------------------------------------------------------------

bool ReferenceModel::FormatsMapOffers(const std::vector<int32_t>& map, int32_t in, int32_t out) {
  // The map is a run of entries: input format, number of outputs, then the outputs. For {34, 2,
  // 33, 35, 35, 1, 33} with in 35 and out 33, the first entry does not match and moves i to 4,
  // where 35 has one output, 33, so the answer is true.
  const size_t size = map.size();
  size_t i = 0;
  while (i < size) {
    // A malformed entry (no count, a negative count, outputs past the end) ends the walk.
    if (i + 1 >= size) return false;
    const int32_t count = map[i + 1];
    if (count < 0) return false;
    const size_t outputs = static_cast<size_t>(count);
    // Compared with what is left rather than added to i. The subtraction cannot wrap, because the
    // check above ensures i + 2 <= size.
    if (outputs > size - (i + 2)) return false;
    if (map[i] == in) {
      for (size_t k = 0; k < outputs; ++k) {
        if (map[i + 2 + k] == out) return true;
      }
    }
    // Also reached when the input matched but the output did not, so a later entry for the same
    // input can still offer it. A count of 0 just moves on by two.
    i += 2 + outputs;
  }
  return false;
}

std::vector<std::string> ReferenceModel::RefusalLines(const std::vector<int32_t>* map, int32_t in,
                                                      int32_t out) {
  std::vector<std::string> refusal;
  if (map == nullptr) refusal.push_back(lines::kNoFormatsMap);
  refusal.push_back(lines::FormatRefused(Hex(in).c_str(), Hex(out).c_str()));
  return refusal;
}

void ReferenceModel::Do(const CreateOp& op) { outcome_.result = Create(op); }

int32_t ReferenceModel::Create(const CreateOp& op) {
  if (configured_) {
    Log(lines::kAlreadyConfigured);
    return kEinval;
  }
  if (started_) {
    Log(lines::kCreateWrongState);
    return kEinval;
  }
  const std::vector<int32_t>* map = op.formats_map ? &*op.formats_map : nullptr;
  if (map == nullptr || !FormatsMapOffers(*map, op.input.format, op.output.format)) {
    for (std::string& line : RefusalLines(map, op.input.format, op.output.format)) {
      Log(std::move(line));
    }
    Log(lines::kWrongInputParameters);
    return kEinval;
  }
  source_stream_id_ = op.source_stream_id;
  burst_size_ = op.burst_size;
  reprocessed_count_ = 0;
  const int32_t result = CreateStreams(op);
  // A burst paired while the module had no streams starts at once.
  if (configured_) BurstCheck(lines::kCreateStartFailed);
  return result;
}

int32_t ReferenceModel::CreateStreams(const CreateOp& op) {
  outcome_.calls.push_back({InputStreamText(op.input), {}, {}});
  // Set before the reply is looked at: the host receives the callbacks with the call, even if it
  // then refuses the stream.
  host_has_input_callbacks_ = true;
  const HostReply input = NextReply();
  if (input.status != 0) {
    Log(lines::InputStreamFailed(input.status));
    return input.status;
  }
  // Kept even when the output stream fails next, so a later Delete still deletes this one. The
  // order, input before output, is also the order in submissions and deletions.
  stream_ids_.push_back(input.stream_id);
  outcome_.calls.push_back({OutputStreamText(op), {}, {}});
  host_has_output_callback_ = true;
  const HostReply output = NextReply();
  if (output.status != 0) {
    Log(lines::OutputStreamFailed(output.status));
    return output.status;
  }
  stream_ids_.push_back(output.stream_id);
  configured_ = true;
  // Success returns the output stream's id, not 0.
  return output.stream_id;
}

void ReferenceModel::Do(const DeleteOp&) { outcome_.result = Delete(); }

int32_t ReferenceModel::Delete() {
  ReturnAllInputBuffers();
  for (size_t i = 0; i < stream_ids_.size(); ++i) {
    outcome_.calls.push_back({testing::DeleteCall(stream_ids_[i]), {}, {}});
    if (NextReply().status != 0) {
      Log(lines::kDeleteFailed);
      // The streams deleted before the failure are forgotten; the rest stay. The module then
      // runs the burst check for frames paired while it deleted; in a sequence no add runs
      // inside Delete, and the lists were emptied above, so there is nothing to start.
      stream_ids_.erase(stream_ids_.begin(), stream_ids_.begin() + static_cast<std::ptrdiff_t>(i));
      return kEinval;
    }
  }
  stream_ids_.clear();
  // The camera fetches and gives back nothing more of the deleted streams' requests: their
  // placeholders and the empty buffers handed out for them go. No host input is left in
  // flight: ReturnAllInputBuffers returned them all.
  input_queue_.clear();
  inflight_.clear();
  started_ = false;
  configured_ = false;
  return 0;
}

// --- Burst assembly -------------------------------------------------------------------------

void ReferenceModel::Do(const ProcessOp& op) {
  const zelk::StreamBuffer buffer = MakeStreamBuffer(op.buffer);
  AddBuff(buffer);
  // The result is 1 whatever happened to the buffer; a failed return or start shows only in the
  // log. The second buffer has no effect on the state.
  outcome_.result = 1;
  outcome_.buffers = {buffer, MakeStreamBuffer(op.second)};
  recent_handovers_.insert(recent_handovers_.begin(), op.buffer);
  if (recent_handovers_.size() > kRecentHandovers) recent_handovers_.pop_back();
}

void ReferenceModel::AddBuff(const zelk::StreamBuffer& buffer) {
  Frame* frame = FindPending(buffer.timestamp);
  if (frame == nullptr) {
    pending_.push_back(Frame{buffer, {}, buffer.timestamp});
  } else if (frame->metadata.empty()) {
    // A second buffer for a frame without a result replaces the first, which goes back unless
    // it is the same buffer (its stream and identity) handed over again.
    const zelk::StreamBuffer replaced = frame->buffer;
    frame->buffer = buffer;
    if (replaced.buffer_id != buffer.buffer_id || replaced.stream_id != buffer.stream_id) {
      const int32_t status = ReturnHostBuffer(replaced.stream_id, replaced);
      if (status != 0) Log(lines::AddBuffReturnFailed(status));
    }
  } else {
    frame->buffer = buffer;
    MoveToReady(*frame);
  }
  BurstCheck(lines::kAddBuffWrongState);
}

void ReferenceModel::Do(const AddResultOp& op) {
  const MetaEntry* stamp = TimestampEntry(op.result);
  // A timestamp entry without a value counts as missing. Such a result is dropped before the burst
  // check.
  if (stamp == nullptr || stamp->count == 0) {
    Log(lines::kTimestampMissing);
    return;
  }
  const int64_t timestamp = FirstInt64(*stamp);
  Frame* frame = FindPending(timestamp);
  if (frame == nullptr) {
    // The result came first: the frame waits with a default buffer until AddBuff finds it by its
    // timestamp.
    pending_.push_back(Frame{zelk::StreamBuffer{}, op.result, timestamp});
  } else if (!frame->metadata.empty()) {
    // A further part of the result of a frame that has no buffer yet: it stays pending.
    Append(frame->metadata, op.result);
  } else {
    Append(frame->metadata, op.result);
    MoveToReady(*frame);
  }
  BurstCheck(lines::kAddResultWrongState);
}

std::vector<ReferenceModel::PendingFrame> ReferenceModel::Pending() const {
  std::vector<PendingFrame> frames;
  for (const Frame& frame : pending_) {
    frames.push_back({frame.timestamp, !frame.metadata.empty(), frame.buffer});
  }
  return frames;
}

std::vector<zelk::StreamBuffer> ReferenceModel::ReadyBuffers() const {
  std::vector<zelk::StreamBuffer> buffers;
  for (const Frame& frame : ready_) buffers.push_back(frame.buffer);
  return buffers;
}

// Timestamps are unique in pending_, because both adders look here before they add. ready_ is not
// searched, so a buffer with the timestamp of a ready frame begins a new one.
ReferenceModel::Frame* ReferenceModel::FindPending(int64_t timestamp) {
  for (Frame& frame : pending_) {
    if (frame.timestamp == timestamp) return &frame;
  }
  return nullptr;
}

void ReferenceModel::MoveToReady(const Frame& frame) {
  // The frame must be an element of pending_, since its position comes from its address. It is
  // copied first because the erase invalidates the reference.
  ready_.push_back(frame);
  pending_.erase(pending_.begin() + (&frame - pending_.data()));
}

void ReferenceModel::BurstCheck(const std::string& wrong_state_line) {
  // burst_size_ starts at UINT32_MAX, which holds everything back until a Create is accepted. With
  // a burst of 3, the third ready frame calls Start, which submits just one; the others follow as
  // outputs arrive. A burst of 0 lets every check through.
  if (ready_.size() < burst_size_) return;
  if (Start() != 0) Log(wrong_state_line);
}

// --- Reprocess cycle ------------------------------------------------------------------------

void ReferenceModel::Do(const StartOp&) { outcome_.result = Start(); }

int32_t ReferenceModel::Start() {
  if (!configured_) return kEinval;
  started_ = true;
  if (ready_.empty()) {
    Log(lines::kNotReady);
    return 0;
  }
  input_queue_.push_back({ready_.front().buffer, false});
  request_metadata_ = ready_.front().metadata;
  ready_.erase(ready_.begin());
  outcome_.calls.push_back({"SubmitReprocRequest(ts=" + SubmittedTimestamp(request_metadata_) +
                                ", streams=" + StreamList(stream_ids_) + ", flags=0)",
                            {},
                            request_metadata_});
  if (NextReply().status < 0) {
    // A refused request is never fetched: its buffer goes back to the host.
    const int32_t status = ReturnHostBuffer(source_stream_id_, input_queue_.back().buffer);
    if (status != 0) Log(lines::StartReturnFailed(status));
    input_queue_.pop_back();
    Log(lines::kSubmitFailed);
    return kEinval;
  }
  return 0;
}

// Stop reports success and changes nothing: queued inputs, frames and started_ stay as they are.
void ReferenceModel::Do(const StopOp&) { outcome_.result = 0; }

void ReferenceModel::Do(const FetchInputOp&) {
  if (input_queue_.empty()) {
    HandOutEmptyBuffer();
    return;
  }
  const QueuedInput head = input_queue_.front();
  input_queue_.erase(input_queue_.begin());
  if (head.placeholder) {
    // A request whose input a failed Delete returned.
    HandOutEmptyBuffer();
    return;
  }
  inflight_.push_back({head.buffer, false});
  outcome_.buffers = {head.buffer};
}

void ReferenceModel::HandOutEmptyBuffer() {
  Log(lines::kNoQueuedInput);
  outcome_.buffers = {testing::ModuleEmptyBuffer()};
  inflight_.push_back({testing::ModuleEmptyBuffer(), true});
}

void ReferenceModel::Do(const GiveBackInputOp& op) {
  const zelk::StreamBuffer given = GivenBackRecord(op);
  outcome_.buffers = {given};
  // The first in flight with the identity, in fetch order. The empty buffer of a fetch that
  // found nothing queued is no host buffer: its give-back returns nothing, whatever it holds.
  for (size_t i = 0; i < inflight_.size(); ++i) {
    // Only the identity is compared. A host buffer with id 0 shares it with the empty buffer, so
    // fetch order decides which of them the give-back ends. An unknown identity changes nothing
    // and logs nothing.
    if (inflight_[i].buffer.buffer_id != given.buffer_id) continue;
    if (!inflight_[i].empty_handout) {
      // The host gets the record as it was fetched, not the one the camera handed back, so the
      // camera's edits do not reach it.
      const int32_t status = ReturnHostBuffer(source_stream_id_, inflight_[i].buffer);
      if (status != 0) Log(lines::ReturnInputFailed(status));
    }
    inflight_.erase(inflight_.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

void ReferenceModel::ReturnAllInputBuffers() {
  // Every host input goes back; the handed-out empty buffers stay until their give-back.
  std::vector<InFlightInput> handouts;
  for (const InFlightInput& input : inflight_) {
    if (input.empty_handout) {
      handouts.push_back(input);
      continue;
    }
    const int32_t status = ReturnHostBuffer(source_stream_id_, input.buffer);
    if (status != 0) Log(lines::ReturnAllInputsFailed(status));
  }
  // Each queued input goes back and leaves a placeholder for its request, which the camera
  // still holds should the streams survive.
  for (QueuedInput& queued : input_queue_) {
    if (queued.placeholder) continue;
    const int32_t status = ReturnHostBuffer(source_stream_id_, queued.buffer);
    if (status != 0) Log(lines::ReturnAllInputsFailed(status));
    queued = QueuedInput{testing::ModuleEmptyBuffer(), true};
  }
  inflight_ = std::move(handouts);
  pending_.clear();
  ready_.clear();
}

void ReferenceModel::Do(const DeliverOutputOp& op) {
  DeliverToClient(testing::ModuleEmptyBuffer(), MakeStreamBuffer(op.buffer));
  // Each output submits the next ready frame, before the burst is counted. With a burst of 2, the
  // second ready frame submits the first, output one submits the second, and output two finds
  // nothing ready, logs that and ends the burst.
  if (Start() != 0) Log(lines::kCallbackWrongState);
  ++reprocessed_count_;
  if (reprocessed_count_ == burst_size_) {
    // The inputs of submitted requests stay for the camera; unsubmitted frames are dropped.
    pending_.clear();
    ready_.clear();
    reprocessed_count_ = 0;
    started_ = false;
  }
}

void ReferenceModel::Do(const ReturnBuffOp& op) {
  const zelk::StreamBuffer buffer = MakeStreamBuffer(op.buffer);
  // The status goes straight to the caller, and a failure adds no log line here.
  outcome_.result = ReturnHostBuffer(buffer.stream_id, buffer);
}

// --- Client callbacks and capabilities ------------------------------------------------------

void ReferenceModel::DeliverToClient(const zelk::StreamBuffer& input,
                                     const zelk::StreamBuffer& output) {
  if (registered_client_ < 0) {
    // No client to give it back: the output goes back to its stream.
    const int32_t status = ReturnHostBuffer(output.stream_id, output);
    if (status != 0) Log(lines::ReturnOutputFailed(status));
    return;
  }
  outcome_.deliveries.push_back({registered_client_, input, output});
}

// The operation's -1 for an empty reference is also the model's mark for no client, so registering
// one equals clearing.
void ReferenceModel::Do(const SetCallbacksOp& op) { registered_client_ = op.client; }

void ReferenceModel::Do(const ClearCallbacksOp&) { registered_client_ = -1; }

void ReferenceModel::Do(const NotifyValueOp& op) {
  if (registered_client_ < 0) {
    // Without a client the call fails and no notification is recorded; with one, the client's own
    // status is passed on unchanged.
    outcome_.result = kEinval;
    return;
  }
  outcome_.notifications.push_back({registered_client_, op.value});
  outcome_.result = op.client_status;
}

void ReferenceModel::Do(const GetCapabilitiesOp& op) {
  // Starts from the caller's bytes and overwrites five 32-bit words. The rest must keep the
  // pattern: with 0xAB, bytes 12 to 15 and everything from 32 on stay 0xAB.
  std::vector<uint8_t> caps(kCapsBytes, op.pattern);
  const auto put = [&caps](size_t offset, uint32_t word) {
    std::memcpy(caps.data() + offset, &word, sizeof(word));
  };
  put(0, 0);
  put(4, 33);
  put(8, 35);
  put(16, 0);
  put(28, 0);
  outcome_.caps = std::move(caps);
  outcome_.result = 0;
}

}  // namespace zelk::model
