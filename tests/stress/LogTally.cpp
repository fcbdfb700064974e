#include "tests/stress/LogTally.h"

#include <cstring>

#include <android/log.h>

namespace zelk::stress {

namespace {

std::atomic<LogTally*> g_tally{nullptr};

constexpr char kChecksTag[] = "zelk-checks";

void Sink(const __android_logger_data* data, const char* message) {
  LogTally* tally = g_tally.load();
  if (tally == nullptr) return;
  const char* text = message != nullptr ? message : "";
  if (data->tag != nullptr && std::strcmp(data->tag, kChecksTag) == 0) {
    tally->CountCheckLine(data->priority, text);
  } else {
    tally->Count(text);
  }
}

}  // namespace

// liblog calls the sink under its own lock, so the logger is swapped without holding ours.
LogTally::LogTally() {
  g_tally.store(this);
  __android_log_set_logger(Sink);
}

LogTally::~LogTally() {
  __android_log_set_logger(__android_log_stderr_logger);
  g_tally.store(nullptr);
}

void LogTally::Count(const char* message) {
  if (std::strstr(message, "Buffer is not ready or no more buffers") != nullptr) {
    nothing_ready.fetch_add(1);
  } else if (std::strstr(message, "No input buffer queued") != nullptr) {
    no_input_queued.fetch_add(1);
  } else if (std::strstr(message, "Failed: Wrong state. Reprocess is not started.") != nullptr) {
    wrong_state.fetch_add(1);
  } else if (std::strstr(message, "Failed to submit reprocess request.") != nullptr) {
    submit_failed.fetch_add(1);
  } else if (std::strstr(message, "Failed to delete non-zsl snapshot stream") != nullptr) {
    delete_failed.fetch_add(1);
  } else {
    other.fetch_add(1);
    // mutex_ guards first_other_.
    std::lock_guard<std::mutex> lock(mutex_);
    if (first_other_.empty()) first_other_ = message;
  }
}

void LogTally::CountCheckLine(int priority, const char* message) {
  const std::string text = message;
  if (text.rfind("counts at Delete:", 0) == 0) {
    check_counts.fetch_add(1);
  } else if (priority < ANDROID_LOG_WARN) {
    // A buffer dropped (not a result, nor a repeated record of a buffer that went to its
    // request).
    if (text.rfind("drop ", 0) == 0 && text.find(": buffer id ") != std::string::npos) {
      check_drops.fetch_add(1);
    }
  } else {
    check_breaches.fetch_add(1);
    // "breach <rule>: ..."
    const size_t start = text.rfind("breach ", 0) == 0 ? 7 : 0;
    const std::string rule = text.substr(start, text.find(':') - start);
    // mutex_ guards breached_.
    std::lock_guard<std::mutex> lock(mutex_);
    breached_.insert(rule);
  }
}

std::set<std::string> LogTally::BreachedRules() const {
  // mutex_ guards breached_.
  std::lock_guard<std::mutex> lock(mutex_);
  return breached_;
}

std::string LogTally::FirstOther() const {
  // mutex_ guards first_other_.
  std::lock_guard<std::mutex> lock(mutex_);
  return first_other_;
}

}  // namespace zelk::stress
