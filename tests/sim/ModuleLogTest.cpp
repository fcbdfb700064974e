// The module's log lines as the reference host counts them: each line kind shortened to its
// function and message, the checking build's lines set apart, and the echo on stderr.

#include <gtest/gtest.h>

#include <android/log.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "sim/checks/CheckLog.h"
#include "sim/report/ModuleLog.h"

namespace zelk::sim::testing {
namespace {

constexpr char kChecksTag[] = "zelk-checks";

void LogModuleLine(const std::string& text) {
  __android_log_print(ANDROID_LOG_ERROR, nullptr, "%s", text.c_str());
}

void LogCheckLine(const std::string& text) {
  __android_log_print(ANDROID_LOG_WARN, kChecksTag, "%s", text.c_str());
}

struct ShortCase {
  std::string logged;
  std::string shown;
};

// One case for each kind of line the module logs, and the edges of the parsing.
TEST(ModuleLogTest, ShortMessageKeepsTheFunctionAndTheMessage) {
  const std::vector<ShortCase> cases = {
      // "%s:%s: ..." with the class name first
      {"CameraHal:virtual status_t zelk::recorder::CameraHal::Start(): Buffer is not ready or no "
       "more buffers",
       "Start: Buffer is not ready or no more buffers"},
      {"CameraHal:virtual int32_t zelk::recorder::CameraHal::Create(const int32_t, const "
       "zelk::recorder::ReprocParam &, const zelk::recorder::ReprocParam &, const uint32_t, const "
       "uint32_t, const void *, const void *): Failed: Already configured.",
       "Create: Failed: Already configured."},
      // "%s: ...\n" with the signature alone, a newline at the end
      {"status_t zelk::recorder::CameraHal::ValidateInput(const android::CameraMetadata &, const "
       "zelk::recorder::ReprocParam &, const zelk::recorder::ReprocParam &): Failed: input "
       "format: 0x21 out format 0x23\n",
       "ValidateInput: Failed: input format: 0x21 out format 0x23"},
      {"void zelk::recorder::CameraHal::ReturnInputBuffer(zelk::StreamBuffer &): Failed to return "
       "input buffer: -22\n",
       "ReturnInputBuffer: Failed to return input buffer: -22"},
      // "%s:%s ..." with no ':' after the signature
      {"CameraHal:virtual void zelk::recorder::CameraHal::AddResult(const void *) Sensor "
       "timestamp tag missing in result!\n",
       "AddResult: Sensor timestamp tag missing in result!"},
      // the message right after the ':', and spaces and newlines around it
      {"virtual status_t zelk::recorder::CameraHal::Delete():Failed", "Delete: Failed"},
      {"virtual status_t zelk::recorder::CameraHal::Delete():   spaced out \n \n",
       "Delete: spaced out"},
      {"virtual status_t zelk::recorder::CameraHal::Delete():", "Delete: "},
      {"virtual status_t zelk::recorder::CameraHal::Delete()", "Delete: "},
      // not a line of the module's: kept whole, without the newline
      {"a line of another library\n", "a line of another library"},
      {"CameraHal::Start without a parameter list", "CameraHal::Start without a parameter list"},
      {"CameraHal::Start( never closed: x", "CameraHal::Start( never closed: x"},
      {"Other(CameraHal::Start): x", "Other(CameraHal::Start): x"},
      {"a library's call (with its arguments): its message",
       "a library's call (with its arguments): its message"},
      {"\n", ""},
      {"", ""},
  };
  for (const ShortCase& c : cases)
    EXPECT_EQ(ModuleLog::ShortMessage(c.logged), c.shown) << c.logged;
}

TEST(ModuleLogTest, CountsEachMessage) {
  const ModuleLog log(false);
  LogModuleLine(
      "CameraHal:virtual status_t zelk::recorder::CameraHal::Start(): Buffer is not ready");
  LogModuleLine("virtual status_t zelk::recorder::CameraHal::Start(): Buffer is not ready\n");
  LogModuleLine("another line");
  EXPECT_EQ(log.Counts(), (std::map<std::string, uint64_t>{{"Start: Buffer is not ready", 2},
                                                           {"another line", 1}}));
  EXPECT_EQ(log.Total(), 3u);
}

// A new log starts from nothing: neither the module's lines nor the checking build's of an
// earlier one are counted.
TEST(ModuleLogTest, EachLogStartsEmpty) {
  {
    const ModuleLog earlier(false);
    LogModuleLine("earlier line");
    LogCheckLine("breach rule-a: earlier");
    ASSERT_EQ(earlier.Total(), 1u);
    ASSERT_EQ(CheckLog::Lines().first_lines.size(), 1u);
  }
  const ModuleLog log(false);
  EXPECT_TRUE(log.Counts().empty());
  EXPECT_EQ(log.Total(), 0u);
  EXPECT_TRUE(CheckLog::Lines().first_lines.empty());
}

// The checking build's lines go to the check log, not to the module's counts; a breach line
// shows on stderr at once, the others only with the echo.
TEST(ModuleLogTest, CheckingLinesAreSetApart) {
  for (const bool echo : {false, true}) {
    SCOPED_TRACE(echo);
    const ModuleLog log(echo);
    ::testing::internal::CaptureStderr();
    LogCheckLine("breach rule-a: the host did this");
    LogCheckLine("drop burst-end: buffer id 12 ts 166666 stream 7 is dropped");
    LogCheckLine("drop delete: result ts 177777 is dropped");
    LogCheckLine("a breach of nothing");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(log.Counts().empty());
    EXPECT_EQ(log.Total(), 0u);
    const CheckLines lines = CheckLog::Lines();
    EXPECT_EQ(lines.first_lines, (std::vector<std::string>{"breach rule-a: the host did this",
                                                           "a breach of nothing"}));
    EXPECT_EQ(lines.drops, (std::vector<std::pair<int32_t, int64_t>>{{12, 166666}}));
    EXPECT_EQ(lines.result_drops, (std::vector<int64_t>{177777}));
    EXPECT_EQ(err, echo ? "checks: breach rule-a: the host did this\n"
                          "checks: drop burst-end: buffer id 12 ts 166666 stream 7 is dropped\n"
                          "checks: drop delete: result ts 177777 is dropped\n"
                          "checks: a breach of nothing\n"
                        : "checks: breach rule-a: the host did this\n");
  }
}

// With the echo, each module line goes to stderr as logged, on a line of its own.
TEST(ModuleLogTest, EchoShowsEachLineOnce) {
  for (const bool echo : {false, true}) {
    SCOPED_TRACE(echo);
    const ModuleLog log(echo);
    ::testing::internal::CaptureStderr();
    LogModuleLine("no newline");
    LogModuleLine("ends with a newline\n");
    LogModuleLine("");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.Total(), 3u);
    EXPECT_EQ(err, echo ? "module: no newline\nmodule: ends with a newline\nmodule: \n" : "");
  }
}

// Once the log is gone, lines reach liblog's own stderr logger again.
TEST(ModuleLogTest, EndingTheLogRestoresTheStderrLogger) {
  { const ModuleLog log(false); }
  ::testing::internal::CaptureStderr();
  LogModuleLine("after the log");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("after the log"), std::string::npos) << err;
}

// The module logs from the host's and the camera's threads while the host reads the counts
// (TSan sees a lost lock).
TEST(ModuleLogTest, ThreadsLogAtOnce) {
  const ModuleLog log(false);
  constexpr int kPerThread = 200;
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  threads.reserve(2);
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&finished, t] {
      for (int i = 0; i < kPerThread; ++i) {
        LogModuleLine("line of thread " + std::to_string(t));
        if (i % 50 == 0) LogCheckLine("counts at Delete: " + std::to_string(i));
      }
      ++finished;
    });
  }
  // Read while the threads log: until half their lines are in, or they are done.
  while (log.Total() < uint64_t{kPerThread} && finished < 2) {
    EXPECT_LE(log.Counts().size(), 2u);
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(log.Counts(), (std::map<std::string, uint64_t>{{"line of thread 0", kPerThread},
                                                           {"line of thread 1", kPerThread}}));
  EXPECT_EQ(log.Total(), 2u * kPerThread);
  EXPECT_EQ(CheckLog::Lines().counts.size(), 8u);
}

}  // namespace
}  // namespace zelk::sim::testing
