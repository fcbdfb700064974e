#include "sim/report/Trace.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <exception>

#include <nlohmann/json.hpp>

#include "sim/report/Clock.h"

namespace zelk::sim {

namespace {

// Traces are told apart by this number and not by address, since a later trace can be built where
// a destroyed one stood and would then find stale track numbers in a thread's cache.
std::atomic<uint64_t> next_instance{1};

// The calling thread's number in each trace it has appeared in, by trace instance.
std::map<uint64_t, int>& ThreadNumbers() {
  // One map per thread, so reading and changing it needs no lock.
  thread_local std::map<uint64_t, int> numbers;
  return numbers;
}

// Starts from an explicit object so that empty args give {} and not null. A repeated key keeps its
// last value.
nlohmann::json ArgsObject(const TraceArgs& args) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : args) object[key] = value;
  return object;
}

// Keeps the fraction: 1500 ns becomes 1.5.
double Micros(int64_t ns) { return static_cast<double>(ns) / 1000.0; }

}  // namespace

Trace::Trace() : instance_(next_instance++), origin_ns_(MonotonicNanos()) {}

Trace::~Trace() {
  // A destructor has no caller to report to. Call Close first to learn of a failed write; this
  // second call then does nothing.
  std::string ignored;
  Close(&ignored);
}

bool Trace::Open(const std::string& path, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);  // file_, path_, names_
  file_.open(path, std::ios::binary | std::ios::trunc);
  if (!file_) {
    *error = "cannot write the timeline to " + path;
    return false;
  }
  // Set once the file is open and before the first WriteEvent, which drops events while path_ is
  // empty. After a failed open it stays as it was.
  path_ = path;
  file_ << "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n";
  WriteEvent(nlohmann::json{{"ph", "M"},
                            {"name", "process_name"},
                            {"pid", 1},
                            {"tid", 0},
                            {"args", {{"name", "zelk-reprocess-sim"}}}}
                 .dump());
  // Tracks named before the file was opened.
  for (size_t i = 0; i < names_.size(); ++i) {
    WriteEvent(nlohmann::json{{"ph", "M"},
                              {"name", "thread_name"},
                              {"pid", 1},
                              {"tid", static_cast<int>(i + 1)},
                              {"args", {{"name", names_[i]}}}}
                   .dump());
  }
  return true;
}

bool Trace::Close(std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);  // file_, path_
  if (path_.empty()) return true;
  file_ << "\n]}\n";
  file_.close();
  // Checked after close, which flushes what is still buffered. The stream's fail state is sticky,
  // so an earlier failed write shows up here too.
  const bool written = !file_.fail();
  if (!written) *error = "cannot write the timeline to " + path_;
  path_.clear();
  return written;
}

void Trace::WriteEvent(const std::string& json) {
  // Counts track and process names as well as calls and marks, with or without a file.
  ++events_;
  if (path_.empty()) return;
  // The process name opens the list, so every later event follows a comma.
  if (written_++ > 0) file_ << ",\n";
  file_ << json;
}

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
  // Taken after the push, so the first track is 1; tid 0 goes with the process name.
  const int tid = static_cast<int>(names_.size());
  tids_.emplace(name, tid);
  WriteEvent(nlohmann::json{
      {"ph", "M"}, {"name", "thread_name"}, {"pid", 1}, {"tid", tid}, {"args", {{"name", name}}}}
                 .dump());
  return tid;
}

void Trace::NameThread(const std::string& name) {
  ThreadNumbers()[instance_] = ThreadNumberFor(name);
  // The system knows the thread by the name too (the checking build's lines, ps, a debugger),
  // cut to the 15 characters it keeps. The main thread keeps the program's name.
  if (getpid() != static_cast<pid_t>(gettid())) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  }
}

void Trace::WriteSoFar() {
  std::lock_guard<std::mutex> lock(mutex_);  // file_, path_
  if (path_.empty()) return;
  // Closed as Close closes it, then the end is written over by whatever comes next.
  const std::streampos end = file_.tellp();
  file_ << "\n]}\n";
  file_.flush();
  file_.seekp(end);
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
                     const TraceArgs& args) {
  // Must come before the lock: a thread's first event adds a track, which takes the same
  // non-recursive mutex.
  const int tid = CurrentThread();
  const std::string json = nlohmann::json{
      {"ph", "X"},
      {"name", name},
      {"cat", category},
      {"pid", 1},
      {"tid", tid},
      {"ts", Micros(start_ns - origin_ns_)},
      {"dur", Micros(end_ns - start_ns)},
      {"args",
       ArgsObject(args)}}.dump();
  std::lock_guard<std::mutex> lock(mutex_);  // file_, events_
  WriteEvent(json);
}

void Trace::Mark(const char* name, const std::string& text, const TraceArgs& args) {
  const int tid = CurrentThread();
  nlohmann::json event_args = ArgsObject(args);
  // Set last, so it replaces an argument of the same key.
  event_args["what"] = text;
  const std::string json = nlohmann::json{
      {"ph", "i"},
      {"s", "g"},  // drawn across every track
      {"name", name},
      {"cat", kHostMark},
      {"pid", 1},
      {"tid", tid},
      {"ts", Micros(MonotonicNanos() - origin_ns_)},
      {"args",
       std::move(event_args)}}.dump();
  std::lock_guard<std::mutex> lock(mutex_);  // file_, events_
  WriteEvent(json);
}

uint64_t Trace::Events() const {
  std::lock_guard<std::mutex> lock(mutex_);  // events_
  return events_;
}

TraceSpan::TraceSpan(Trace& trace, const char* name, const char* category, TraceArgs args)
    : trace_(trace),
      name_(name),
      category_(category),
      start_ns_(MonotonicNanos()),
      args_(std::move(args)) {}

TraceSpan::~TraceSpan() {
  // An exception leaving a destructor would end the program.
  try {
    trace_.Complete(name_, category_, start_ns_, MonotonicNanos(), args_);
  } catch (const std::exception&) {
    // Out of memory while recording: the timeline loses this event, the run goes on.
  }
}

}  // namespace zelk::sim
