#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zelk::sim {

// Integer arguments shown with an event, e.g. {"buffer_id", 7}.
using TraceArgs = std::vector<std::pair<const char*, int64_t>>;

// Categories of the events: which side calls which.
inline constexpr const char* kHostToModule = "host->module";
inline constexpr const char* kModuleToHost = "module->host";
inline constexpr const char* kModuleToClient = "module->client";
inline constexpr const char* kHostWork = "host";
// Marks of what went wrong or moved: lost results, refused submissions, shifted bursts.
inline constexpr const char* kHostMark = "mark";

// A timeline of one run in Chrome's trace-event format (opens in Perfetto and chrome://tracing):
// complete events on small, stable thread numbers, one per thread name. Each event is written
// to the file as it is recorded, so a long run holds none of them in memory. Thread-safe.
class Trace {
 public:
  Trace();
  ~Trace();
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // Starts the file at `path`; false, with the reason in `error`, if it cannot be written.
  // Without an open file the events are counted and dropped.
  bool Open(const std::string& path, std::string* error);
  // Ends the file; false, with the reason in `error`, if any write failed.
  bool Close(std::string* error);
  // Writes what was recorded so far as a complete file, before a step that may end the
  // process; the events that follow still join it.
  void WriteSoFar();

  // Names the calling thread. Threads of the same name share a thread number, so a role that
  // is played by a fresh thread in each burst stays on one track.
  void NameThread(const std::string& name);
  // Records one complete event on the calling thread. Names and categories are literals.
  // Times are MonotonicNanos(); the file shows them in microseconds, with fractions.
  void Complete(const char* name, const char* category, int64_t start_ns, int64_t end_ns,
                const TraceArgs& args);
  // Records a mark at this moment on the calling thread, with a text that says what happened.
  void Mark(const char* name, const std::string& text, const TraceArgs& args = {});
  uint64_t Events() const;

 private:
  // The calling thread's number in this trace, named after the number if it has no name.
  int CurrentThread();
  int ThreadNumberFor(const std::string& name);
  // A new track for a thread without a name, "thread-N" after its number.
  int UnnamedThreadNumber();
  int AddTrack(const std::string& name);     // requires mutex_
  void WriteEvent(const std::string& json);  // requires mutex_

  // Tells this trace's entries apart in the per-thread caches.
  const uint64_t instance_;
  const int64_t origin_ns_;
  mutable std::mutex mutex_;         // guards the members below
  std::map<std::string, int> tids_;  // guarded by mutex_; name to thread number
  std::vector<std::string> names_;   // guarded by mutex_; index is thread number - 1
  std::ofstream file_;               // guarded by mutex_
  std::string path_;                 // guarded by mutex_; empty while no file is open
  uint64_t events_ = 0;              // guarded by mutex_; recorded
  uint64_t written_ = 0;             // guarded by mutex_; written to the open file
};

// Times one call on the calling thread and records it when it goes out of scope.
class TraceSpan {
 public:
  TraceSpan(Trace& trace, const char* name, const char* category, TraceArgs args = {});
  ~TraceSpan();
  TraceSpan(const TraceSpan&) = delete;
  TraceSpan& operator=(const TraceSpan&) = delete;

  // Adds an argument known only once the call has returned, such as its status.
  void Arg(const char* key, int64_t value) { args_.emplace_back(key, value); }

 private:
  Trace& trace_;
  const char* const name_;
  const char* const category_;
  const int64_t start_ns_;
  TraceArgs args_;
};

}  // namespace zelk::sim
