#include "tests/model/TrailReplay.h"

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

constexpr int32_t kRefusedStatus = -16;  // what a camera with a full queue answers
constexpr int32_t kOutputIdBase = 100;

// Frame f of the trail: timestamp f + 1, identity f + 1, its own byte pattern.
BufferSpec FrameSpec(int frame) {
  return {frame + 1, frame + 1, frame + 1, testing::kSourceStreamId};
}
BufferSpec OutputSpec(int output) {
  return {kOutputIdBase + output, kOutputIdBase + output, 0, testing::kOutputStreamId};
}

// The first part of frame f's result carries the request id, the second the AE state; both carry
// the sensor timestamp, by which the module pairs them.
Meta ResultPart(int frame, int parts) {
  android::CameraMetadata result;
  const int64_t timestamp = frame + 1;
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

// The host, camera and client around the module, keeping account of every buffer.
class Replay {
 public:
  explicit Replay(const Trail& trail) : trail_(trail) {}

  TrailVerdict Run() {
    Configure();
    for (const TrailOp& op : trail_.ops) {
      current_ = &op;
      Play(op);
    }
    current_ = nullptr;
    CheckNothingLost();
    const std::string destroyed = module_.Destroy();
    if (!destroyed.empty()) verdict_.breaches.push_back(destroyed);
    return std::move(verdict_);
  }

 private:
  struct Frame {
    bool handed_in = false;
    bool at_camera = false;
    int returned = 0;
    bool submitted = false;
  };
  struct Camera {
    bool serving = false;                    // fetched for a request, output not yet delivered
    std::optional<zelk::StreamBuffer> held;  // the input it fetched and has not given back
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
      case TrailOp::Kind::kProcess:
        frames_[op.first].handed_in = true;
        Apply({ProcessOp{FrameSpec(op.first), {}}, Replies(op)});
        return;
      case TrailOp::Kind::kResult:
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
        Apply({DeleteOp{}, Replies(op)});
        deleted_ = true;
        requests_.clear();  // stream deletion drops the requests the camera has not taken
        return;
    }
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
    if (testing::SameBytes(fetched, testing::ModuleEmptyBuffer())) {
      if (!deleted_) Breach("P6", "an accepted request found no input: the empty buffer");
      return;
    }
    camera.held = fetched;
    const std::optional<int> held = FrameOf(fetched);
    if (held) frames_[*held].at_camera = true;
    if (!frame || !held || *held != *frame) {
      Breach("P1", "the request for frame " + (frame ? std::to_string(*frame) : "(none)") +
                       " was served with " + Show(fetched));
    }
  }

  void GiveBack(const TrailOp& op) {
    Camera& camera = cameras_[op.first];
    if (!camera.held) return Skip("this camera thread holds no input");
    const zelk::StreamBuffer held = *camera.held;
    camera.held.reset();
    if (const std::optional<int> frame = FrameOf(held)) frames_[*frame].at_camera = false;
    Apply({GiveBackInputOp{{0, held.buffer_id, held.timestamp, held.stream_id}}, Replies(op)});
  }

  void Deliver(const TrailOp& op) {
    Camera& camera = cameras_[op.first];
    if (!camera.serving) return Skip("this camera thread has no output to deliver");
    camera.serving = false;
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
      if (timestamp) frame = static_cast<int>(*timestamp - 1);
      if (frame) frames_[*frame].submitted = true;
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
    const std::optional<int> frame = FrameOf(buffer);
    if (!frame || !frames_[*frame].handed_in) {
      return Breach("P4",
                    "the module returned " + Show(buffer) + ", which the host never handed in");
    }
    Frame& account = frames_[*frame];
    if (account.at_camera) {
      Breach("P2",
             "frame " + std::to_string(*frame) + "'s input went back while the camera holds it");
    }
    if (account.returned > 0) {
      Breach("P3", "frame " + std::to_string(*frame) + "'s input went back a second time");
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

  // P7 at the end of the trail: each frame submitted for a request has its buffer back, or
  // the camera holds it, or the request still waits for it.
  void CheckNothingLost() {
    std::map<int, bool> waiting;
    for (const std::optional<int>& frame : requests_) {
      if (frame) waiting[*frame] = true;
    }
    for (const auto& [frame, account] : frames_) {
      if (!account.submitted || account.returned > 0 || account.at_camera || waiting[frame]) {
        continue;
      }
      Breach("P7", "frame " + std::to_string(frame) +
                       "'s input was queued for a request and never went back to the host");
    }
  }

  std::optional<int> FrameOf(const zelk::StreamBuffer& buffer) {
    const int frame = buffer.buffer_id - 1;
    if (frame < 0 || !testing::SameBytes(buffer, MakeStreamBuffer(FrameSpec(frame)))) {
      return std::nullopt;
    }
    return frame;
  }

  // The host's answers to the operation's calls: a refused submission gets a negative status.
  static std::vector<HostReply> Replies(const TrailOp& op) {
    std::vector<HostReply> replies;
    for (const std::string& call : op.calls) {
      replies.push_back({call == "submit refused" ? kRefusedStatus : 0, 0});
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
  std::map<int, Frame> frames_;
  std::map<int, Camera> cameras_;
  std::map<int, Output> outputs_;
  std::deque<std::optional<int>> requests_;  // accepted, not yet fetched: their frames
  bool client_registered_ = true;
  bool deleted_ = false;
};

}  // namespace

TrailVerdict ReplayTrail(const Trail& trail) { return Replay(trail).Run(); }

}  // namespace zelk::model
