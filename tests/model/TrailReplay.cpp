#include "tests/model/TrailReplay.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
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

// Frame f of the trail: timestamp 1000 + f, so no identity equals a timestamp.
int64_t TimestampOf(int frame) { return 1000 + frame; }
// A host buffer: the trail's identity, its frame's timestamp, its own byte pattern.
BufferSpec InputSpec(int frame, int identity) {
  return {identity + 1, identity, TimestampOf(frame), testing::kSourceStreamId};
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

// The host's mirror of the module's pairing, as far as the host can follow it: which frames
// wait as ready, and how many of the oldest belong to a burst that was complete (owed a
// submission), with the lists cleared at each burst end the host counts and at Delete.
class PairingMirror {
 public:
  explicit PairingMirror(uint32_t burst_size) : burst_size_(burst_size) {}

  void Buffer(int frame) { Add(frame, true); }
  void Result(int frame) { Add(frame, false); }
  void Submitted() {
    if (ready_ == 0) return;
    --ready_;
    if (owed_ > 0) --owed_;
  }
  void Clear() {
    pending_.clear();
    ready_ = 0;
    owed_ = 0;
  }
  size_t owed() const { return owed_; }

 private:
  // A half pairs with the first pending entry of its frame that holds the other half; a buffer
  // for a buffer-only entry replaces it, a part for a result-only entry joins it.
  void Add(int frame, bool buffer) {
    for (auto entry = pending_.begin(); entry != pending_.end(); ++entry) {
      if (entry->first != frame) continue;
      if (entry->second != buffer) {
        pending_.erase(entry);
        ++ready_;
        if (ready_ >= burst_size_) owed_ = ready_;
      }
      return;
    }
    pending_.emplace_back(frame, buffer);
  }

  const uint32_t burst_size_;
  std::deque<std::pair<int, bool>> pending_;  // frame, and whether it holds the buffer
  size_t ready_ = 0;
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
    if (Quiescent()) CheckBurstProgress();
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
  enum class Output { kWithCamera, kWithClient, kLost };

  void Configure() {
    CreateOp create;
    create.source_stream_id = testing::kSourceStreamId;
    create.input = testing::MakeParam(testing::kYuv);
    create.output = testing::MakeParam(testing::kBlob);
    create.burst_size = trail_.burst_size;
    create.formats_map = testing::DefaultFormatsMap();
    const Outcome created = Apply({create, {}});
    if (created.result != testing::kOutputStreamId) {
      Breach("setup", "Create gave " + std::to_string(created.result.value_or(0)));
    }
    Apply({SetCallbacksOp{0}, {}});
  }

  void Play(const TrailOp& op) {
    switch (op.kind) {
      case TrailOp::Kind::kProcess: {
        Input& input = inputs_[op.second];
        input.frame = op.first;
        input.handed_in = true;
        mirror_.Buffer(op.first);
        Apply({ProcessOp{InputSpec(op.first, op.second), {}}, Replies(op)});
        return;
      }
      case TrailOp::Kind::kResult:
        mirror_.Result(op.first);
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
      case TrailOp::Kind::kDelete:
        return Delete(op);
    }
  }

  void Delete(const TrailOp& op) {
    Apply({DeleteOp{}, Replies(op)});
    mirror_.Clear();
    if (std::find(op.calls.begin(), op.calls.end(), "delete failed") != op.calls.end()) {
      // The camera keeps its streams and the requests it holds; their inputs went back.
      excused_fetches_ = requests_.size();
      return;
    }
    deleted_ = true;
    requests_.clear();  // stream deletion drops the requests the camera has not taken
  }

  // The camera fetches the input of its next accepted request.
  void Fetch(const TrailOp& op) {
    Camera& camera = cameras_[op.first];
    if (requests_.empty()) return Skip("no accepted request waits for an input");
    if (camera.serving) return Skip("this camera thread is still serving a request");
    const std::optional<int> frame = requests_.front();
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
    const std::optional<int> identity = IdentityOf(fetched);
    if (identity) inputs_[*identity].at_camera = true;
    if (!frame || !identity || inputs_[*identity].frame != *frame) {
      Breach("P1", "the request for frame " + (frame ? std::to_string(*frame) : "(none)") +
                       " was served with " + Show(fetched));
    }
  }

  // The camera gives back its record changed in every field but the identity (timestamp,
  // fence and the host's bytes), the empty buffer too.
  void GiveBack(const TrailOp& op) {
    Camera& camera = cameras_[op.first];
    if (!camera.held) return Skip("this camera thread holds no input");
    const zelk::StreamBuffer held = *camera.held;
    camera.held.reset();
    if (const std::optional<int> identity = IdentityOf(held)) inputs_[*identity].at_camera = false;
    Apply({GiveBackInputOp{
               {0, held.buffer_id, 0, held.stream_id}, CameraEdit::kNewRecord, std::nullopt},
           Replies(op)});
  }

  void Deliver(const TrailOp& op) {
    Camera& camera = cameras_[op.first];
    if (!camera.serving) return Skip("this camera thread has no output to deliver");
    camera.serving = false;
    ++outputs_delivered_;
    if (outputs_delivered_ % trail_.burst_size == 0) mirror_.Clear();
    const int output = op.second;
    outputs_[output] = Output::kLost;
    const Outcome outcome = Apply({DeliverOutputOp{0, OutputSpec(output)}, Replies(op)});
    for (const Delivery& delivery : outcome.deliveries) {
      if (testing::SameBytes(delivery.output, MakeStreamBuffer(OutputSpec(output)))) {
        outputs_[output] = Output::kWithClient;
      }
    }
    if (outputs_[output] == Output::kLost) {
      Breach("P5", "output " + std::to_string(output) + " delivered " +
                       (client_registered_ ? "with" : "without") +
                       " a client reached nobody and did not go back: a camera with a bounded "
                       "pool of outputs waits for ever");
    }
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
    if (StartsWith(call.text, "SubmitReprocRequest")) {
      const std::optional<int64_t> timestamp = TimestampIn(call.metadata);
      std::optional<int> frame;
      if (timestamp) frame = static_cast<int>(*timestamp - TimestampOf(0));
      if (frame) submitted_[*frame] = true;
      mirror_.Submitted();
      if (status >= 0) requests_.push_back(frame);
    } else if (StartsWith(call.text, "ReturnHostBuffer(stream=" +
                                         std::to_string(testing::kSourceStreamId) + ",")) {
      TakeInput(call.buffer);
    } else if (StartsWith(call.text, "ReturnHostBuffer(stream=" +
                                         std::to_string(testing::kOutputStreamId) + ",")) {
      TakeOutput(call.buffer);
    } else if (StartsWith(call.text, "ReturnHostBuffer")) {
      Breach("P4", "a buffer went back to a stream the host did not name: " + call.text);
    }
  }

  void TakeInput(const zelk::StreamBuffer& buffer) {
    const std::optional<int> identity = IdentityOf(buffer);
    if (!identity) {
      return Breach("P4",
                    "the module returned " + Show(buffer) + ", which the host never handed in");
    }
    Input& account = inputs_[*identity];
    if (account.at_camera) {
      Breach("P2", "input " + std::to_string(*identity) + " went back while the camera holds it");
    }
    if (account.returned > 0) {
      Breach("P3", "input " + std::to_string(*identity) + " went back a second time");
    }
    ++account.returned;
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

  // P7 at the end of the trail: each frame submitted for a request has a buffer back, or the
  // camera holds it, or its request still waits for a camera that goes on (not after Delete).
  void CheckNothingLost() {
    std::map<int, bool> waiting;
    for (const std::optional<int>& frame : requests_) {
      if (frame) waiting[*frame] = true;
    }
    std::map<int, bool> back_or_held;
    for (const auto& [identity, input] : inputs_) {
      if (input.returned > 0 || input.at_camera) back_or_held[input.frame] = true;
    }
    for (const auto& [frame, submitted] : submitted_) {
      if (!submitted || back_or_held[frame] || (waiting[frame] && !deleted_)) continue;
      Breach("P7", "frame " + std::to_string(frame) +
                       "'s input was queued for a request and never went back to the host");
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

  // P8 where nothing moves, on a configured module: no frame of a complete burst waits
  // unsubmitted, and the burst ends at the output that the host counts as the burst's last,
  // not before and not after. The count is seen through a probe: a buffer-only frame stays
  // pending until the burst end drops it, and while it is pending a second buffer with its
  // timestamp replaces it and sends it back.
  void CheckBurstProgress() {
    if (deleted_) return;
    if (mirror_.owed() > 0) {
      Breach("P8",
             std::to_string(mirror_.owed()) + " frame(s) of a complete burst wait unsubmitted");
    }
    const uint32_t burst = trail_.burst_size;
    const uint32_t in_burst = static_cast<uint32_t>(outputs_delivered_ % burst);
    constexpr int kProbeFrame = 900;
    ProbeAdd(kProbeFrame, 900);
    for (uint32_t i = in_burst + 1; i < burst; ++i) ProbeOutput();
    if (!ProbeAdd(kProbeFrame, 901)) {
      Breach("P8", "the burst ended before output " + std::to_string(burst) + " of " +
                       std::to_string(burst) + " (" + std::to_string(in_burst) +
                       " delivered in it when the trail ended)");
    }
    ProbeOutput();
    if (ProbeAdd(kProbeFrame, 902)) {
      Breach("P8", "the burst did not end at output " + std::to_string(burst) + " of " +
                       std::to_string(burst));
    }
  }

  // Hands in a probe buffer; true if it replaced one that went back.
  bool ProbeAdd(int frame, int identity) {
    const Outcome outcome = module_.Run({ProcessOp{InputSpec(frame, identity), {}}, {}});
    for (const HostCallRecord& call : outcome.calls) {
      if (StartsWith(call.text, "ReturnHostBuffer")) return true;
    }
    return false;
  }

  void ProbeOutput() {
    ++probe_outputs_;
    module_.Run({DeliverOutputOp{0, OutputSpec(50 + probe_outputs_)}, {}});
  }

  std::optional<int> IdentityOf(const zelk::StreamBuffer& buffer) {
    const auto input = inputs_.find(buffer.buffer_id);
    if (input == inputs_.end() || !input->second.handed_in ||
        !testing::SameBytes(buffer,
                            MakeStreamBuffer(InputSpec(input->second.frame, input->first)))) {
      return std::nullopt;
    }
    return buffer.buffer_id;
  }

  // The host's answers to the operation's calls: a refused submission and a failed stream
  // deletion get a negative status.
  static std::vector<HostReply> Replies(const TrailOp& op) {
    std::vector<HostReply> replies;
    for (const std::string& call : op.calls) {
      int32_t status = 0;
      if (call == "submit refused") status = kRefusedStatus;
      if (call == "delete failed") status = kDeleteFailedStatus;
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
  std::map<int, Input> inputs_;    // by identity
  std::map<int, bool> submitted_;  // by frame: a request for its result reached the host
  std::map<int, Camera> cameras_;
  std::map<int, Output> outputs_;
  std::deque<std::optional<int>> requests_;  // accepted, not yet fetched: their frames
  size_t excused_fetches_ = 0;               // requests whose inputs a failed Delete returned
  uint64_t outputs_delivered_ = 0;
  int probe_outputs_ = 0;
  bool client_registered_ = true;
  bool deleted_ = false;
};

}  // namespace

TrailVerdict ReplayTrail(const Trail& trail) { return Replay(trail).Run(); }

}  // namespace zelk::model
