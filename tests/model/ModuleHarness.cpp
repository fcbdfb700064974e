/*
 * Plays one step at a time on the real module and gathers what it shows into an Outcome that can
 * be compared with the reference model's prediction. Run resets the records, points the mock host
 * at the step's scripted replies, lets Runner make the call, then has Collect add the host calls
 * and log lines. The mock's default actions, the two clients and Runner all work on the same
 * harness members, so one step must finish before the next begins. CompareStep feeds the same step
 * to model and module, which agree only if both have seen the same steps before.
 */
#include "tests/model/ModuleHarness.h"

#include <cstring>
#include <utility>

#include <android/log.h>
#include <system/camera_metadata.h>

#include "tests/support/TestData.h"

namespace zelk::model {

using ::testing::_;

// A tag that occurs twice in `meta` ends up once in the container, with the later values, because
// update replaces an existing entry.
android::CameraMetadata ToCameraMetadata(const Meta& meta) {
  android::CameraMetadata metadata;
  for (const MetaEntry& entry : meta) {
    camera_metadata_ro_entry_t view{};
    view.tag = entry.tag;
    view.type = entry.type;
    view.count = entry.count;
    view.data.u8 = entry.count != 0 ? entry.bytes.data() : nullptr;
    metadata.update(view);
  }
  return metadata;
}

Meta ToMeta(const android::CameraMetadata& metadata) {
  Meta meta;
  // The lock has to be released with this same pointer, and the container refuses changes until
  // then. That is why the loop below leaves with break and not with return.
  const camera_metadata_t* block = metadata.getAndLock();
  // A container that never held an entry has no block; the platform's entry count reads
  // through it.
  const size_t count = block != nullptr ? get_camera_metadata_entry_count(block) : 0;
  for (size_t i = 0; i < count; ++i) {
    camera_metadata_ro_entry_t view{};
    if (get_camera_metadata_ro_entry(block, i, &view) != 0) break;
    MetaEntry entry{view.tag, view.type, view.count, {}};
    // The count is in elements, so the type's size turns it into bytes: one int64 gives 8. The
    // type is checked first because it indexes the size table; an entry of an unknown type keeps
    // its tag, type and count but no bytes.
    if (view.count != 0 && view.type < NUM_TYPES) {
      entry.bytes.assign(view.data.u8,
                         view.data.u8 + view.count * camera_metadata_type_size[view.type]);
    }
    meta.push_back(std::move(entry));
  }
  metadata.unlock(block);
  return meta;
}

void RecordingClient::DeliverBuffers(zelk::StreamBuffer input, zelk::StreamBuffer output) {
  sink_->deliveries.push_back({index_, input, output});
}

android::status_t RecordingClient::NotifyValue(int32_t value) {
  sink_->notifications.push_back({index_, value});
  // Read through the pointer at the time of the call, so the status a step sets just before is the
  // one returned.
  return *notify_status_;
}

// Every default action takes its answer from the one counter in NextReply, so a reply belongs to a
// position in the step's call order, not to a kind of call. The clients keep pointers to members
// of this object, which therefore must stay where it is.
ModuleHarness::ModuleHarness() {
  ON_CALL(host_, OnReturnHostBuffer(_, _)).WillByDefault([this](int32_t, zelk::StreamBuffer) {
    return NextReply().status;
  });
  ON_CALL(host_, OnCreateInputReprocStream(_, _))
      .WillByDefault([this](const recorder::InputReprocStreamParam*, int32_t* id) {
        // Taken once, so the id and the status come from the same reply. The id is stored even
        // when the status reports a failure.
        const HostReply reply = NextReply();
        *id = reply.stream_id;
        return reply.status;
      });
  ON_CALL(host_, OnCreateOutputReprocStream(_, _, _))
      .WillByDefault([this](const recorder::OutputReprocStreamParam*, uint32_t, int32_t* id) {
        const HostReply reply = NextReply();
        *id = reply.stream_id;
        return reply.status;
      });
  ON_CALL(host_, OnSubmitReprocRequest(_, _, _))
      .WillByDefault([this](const recorder::ReprocRequest*, int32_t, int64_t* out_value) {
        *out_value = 0x5A5A5A5A5A5A5A5A;  // the module must ignore what the host leaves here
        return NextReply().status;
      });
  ON_CALL(host_, OnDeleteReprocStream(_, _)).WillByDefault([this](int32_t, int32_t) {
    return NextReply().status;
  });
  for (int i = 0; i < 2; ++i) clients_[i] = new RecordingClient(i, &outcome_, &notify_status_);
  hal_ = new recorder::CameraHal(&host_);
}

// Drops the module while the host, the log and the clients it may use still exist. After Destroy
// the reference is already null and this does nothing.
ModuleHarness::~ModuleHarness() { hal_.clear(); }

// The index counts host calls of every kind. With an empty script, Create's input stream gets id
// 21 and its output stream 22; with one scripted reply, the second call still gets 22.
HostReply ModuleHarness::NextReply() {
  const size_t index = next_reply_++;
  if (replies_ != nullptr && index < replies_->size()) return (*replies_)[index];
  return HostReply{0, 21 + static_cast<int32_t>(index)};
}

// Plays one operation on the module, the way the host, the camera or a client would.
struct ModuleHarness::Runner {
  ModuleHarness& h;
  recorder::ICameraModule& module;

  void operator()(const CreateOp& op) const {
    android::CameraMetadata meta;
    // An absent map leaves the container without the entry, for which the model expects one more
    // refusal line than for a map that lacks the pair.
    if (op.formats_map) {
      meta.update(ANDROID_SCALER_AVAILABLE_INPUT_OUTPUT_FORMATS_MAP, op.formats_map->data(),
                  op.formats_map->size());
    }
    h.outcome_.result = module.Create(op.source_stream_id, op.input, op.output, op.output_arg,
                                      op.burst_size, &meta, nullptr);
  }
  void operator()(const DeleteOp&) const { h.outcome_.result = module.Delete(); }
  void operator()(const ProcessOp& op) const {
    zelk::StreamBuffer buffer = MakeStreamBuffer(op.buffer);
    zelk::StreamBuffer second = MakeStreamBuffer(op.second);
    h.outcome_.result = module.Process(buffer, second);
    h.outcome_.buffers = {buffer, second};
  }
  // The call has no result, so the outcome's result stays empty, as it does in the model.
  void operator()(const AddResultOp& op) const {
    const android::CameraMetadata result = ToCameraMetadata(op.result);
    module.AddResult(&result);
  }
  void operator()(const StartOp&) const { h.outcome_.result = module.Start(); }
  void operator()(const StopOp&) const { h.outcome_.result = module.Stop(); }
  void operator()(const FetchInputOp& op) const {
    // The record starts with the step's own contents, so a field that the fetch leaves untouched
    // shows up as a difference.
    zelk::StreamBuffer buffer = MakeStreamBuffer(op.initial);
    h.host_.FetchInput(buffer);
    h.outcome_.buffers = {buffer};
  }
  void operator()(const GiveBackInputOp& op) const {
    zelk::StreamBuffer buffer = GivenBackRecord(op);
    h.host_.GiveBackInput(buffer);
    h.outcome_.buffers = {buffer};
  }
  void operator()(const DeliverOutputOp& op) const {
    h.host_.DeliverOutput(MakeStreamBuffer(op.buffer), op.value);
  }
  void operator()(const ReturnBuffOp& op) const {
    h.outcome_.result = module.ReturnBuff(MakeStreamBuffer(op.buffer));
  }
  void operator()(const SetCallbacksOp& op) const {
    android::sp<recorder::IReprocessCallbacks> client;
    if (op.client >= 0) client = h.clients_[op.client];
    module.SetCallbacks(client);
  }
  void operator()(const ClearCallbacksOp&) const { module.ClearCallbacks(); }
  void operator()(const NotifyValueOp& op) const {
    // Set before the call, because the client reads it while the module is notifying it.
    h.notify_status_ = op.client_status;
    h.outcome_.result = module.NotifyValue(op.value);
  }
  void operator()(const GetCapabilitiesOp& op) const {
    // The caps record is extended to kCapsBytes and filled with the pattern. Bytes the module
    // leaves alone keep the pattern, so a write to an unexpected field or just past the record
    // becomes visible.
    struct {
      recorder::ReprocCaps caps;
      uint8_t tail[kCapsBytes - sizeof(recorder::ReprocCaps)];
    } record;
    static_assert(sizeof(record) == kCapsBytes);
    std::memset(&record, op.pattern, sizeof(record));
    h.outcome_.result = module.GetCapabilities(&record.caps);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    h.outcome_.caps.assign(bytes, bytes + sizeof(record));
  }
};

Outcome ModuleHarness::Run(const Step& step) {
  outcome_ = Outcome{};
  host_.ClearCalls();
  log_.Clear();
  replies_ = &step.replies;
  next_reply_ = 0;
  // The clients write into outcome_ during this call, so it has to be reset before and handed out
  // only after Collect.
  std::visit(Runner{*this, *hal_}, step.op);
  replies_ = nullptr;
  Collect();
  return std::move(outcome_);
}

// Takes what the host and the log saw, in the model's form.
void ModuleHarness::Collect() {
  for (const testing::HostCall& call : host_.Records()) {
    outcome_.calls.push_back({call.text, call.buffer, ToMeta(call.metadata)});
  }
  // Supplies the priority and tag of an ordinary error line. Lines with both are reduced to their
  // message, the form the model logs; others get a prefix that makes them stand out.
  const testing::LogLine error = testing::ErrorLine("");
  for (const testing::LogLine& line : log_.Lines()) {
    if (line.priority == error.priority && line.tag == error.tag) {
      outcome_.lines.push_back(line.message);
    } else {
      outcome_.lines.push_back("[priority " + std::to_string(line.priority) + ", tag \"" +
                               line.tag + "\"] " + line.message);
    }
  }
}

std::string ModuleHarness::Destroy() {
  // Forgets earlier calls, so only those made by the release are reported. Run must not follow,
  // since it dereferences hal_.
  host_.ClearCalls();
  hal_.clear();
  std::string calls;
  for (const std::string& call : host_.Calls()) calls += "  " + call + "\n";
  return calls.empty() ? calls : "destroying the module called the host:\n" + calls;
}

std::string CompareStep(ReferenceModel& model, ModuleHarness& module, const Step& step) {
  const Outcome expected = model.Apply(step);
  const Outcome actual = module.Run(step);
  if (expected == actual) return {};
  return "step " + Describe(step) + "\nmodel:\n" + Describe(expected) + "\nmodule:\n" +
         Describe(actual);
}

}  // namespace zelk::model
