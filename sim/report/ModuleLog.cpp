#include "sim/report/ModuleLog.h"

#include <cstdio>
#include <mutex>

#include <android/log.h>

#include "sim/checks/CheckLog.h"

namespace zelk::sim {

namespace {

struct SinkState {
  bool echo = false;
  std::map<std::string, uint64_t> counts;
  uint64_t total = 0;
};

std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}

// Guarded by SinkMutex().
SinkState& State() {
  static SinkState state;
  return state;
}

void Sink(const __android_logger_data* data, const char* message) {
  const std::string text = message != nullptr ? message : "";
  std::lock_guard<std::mutex> lock(SinkMutex());  // State()
  SinkState& state = State();
  // The checking build's lines are counted apart from the module's own. Its breach lines show
  // at once: the one for a call that would deadlock is the last line before the abort.
  if (CheckLog::Take(data->tag, text)) {
    if (state.echo || text.rfind("breach ", 0) == 0 || CheckLog::IsRecordingLine(text)) {
      std::fprintf(stderr, "checks: %s\n", text.c_str());
    }
    return;
  }
  ++state.counts[ModuleLog::ShortMessage(text)];
  ++state.total;
  if (state.echo) {
    std::fprintf(stderr, "module: %s%s", text.c_str(),
                 !text.empty() && text.back() == '\n' ? "" : "\n");
  }
}

}  // namespace

// liblog calls the sink under its own lock, so the logger is swapped with ours released. The
// swap is what turns the sink on and off: the next log starts from an empty state, whatever
// reached the sink after this one ended.
ModuleLog::ModuleLog(bool echo) {
  {
    std::lock_guard<std::mutex> lock(SinkMutex());  // State()
    State() = SinkState{};
    State().echo = echo;
  }
  CheckLog::Reset();
  __android_log_set_logger(Sink);
}

ModuleLog::~ModuleLog() { __android_log_set_logger(__android_log_stderr_logger); }

std::map<std::string, uint64_t> ModuleLog::Counts() const {
  std::lock_guard<std::mutex> lock(SinkMutex());  // State()
  return State().counts;
}

uint64_t ModuleLog::Total() const {
  std::lock_guard<std::mutex> lock(SinkMutex());  // State()
  return State().total;
}

std::string ModuleLog::ShortMessage(const std::string& message) {
  std::string text = message;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  static const std::string kScope = "CameraHal::";
  const size_t scope = text.rfind(kScope, text.find('('));
  if (scope == std::string::npos) return text;
  const size_t name_start = scope + kScope.size();
  const size_t params = text.find('(', name_start);
  // The parameter list ends at its first ')': the signatures hold no parentheses of their own.
  // The message follows it after a ':' ("Start(): Buffer ...") or at once ("AddResult(const
  // void *) Sensor ...").
  const size_t close = text.find(')', params);
  if (close == std::string::npos) return text;
  size_t message_start = close + 1;
  if (text.compare(message_start, 1, ":") == 0) ++message_start;
  std::string rest = text.substr(message_start);
  while (!rest.empty() && rest.front() == ' ') rest.erase(rest.begin());
  return text.substr(name_start, params - name_start) + ": " + rest;
}

}  // namespace zelk::sim
