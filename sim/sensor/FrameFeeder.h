#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "recorder/interfaces/ICameraModule.h"
#include "sim/StopRequest.h"
#include "sim/faults/FaultPlan.h"
#include "sim/report/BufferAccount.h"
#include "sim/report/RunStats.h"
#include "sim/report/Trace.h"
#include "sim/sensor/Sensor.h"

namespace zelk::sim {

// How the two halves of each frame reach the module.
struct FeedTiming {
  double frame_rate = 30.0;       // frames per second; 0: as fast as possible
  uint32_t max_skew_us = 20'000;  // each half is late by up to this much after its capture
  // The sensor clock runs on from burst to burst: a burst's first frame is due one period
  // after the previous burst's last, however long the host took meanwhile.
  bool continuous = false;
  // At an unbounded rate the halves are shuffled within groups of this many frames (a burst),
  // so that a later burst's frames do not overtake an earlier burst's.
  uint32_t shuffle_group = 1;
};

// One half of a frame: its buffer (for Process) or its capture result (for AddResult).
struct Half {
  const Frame* frame = nullptr;
  bool buffer = false;
};

// Plays the recorder service handing a burst to the module: one host thread gives the buffers
// to Process, another gives the capture results to AddResult. Each half is due at its frame's
// capture time plus a random skew (seeded), so the halves arrive in random order; at an
// unbounded rate each thread takes its halves in a random order instead. A lost result never
// reaches the module; a duplicated one reaches it twice, as from a host that forwards a
// frame's partial results instead of merging them.
class FrameFeeder {
 public:
  // Once `stop` is requested (if given), no more halves are handed over.
  FrameFeeder(recorder::ICameraModule& module, FeedTiming timing, uint64_t seed, Faults& faults,
              BufferAccount& account, RunStats& stats, Trace& trace,
              const StopRequest* stop = nullptr);

  // From now on one thread hands both halves over, in a seeded order, and calls `settle` after
  // each, which waits until the camera has done all it can with it. So the run's account
  // follows the seed alone.
  void InLockstep(std::function<void()> settle);

  // Returns once both threads have handed over every half of `frames` but those `already`
  // handed over (lost results aside): true; or as soon as a stop is requested: false.
  bool Feed(const std::vector<Frame>& frames, const std::vector<Half>& already = {});

  // The halves of `frames` a sensor has ready at a moment it cannot choose: a seeded share of
  // them (one half at least, all at most), in a seeded mixed order.
  std::vector<Half> EarlyShare(const std::vector<Frame>& frames);
  // Hands `halves` over in their order, on the caller's thread.
  void HandOver(const std::vector<Half>& halves);

 private:
  struct Due {
    const Frame* frame;
    int64_t due_us;
  };

  // The halves of one kind due, but those `already` handed over.
  std::vector<Due> Plan(const std::vector<Frame>& frames, int64_t start_us, bool buffers,
                        const std::vector<Half>& already);
  // Every frame's half of one kind: when it is due, or in a seeded order at an unbounded rate.
  std::vector<Due> PlanAll(const std::vector<Frame>& frames, int64_t start_us);
  // Each true when it handed over its whole plan, false when a stop cut it short.
  bool HandBuffers(const std::vector<Due>& plan);
  bool HandResults(const std::vector<Due>& plan);
  bool HandInLockstep(const std::vector<Due>& buffers, const std::vector<Due>& results);
  // `previous_id` is the identity of the buffer handed in last (-1 before the first).
  void HandBuffer(const Frame& frame, int32_t& previous_id);
  void HandResult(const Frame& frame);
  // With the fault result_after_pairing: a part of each struck frame's result, handed in once
  // both halves of every frame are in.
  void HandLateResultParts(const std::vector<Frame>& frames);
  // Sleeps until `due_us`, or less once a stop is requested; false if it was.
  bool WaitUntilDue(int64_t due_us) const;

  recorder::ICameraModule& module_;
  const FeedTiming timing_;
  std::mt19937_64 rng_;        // used by Feed's thread only, before the host threads start
  int64_t next_start_us_ = 0;  // Feed's thread only: when the next burst is due, if continuous
  Faults& faults_;
  BufferAccount& account_;
  RunStats& stats_;
  Trace& trace_;
  const StopRequest* const stop_;
  std::function<void()> settle_;  // empty: two threads, in real time
};

}  // namespace zelk::sim
