// The timeline file itself: its names, events and fields as a trace viewer reads them, the
// tracks of named and unnamed threads, and what happens without a file or when it fails.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/report/Clock.h"
#include "sim/report/Trace.h"
#include "tests/support/TempPath.h"

namespace zelk::sim::testing {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file's events, parsed; the file is removed.
nlohmann::json EventsOf(const std::string& path) {
  const std::string text = ReadFile(path);
  std::remove(path.c_str());
  const nlohmann::json trace = nlohmann::json::parse(text);
  EXPECT_EQ(trace.at("displayTimeUnit"), "ms");
  return trace.at("traceEvents");
}

nlohmann::json ThreadName(int tid, const std::string& name) {
  return {
      {"ph", "M"}, {"name", "thread_name"}, {"pid", 1}, {"tid", tid}, {"args", {{"name", name}}}};
}

const nlohmann::json kProcessName = {{"ph", "M"},
                                     {"name", "process_name"},
                                     {"pid", 1},
                                     {"tid", 0},
                                     {"args", {{"name", "zelk-reprocess-sim"}}}};

// Runs `work` on a thread of its own and waits for it.
template <typename Work>
void OnThread(Work work) {
  std::thread thread(work);
  thread.join();
}

TEST(TraceTest, EventsCarryTheirFields) {
  const std::string path = zelk::testing::UniqueTempPath("sim_trace", ".json");
  const int64_t before = MonotonicNanos();
  Trace trace;
  const int64_t after = MonotonicNanos();
  std::string error;
  ASSERT_TRUE(trace.Open(path, &error)) << error;
  trace.NameThread("host-main");
  const int64_t start = MonotonicNanos();
  trace.Complete("Process", kHostToModule, start, start + 2'500, {{"frame", 3}, {"buffer_id", 9}});
  trace.Complete("Delete", kHostToModule, start, start, {});
  const int64_t before_mark = MonotonicNanos();
  trace.Mark("result lost", "frame 2's result never reaches the module", {{"frame", 2}});
  const int64_t after_mark = MonotonicNanos();
  ASSERT_TRUE(trace.Close(&error)) << error;
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_EQ(trace.Events(), 5u);

  const nlohmann::json events = EventsOf(path);
  ASSERT_EQ(events.size(), 5u) << events.dump(1);
  EXPECT_EQ(events[0], kProcessName);
  EXPECT_EQ(events[1], ThreadName(1, "host-main"));

  nlohmann::json process = events[2];
  // Times are microseconds since the trace began, with the nanoseconds as fractions.
  const double ts = process.at("ts").get<double>();
  EXPECT_GE(ts, static_cast<double>(start - after) / 1000.0);
  EXPECT_LE(ts, static_cast<double>(start - before) / 1000.0);
  process.erase("ts");
  EXPECT_EQ(process, (nlohmann::json{{"ph", "X"},
                                     {"name", "Process"},
                                     {"cat", "host->module"},
                                     {"pid", 1},
                                     {"tid", 1},
                                     {"dur", 2.5},
                                     {"args", {{"frame", 3}, {"buffer_id", 9}}}}));
  EXPECT_EQ(events[3].at("ts"), events[2].at("ts"));
  EXPECT_EQ(events[3].at("dur"), 0.0);
  EXPECT_EQ(events[3].at("args"), nlohmann::json::object());

  nlohmann::json mark = events[4];
  const double mark_ts = mark.at("ts").get<double>();
  EXPECT_GE(mark_ts, static_cast<double>(before_mark - after) / 1000.0);
  EXPECT_LE(mark_ts, static_cast<double>(after_mark - before) / 1000.0);
  mark.erase("ts");
  EXPECT_EQ(mark,
            (nlohmann::json{
                {"ph", "i"},
                {"s", "g"},
                {"name", "result lost"},
                {"cat", "mark"},
                {"pid", 1},
                {"tid", 1},
                {"args", {{"frame", 2}, {"what", "frame 2's result never reaches the module"}}}}));
}

// Threads of one name share a track; a thread without a name gets one of its own, named after
// its number; each trace numbers its threads apart.
TEST(TraceTest, ThreadsGetStableTracks) {
  const std::string path = zelk::testing::UniqueTempPath("sim_trace", ".json");
  Trace trace;
  Trace other;
  std::string error;
  ASSERT_TRUE(trace.Open(path, &error)) << error;
  for (int burst = 0; burst < 2; ++burst) {
    OnThread([&trace] {
      trace.NameThread("camera-isp");
      trace.Complete("get_input_buffer_cb", kModuleToHost, 0, 1, {});
    });
  }
  OnThread([&trace] {
    trace.Complete("first", kHostWork, 0, 1, {});
    trace.Complete("second", kHostWork, 0, 1, {});
    trace.NameThread("client");
    trace.Complete("ReturnBuff", kModuleToClient, 0, 1, {});
  });
  OnThread([&trace, &other] {
    trace.NameThread("camera-output");
    other.Complete("in the other trace", kHostWork, 0, 1, {});
    trace.Complete("reprocess_cb", kModuleToHost, 0, 1, {});
  });
  OnThread([&trace] { trace.Mark("unnamed mark", "what"); });
  ASSERT_TRUE(trace.Close(&error)) << error;

  std::vector<nlohmann::json> names;
  std::vector<std::pair<std::string, int>> tracks;  // event name, tid
  for (const nlohmann::json& event : EventsOf(path)) {
    if (event.at("name") == "thread_name") {
      names.push_back(event);
    } else if (event.at("ph") != "M") {
      tracks.emplace_back(event.at("name"), event.at("tid"));
    }
  }
  EXPECT_EQ(names,
            (std::vector<nlohmann::json>{ThreadName(1, "camera-isp"), ThreadName(2, "thread-2"),
                                         ThreadName(3, "client"), ThreadName(4, "camera-output"),
                                         ThreadName(5, "thread-5")}));
  EXPECT_EQ(tracks, (std::vector<std::pair<std::string, int>>{{"get_input_buffer_cb", 1},
                                                              {"get_input_buffer_cb", 1},
                                                              {"first", 2},
                                                              {"second", 2},
                                                              {"ReturnBuff", 3},
                                                              {"reprocess_cb", 4},
                                                              {"unnamed mark", 5}}));
  EXPECT_EQ(other.Events(), 2u);  // its own "thread-1" and the event
}

// Without a file the events are counted and dropped; tracks named before the file opens are
// written when it does.
TEST(TraceTest, OpenedLateTheFileNamesEarlierTracks) {
  const std::string path = zelk::testing::UniqueTempPath("sim_trace", ".json");
  Trace trace;
  OnThread([&trace] {
    trace.NameThread("sensor-buffers");
    trace.Complete("Process", kHostToModule, 0, 1, {});
  });
  OnThread([&trace] { trace.Complete("unnamed", kHostWork, 0, 1, {}); });
  EXPECT_EQ(trace.Events(), 4u);
  std::string error;
  ASSERT_TRUE(trace.Open(path, &error)) << error;
  OnThread([&trace] {
    trace.NameThread("sensor-buffers");
    trace.Complete("AddResult", kHostToModule, 0, 1, {});
  });
  ASSERT_TRUE(trace.Close(&error)) << error;
  EXPECT_EQ(trace.Events(), 8u);
  const nlohmann::json events = EventsOf(path);
  ASSERT_EQ(events.size(), 4u) << events.dump(1);
  EXPECT_EQ(events[0], kProcessName);
  EXPECT_EQ(events[1], ThreadName(1, "sensor-buffers"));
  EXPECT_EQ(events[2], ThreadName(2, "thread-2"));
  EXPECT_EQ(events[3].at("name"), "AddResult");
  EXPECT_EQ(events[3].at("tid"), 1);
}

TEST(TraceTest, ClosedTwiceOrNeverOpenedIsFine) {
  const std::string path = zelk::testing::UniqueTempPath("sim_trace", ".json");
  std::string error;
  {
    Trace never_opened;
    EXPECT_TRUE(never_opened.Close(&error));
    EXPECT_TRUE(error.empty()) << error;
  }
  Trace trace;
  ASSERT_TRUE(trace.Open(path, &error)) << error;
  trace.Complete("Create", kHostToModule, 0, 1, {});
  ASSERT_TRUE(trace.Close(&error)) << error;
  const std::string closed = ReadFile(path);
  EXPECT_TRUE(trace.Close(&error));
  trace.Complete("after the close", kHostToModule, 0, 1, {});
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_EQ(ReadFile(path), closed);
  EXPECT_EQ(EventsOf(path).size(), 3u);
}

// A trace that goes out of scope open ends its file.
TEST(TraceTest, DestroyedOpenItClosesTheFile) {
  const std::string path = zelk::testing::UniqueTempPath("sim_trace", ".json");
  {
    Trace trace;
    std::string error;
    ASSERT_TRUE(trace.Open(path, &error)) << error;
    TraceSpan span(trace, "Start", kModuleToHost, {{"frame", 1}});
    span.Arg("status", -22);
  }
  const nlohmann::json events = EventsOf(path);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].at("name"), "Start");
  EXPECT_EQ(events[2].at("cat"), "module->host");
  EXPECT_EQ(events[2].at("args"), (nlohmann::json{{"frame", 1}, {"status", -22}}));
  EXPECT_GE(events[2].at("dur").get<double>(), 0.0);
}

TEST(TraceTest, FailuresAreReportedWithThePath) {
  std::string error;
  {
    Trace trace;
    const std::string path = "/proc/zelk-sim-cannot-exist/timeline.json";
    EXPECT_FALSE(trace.Open(path, &error));
    EXPECT_EQ(error, "cannot write the timeline to " + path);
  }
  // /dev/full takes the file but no byte of it: the failure shows when it is closed.
  Trace trace;
  error.clear();
  ASSERT_TRUE(trace.Open("/dev/full", &error)) << error;
  trace.Complete("Process", kHostToModule, 0, 1, {});
  EXPECT_FALSE(trace.Close(&error));
  EXPECT_EQ(error, "cannot write the timeline to /dev/full");
}

// The host's threads record at once while the file is opened and closed (TSan sees a lost
// lock); the file stays whole.
TEST(TraceTest, ThreadsRecordWhileTheFileOpensAndCloses) {
  const std::string path = zelk::testing::UniqueTempPath("sim_trace", ".json");
  Trace trace;
  constexpr int kPerThread = 300;
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  threads.reserve(3);
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&trace, &finished, t] {
      if (t > 0) trace.NameThread(t == 1 ? "camera-isp" : "camera-output");
      for (int i = 0; i < kPerThread; ++i) {
        if (i % 100 == 0) {
          trace.Mark("mark", "text", {{"i", i}});
        } else {
          TraceSpan span(trace, "call", kModuleToHost, {{"i", i}});
        }
      }
      ++finished;
    });
  }
  // The count read while the threads record: the file opens once they are under way and
  // closes while they may still record (each wait ends when the threads are done, too).
  while (trace.Events() < uint64_t{kPerThread} / 2 && finished < 3) {
  }
  std::string error;
  const bool opened = trace.Open(path, &error);
  while (trace.Events() < 2 * uint64_t{kPerThread} && finished < 3) {
  }
  const bool closed = trace.Close(&error);
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(opened) << error;
  EXPECT_TRUE(closed) << error;
  EXPECT_GE(trace.Events(), 3u * kPerThread + 3 + 1);
  std::map<int, std::string> names;
  for (const nlohmann::json& event : EventsOf(path)) {
    if (event.at("name") == "thread_name") names[event.at("tid")] = event.at("args").at("name");
  }
  for (const auto& [tid, name] : names) EXPECT_TRUE(tid >= 1 && tid <= 3) << tid << " " << name;
}

}  // namespace
}  // namespace zelk::sim::testing
