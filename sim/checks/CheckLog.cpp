#include "sim/checks/CheckLog.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace zelk::sim {

namespace {

constexpr char kChecksTag[] = "zelk-checks";

std::mutex& LinesMutex() {
  static std::mutex mutex;
  return mutex;
}

// Guarded by LinesMutex().
CheckLines& State() {
  static CheckLines lines;
  return lines;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

bool CheckLog::Take(const char* tag, const std::string& message) {
  if (tag == nullptr || std::strcmp(tag, kChecksTag) != 0) return false;
  std::lock_guard<std::mutex> lock(LinesMutex());  // State()
  CheckLines& lines = State();
  if (IsRecordingLine(message)) return true;
  if (StartsWith(message, "drop ")) {
    // "drop burst-end: buffer id 12 ts 166666 stream 7 is dropped ..."
    int32_t id = 0;
    int64_t timestamp = 0;
    const size_t at = message.find("buffer id ");
    if (at != std::string::npos &&
        std::sscanf(message.c_str() + at, "buffer id %" SCNd32 " ts %" SCNd64, &id, &timestamp) ==
            2) {
      lines.drops.emplace_back(id, timestamp);
    }
  } else if (StartsWith(message, "counts at Delete: ")) {
    lines.counts.push_back(message);
  } else {
    const size_t start = StartsWith(message, "breach ") ? 7 : 0;
    ++lines.breach_lines[message.substr(start, message.find(':') - start)];
    lines.first_lines.push_back(message);
  }
  return true;
}

bool CheckLog::IsRecordingLine(const std::string& message) {
  return StartsWith(message, "zelk-rec: ");
}

void CheckLog::Reset() {
  std::lock_guard<std::mutex> lock(LinesMutex());  // State()
  State() = CheckLines{};
}

CheckLines CheckLog::Lines() {
  std::lock_guard<std::mutex> lock(LinesMutex());  // State()
  return State();
}

}  // namespace zelk::sim
