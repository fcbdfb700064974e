/*
 * Collects log lines in one process-wide vector while a LogCapture has its sink installed. Sink
 * appends under SinkMutex, and Lines and CheckLines return copies split by tag, so callers can
 * inspect them while logging goes on. ErrorLine builds a line to compare with, using the tag that
 * UntaggedTag probed.
 */
#include "tests/support/LogCapture.h"

#include <cstdlib>
#include <mutex>
#include <ostream>
#include <utility>

#include <android/log.h>

namespace zelk::testing {

namespace {

// A function-local static is built on first use, so the mutex exists however early a line arrives.
std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}

// Guarded by SinkMutex().
std::vector<LogLine>& SinkLines() {
  static std::vector<LogLine> lines;
  return lines;
}

void Sink(const __android_logger_data* data, const char* message) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  // Null tags and messages become empty strings, as a std::string must not be built from null.
  SinkLines().push_back(LogLine{data->priority, data->tag != nullptr ? data->tag : "",
                                message != nullptr ? message : ""});
}

}  // namespace

bool CheckingBuildUnderTest() {
  const char* value = std::getenv("ZELK_CHECKING_UNDER_TEST");
  return value != nullptr && std::string(value) == "1";
}

void PrintTo(const LogLine& line, std::ostream* os) {
  *os << "{prio " << line.priority << ", tag \"" << line.tag << "\", \"" << line.message << "\"}";
}

// liblog calls the sink under its own lock, so the logger is swapped without holding ours.
LogCapture::LogCapture() {
  __android_log_set_logger(Sink);
  // Lets VERBOSE and DEBUG lines reach the sink instead of being filtered out by priority.
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
  UntaggedTag();  // probed once, while this capture is installed
  // Runs after the probe, so the probe's line does not show up in the first capture.
  Clear();
}

LogCapture::~LogCapture() { __android_log_set_logger(__android_log_stderr_logger); }

std::vector<LogLine> LogCapture::Lines() const {
  std::vector<LogLine> lines;
  std::lock_guard<std::mutex> lock(SinkMutex());
  for (const LogLine& line : SinkLines()) {
    if (line.tag != kChecksTag) lines.push_back(line);
  }
  return lines;
}

std::vector<LogLine> LogCapture::CheckLines() const {
  std::vector<LogLine> lines;
  std::lock_guard<std::mutex> lock(SinkMutex());
  for (const LogLine& line : SinkLines()) {
    if (line.tag == kChecksTag) lines.push_back(line);
  }
  return lines;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(SinkMutex());
  SinkLines().clear();
}

// Probed by logging one untagged line; the first LogCapture does it while it is installed.
const std::string& LogCapture::UntaggedTag() {
  // The initialiser runs once per process and its result is kept, even an empty one when nothing
  // was captured.
  static const std::string tag = [] {
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "probe");
    std::string probed;
    {
      // Locked only after the print, because Sink takes this same non-recursive mutex during the
      // call. The last line is read, as older ones may precede the probe.
      std::lock_guard<std::mutex> lock(SinkMutex());
      if (!SinkLines().empty()) probed = SinkLines().back().tag;
    }
    return probed;
  }();
  return tag;
}

LogLine ErrorLine(std::string message) {
  return LogLine{ANDROID_LOG_ERROR, LogCapture::UntaggedTag(), std::move(message)};
}

}  // namespace zelk::testing
