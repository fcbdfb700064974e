/*
 * Collects the replay's calls in memory as spans and instants, then turns them into one
 * trace-event JSON document. Replay threads append entries concurrently under one mutex. Times are
 * raw steady-clock readings until Close subtracts the construction time, so the trace begins near
 * zero. What is added after Close has written is not in the file.
 */
#include "sim/replay/ReplayTimeline.h"

#include <algorithm>
#include <chrono>
#include <fstream>

#include <nlohmann/json.hpp>

namespace zelk::replay {

ReplayTimeline::ReplayTimeline(std::string path) : path_(std::move(path)), origin_ns_(Now()) {}

int64_t ReplayTimeline::Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void ReplayTimeline::NameThread(int32_t recorded_thread) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::find(threads_.begin(), threads_.end(), recorded_thread) == threads_.end()) {
    threads_.push_back(recorded_thread);
  }
}

void ReplayTimeline::Span(const char* name, int32_t recorded_thread, int64_t start_ns,
                          int64_t end_ns, const Args& args) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The end is raised to the start if it is earlier: 500 to 400 becomes a span of length 0, not a
  // negative one.
  entries_.push_back({name, recorded_thread, start_ns, std::max(end_ns, start_ns), args});
}

void ReplayTimeline::Instant(const char* name, int32_t recorded_thread, const Args& args) {
  // Read before taking the lock, so waiting for another thread does not shift the mark.
  const int64_t now = Now();
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back({name, recorded_thread, now, -1, args});
}

bool ReplayTimeline::Close(std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replayer closes early when the checking build is about to abort; if Run still gets to its own
  // Close, this leaves the file alone.
  if (closed_ || path_.empty()) return true;
  closed_ = true;
  nlohmann::json events = nlohmann::json::array();
  for (size_t i = 0; i < threads_.size(); ++i) {
    events.push_back({{"name", "thread_name"},
                      {"ph", "M"},
                      {"pid", 1},
                      {"tid", threads_[i]},
                      {"args", {{"name", "recorded thread " + std::to_string(threads_[i])}}}});
  }
  for (const Entry& entry : entries_) {
    nlohmann::json args = nlohmann::json::object();
    for (const auto& [key, value] : entry.args) args[key] = value;
    // The format counts in microseconds: 1500 ns after the origin is written as 1.5.
    nlohmann::json event = {{"name", entry.name},
                            {"cat", entry.end_ns < 0 ? "module->host" : "replay->module"},
                            {"ph", entry.end_ns < 0 ? "i" : "X"},
                            {"pid", 1},
                            {"tid", entry.thread},
                            {"ts", static_cast<double>(entry.start_ns - origin_ns_) / 1000.0},
                            {"args", args}};
    if (entry.end_ns >= 0) {
      event["dur"] = static_cast<double>(entry.end_ns - entry.start_ns) / 1000.0;
    } else {
      // Thread scope: the mark is drawn on its own track only.
      event["s"] = "t";
    }
    events.push_back(event);
  }
  std::ofstream file(path_);
  file << nlohmann::json{{"traceEvents", events}, {"displayTimeUnit", "ns"}}.dump() << "\n";
  // Closing flushes, so a write that fails only then still shows in the stream state tested below.
  file.close();
  if (!file && error != nullptr) *error = "cannot write the timeline to " + path_;
  return static_cast<bool>(file);
}

}  // namespace zelk::replay
