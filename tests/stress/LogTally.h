#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace zelk::stress {

// Counts the module's log lines by kind while it exists, through a liblog sink that takes only
// a leaf lock (for the first unexpected line). One tally at a time.
class LogTally {
 public:
  LogTally();
  ~LogTally();
  LogTally(const LogTally&) = delete;
  LogTally& operator=(const LogTally&) = delete;

  std::atomic<uint64_t> nothing_ready{0};    // Start found no ready frame
  std::atomic<uint64_t> no_input_queued{0};  // a fetch got the empty buffer
  std::atomic<uint64_t> wrong_state{0};      // an add's or an output's Start failed
  std::atomic<uint64_t> submit_failed{0};    // the host refused a request
  std::atomic<uint64_t> delete_failed{0};    // a stream deletion failed
  std::atomic<uint64_t> other{0};
  // The checking build's lines: breaches, drops and the counts at Delete.
  std::atomic<uint64_t> check_breaches{0};
  std::atomic<uint64_t> check_drops{0};
  std::atomic<uint64_t> check_counts{0};

  void CountCheckLine(int priority, const char* message);
  // The rules named by the breach lines.
  std::set<std::string> BreachedRules() const;

  void Count(const char* message);
  std::string FirstOther() const;

 private:
  // Guards first_other_.
  mutable std::mutex mutex_;
  std::string first_other_;
  std::set<std::string> breached_;
};

}  // namespace zelk::stress
