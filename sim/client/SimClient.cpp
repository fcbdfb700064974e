/*
 * Plays the module's client: it takes each delivered output, writes its picture if there is one
 * and gives the buffer back through ReturnBuff. Normally DeliverBuffers only queues the output and
 * the client's own thread, in Run, does the rest; with at_once_ set, Handle runs inside the
 * delivery itself. The mutex guards the queue, the counters and the hold flags, and one condition
 * variable serves the client thread and both waiting calls. A module has to be attached before
 * deliveries start, or outputs are not given back.
 */
#include "sim/client/SimClient.h"

#include <utility>

#include "sim/camera/HostBuffer.h"
#include "sim/report/Clock.h"

namespace zelk::sim {

namespace {

// Long enough for a Delete on another thread to begin inside the held delivery.
constexpr std::chrono::milliseconds kDeliveryHold{300};

}  // namespace

// The thread starts during construction. Members are built in the order of their declaration, not
// of this list, so thread_ must be declared after everything Run uses.
SimClient::SimClient(HostServices services, OutputWriter writer, bool at_once)
    : services_(services),
      writer_(std::move(writer)),
      at_once_(at_once),
      thread_([this] { Run(); }) {}

SimClient::~SimClient() { Stop(); }

void SimClient::Attach(recorder::ICameraModule* module) { module_ = module; }

void SimClient::AfterEachGiveBack(std::function<void()> hook) {
  after_give_back_ = std::move(hook);
}

// Receive is separate so that both of its exits, and the end of its trace span, come before
// DeliveryReturning.
void SimClient::DeliverBuffers(zelk::StreamBuffer input, zelk::StreamBuffer output) {
  Receive(input, output);
  // Whatever the host handed over from in here is in the module before DeliverBuffers returns.
  services_.account.DeliveryReturning();
}

void SimClient::Receive(const zelk::StreamBuffer& /*input*/, const zelk::StreamBuffer& output) {
  TraceSpan span(services_.trace, "DeliverBuffers", kModuleToClient,
                 {{"output_id", output.buffer_id}, {"frame", FrameIndexOf(output)}});
  // Recorded before the output is queued or handled: once it is in the queue, the client thread
  // may give it back at any moment. Picture writing also stays out of the delivery latency this
  // way.
  services_.account.DeliveredToClient(output.buffer_id);
  services_.latency.Delivered(output.buffer_id, MonotonicMicros());
  if (at_once_) {
    Handle(output);  // ReturnBuff takes no module lock, so it may run inside the delivery
    // The hook runs only on this path, on the delivering thread; the queued path does not call it.
    if (after_give_back_) after_give_back_();
    HoldIfAsked();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);  // queue_, received_
    queue_.push_back(output);
    ++received_;
  }
  // Threads with different conditions wait on changed_, so notify_one could wake one that has
  // nothing to do and leave the right one asleep.
  changed_.notify_all();
  // A client that registers itself again while it is being delivered to breaks the rule that
  // keeps registration apart from delivery.
  recorder::ICameraModule* module = module_.load();
  if (module != nullptr && services_.faults.client_change_during_delivery.Strikes()) {
    services_.trace.Mark("client registers during delivery",
                         "SetCallbacks from inside DeliverBuffers", {});
    module->SetCallbacks(this);
  }
  HoldIfAsked();
}

void SimClient::HoldNextDelivery() {
  std::lock_guard<std::mutex> lock(mutex_);  // hold_next_
  hold_next_ = true;
}

bool SimClient::WaitUntilHolding(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);  // holding_
  return changed_.wait_for(lock, timeout, [this] { return holding_; });
}

void SimClient::HoldIfAsked() {
  {
    std::lock_guard<std::mutex> lock(mutex_);  // hold_next_, holding_
    if (!hold_next_) return;
    // Cleared under the lock, so one request holds exactly one delivery even if two arrive
    // together.
    hold_next_ = false;
    holding_ = true;
  }
  changed_.notify_all();
  services_.trace.Mark("delivery held", "the client holds the delivery while the host deletes", {});
  // Sleeps without the mutex; otherwise WaitUntilHolding could not see holding_ until the hold was
  // over.
  std::this_thread::sleep_for(kDeliveryHold);
  std::lock_guard<std::mutex> lock(mutex_);  // holding_
  holding_ = false;
}

android::status_t SimClient::NotifyValue(int32_t /*value*/) { return 0; }

// Nothing is kept, because the client gives buffers back through module_.
void SimClient::SetCallbacks(const android::sp<recorder::IReprocessCallbacks>& /*callbacks*/) {}

void SimClient::ClearCallbacks() {}

bool SimClient::WaitUntilReturned(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);  // handled_, received_
  // Compares counters instead of testing for an empty queue: an output already popped may still be
  // in Handle. With 3 received and 2 handled it waits on. At-once deliveries change neither
  // counter.
  return changed_.wait_for(lock, timeout, [this] { return handled_ == received_; });
}

void SimClient::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);  // stopping_
    stopping_ = true;
  }
  changed_.notify_all();
  // Run leaves only once the queue is empty, so the join also waits for outputs still queued. The
  // joinable test lets the destructor call Stop again after an explicit Stop.
  if (thread_.joinable()) thread_.join();
}

std::vector<std::string> SimClient::WrittenFiles() const {
  std::lock_guard<std::mutex> lock(mutex_);  // written_
  return written_;
}

void SimClient::Run() {
  services_.trace.NameThread("client");
  for (;;) {
    zelk::StreamBuffer output{};
    {
      std::unique_lock<std::mutex> lock(mutex_);  // queue_, stopping_
      changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything has been given back
      output = queue_.front();
      queue_.pop_front();
    }
    // Called without the lock: Handle locks mutex_ itself to record the path, and deliveries must
    // not wait for a file to be written.
    Handle(output);
    {
      std::lock_guard<std::mutex> lock(mutex_);  // handled_
      ++handled_;
    }
    changed_.notify_all();
  }
}

void SimClient::Handle(const zelk::StreamBuffer& output) {
  const std::shared_ptr<const Image> image = services_.store.Get(output.buffer_id);
  // An output without an image or without an input gets no picture but is still given back below.
  if (image != nullptr && !HasNoInput(output)) {
    TraceSpan span(services_.trace, "write picture", kHostWork, {{"frame", FrameIndexOf(output)}});
    const std::string path = writer_.Write(FrameIndexOf(output), *image);
    if (!path.empty()) {
      ++services_.stats.outputs_written;
      std::lock_guard<std::mutex> lock(mutex_);  // written_
      // Write returns an empty path both for a failure and for no folder; only the first counts as
      // a failure.
      written_.push_back(path);
    } else if (writer_.KeepsPictures()) {
      ++services_.stats.picture_write_failures;
    }
  }
  recorder::ICameraModule* module = module_;
  if (module == nullptr) return;
  TraceSpan span(services_.trace, "ReturnBuff", kHostToModule,
                 {{"output_id", output.buffer_id}, {"stream", output.stream_id}});
  const android::status_t status = module->ReturnBuff(output);
  span.Arg("status", status);
  if (status != 0) ++services_.stats.client_return_failures;
}

}  // namespace zelk::sim
