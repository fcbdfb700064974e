/*
 * Hands the two halves of a burst's frames, buffers and capture results, to the camera module in a
 * seeded order and at seeded times. Feed first plans both kinds on the caller's thread, then plays
 * the plans on two fresh threads, or on one that settles after each half, and joins them before it
 * adds late result parts. EarlyShare and HandOver give some halves over ahead of Feed, which then
 * takes the same halves as `already` and leaves them out. Each hand-over asks the fault plan first
 * and books the half in the account and the statistics around the module call.
 */
#include "sim/sensor/FrameFeeder.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "sim/report/Clock.h"

namespace zelk::sim {

namespace {

void SleepUntil(int64_t due_us) {
  const int64_t wait_us = due_us - MonotonicMicros();
  if (wait_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(wait_us));
}

}  // namespace

FrameFeeder::FrameFeeder(recorder::ICameraModule& module, FeedTiming timing, uint64_t seed,
                         Faults& faults, BufferAccount& account, RunStats& stats, Trace& trace,
                         const StopRequest* stop)
    : module_(module),
      timing_(timing),
      rng_(seed),
      faults_(faults),
      account_(account),
      stats_(stats),
      trace_(trace),
      stop_(stop) {}

// An overdue half doesn't wait but still checks for a stop, so a plan whose times are all 0 can be
// cut short between halves too.
bool FrameFeeder::WaitUntilDue(int64_t due_us) const {
  if (stop_ == nullptr) {
    SleepUntil(due_us);
    return true;
  }
  const int64_t wait_us = due_us - MonotonicMicros();
  if (wait_us <= 0) return !stop_->Requested();
  return !stop_->WaitFor(std::chrono::microseconds(wait_us));
}

std::vector<FrameFeeder::Due> FrameFeeder::Plan(const std::vector<Frame>& frames, int64_t start_us,
                                                bool buffers, const std::vector<Half>& already) {
  // Every frame is planned before the halves in `already` are dropped, so the number of random
  // draws and the remaining due times don't depend on what went early. At 25 frames per second the
  // second frame stays due 40,000 us after the start, plus its skew, even if the first is left
  // out.
  std::vector<Due> plan = PlanAll(frames, start_us);
  const auto handed = [&](const Due& due) {
    return std::any_of(already.begin(), already.end(), [&](const Half& half) {
      // Frames are compared by address, so `already` must point into the very vector given to
      // Feed, not into a copy of it.
      return half.frame == due.frame && half.buffer == buffers;
    });
  };
  plan.erase(std::remove_if(plan.begin(), plan.end(), handed), plan.end());
  return plan;
}

std::vector<FrameFeeder::Due> FrameFeeder::PlanAll(const std::vector<Frame>& frames,
                                                   int64_t start_us) {
  std::vector<Due> plan;
  if (timing_.frame_rate <= 0.0) {
    for (const Frame& frame : frames) plan.push_back(Due{&frame, 0});
    // A group of 0 means the whole plan. With 5 frames and a group of 2 the shuffled ranges are
    // 0-1, 2-3 and 4 alone. An empty plan makes the group 0 as well, but then the loop below
    // doesn't run.
    const size_t group = timing_.shuffle_group == 0 ? plan.size() : timing_.shuffle_group;
    for (size_t first = 0; first < plan.size(); first += group) {
      const size_t last = std::min(plan.size(), first + group);
      std::shuffle(plan.begin() + static_cast<std::ptrdiff_t>(first),
                   plan.begin() + static_cast<std::ptrdiff_t>(last), rng_);
    }
    return plan;
  }
  const double period_us = 1e6 / timing_.frame_rate;
  std::uniform_int_distribution<uint32_t> skew(0, timing_.max_skew_us);
  for (size_t k = 0; k < frames.size(); ++k) {
    const auto captured = start_us + static_cast<int64_t>(period_us * static_cast<double>(k));
    plan.push_back(Due{&frames[k], captured + skew(rng_)});
  }
  // A skew longer than the period lets frames overtake each other: at 25 frames per second, frame
  // 0 with a skew of 45,000 us goes after frame 1 with 1,000 us, due at 41,000. Equal times keep
  // the frame order.
  std::stable_sort(plan.begin(), plan.end(),
                   [](const Due& a, const Due& b) { return a.due_us < b.due_us; });
  return plan;
}

void FrameFeeder::InLockstep(std::function<void()> settle) { settle_ = std::move(settle); }

bool FrameFeeder::Feed(const std::vector<Frame>& frames, const std::vector<Half>& already) {
  const bool on_time = timing_.continuous && next_start_us_ > 0;
  const int64_t start_us = on_time ? next_start_us_ : MonotonicMicros();
  if (timing_.frame_rate > 0.0) {
    // Moves on from the planned start, not from the present time, so delays don't add up: 4 frames
    // at 25 per second put the next burst 160,000 us later. At an unbounded rate it stays 0.
    next_start_us_ = start_us + static_cast<int64_t>(1e6 / timing_.frame_rate *
                                                     static_cast<double>(frames.size()));
  }
  // Both plans draw from the same generator, so swapping these two calls would change the run that
  // a seed gives.
  std::vector<Due> buffers = Plan(frames, start_us, true, already);
  std::vector<Due> results = Plan(frames, start_us, false, already);
  bool buffers_in = false;
  bool results_in = false;
  if (settle_) {
    // The sensor thread draws from `rng_` too, which needs no lock because this thread is blocked
    // in join meanwhile.
    std::thread sensor([&] { buffers_in = results_in = HandInLockstep(buffers, results); });
    sensor.join();
  } else {
    std::thread buffer_thread([&] { buffers_in = HandBuffers(buffers); });
    std::thread result_thread([&] { results_in = HandResults(results); });
    buffer_thread.join();
    result_thread.join();
  }
  if (!buffers_in || !results_in) return false;
  HandLateResultParts(frames);
  return true;
}

std::vector<Half> FrameFeeder::EarlyShare(const std::vector<Frame>& frames) {
  std::vector<Half> halves;
  for (const Frame& frame : frames) {
    halves.push_back(Half{&frame, true});
    halves.push_back(Half{&frame, false});
  }
  // The distribution below needs an upper bound of at least 1, so an empty burst must return here.
  if (halves.empty()) return halves;
  std::shuffle(halves.begin(), halves.end(), rng_);
  halves.resize(std::uniform_int_distribution<size_t>(1, halves.size())(rng_));
  return halves;
}

void FrameFeeder::HandOver(const std::vector<Half>& halves) {
  // Starts afresh with each call, so the first buffer of a call can't take over an earlier
  // buffer's identity.
  int32_t previous_id = -1;
  for (const Half& half : halves) {
    if (half.buffer) {
      HandBuffer(*half.frame, previous_id);
    } else {
      HandResult(*half.frame);
    }
  }
}

void FrameFeeder::HandLateResultParts(const std::vector<Frame>& frames) {
  for (const Frame& frame : frames) {
    if (!faults_.result_after_pairing.Strikes()) continue;
    trace_.Mark("result part after pairing",
                "a part of frame " + std::to_string(frame.index) + "'s result comes late",
                {{"frame", frame.index}});
    ++stats_.results_handed;
    account_.ResultHanded(frame.timestamp_ns);
    {
      TraceSpan span(trace_, "AddResult", kHostToModule, {{"frame", frame.index}, {"copy", 2}});
      module_.AddResult(&frame.result);
    }
    account_.ResultInModule(frame.timestamp_ns);
  }
}

bool FrameFeeder::HandBuffers(const std::vector<Due>& plan) {
  trace_.NameThread("sensor-buffers");
  int32_t previous_id = -1;
  for (const Due& due : plan) {
    if (!WaitUntilDue(due.due_us)) return false;
    HandBuffer(*due.frame, previous_id);
  }
  return true;
}

bool FrameFeeder::HandResults(const std::vector<Due>& plan) {
  trace_.NameThread("sensor-results");
  for (const Due& due : plan) {
    if (!WaitUntilDue(due.due_us)) return false;
    HandResult(*due.frame);
  }
  return true;
}

// The two plans merged by a seeded coin, each in its own order, with a settled camera after
// every half.
bool FrameFeeder::HandInLockstep(const std::vector<Due>& buffers, const std::vector<Due>& results) {
  trace_.NameThread("sensor");
  int32_t previous_id = -1;
  size_t next_buffer = 0;
  size_t next_result = 0;
  while (next_buffer < buffers.size() || next_result < results.size()) {
    // The coin is tossed only while both plans have halves left. It ignores the due times: a
    // buffer due at 50 ms may be picked before a result due at 10 ms, which then follows without a
    // wait.
    const bool buffer_next =
        next_result == results.size() ||
        (next_buffer < buffers.size() && std::bernoulli_distribution(0.5)(rng_));
    const Due& due = buffer_next ? buffers[next_buffer++] : results[next_result++];
    if (!WaitUntilDue(due.due_us)) return false;
    if (buffer_next) {
      HandBuffer(*due.frame, previous_id);
    } else {
      HandResult(*due.frame);
    }
    settle_();
  }
  return true;
}

void FrameFeeder::HandBuffer(const Frame& frame, int32_t& previous_id) {
  zelk::StreamBuffer buffer = frame.buffer;
  // A host that reuses the identity of the buffer it handed in last, which the module may
  // still hold.
  if (previous_id >= 0 && faults_.identity_still_held.Strikes()) {
    trace_.Mark("identity reused",
                "frame " + std::to_string(frame.index) + "'s buffer carries id " +
                    std::to_string(previous_id),
                {{"frame", frame.index}});
    buffer.buffer_id = previous_id;
  }
  previous_id = frame.buffer.buffer_id;
  zelk::StreamBuffer unused{};
  // Booked under the identity the module sees, which is the reused one if the fault struck, and
  // before the call, as the module has the buffer from within Process.
  account_.HandedToModule(buffer.buffer_id);
  ++stats_.buffers_handed;
  TraceSpan span(trace_, "Process", kHostToModule,
                 {{"frame", frame.index}, {"buffer_id", buffer.buffer_id}});
  module_.Process(buffer, unused);
  account_.InModule(buffer.buffer_id);
}

void FrameFeeder::HandResult(const Frame& frame) {
  // Loss is decided first, so a lost result never asks the duplicate fault. A duplicated one
  // counts as two handed and one duplicated.
  if (faults_.lose_result.Strikes()) {
    ++stats_.results_lost;
    account_.ResultLost(frame.timestamp_ns);
    trace_.Mark("result lost",
                "frame " + std::to_string(frame.index) + "'s result never reaches the module",
                {{"frame", frame.index}});
    return;
  }
  const bool twice = faults_.duplicate_result.Strikes();
  for (int copy = 0; copy < (twice ? 2 : 1); ++copy) {
    ++stats_.results_handed;
    account_.ResultHanded(frame.timestamp_ns);
    {
      TraceSpan span(trace_, "AddResult", kHostToModule,
                     {{"frame", frame.index}, {"copy", copy + 1}});
      module_.AddResult(&frame.result);
    }
    account_.ResultInModule(frame.timestamp_ns);
  }
  if (twice) ++stats_.results_duplicated;
}

}  // namespace zelk::sim
