#include "tests/model/TrailReplay.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <camera/CameraMetadata.h>
#include <system/camera_metadata.h>

#include "tests/model/ModelTypes.h"
#include "tests/model/ModuleHarness.h"
#include "tests/support/MockCameraContext.h"
#include "tests/support/TestData.h"

namespace zelk::model {

namespace {

constexpr int32_t kRefusedStatus = -16;      // what a camera with a full queue answers
constexpr int32_t kDeleteFailedStatus = -5;  // a stream deletion the host could not do
constexpr int32_t kOutputIdBase = 100;
// Another stream of the host's, whose buffers may share an identity with the source stream's.
constexpr int32_t kOtherStreamId = testing::kSourceStreamId + 40;
// Frames and identities of the buffers the end-of-trail probes hand in.
constexpr int kQueueProbeFrame = 800;
constexpr int kCountProbeFrame = 900;

// Frame f of the trail: timestamp 1000 + f, so no identity equals a timestamp.
int64_t TimestampOf(int frame) { return 1000 + frame; }
int32_t StreamIdOf(int stream) { return stream == 0 ? testing::kSourceStreamId : kOtherStreamId; }
// A host buffer: the trail's identity and stream, its frame's timestamp, its own byte pattern.
BufferSpec InputSpec(int frame, int identity, int stream = 0) {
  return {identity + 1 + 500 * stream, identity, TimestampOf(frame), StreamIdOf(stream)};
}
// The host tells its buffers apart by stream and identity.
using Key = int;
Key KeyOf(int identity, int stream) { return stream * 10000 + identity; }
std::string Named(Key key) {
  return std::to_string(key % 10000) + (key >= 10000 ? " of the other stream" : "");
}
BufferSpec OutputSpec(int output) {
  return {kOutputIdBase + output, kOutputIdBase + output, 0, testing::kOutputStreamId};
}

// The first part of frame f's result carries the request id, the second the AE state; both carry
// the sensor timestamp, by which the module pairs them.
Meta ResultPart(int frame, int parts) {
  android::CameraMetadata result;
  const int64_t timestamp = TimestampOf(frame);
  result.update(ANDROID_SENSOR_TIMESTAMP, &timestamp, 1);
  if ((parts & 1) != 0) {
    const int32_t request_id = frame;
    result.update(ANDROID_REQUEST_ID, &request_id, 1);
  }
  if ((parts & 2) != 0) {
    const uint8_t ae_state = 2;
    result.update(ANDROID_CONTROL_AE_STATE, &ae_state, 1);
  }
  return ToMeta(result);
}

// The parts of a result that a request's metadata carries: 1 the request id, 2 the AE state.
int PartsIn(const Meta& meta) {
  int parts = 0;
  for (const MetaEntry& entry : meta) {
    if (entry.tag == ANDROID_REQUEST_ID) parts |= 1;
    if (entry.tag == ANDROID_CONTROL_AE_STATE) parts |= 2;
  }
  return parts;
}

std::optional<int64_t> TimestampIn(const Meta& meta) {
  for (const MetaEntry& entry : meta) {
    if (entry.tag != ANDROID_SENSOR_TIMESTAMP || entry.count == 0) continue;
    int64_t value = 0;
    std::memcpy(&value, entry.bytes.data(), sizeof(value));
    return value;
  }
  return std::nullopt;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string Show(const zelk::StreamBuffer& buffer) {
  return "{id " + std::to_string(buffer.buffer_id) + " ts " + std::to_string(buffer.timestamp) +
         "}";
}

// The host's mirror of the module's pairing, as far as the host can follow it from what it
// handed in and the rules the docs give: which halves wait, which frames wait as ready (with
// their buffer and the parts their request must carry), how many of the oldest belong to a
// burst that was complete (owed a submission), and which buffers the lists' clearing dropped
// (each burst end the host counts, and Delete).
class PairingMirror {
 public:
  struct Ready {
    int frame = 0;
    Key buffer = 0;
    int parts = 0;
  };

  explicit PairingMirror(uint32_t burst_size) : burst_size_(burst_size) {}

  // A buffer for `frame`; the key of a different buffer it replaced, which goes back at once.
  std::optional<Key> Buffer(int frame, Key buffer) {
    for (size_t i = 0; i < pending_.size(); ++i) {
      Half& half = pending_[i];
      if (half.frame != frame) continue;
      if (!half.buffer) {
        Pair(i, buffer, half.parts);
        return std::nullopt;
      }
      const Key replaced = *half.buffer;
      half.buffer = buffer;
      if (replaced == buffer) return std::nullopt;
      return replaced;
    }
    pending_.push_back({frame, buffer, 0});
    return std::nullopt;
  }
  void Result(int frame, int parts) {
    for (size_t i = 0; i < pending_.size(); ++i) {
      Half& half = pending_[i];
      if (half.frame != frame) continue;
      if (half.buffer) return Pair(i, *half.buffer, parts);
      half.parts |= parts;
      return;
    }
    pending_.push_back({frame, std::nullopt, parts});
  }
  // The head of the ready frames, which a submission takes.
  std::optional<Ready> Submitted() {
    if (ready_.empty()) return std::nullopt;
    const Ready head = ready_.front();
    ready_.pop_front();
    if (owed_ > 0) --owed_;
    return head;
  }
  void Clear() {
    for (const Half& half : pending_) {
      if (half.buffer) dropped_.insert(*half.buffer);
    }
    for (const Ready& frame : ready_) dropped_.insert(frame.buffer);
    pending_.clear();
    ready_.clear();
    owed_ = 0;
  }
  size_t owed() const { return owed_; }
  size_t ready() const { return ready_.size(); }
  // The parts the first request for `frame` must carry; 0 once the frame was paired twice.
  int Want(int frame) const {
    const auto want = want_.find(frame);
    return want == want_.end() ? 0 : want->second;
  }
  // Whether the module holds `buffer` for a frame that waits, or dropped it at a clearing.
  bool Holds(Key buffer) const {
    for (const Half& half : pending_) {
      if (half.buffer == buffer) return true;
    }
    for (const Ready& frame : ready_) {
      if (frame.buffer == buffer) return true;
    }
    return false;
  }
  bool Dropped(Key buffer) const { return dropped_.count(buffer) > 0; }

 private:
  struct Half {
    int frame = 0;
    std::optional<Key> buffer;  // a buffer-only entry, or
    int parts = 0;              // the parts of a result-only one
  };

  // A half pairs with the first pending entry of its frame that holds the other half.
  void Pair(size_t index, Key buffer, int parts) {
    const int frame = pending_[index].frame;
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(index));
    ready_.push_back({frame, buffer, parts});
    const auto [want, first] = want_.emplace(frame, parts);
    if (!first) want->second = 0;
    if (ready_.size() >= burst_size_) owed_ = ready_.size();
  }

  const uint32_t burst_size_;
  std::deque<Half> pending_;
  std::deque<Ready> ready_;
  std::map<int, int> want_;
  std::set<Key> dropped_;
  size_t owed_ = 0;
};

// The host, camera and client around the module, keeping account of every buffer.
class Replay {
 public:
  explicit Replay(const Trail& trail) : trail_(trail), mirror_(trail.burst_size) {}

  TrailVerdict Run() {
    Configure();
    for (const TrailOp& op : trail_.ops) {
      current_ = &op;
      Play(op);
    }
    current_ = nullptr;
    CheckNothingLost();
    CheckNothingWaitsPastDelete();
    // The probes' steps are not the trail's.
    const size_t steps = verdict_.steps;
    if (Quiescent()) {
      CheckBurstProgress();
      CheckNothingLeftQueued();
    }
    verdict_.steps = steps;
    const std::string destroyed = module_.Destroy();
    if (!destroyed.empty()) verdict_.breaches.push_back(destroyed);
    return std::move(verdict_);
  }

 private:
  struct Input {
    int frame = 0;
    bool handed_in = false;
    bool at_camera = false;
    int returned = 0;
  };
  struct Camera {
    bool serving = false;                    // fetched for a request, output not yet delivered
    std::optional<zelk::StreamBuffer> held;  // the record it fetched and has not given back
  };
  struct Request {
    std::optional<int> frame;  // by its result's own timestamp
    int parts = 0;
  };
  enum class Output { kWithCamera, kWithClient, kLost };

  void Configure() {
    if (Create({}) != testing::kOutputStreamId) Breach("setup", "Create failed");
    Apply({SetCallbacksOp{0}, {}});
  }

  // Create with the trail's burst size; the host answers the two stream creations, then the
  // calls of `op` (the burst check's submission) as the trail says.
  int32_t Create(const std::vector<HostReply>& replies) {
    CreateOp create;
    create.source_stream_id = testing::kSourceStreamId;
    create.input = testing::MakeParam(testing::kYuv);
    create.output = testing::MakeParam(testing::kBlob);
    create.burst_size = trail_.burst_size;
    create.formats_map = testing::DefaultFormatsMap();
    std::vector<HostReply> answers = {{0, 21}, {0, testing::kOutputStreamId}};
    answers.insert(answers.end(), replies.begin(), replies.end());
    const Outcome created = Apply({create, answers});
    return created.result.value_or(0);
  }

  void Play(const TrailOp& op) {
    switch (op.kind) {
      case TrailOp::Kind::kProcess:
        return HandIn(op.first, op.second, op.stream, Replies(op));
      case TrailOp::Kind::kResult:
        mirror_.Result(op.first, op.second);
        Apply({AddResultOp{ResultPart(op.first, op.second)}, Replies(op)});
        return;
      case TrailOp::Kind::kFetch:
        return Fetch(op);
      case TrailOp::Kind::kGiveBack:
        return GiveBack(op);
      case TrailOp::Kind::kOutput:
        return Deliver(op);
      case TrailOp::Kind::kReturnBuff:
        if (outputs_[op.first] != Output::kWithClient) return Skip("the client does not hold it");
        Apply({ReturnBuffOp{OutputSpec(op.first)}, Replies(op)});
        return;
      case TrailOp::Kind::kClear:
        client_registered_ = false;
        Apply({ClearCallbacksOp{}, {}});
        return;
      case TrailOp::Kind::kSetCallbacks:
        client_registered_ = true;
        Apply({SetCallbacksOp{0}, {}});
        return;
      case TrailOp::Kind::kStart:
        Apply({StartOp{}, Replies(op)});
        return;
      case TrailOp::Kind::kCreate:
        return Recreate(op);
      case TrailOp::Kind::kDelete:
        return Delete(op);
    }
  }

  // P9: a buffer that another buffer replaced for its pending frame goes back at once.
  void HandIn(int frame, int identity, int stream, const std::vector<HostReply>& replies) {
    const Key key = KeyOf(identity, stream);
    Input& input = inputs_[key];
    input.frame = frame;
    input.handed_in = true;
    const std::optional<Key> replaced = mirror_.Buffer(frame, key);
    Apply({ProcessOp{InputSpec(frame, identity, stream), {}}, replies});
    if (replaced && inputs_[*replaced].returned == 0) {
      Breach("P9", "buffer " + Named(*replaced) + ", replaced by another buffer for frame " +
                       std::to_string(frame) + ", did not go back");
    }
  }

  // P11: a Create after a successful Delete succeeds; the host counts outputs from it.
  void Recreate(const TrailOp& op) {
    if (Create(Replies(op)) != testing::kOutputStreamId) {
      Breach("P11", "Create after Delete failed");
      return;
    }
    deleted_ = false;
    outputs_delivered_ = 0;
  }

  void Delete(const TrailOp& op) {
    Apply({DeleteOp{}, Replies(op)});
    mirror_.Clear();
    const auto failed = [&](const char* call) {
      return std::find(op.calls.begin(), op.calls.end(), call) != op.calls.end();
    };
    if (failed("delete failed") || failed("delete partial")) {
      // The camera keeps its streams and the requests it holds; their inputs went back.
      excused_fetches_ = requests_.size();
      return;
    }
    deleted_ = true;
    requests_.clear();  // stream deletion drops the requests the camera has not taken
    excused_fetches_ = 0;
    // The camera fetches and gives back nothing more of the streams gone.
    kept_empties_ = 0;
    for (auto& [index, camera] : cameras_) {
      if (camera.held && testing::SameBytes(*camera.held, testing::ModuleEmptyBuffer())) {
        camera.held.reset();
      }
    }
  }

  // The camera fetches the input of its next accepted request. P1: the buffer of the frame
  // whose result the request carries, with the parts the host handed over for that pairing.
  void Fetch(const TrailOp& op) {
    Camera& camera = cameras_[op.first];
    if (requests_.empty()) return Skip("no accepted request waits for an input");
    if (camera.serving) return Skip("this camera thread is still serving a request");
    if (camera.held && testing::SameBytes(*camera.held, testing::ModuleEmptyBuffer())) {
      ++kept_empties_;  // it never gives that empty buffer back
    }
    const Request request = requests_.front();
    requests_.pop_front();
    const Outcome outcome = Apply({FetchInputOp{}, Replies(op)});
    const zelk::StreamBuffer fetched = outcome.buffers.at(0);
    camera.serving = true;
    camera.held = fetched;
    if (testing::SameBytes(fetched, testing::ModuleEmptyBuffer())) {
      if (excused_fetches_ > 0) {
        --excused_fetches_;
      } else {
        Breach("P6", "an accepted request found no input: the empty buffer");
      }
      return;
    }
    const std::optional<Key> key = KeyIn(fetched);
    if (key) inputs_[*key].at_camera = true;
    const std::string frame = request.frame ? std::to_string(*request.frame) : "(none)";
    if (!request.frame || !key || inputs_[*key].frame != *request.frame) {
      return Breach("P1", "the request for frame " + frame + " was served with " + Show(fetched));
    }
    const int want = mirror_.Want(*request.frame);
    if (want != 0 && request.parts != want) {
      Breach("P1", "the request for frame " + frame + " carried result parts " +
                       std::to_string(request.parts) + ", the host handed over " +
                       std::to_string(want));
    }
  }

  // The camera gives back its record changed in every field but the identity (timestamp,
  // fence and the host's bytes), the empty buffer too. P9: a host input goes back at its
  // give-back, unless an empty buffer this configuration handed out is still with the camera
  // (the module matches in fetch order, so the input goes back with that one's give-back).
  void GiveBack(const TrailOp& op) {
    Camera& camera = cameras_[op.first];
    if (!camera.held) return Skip("this camera thread holds no input");
    const zelk::StreamBuffer held = *camera.held;
    camera.held.reset();
    const std::optional<Key> key = KeyIn(held);
    if (key) inputs_[*key].at_camera = false;
    const int before = key ? inputs_[*key].returned : 0;
    Apply({GiveBackInputOp{
               {0, held.buffer_id, 0, held.stream_id}, CameraEdit::kNewRecord, std::nullopt},
           Replies(op)});
    if (key && before == 0 && inputs_[*key].returned == 0 && !EmptyBufferWithCamera()) {
      Breach("P9", "input " + Named(*key) + " was given back and did not go back to the host");
    }
  }

  bool EmptyBufferWithCamera() const {
    if (kept_empties_ > 0) return true;
    for (const auto& [index, camera] : cameras_) {
      if (camera.held && testing::SameBytes(*camera.held, testing::ModuleEmptyBuffer())) {
        return true;
      }
    }
    return false;
  }

  void Deliver(const TrailOp& op) {
    Camera& camera = cameras_[op.first];
    if (!camera.serving) return Skip("this camera thread has no output to deliver");
    camera.serving = false;
    const int output = op.second;
    if (!DeliverOutput(output, Replies(op))) {
      Breach("P5", "output " + std::to_string(output) + " delivered " +
                       (client_registered_ ? "with" : "without") +
                       " a client reached nobody and did not go back: a camera with a bounded "
                       "pool of outputs waits for ever");
    }
  }

  // Delivers output `output`, counted as the host counts outputs; false if it reached nobody.
  bool DeliverOutput(int output, const std::vector<HostReply>& replies) {
    outputs_[output] = Output::kLost;
    const Outcome outcome = Apply({DeliverOutputOp{0, OutputSpec(output)}, replies});
    // The burst ends once the call for its last output returned.
    if (++outputs_delivered_ % trail_.burst_size == 0) mirror_.Clear();
    for (const Delivery& delivery : outcome.deliveries) {
      if (testing::SameBytes(delivery.output, MakeStreamBuffer(OutputSpec(output)))) {
        outputs_[output] = Output::kWithClient;
      }
    }
    return outputs_[output] != Output::kLost;
  }

  // Runs a step on the module and takes account of the host calls it made.
  Outcome Apply(const Step& step) {
    Outcome outcome = module_.Run(step);
    ++verdict_.steps;
    for (size_t i = 0; i < outcome.calls.size(); ++i) {
      const int32_t status = i < step.replies.size() ? step.replies[i].status : 0;
      TakeCall(outcome.calls[i], status);
    }
    return outcome;
  }

  void TakeCall(const HostCallRecord& call, int32_t status) {
    if (StartsWith(call.text, "SubmitReprocRequest")) return TakeSubmission(call, status);
    if (StartsWith(call.text,
                   "ReturnHostBuffer(stream=" + std::to_string(testing::kOutputStreamId) + ",")) {
      return TakeOutput(call.buffer);
    }
    for (const int stream : {0, 1}) {
      if (StartsWith(call.text,
                     "ReturnHostBuffer(stream=" + std::to_string(StreamIdOf(stream)) + ",")) {
        return TakeInput(call.buffer, stream);
      }
    }
    if (StartsWith(call.text, "ReturnHostBuffer")) {
      Breach("P4", "a buffer went back to a stream the host did not name: " + call.text);
    }
  }

  // P10: an add (or Create, or a failed Delete) starts a burst only once a burst's worth is
  // ready; a host Start and the outputs' Start go on with what is ready.
  void TakeSubmission(const HostCallRecord& call, int32_t status) {
    if (current_ != nullptr && StartsABurst(*current_) && mirror_.ready() < trail_.burst_size) {
      Breach("P10", "a request was submitted with " + std::to_string(mirror_.ready()) +
                        " frame(s) ready, before a burst's worth");
    }
    const std::optional<int64_t> timestamp = TimestampIn(call.metadata);
    Request request;
    if (timestamp) request.frame = static_cast<int>(*timestamp - TimestampOf(0));
    request.parts = PartsIn(call.metadata);
    const std::optional<PairingMirror::Ready> head = mirror_.Submitted();
    if (head) submitted_.insert(head->buffer);
    if (status >= 0) requests_.push_back(request);
  }

  static bool StartsABurst(const TrailOp& op) {
    return op.kind == TrailOp::Kind::kProcess || op.kind == TrailOp::Kind::kResult ||
           op.kind == TrailOp::Kind::kCreate || op.kind == TrailOp::Kind::kDelete;
  }

  // An input goes back to the source stream, or (a buffer replaced before it was submitted)
  // to its own stream.
  void TakeInput(const zelk::StreamBuffer& buffer, int stream) {
    const std::optional<Key> key = KeyIn(buffer);
    if (!key) {
      return Breach("P4",
                    "the module returned " + Show(buffer) + ", which the host never handed in");
    }
    if (stream != 0 && *key < 10000) {
      Breach("P4", "input " + Named(*key) + " went back to another stream than its own");
    }
    Input& account = inputs_[*key];
    if (account.at_camera) {
      Breach("P2", "input " + Named(*key) + " went back while the camera holds it");
    }
    if (account.returned > 0) {
      Breach("P3", "input " + Named(*key) + " went back a second time");
    }
    ++account.returned;
    ++returns_;
  }

  void TakeOutput(const zelk::StreamBuffer& buffer) {
    const int output = buffer.buffer_id - kOutputIdBase;
    const auto entry = outputs_.find(output);
    if (entry == outputs_.end() ||
        !testing::SameBytes(buffer, MakeStreamBuffer(OutputSpec(output)))) {
      return Breach("P4", "the module returned output " + Show(buffer) + ", never delivered");
    }
    if (entry->second == Output::kWithCamera) {
      Breach("P3", "output " + std::to_string(output) + " went back a second time");
    }
    entry->second = Output::kWithCamera;
  }

  // P7 at the end of the trail, by buffer: each buffer submitted for a request is back, or the
  // camera holds it, or its request still waits for a camera that goes on (not after Delete),
  // or it waits behind an empty buffer the camera keeps.
  void CheckNothingLost() {
    size_t waiting = 0;
    for (const Key key : submitted_) {
      const Input& input = inputs_[key];
      if (input.returned > 0 || input.at_camera) continue;
      if (!deleted_ && waiting < requests_.size()) {
        ++waiting;
        continue;
      }
      if (EmptyBufferWithCamera()) continue;
      Breach("P7", "input " + Named(key) + " (frame " + std::to_string(input.frame) +
                       ") was queued for a request and never went back to the host");
    }
  }

  // P6 at the end of the trail: after Delete no camera serves any more, so a request the module
  // submitted after it waits for its input for ever.
  void CheckNothingWaitsPastDelete() {
    if (deleted_ && !requests_.empty()) {
      Breach("P6", std::to_string(requests_.size()) +
                       " request(s) accepted after Delete wait for an input no camera fetches");
    }
  }

  // The trail ended where nothing moves: no request waits and no camera thread serves one.
  bool Quiescent() const {
    if (!requests_.empty()) return false;
    for (const auto& [index, camera] : cameras_) {
      if (camera.serving) return false;
    }
    return true;
  }

  // P8 where nothing moves: on a configured module no frame of a complete burst waits
  // unsubmitted; configured or not, the burst ends at the output that the host counts as the
  // burst's last, not before and not after. The count is seen through a probe: a buffer-only
  // frame stays pending until the burst end drops it, and while it is pending a second buffer
  // with its timestamp replaces it and sends it back.
  void CheckBurstProgress() {
    if (!deleted_ && mirror_.owed() > 0) {
      Breach("P8",
             std::to_string(mirror_.owed()) + " frame(s) of a complete burst wait unsubmitted");
    }
    const uint32_t burst = trail_.burst_size;
    const uint32_t in_burst = static_cast<uint32_t>(outputs_delivered_ % burst);
    ProbeAdd(kCountProbeFrame, kCountProbeFrame);
    for (uint32_t i = in_burst + 1; i < burst; ++i) ProbeOutput();
    if (!ProbeAdd(kCountProbeFrame, kCountProbeFrame + 1)) {
      Breach("P8", "the burst ended before output " + std::to_string(burst) + " of " +
                       std::to_string(burst) + " (" + std::to_string(in_burst) +
                       " delivered in it when the trail ended)");
    }
    ProbeOutput();
    if (ProbeAdd(kCountProbeFrame, kCountProbeFrame + 2)) {
      Breach("P8", "the burst did not end at output " + std::to_string(burst) + " of " +
                       std::to_string(burst));
    }
  }

  // What the module still queues, seen as a host sees it: a later burst (after a Create, if
  // the streams are gone) is handed over whole, and its first request must fetch its own
  // frame's buffer, not an input or a placeholder left over from the trail.
  void CheckNothingLeftQueued() {
    if (deleted_ && Create({}) != testing::kOutputStreamId) {
      return Breach("P11", "Create after Delete failed");
    }
    deleted_ = false;
    excused_fetches_ = 0;
    for (uint32_t i = 0; i < trail_.burst_size; ++i) {
      const int frame = kQueueProbeFrame + static_cast<int>(i);
      HandIn(frame, frame, 0, {});
      mirror_.Result(frame, 3);
      Apply({AddResultOp{ResultPart(frame, 3)}, {}});
    }
    if (requests_.empty()) {
      return Breach("P8", "a whole burst handed over after the trail was not submitted");
    }
    TrailOp probe;
    probe.kind = TrailOp::Kind::kFetch;
    probe.first = -1;
    probe.text = "a later burst's first fetch";
    current_ = &probe;
    Fetch(probe);
    current_ = nullptr;
  }

  // Hands in a probe buffer; true if it replaced one that went back.
  bool ProbeAdd(int frame, int identity) {
    const Key key = KeyOf(identity, 0);
    inputs_[key] = {frame, true, false, 0};
    mirror_.Buffer(frame, key);
    const size_t before = returns_;
    Apply({ProcessOp{InputSpec(frame, identity), {}}, {}});
    return returns_ > before;
  }

  void ProbeOutput() { DeliverOutput(50 + ++probe_outputs_, {}); }

  std::optional<Key> KeyIn(const zelk::StreamBuffer& buffer) {
    const int stream = buffer.stream_id == kOtherStreamId ? 1 : 0;
    const auto input = inputs_.find(KeyOf(buffer.buffer_id, stream));
    if (input == inputs_.end() || !input->second.handed_in ||
        !testing::SameBytes(
            buffer, MakeStreamBuffer(InputSpec(input->second.frame, buffer.buffer_id, stream)))) {
      return std::nullopt;
    }
    return input->first;
  }

  // The host's answers to the operation's calls: a refused submission and a failed stream
  // deletion get a negative status; a partial deletion deletes the first stream, not the
  // second.
  static std::vector<HostReply> Replies(const TrailOp& op) {
    std::vector<HostReply> replies;
    for (const std::string& call : op.calls) {
      int32_t status = 0;
      if (call == "submit refused") status = kRefusedStatus;
      if (call == "delete failed") status = kDeleteFailedStatus;
      if (call == "delete partial") {
        replies.push_back({0, 0});
        status = kDeleteFailedStatus;
      }
      replies.push_back({status, 0});
    }
    return replies;
  }

  void Breach(const std::string& property, const std::string& what) {
    const std::string where = current_ != nullptr ? current_->text : std::string("the end");
    verdict_.breaches.push_back(property + " after '" + where + "': " + what);
  }

  void Skip(const std::string& why) { verdict_.skipped.push_back(current_->text + ": " + why); }

  const Trail& trail_;
  const TrailOp* current_ = nullptr;
  ModuleHarness module_;
  TrailVerdict verdict_;
  PairingMirror mirror_;
  std::map<Key, Input> inputs_;
  std::set<Key> submitted_;  // buffers queued for a request (accepted or refused)
  std::map<int, Camera> cameras_;
  std::map<int, Output> outputs_;
  std::deque<Request> requests_;  // accepted, not yet fetched
  size_t excused_fetches_ = 0;    // requests whose inputs a failed Delete returned
  size_t kept_empties_ = 0;       // empty buffers of this configuration a camera never gave back
  uint64_t outputs_delivered_ = 0;
  int probe_outputs_ = 0;
  size_t returns_ = 0;  // inputs gone back, all told
  bool client_registered_ = true;
  bool deleted_ = false;
};

}  // namespace

TrailVerdict ReplayTrail(const Trail& trail) { return Replay(trail).Run(); }

}  // namespace zelk::model
