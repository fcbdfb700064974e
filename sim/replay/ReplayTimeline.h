#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zelk::replay {

// The replay's timeline in Chrome's trace-event format, which Perfetto and chrome://tracing
// open as they open the reference host's: a track per recorded thread, a span per call the
// replay made into the module and a mark per call the module made on the scripted host.
// Held in memory (a dump is small) and written by Close, which the owner calls. Thread-safe.
class ReplayTimeline {
 public:
  using Args = std::vector<std::pair<const char*, int64_t>>;

  // No file with an empty path.
  explicit ReplayTimeline(std::string path);
  ReplayTimeline(const ReplayTimeline&) = delete;
  ReplayTimeline& operator=(const ReplayTimeline&) = delete;

  static int64_t Now();
  void NameThread(int32_t recorded_thread);
  void Span(const char* name, int32_t recorded_thread, int64_t start_ns, int64_t end_ns,
            const Args& args);
  void Instant(const char* name, int32_t recorded_thread, const Args& args);
  // Writes the file once; false with the reason in `error` if it cannot be written.
  bool Close(std::string* error = nullptr);

 private:
  struct Entry {
    std::string name;
    int32_t thread;
    int64_t start_ns;
    int64_t end_ns;  // < 0: an instant
    Args args;
  };
  const std::string path_;
  const int64_t origin_ns_;
  std::mutex mutex_;  // guards the members below
  std::vector<Entry> entries_;
  std::vector<int32_t> threads_;
  bool closed_ = false;
};

}  // namespace zelk::replay
