#include "sim/report/Trace.h"

#include <atomic>
#include <fstream>

#include <nlohmann/json.hpp>

#include "sim/report/Clock.h"

namespace zelk::sim {

namespace {

std::atomic<uint64_t> next_instance{1};

// The calling thread's number in each trace it has appeared in, by trace instance.
std::map<uint64_t, int>& ThreadNumbers() {
  thread_local std::map<uint64_t, int> numbers;
  return numbers;
}

}  // namespace

Trace::Trace() : instance_(next_instance++), origin_ns_(MonotonicNanos()) {}

int Trace::ThreadNumberFor(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);  // tids_, names_
  const auto found = tids_.find(name);
  return found != tids_.end() ? found->second : AddTrack(name);
}

int Trace::UnnamedThreadNumber() {
  // Numbered and added under one lock, so two unnamed threads never share a track.
  std::lock_guard<std::mutex> lock(mutex_);  // tids_, names_
  return AddTrack("thread-" + std::to_string(names_.size() + 1));
}

int Trace::AddTrack(const std::string& name) {
  names_.push_back(name);
  const int tid = static_cast<int>(names_.size());
  tids_.emplace(name, tid);
  return tid;
}

void Trace::NameThread(const std::string& name) {
  ThreadNumbers()[instance_] = ThreadNumberFor(name);
}

int Trace::CurrentThread() {
  auto& numbers = ThreadNumbers();
  const auto found = numbers.find(instance_);
  if (found != numbers.end()) return found->second;
  const int tid = UnnamedThreadNumber();
  numbers[instance_] = tid;
  return tid;
}

void Trace::Complete(const char* name, const char* category, int64_t start_ns, int64_t end_ns,
                     TraceArgs args) {
  const int tid = CurrentThread();
  std::lock_guard<std::mutex> lock(mutex_);  // events_
  events_.push_back(
      Event{name, category, tid, start_ns - origin_ns_, end_ns - start_ns, std::move(args)});
}

std::string Trace::ToJson() const {
  nlohmann::json events = nlohmann::json::array();
  std::lock_guard<std::mutex> lock(mutex_);  // names_, events_
  events.push_back({{"ph", "M"},
                    {"name", "process_name"},
                    {"pid", 1},
                    {"tid", 0},
                    {"args", {{"name", "zelk-reprocess-sim"}}}});
  for (size_t i = 0; i < names_.size(); ++i) {
    events.push_back({{"ph", "M"},
                      {"name", "thread_name"},
                      {"pid", 1},
                      {"tid", static_cast<int>(i + 1)},
                      {"args", {{"name", names_[i]}}}});
  }
  for (const Event& event : events_) {
    nlohmann::json args = nlohmann::json::object();
    for (const auto& [key, value] : event.args) args[key] = value;
    events.push_back({{"ph", "X"},
                      {"name", event.name},
                      {"cat", event.category},
                      {"pid", 1},
                      {"tid", event.tid},
                      {"ts", static_cast<double>(event.start_ns) / 1000.0},
                      {"dur", static_cast<double>(event.duration_ns) / 1000.0},
                      {"args", std::move(args)}});
  }
  return nlohmann::json{{"traceEvents", std::move(events)}, {"displayTimeUnit", "ms"}}.dump();
}

bool Trace::WriteFile(const std::string& path, std::string* error) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << ToJson();
  out.close();
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

TraceSpan::TraceSpan(Trace& trace, const char* name, const char* category, TraceArgs args)
    : trace_(trace),
      name_(name),
      category_(category),
      start_ns_(MonotonicNanos()),
      args_(std::move(args)) {}

TraceSpan::~TraceSpan() {
  trace_.Complete(name_, category_, start_ns_, MonotonicNanos(), std::move(args_));
}

}  // namespace zelk::sim
