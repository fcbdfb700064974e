#pragma once

#include <atomic>
#include <cstdint>

namespace zelk::sim {

// Counters of what the host did and saw in one run, beside the buffer account. Each is
// written by one role and read at the end; relaxed atomics are enough.
struct RunStats {
  std::atomic<uint64_t> frames_captured{0};
  std::atomic<uint64_t> buffers_handed{0};      // Process calls
  std::atomic<uint64_t> results_handed{0};      // AddResult calls
  std::atomic<uint64_t> results_lost{0};        // injected: never sent
  std::atomic<uint64_t> results_duplicated{0};  // injected: sent a second time
  std::atomic<uint64_t> submits_accepted{0};
  std::atomic<uint64_t> submits_refused{0};        // injected
  std::atomic<uint64_t> submits_refused_full{0};   // the camera held its queue limit
  std::atomic<uint64_t> starts_after_refusal{0};   // the camera's Start once it had room
  std::atomic<uint64_t> returns_refused{0};        // injected
  std::atomic<uint64_t> outputs_reprocessed{0};    // the camera made an image from an input
  std::atomic<uint64_t> outputs_without_input{0};  // the fetch found no queued input
  std::atomic<uint64_t> outputs_lost{0};           // injected: never delivered
  std::atomic<uint64_t> outputs_duplicated{0};     // injected: delivered a second time
  std::atomic<uint64_t> client_changes{0};         // ClearCallbacks and SetCallbacks in the run
  std::atomic<uint64_t> outputs_written{0};
  std::atomic<uint64_t> picture_write_failures{0};
  std::atomic<uint64_t> requests_cancelled{0};      // their stream was deleted first
  std::atomic<uint64_t> client_return_failures{0};  // ReturnBuff gave a non-zero status
};

}  // namespace zelk::sim
