#include "sim/replay/Replayer.h"

#include <dlfcn.h>

#include <android/log.h>
#include <camera/CameraMetadata.h>
#include <system/camera_metadata.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "recorder/camera_hal/CameraHal.h"
#include "sim/replay/ReplayTimeline.h"

namespace zelk::replay {

namespace {

using android::status_t;
using recorder::CameraHal;

constexpr char kChecksTag[] = "zelk-checks";
constexpr char kRecordingMarker[] = "zelk-rec:";
// A host call the recording shows taking at least this long is made to take as long again:
// the checking build reports one under buffer_lock_ past a quarter second.
constexpr int64_t kBlockingReplayed = 100'000'000;
// The longest a host call waits for its turn; the checking build reports a call under the
// buffer lock that takes 250 ms.
constexpr int64_t kHostCallWaitMs = 100;
// Ids for streams whose creation the dump does not hold.
constexpr int32_t kAssumedInputStream = 100;
constexpr int32_t kAssumedOutputStream = 101;

// ---- the log while a replay runs --------------------------------------------------------

struct LogState {
  std::ostream* live = nullptr;
  std::vector<std::string> breaches;
  std::vector<std::string> counts;
  std::map<std::string, uint64_t> module_lines;
};

std::mutex& LogMutex() {
  static std::mutex mutex;
  return mutex;
}

LogState& Log() {
  static LogState state;
  return state;
}

void ReplaySink(const __android_logger_data* data, const char* message) {
  std::string text = message != nullptr ? message : "";
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::lock_guard<std::mutex> lock(LogMutex());  // Log()
  LogState& log = Log();
  const bool checks = data->tag != nullptr && std::string(data->tag) == kChecksTag;
  if (!checks) {
    ++log.module_lines[text];
    return;
  }
  if (text.rfind(kRecordingMarker, 0) == 0) return;
  if (text.rfind("breach ", 0) == 0) {
    log.breaches.push_back(text);
    if (log.live != nullptr) *log.live << text << std::endl;
  } else if (text.rfind("counts at Delete: ", 0) == 0) {
    log.counts.push_back(text);
  }
}

// The file the module's constructor was loaded from: a link in place of the module is
// followed to the checking build's file.
std::string ModuleLibrary() {
  void* constructor =
      dlsym(RTLD_DEFAULT, "_ZN4zelk8recorder9CameraHalC1EPNS0_22IPostProcCameraContextE");
  Dl_info info{};
  if (constructor == nullptr || dladdr(constructor, &info) == 0 || info.dli_fname == nullptr) {
    return "";
  }
  char* real = realpath(info.dli_fname, nullptr);
  std::string path = real != nullptr ? real : info.dli_fname;
  std::free(real);  // NOLINT(cppcoreguidelines-no-malloc)
  return path;
}

// ---- the order of the recorded events --------------------------------------------------

bool IsDriver(const Event& event) {
  switch (event.kind) {
    case Kind::kOutputEnd:
    case Kind::kHostCall:
      return false;
    case Kind::kStart:
      // A Start inside an output's delivery is the module's own, after the client returned.
      return event.where != Where::kInOutput;
    default:
      return true;
  }
}

// A call whose event the module records as it arrives, before it waits for its locks: once
// the call is made, its turn is over, and the events recorded after it may happen while it
// waits (a host call of the thread that holds the lock, say).
bool RecordedOnArrival(Kind kind) { return kind == Kind::kCreate || kind == Kind::kDelete; }

// How a thread takes an event's turn.
struct Turn {
  // The thread's call is under way from then until it calls Release: it returned, or it
  // reached the host, the client or its own Start.
  bool under_way = false;
  // Whether the call has reached the point where the recording saw it; until then other
  // threads' events wait for it.
  bool arrived = false;
};

// The recorded events, each taken once, in their recorded order as far as it can be forced.
class Script {
 public:
  Script(const Dump& dump, std::chrono::milliseconds turn_wait)
      : events_(dump.events), taken_(dump.events.size(), false), turn_wait_(turn_wait) {
    for (size_t i = 0; i < events_.size(); ++i) queues_[events_[i].thread].push_back(i);
  }

  const Event& At(size_t index) const { return events_[index]; }
  std::vector<int32_t> Threads() const {
    std::vector<int32_t> threads;
    for (const auto& [thread, queue] : queues_) threads.push_back(thread);
    return threads;
  }

  // The next event of `thread` not yet taken.
  std::optional<size_t> Front(int32_t thread) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<size_t>& queue = queues_[thread];
    while (!queue.empty() && taken_[queue.front()]) queue.pop_front();
    if (queue.empty() || stopped_) return std::nullopt;
    return queue.front();
  }

  // Waits until every event before `index` is taken and no other thread's call is under way
  // short of where the recording saw it (or the wait runs out, which is noted), then takes it.
  // `wait` shortens the wait for a thread that may hold a module lock.
  void Take(size_t index, std::chrono::milliseconds wait, const Turn& turn = Turn{}) {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(mutex_);
    const bool in_turn = turned_.wait_for(lock, wait, [&] {
      return (next_ >= index && !Blocker(self)) || stopped_;
    }) && !stopped_;
    if (in_turn) {
      ++in_order_;
    } else if (!stopped_) {
      NoteWentAhead(index, self);
    }
    if (turn.under_way) under_way_[self] = {index, turn.arrived};
    taken_[index] = true;
    while (next_ < taken_.size() && taken_[next_]) ++next_;
    turned_.notify_all();
  }
  void Take(size_t index) { Take(index, turn_wait_); }
  // The wait of a thread that may hold a module lock another thread waits for: long enough
  // for a loaded machine, short enough that a replay the lock order defeats goes on.
  std::chrono::milliseconds ShortWait() const { return turn_wait_ / 2; }
  // The wait of a host call, which the module may make holding its buffer lock: shorter than
  // the checking build's bound for a blocking call, so that the wait itself is never one.
  std::chrono::milliseconds HostCallWait() const {
    return std::min(ShortWait(), std::chrono::milliseconds(kHostCallWaitMs));
  }
  // A call into the module, under way until Release.
  void TakeCall(size_t index) {
    Take(index, turn_wait_, Turn{true, RecordedOnArrival(At(index).kind)});
  }
  // A host call, which the recording saw at its return: under way until Release.
  void TakeHostCall(size_t index) { Take(index, HostCallWait(), Turn{true, false}); }
  // Waits (at most `wait`) until every event is taken and no other thread's call is under way.
  void AwaitTheRest(std::chrono::milliseconds wait) {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(mutex_);
    turned_.wait_for(lock, wait, [&] {
      return (next_ >= taken_.size() && !AnyOtherUnderWay(self)) || stopped_;
    });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (under_way_.erase(std::this_thread::get_id()) != 0) turned_.notify_all();
  }

  void Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    turned_.notify_all();
  }
  bool Stopped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
  }
  std::vector<std::string> OrderNotes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return order_notes_;
  }
  uint64_t InOrder() {
    std::lock_guard<std::mutex> lock(mutex_);
    return in_order_;
  }

 private:
  struct CallUnderWay {
    size_t event;
    bool arrived;
  };

  // The event of another thread's call under way that has not yet reached its recorded point.
  std::optional<size_t> Blocker(std::thread::id self) const {
    for (const auto& [thread, call] : under_way_) {
      if (thread != self && !call.arrived) return call.event;
    }
    return std::nullopt;
  }
  bool AnyOtherUnderWay(std::thread::id self) const {
    for (const auto& [thread, call] : under_way_) {
      if (thread != self) return true;
    }
    return false;
  }

  void NoteWentAhead(size_t index, std::thread::id self) {
    const std::optional<size_t> blocker = Blocker(self);
    const Event& waited_for = events_[next_ < index || !blocker ? next_ : *blocker];
    order_notes_.push_back("event " + std::to_string(events_[index].seq) + " (" +
                           KindName(events_[index].kind) + " on thread " +
                           std::to_string(events_[index].thread) + ") went ahead of event " +
                           std::to_string(waited_for.seq) + " (" + KindName(waited_for.kind) +
                           " on thread " + std::to_string(waited_for.thread) + ")");
  }

  const std::vector<Event> events_;
  std::mutex mutex_;  // guards the members below
  std::condition_variable turned_;
  std::vector<bool> taken_;
  std::map<int32_t, std::deque<size_t>> queues_;
  size_t next_ = 0;
  std::map<std::thread::id, CallUnderWay> under_way_;
  bool stopped_ = false;
  uint64_t in_order_ = 0;
  std::vector<std::string> order_notes_;
  const std::chrono::milliseconds turn_wait_;
};

// ---- the account -----------------------------------------------------------------------

class Ledger {
 public:
  void Handed(const zelk::StreamBuffer& buffer) {
    std::lock_guard<std::mutex> lock(mutex_);
    account_.inputs.push_back({buffer.buffer_id, buffer.timestamp, {}});
  }
  void Submitted(int64_t frame_timestamp, int32_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    RequestFate request;
    request.frame_timestamp = frame_timestamp;
    request.status = status;
    account_.requests.push_back(request);
  }
  void Fetched(const zelk::StreamBuffer& buffer) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool empty = buffer.buffer_id == 0 && buffer.timestamp == 0 && buffer.fence == -1 &&
                       buffer.stream_id == 0;
    for (RequestFate& request : account_.requests) {
      if (request.status < 0 || request.fetched) continue;
      request.fetched = true;
      request.empty = empty;
      request.fetched_id = buffer.buffer_id;
      request.fetched_timestamp = buffer.timestamp;
      return;
    }
  }
  // For a dump that starts mid-way: whether a request the replay submitted awaits its fetch,
  // whether `buffer_id` was fetched in the replay, whether a fetched request awaits its output.
  bool RequestAwaitsFetch() const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const RequestFate& request : account_.requests) {
      if (request.status >= 0 && !request.fetched) return true;
    }
    return false;
  }
  bool WasFetched(int32_t buffer_id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const RequestFate& request : account_.requests) {
      if (request.fetched && !request.empty && request.fetched_id == buffer_id) return true;
    }
    return false;
  }
  bool RequestAwaitsOutput() const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t accepted = 0;
    for (const RequestFate& request : account_.requests) accepted += request.status >= 0 ? 1 : 0;
    return account_.outputs.size() < accepted;
  }
  void GivenBack() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++account_.given_back;
  }
  void Output(const zelk::StreamBuffer& buffer) {
    std::lock_guard<std::mutex> lock(mutex_);
    account_.outputs.push_back({buffer.buffer_id, buffer.timestamp, false, 0});
    output_streams_.insert(buffer.stream_id);
  }
  void Delivered(const zelk::StreamBuffer& buffer) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto output = account_.outputs.rbegin(); output != account_.outputs.rend(); ++output) {
      if (output->buffer_id == buffer.buffer_id && !output->delivered) {
        output->delivered = true;
        return;
      }
    }
  }
  // A return to the host: an output's if it goes to an output stream and an output of that
  // identity is out, an input's otherwise.
  void Returned(int32_t stream_id, const zelk::StreamBuffer& buffer, int32_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (output_streams_.count(stream_id) != 0) {
      for (auto output = account_.outputs.rbegin(); output != account_.outputs.rend(); ++output) {
        if (output->buffer_id != buffer.buffer_id) continue;
        if (status == 0) ++output->returns;
        return;
      }
    }
    InputFate* latest = nullptr;
    for (InputFate& input : account_.inputs) {
      if (input.buffer_id != buffer.buffer_id) continue;
      if (input.returns.empty()) {
        input.returns.emplace_back(stream_id, status);
        return;
      }
      latest = &input;
    }
    if (latest != nullptr) latest->returns.emplace_back(stream_id, status);
  }
  Account Snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return account_;
  }

 private:
  mutable std::mutex mutex_;  // guards the members below
  Account account_;
  std::set<int32_t> output_streams_;
};

// ---- the scripted host, camera and client ----------------------------------------------

// Per replay thread: the recorded thread it plays, and how deep it is in calls into the module.
thread_local int32_t t_recorded_thread = 0;
thread_local int t_module_depth = 0;
thread_local bool t_driving_start = false;
thread_local bool t_in_return_buff = false;
thread_local int32_t t_delivering_output = INT32_MIN;
// The replay is making the calls a dump that starts mid-way needs before its first event.
thread_local bool t_in_prelude = false;

class Replayer;

class ScriptedClient : public recorder::IReprocessCallbacks {
 public:
  explicit ScriptedClient(Replayer* replayer) : replayer_(replayer) {}
  void DeliverBuffers(zelk::StreamBuffer input, zelk::StreamBuffer output) override;
  status_t NotifyValue(int32_t /*value*/) override { return 0; }
  void SetCallbacks(const android::sp<IReprocessCallbacks>& /*callbacks*/) override {}
  void ClearCallbacks() override {}

 private:
  Replayer* const replayer_;
};

class ReplayModule : public CameraHal {
 public:
  ReplayModule(recorder::IPostProcCameraContext* context, Replayer* replayer)
      : CameraHal(context), replayer_(replayer) {}
  status_t Start() override;

 private:
  Replayer* const replayer_;
};

class ScriptedHost : public recorder::IPostProcCameraContext {
 public:
  explicit ScriptedHost(Replayer* replayer) : replayer_(replayer) {}
  int32_t ReturnHostBuffer(int32_t stream_id, zelk::StreamBuffer buffer) override;
  int32_t CreateOutputReprocStream(const recorder::OutputReprocStreamParam* param,
                                   uint32_t output_arg, int32_t* stream_id) override;
  int32_t CreateInputReprocStream(const recorder::InputReprocStreamParam* param,
                                  int32_t* stream_id) override;
  int32_t SubmitReprocRequest(const recorder::ReprocRequest* request, int32_t flags,
                              int64_t* out_value) override;
  int32_t DeleteReprocStream(int32_t stream_id, int32_t flags) override;

  std::mutex mutex;  // guards the callbacks
  recorder::InputBufferCallback fetch;
  recorder::InputBufferCallback give_back;
  recorder::ReprocessOutputCallback deliver;

 private:
  Replayer* const replayer_;
};

struct Answer {
  int32_t status = 0;
  int32_t value = 0;
  bool recorded = false;
};

class Replayer {
 public:
  Replayer(const Dump& dump, const ReplayOptions& options)
      : dump_(dump),
        script_(dump, options.turn_wait),
        host_(this),
        client_(new ScriptedClient(this)),
        module_(new ReplayModule(&host_, this)),
        checking_(ModuleLibrary().find("checking") != std::string::npos),
        timeline_(options.timeline_path) {}

  ReplayReport Run();

  // Called by the scripted parts on the calling thread.
  Answer HostCall(const char* call);
  void Delivering(const zelk::StreamBuffer& output);
  void ModuleStarts();
  void ModuleStarted();
  Ledger& Books() { return ledger_; }
  ReplayTimeline& Timeline() { return timeline_; }
  void AnswerBooked() { script_.Release(); }
  void Diverged(const std::string& what) {
    std::lock_guard<std::mutex> lock(notes_mutex_);
    if (divergences_.size() < 50) divergences_.push_back(what);
  }

 private:
  void AssumeStart();
  void RunThread(int32_t thread);
  void DriveNested(Where where, const std::string& call);
  void Drive(size_t index);
  void Call(const Event& event);
  void Create(const Event& event);
  void AddResult(const Event& event);
  void Fetch();
  void GiveBack(const Event& event);
  void Output(const Event& event);
  bool WouldWaitForEver(const Event& event, const std::string& call) const;
  zelk::StreamBuffer BufferOf(const Event& event) const;

  const Dump dump_;
  Script script_;
  ScriptedHost host_;
  const android::sp<ScriptedClient> client_;
  const android::sp<ReplayModule> module_;
  const bool checking_;
  Ledger ledger_;
  ReplayTimeline timeline_;
  std::mutex notes_mutex_;  // guards the members below
  std::vector<std::string> divergences_;
  std::vector<std::string> assumptions_;
  bool stopped_ = false;
  uint64_t calls_past_end_ = 0;
  // The dump starts after the module's first events; what it needed is assumed.
  bool mid_way_ = false;
  // Camera events of a mid-way dump that match no request it holds.
  std::atomic<uint64_t> left_out_{0};
  // Camera events before the dump's first submission, when it starts mid-way: theirs are
  // requests the replayed module never saw.
  std::set<size_t> skipped_;
};

void ScriptedClient::DeliverBuffers(zelk::StreamBuffer /*input*/, zelk::StreamBuffer output) {
  replayer_->Books().Delivered(output);
  replayer_->Delivering(output);
}

status_t ReplayModule::Start() {
  replayer_->ModuleStarts();
  const status_t status = CameraHal::Start();
  replayer_->ModuleStarted();
  return status;
}

int32_t ScriptedHost::ReturnHostBuffer(int32_t stream_id, zelk::StreamBuffer buffer) {
  // The module makes these two returns without telling the checks: nothing recorded to answer.
  const bool unrecorded = t_in_return_buff || buffer.buffer_id == t_delivering_output;
  const Answer answer = unrecorded ? Answer{} : replayer_->HostCall("ReturnHostBuffer");
  replayer_->Books().Returned(stream_id, buffer, answer.status);
  replayer_->AnswerBooked();
  replayer_->Timeline().Instant(
      "ReturnHostBuffer", t_recorded_thread,
      {{"stream_id", stream_id}, {"buffer_id", buffer.buffer_id}, {"status", answer.status}});
  return answer.status;
}

int32_t ScriptedHost::CreateOutputReprocStream(const recorder::OutputReprocStreamParam* param,
                                               uint32_t /*output_arg*/, int32_t* stream_id) {
  const Answer answer = replayer_->HostCall("CreateOutputReprocStream");
  replayer_->AnswerBooked();
  if (answer.status != 0) return answer.status;
  {
    std::lock_guard<std::mutex> lock(mutex);  // the callbacks
    deliver = param->reprocess_cb;
  }
  *stream_id = answer.recorded ? answer.value : kAssumedOutputStream;
  return 0;
}

int32_t ScriptedHost::CreateInputReprocStream(const recorder::InputReprocStreamParam* param,
                                              int32_t* stream_id) {
  const Answer answer = replayer_->HostCall("CreateInputReprocStream");
  replayer_->AnswerBooked();
  if (answer.status != 0) return answer.status;
  {
    std::lock_guard<std::mutex> lock(mutex);  // the callbacks
    fetch = param->get_input_buffer_cb;
    give_back = param->return_input_buffer_cb;
  }
  *stream_id = answer.recorded ? answer.value : kAssumedInputStream;
  return 0;
}

int32_t ScriptedHost::SubmitReprocRequest(const recorder::ReprocRequest* request, int32_t /*flags*/,
                                          int64_t* /*out_value*/) {
  const Answer answer = replayer_->HostCall("SubmitReprocRequest");
  const camera_metadata_ro_entry_t timestamp = request->metadata.find(ANDROID_SENSOR_TIMESTAMP);
  const int64_t frame =
      timestamp.count > 0 && timestamp.type == TYPE_INT64 ? timestamp.data.i64[0] : 0;
  replayer_->Books().Submitted(frame, answer.status);
  replayer_->AnswerBooked();
  replayer_->Timeline().Instant("SubmitReprocRequest", t_recorded_thread,
                                {{"frame_ts", frame}, {"status", answer.status}});
  return answer.status;
}

int32_t ScriptedHost::DeleteReprocStream(int32_t stream_id, int32_t /*flags*/) {
  const Answer answer = replayer_->HostCall("DeleteReprocStream");
  replayer_->AnswerBooked();
  replayer_->Timeline().Instant("DeleteReprocStream", t_recorded_thread,
                                {{"stream_id", stream_id}, {"status", answer.status}});
  return answer.status;
}

// ---- driving the module ----------------------------------------------------------------

zelk::StreamBuffer Replayer::BufferOf(const Event& event) const {
  zelk::StreamBuffer buffer{};
  buffer.buffer_id = event.buffer_id;
  buffer.timestamp = event.timestamp;
  buffer.stream_id = event.stream_id;
  buffer.fence = event.fence;
  return buffer;
}

// A call into the module from inside a host call it made holding a lock that the call takes:
// the normal build would wait for ever.
bool Replayer::WouldWaitForEver(const Event& event, const std::string& call) const {
  if (event.where != Where::kInHostCall) return false;
  const bool under_config = call != "SubmitReprocRequest" && call != "ReturnHostBuffer";
  const bool takes_config = event.kind == Kind::kCreate || event.kind == Kind::kDelete;
  const bool takes_buffer = event.kind != Kind::kSetCallbacks &&
                            event.kind != Kind::kClearCallbacks && event.kind != Kind::kReturnBuff;
  return under_config ? takes_config : takes_buffer;
}

Answer Replayer::HostCall(const char* call) {
  script_.Release();
  if (t_in_prelude) return Answer{};
  DriveNested(Where::kInHostCall, call);
  const std::optional<size_t> front = script_.Front(t_recorded_thread);
  if (!front) {
    // Past the thread's last recorded event: the dump was logged before this call (a dump at
    // Delete is logged before the streams are deleted).
    std::lock_guard<std::mutex> lock(notes_mutex_);
    ++calls_past_end_;
    return Answer{};
  }
  if (script_.At(*front).kind != Kind::kHostCall || script_.At(*front).call != call) {
    if (!script_.Stopped()) {
      Diverged(std::string(call) + " on thread " + std::to_string(t_recorded_thread) +
               ", which the recording does not show there; answered 0");
    }
    return Answer{};
  }
  const Event& recorded = script_.At(*front);
  // The thread may hold a module lock: a short wait for the others. The turn is held until the
  // scripted host has booked the call (AnswerBooked).
  script_.TakeHostCall(*front);
  if (recorded.elapsed_ns >= kBlockingReplayed) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(recorded.elapsed_ns));
  }
  return Answer{recorded.status, recorded.value, true};
}

void Replayer::Delivering(const zelk::StreamBuffer& output) {
  script_.Release();
  t_delivering_output = output.buffer_id;
  DriveNested(Where::kInOutput, "");
  // The delivery lasts until what the recording shows before its end has happened: a Delete
  // on another thread, say, came while the client still had the output. A delivery the dump
  // shows no end of outlasted every later event.
  const std::optional<size_t> end = script_.Front(t_recorded_thread);
  if (!end) {
    script_.AwaitTheRest(script_.ShortWait());
  } else if (script_.At(*end).kind == Kind::kOutputEnd) {
    script_.Take(*end, script_.ShortWait());
  }
}

void Replayer::ModuleStarts() {
  if (t_driving_start || t_module_depth == 0) return;
  script_.Release();
  // The module's own Start, after an add or an output: the recording holds it as a Start.
  const std::optional<size_t> front = script_.Front(t_recorded_thread);
  if (front && script_.At(*front).kind == Kind::kStart) {
    script_.Take(*front, script_.ShortWait());
  }
}

void Replayer::ModuleStarted() {
  if (t_driving_start || t_module_depth == 0 || t_delivering_output == INT32_MIN) return;
  // The module's own Start inside an output was this thread's last recorded event: the dump was
  // logged before the output ended, so the output lasts until every later event has happened
  // (another thread's output that the checks saw start during this one, say).
  if (!script_.Front(t_recorded_thread)) script_.AwaitTheRest(script_.ShortWait());
}

// Drives the events of this thread that the recording shows made from inside the call the
// thread is in now.
void Replayer::DriveNested(Where where, const std::string& call) {
  while (true) {
    const std::optional<size_t> front = script_.Front(t_recorded_thread);
    if (!front) return;
    const Event& event = script_.At(*front);
    if (event.where != where || !IsDriver(event) || event.inside_call != call) return;
    if (WouldWaitForEver(event, call)) {
      if (!checking_) {
        Diverged("event " + std::to_string(event.seq) + ": " + KindName(event.kind) +
                 " from inside " + call +
                 " on the same thread would wait for ever on the module's lock in the normal "
                 "build; the replay stops there");
        {
          std::lock_guard<std::mutex> lock(notes_mutex_);
          stopped_ = true;
        }
        script_.Stop();
        return;
      }
      // The checking build reports it and aborts the process, as it did where it was recorded:
      // what the replay has to show is shown first.
      Timeline().Close();
      {
        std::lock_guard<std::mutex> lock(LogMutex());  // Log()
        if (Log().live != nullptr) {
          *Log().live << "the next event, " << event.seq << " (" << KindName(event.kind)
                      << " from inside " << call
                      << " on the same thread), would wait for ever on the module's lock; the "
                         "checking build aborts on it. The account up to it:\n";
          PrintAccount(ledger_.Snapshot(), *Log().live);
          Log().live->flush();
        }
      }
    }
    Drive(*front);
  }
}

void Replayer::Drive(size_t index) {
  script_.TakeCall(index);
  const Event& event = script_.At(index);
  if (skipped_.count(index) != 0) return script_.Release();
  const int64_t start = ReplayTimeline::Now();
  ++t_module_depth;
  Call(event);
  --t_module_depth;
  script_.Release();
  Timeline().Span(KindName(event.kind), t_recorded_thread, start, ReplayTimeline::Now(),
                  {{"seq", static_cast<int64_t>(event.seq)},
                   {"buffer_id", event.buffer_id},
                   {"ts", event.timestamp}});
}

void Replayer::Create(const Event& event) {
  const CreateParams params = dump_.create.value_or(CreateParams{});
  recorder::ReprocParam input{};
  input.width = static_cast<uint32_t>(params.input_width);
  input.height = static_cast<uint32_t>(params.input_height);
  input.format = params.input_format;
  recorder::ReprocParam output{};
  output.width = static_cast<uint32_t>(params.output_width);
  output.height = static_cast<uint32_t>(params.output_height);
  output.format = params.output_format;
  // The recording does not hold the camera's formats map: it offers the pair.
  android::CameraMetadata characteristics;
  const int32_t map[] = {input.format, 1, output.format};
  characteristics.update(ANDROID_SCALER_AVAILABLE_INPUT_OUTPUT_FORMATS_MAP, map, 3);
  module_->Create(event.source_stream, input, output, static_cast<uint32_t>(event.output_arg),
                  static_cast<uint32_t>(event.burst_size), &characteristics, nullptr);
}

void Replayer::AddResult(const Event& event) {
  // The recording holds a result's timestamp and entry count, not its entries.
  android::CameraMetadata result;
  if (event.has_timestamp == 1) result.update(ANDROID_SENSOR_TIMESTAMP, &event.timestamp, 1);
  if (event.has_timestamp == 2) {
    const auto wrong = static_cast<int32_t>(event.timestamp);
    result.update(ANDROID_REQUEST_ID, &wrong, 1);
  }
  module_->AddResult(&result);
}

void Replayer::Fetch() {
  recorder::InputBufferCallback fetch;
  {
    std::lock_guard<std::mutex> lock(host_.mutex);  // the callbacks
    fetch = host_.fetch;
  }
  if (!fetch) return Diverged("a fetch with no input stream");
  if (mid_way_ && !ledger_.RequestAwaitsFetch()) {
    ++left_out_;
    return;
  }
  zelk::StreamBuffer buffer{};
  fetch(buffer);
  ledger_.Fetched(buffer);
}

void Replayer::GiveBack(const Event& event) {
  recorder::InputBufferCallback give_back;
  {
    std::lock_guard<std::mutex> lock(host_.mutex);  // the callbacks
    give_back = host_.give_back;
  }
  if (!give_back) return Diverged("a give-back with no input stream");
  zelk::StreamBuffer buffer = BufferOf(event);
  if (mid_way_ && !ledger_.WasFetched(buffer.buffer_id)) {
    ++left_out_;
    return;
  }
  ledger_.GivenBack();
  give_back(buffer);
}

void Replayer::Output(const Event& event) {
  recorder::ReprocessOutputCallback deliver;
  {
    std::lock_guard<std::mutex> lock(host_.mutex);  // the callbacks
    deliver = host_.deliver;
  }
  if (!deliver) return Diverged("an output with no output stream");
  const zelk::StreamBuffer buffer = BufferOf(event);
  const bool left_out = mid_way_ && !ledger_.RequestAwaitsOutput();
  if (left_out) {
    ++left_out_;
  } else {
    ledger_.Output(buffer);
    const int32_t outer = t_delivering_output;
    t_delivering_output = buffer.buffer_id;
    deliver(0, buffer);
    t_delivering_output = outer;
  }
  const std::optional<size_t> end = script_.Front(t_recorded_thread);
  if (end && script_.At(*end).kind == Kind::kOutputEnd) script_.Take(*end);
}

void Replayer::Call(const Event& event) {
  switch (event.kind) {
    case Kind::kCreate:
      return Create(event);
    case Kind::kDelete:
      module_->Delete();
      return;
    case Kind::kProcess: {
      zelk::StreamBuffer buffer = BufferOf(event);
      zelk::StreamBuffer unused{};
      ledger_.Handed(buffer);
      module_->Process(buffer, unused);
      return;
    }
    case Kind::kResult:
      return AddResult(event);
    case Kind::kStart:
      t_driving_start = true;
      module_->Start();
      t_driving_start = false;
      return;
    case Kind::kFetch:
      return Fetch();
    case Kind::kGiveBack:
      return GiveBack(event);
    case Kind::kOutput:
      return Output(event);
    case Kind::kReturnBuff:
      t_in_return_buff = true;
      module_->ReturnBuff(BufferOf(event));
      t_in_return_buff = false;
      return;
    case Kind::kSetCallbacks:
      module_->SetCallbacks(client_);
      return;
    case Kind::kClearCallbacks:
      module_->ClearCallbacks();
      return;
    default:
      return;
  }
}

void Replayer::RunThread(int32_t thread) {
  t_recorded_thread = thread;
  Timeline().NameThread(thread);
  while (true) {
    const std::optional<size_t> front = script_.Front(thread);
    if (!front) return;
    const Event& event = script_.At(*front);
    if (IsDriver(event) && (event.where == Where::kTop || skipped_.count(*front) != 0)) {
      Drive(*front);
      continue;
    }
    // Recorded here but not reproduced by the module (or made from inside a call the replay
    // did not make): taken in its turn, and noted.
    script_.Take(*front, script_.ShortWait());
    if (skipped_.count(*front) == 0 && !script_.Stopped()) {
      Diverged("event " + std::to_string(event.seq) + " (" + KindName(event.kind) +
               (event.kind == Kind::kHostCall ? " " + event.call : std::string()) + " on thread " +
               std::to_string(thread) + ") did not happen in the replay");
    }
  }
}

// A dump that does not start at Create: the module is created as the header says, and the
// camera events before the dump's first submission are left out.
void Replayer::AssumeStart() {
  const std::vector<Event>& events = dump_.events;
  if (dump_.first == 0) return;
  for (const Event& event : events) {
    if (event.kind == Kind::kSetCallbacks || event.kind == Kind::kClearCallbacks) continue;
    if (event.kind == Kind::kCreate) return;
    break;
  }
  mid_way_ = true;
  assumptions_.push_back("the dump starts at the module's event " + std::to_string(dump_.first) +
                         ", not at Create");
  if (dump_.create) {
    const CreateParams& params = *dump_.create;
    Event create;
    create.kind = Kind::kCreate;
    create.source_stream = params.source_stream;
    create.output_arg = params.output_arg;
    create.burst_size = params.burst_size;
    assumptions_.push_back(
        "created the module first with the header's Create parameters "
        "(source stream " +
        std::to_string(params.source_stream) + ", burst " + std::to_string(params.burst_size) +
        "), the streams' ids 100 and 101");
    t_in_prelude = true;
    Call(create);
    t_in_prelude = false;
  } else {
    assumptions_.push_back("the header names no Create: the module is replayed unconfigured");
  }
  bool client_set_in_dump = false;
  for (const Event& event : events) {
    if (event.kind == Kind::kSetCallbacks || event.kind == Kind::kClearCallbacks) {
      client_set_in_dump = event.kind == Kind::kSetCallbacks;
      break;
    }
  }
  if (!client_set_in_dump) {
    module_->SetCallbacks(client_);
    assumptions_.push_back("a client was registered before the dump starts");
  }
  size_t first_submission = events.size();
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].kind == Kind::kHostCall && events[i].call == "SubmitReprocRequest") {
      first_submission = i;
      break;
    }
  }
  for (size_t i = 0; i < first_submission; ++i) {
    const Kind kind = events[i].kind;
    if (kind == Kind::kFetch || kind == Kind::kGiveBack || kind == Kind::kOutput ||
        kind == Kind::kOutputEnd ||
        (kind == Kind::kHostCall && events[i].call == "ReturnHostBuffer")) {
      skipped_.insert(i);
    }
  }
  if (!skipped_.empty()) {
    assumptions_.push_back(std::to_string(skipped_.size()) +
                           " camera event(s) before the dump's first submission belong to "
                           "requests submitted before it: left out");
  }
}

ReplayReport Replayer::Run() {
  t_recorded_thread = dump_.events.empty() ? 0 : dump_.events.front().thread;
  AssumeStart();
  std::vector<std::thread> threads;
  for (const int32_t thread : script_.Threads()) {
    threads.emplace_back([this, thread] { RunThread(thread); });
  }
  for (std::thread& thread : threads) thread.join();
  ReplayReport report;
  timeline_.Close(&report.timeline_error);
  report.checking_build = checking_;
  report.module_library = ModuleLibrary();
  report.events = dump_.events.size();
  report.events_in_order = script_.InOrder();
  report.order_notes = script_.OrderNotes();
  report.account = ledger_.Snapshot();
  {
    std::lock_guard<std::mutex> lock(notes_mutex_);
    report.divergences = divergences_;
    report.assumptions = assumptions_;
    if (left_out_ > 0) {
      report.assumptions.push_back(std::to_string(left_out_.load()) +
                                   " fetch(es), give-back(s) or output(s) matching no request "
                                   "the dump holds were left out: theirs were submitted before it");
    }
    if (calls_past_end_ > 0) {
      report.assumptions.push_back(
          std::to_string(calls_past_end_) +
          " host call(s) made after the dump's last event were answered 0");
    }
    report.stopped = stopped_;
  }
  return report;
}

}  // namespace

bool AccountTotals::operator==(const AccountTotals& other) const {
  return inputs_handed == other.inputs_handed && inputs_fetched == other.inputs_fetched &&
         empty_fetches == other.empty_fetches && inputs_given_back == other.inputs_given_back &&
         inputs_returned == other.inputs_returned && returned_twice == other.returned_twice &&
         never_back == other.never_back && outputs == other.outputs &&
         outputs_returned == other.outputs_returned;
}

AccountTotals Account::Totals() const {
  AccountTotals totals;
  totals.inputs_handed = inputs.size();
  for (const InputFate& input : inputs) {
    uint64_t accepted = 0;
    for (const auto& [stream, status] : input.returns) accepted += status == 0 ? 1 : 0;
    totals.inputs_returned += accepted;
    if (input.returns.size() > 1) ++totals.returned_twice;
    if (input.returns.empty()) ++totals.never_back;
  }
  for (const RequestFate& request : requests) {
    if (!request.fetched) continue;
    if (request.empty) {
      ++totals.empty_fetches;
    } else {
      ++totals.inputs_fetched;
    }
  }
  totals.inputs_given_back = given_back;
  totals.outputs = outputs.size();
  for (const OutputFate& output : outputs) totals.outputs_returned += output.returns;
  return totals;
}

ReplayReport Replay(const Dump& dump, const ReplayOptions& options, std::ostream& live) {
  {
    std::lock_guard<std::mutex> lock(LogMutex());  // Log()
    Log() = LogState{};
    Log().live = &live;
  }
  __android_log_set_logger(ReplaySink);
  ReplayReport report;
  {
    Replayer replayer(dump, options);
    report = replayer.Run();
  }
  __android_log_set_logger(__android_log_stderr_logger);
  std::lock_guard<std::mutex> lock(LogMutex());  // Log()
  report.breach_lines = Log().breaches;
  report.counts_lines = Log().counts;
  report.module_lines = Log().module_lines;
  Log().live = nullptr;
  return report;
}

}  // namespace zelk::replay

namespace zelk::replay {

void PrintAccount(const Account& account, std::ostream& out) {
  for (const InputFate& input : account.inputs) {
    out << "  input id " << input.buffer_id << " ts " << input.timestamp << ": ";
    if (input.returns.empty()) {
      out << "never back";
    } else {
      out << (input.returns.size() == 1
                  ? "back once"
                  : "back " + std::to_string(input.returns.size()) + " times");
      for (const auto& [stream, status] : input.returns) {
        out << " (stream " << stream << (status == 0 ? "" : ", refused " + std::to_string(status))
            << ")";
      }
    }
    out << "\n";
  }
  for (size_t i = 0; i < account.requests.size(); ++i) {
    const RequestFate& request = account.requests[i];
    out << "  request " << i + 1 << " (frame ts " << request.frame_timestamp << "): ";
    if (request.status < 0) {
      out << "refused (" << request.status << ")";
    } else if (!request.fetched) {
      out << "not fetched";
    } else if (request.empty) {
      out << "fetched the empty buffer";
    } else {
      out << "fetched id " << request.fetched_id << " ts " << request.fetched_timestamp
          << (request.fetched_timestamp == request.frame_timestamp ? "" : " (another frame's)");
    }
    out << "\n";
  }
  for (const OutputFate& output : account.outputs) {
    out << "  output id " << output.buffer_id << " ts " << output.timestamp << ": "
        << (output.delivered ? "delivered" : "not delivered") << ", back " << output.returns
        << (output.returns == 1 ? " time" : " times") << "\n";
  }
  const AccountTotals totals = account.Totals();
  out << "  totals: inputs handed " << totals.inputs_handed << ", fetched " << totals.inputs_fetched
      << ", empty fetches " << totals.empty_fetches << ", given back " << totals.inputs_given_back
      << ", returned " << totals.inputs_returned << ", back more than once "
      << totals.returned_twice << ", never back " << totals.never_back << ", outputs "
      << totals.outputs << ", outputs returned " << totals.outputs_returned << "\n";
}

void PrintReport(const Dump& dump, const ReplayReport& report, std::ostream& out) {
  out << "replayed dump " << dump.number << " of module " << dump.module << " (" << dump.reason
      << ", " << dump.events.size() << " events, log lines " << dump.first_line << "-"
      << dump.last_line << ", recorded by " << dump.build << ")\n";
  out << "against " << (report.module_library.empty() ? "the linked module" : report.module_library)
      << (report.checking_build ? " (the checking build)" : " (the normal build)") << "\n";
  out << "order: " << report.events_in_order << " of " << report.events
      << " events taken in their recorded turn; calls made on one thread per recorded thread, "
         "each waiting for the events recorded before it\n";
  for (const std::string& note : report.order_notes) out << "  not forced: " << note << "\n";
  for (const std::string& assumption : report.assumptions) out << "assumed: " << assumption << "\n";
  for (const std::string& divergence : report.divergences)
    out << "diverged: " << divergence << "\n";
  if (report.stopped) out << "stopped before a call that would wait for ever\n";
  if (!report.timeline_error.empty()) out << "timeline: " << report.timeline_error << "\n";
  out << "breaches: " << report.breach_lines.size() << "\n";
  for (const std::string& line : report.breach_lines) out << "  " << line << "\n";
  out << "account:\n";
  PrintAccount(report.account, out);
}

}  // namespace zelk::replay
