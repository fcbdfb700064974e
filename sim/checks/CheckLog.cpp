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

// "drop burst-end: buffer id 12 ts 166666 stream 7 is dropped ..." names a buffer; a drop line
// that names no buffer but a result ("... result ts 166666 ...") names a result.
void TakeDrop(const std::string& message, CheckLines& lines) {
  int32_t id = 0;
  int64_t timestamp = 0;
  const size_t buffer = message.find("buffer id ");
  if (buffer != std::string::npos) {
    if (std::sscanf(message.c_str() + buffer, "buffer id %" SCNd32 " ts %" SCNd64, &id,
                    &timestamp) == 2) {
      lines.drops.emplace_back(id, timestamp);
    }
    return;
  }
  const size_t result = message.find("result ");
  const size_t at = result == std::string::npos ? result : message.find("ts ", result);
  if (at != std::string::npos &&
      std::sscanf(message.c_str() + at, "ts %" SCNd64, &timestamp) == 1) {
    lines.result_drops.push_back(timestamp);
  }
}

}  // namespace

bool CheckLog::Take(const char* tag, const std::string& message) {
  if (tag == nullptr || std::strcmp(tag, kChecksTag) != 0) return false;
  std::lock_guard<std::mutex> lock(LinesMutex());  // State()
  CheckLines& lines = State();
  if (IsRecordingLine(message)) return true;
  if (StartsWith(message, "drop ")) {
    TakeDrop(message, lines);
  } else if (StartsWith(message, "counts at Delete: ")) {
    lines.counts.push_back(message);
  } else if (!StartsWith(message, "repeat dropped ") &&
             !StartsWith(message, "host call returned: ")) {
    // Notes (a repeated record dropped, a stuck host call that returned) are no breach.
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
