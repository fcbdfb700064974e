// The timeline of a run: every module<->host call is a complete event on a named thread, and
// the camera never calls the module from inside a call the module made on it.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/Scenario.h"
#include "sim/report/Trace.h"
#include "tests/sim/SimTestConfig.h"
#include "tests/support/TempPath.h"

namespace zelk::sim::testing {
namespace {

struct Call {
  std::string name;
  std::string category;
  std::string thread;
  double start;  // microseconds, with the nanoseconds as fractions
  double end;
};

// Runs `config` and reads the timeline it wrote, which it then removes.
void RunAndReadTimeline(const ScenarioConfig& config, nlohmann::json* trace,
                        ScenarioReport* report) {
  std::ostringstream log;
  *report = RunScenario(config, log);
  ASSERT_EQ(report->trace_path, config.trace_path);
  std::ifstream in(config.trace_path);
  *trace = nlohmann::json::parse(in);
  std::remove(config.trace_path.c_str());
}

class TimelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScenarioConfig config = SmallScenario();
    // One file per process and test: ctest runs this fixture's tests side by side, and other
    // checkouts may run theirs at the same time.
    config.trace_path = zelk::testing::UniqueTempPath("sim_timeline", ".json");
    nlohmann::json trace;
    ScenarioReport report;
    ASSERT_NO_FATAL_FAILURE(RunAndReadTimeline(config, &trace, &report));

    std::map<int, std::string> threads;
    for (const auto& event : trace.at("traceEvents")) {
      if (event.at("ph") == "M" && event.at("name") == "thread_name") {
        threads[event.at("tid").get<int>()] = event.at("args").at("name").get<std::string>();
      }
    }
    for (const auto& event : trace.at("traceEvents")) {
      if (event.at("ph") != "X") continue;
      const int tid = event.at("tid").get<int>();
      ASSERT_EQ(threads.count(tid), 1u) << "no thread_name for tid " << tid;
      const double start = event.at("ts").get<double>();
      calls_.push_back(Call{event.at("name"), event.at("cat"), threads[tid], start,
                            start + event.at("dur").get<double>()});
    }
  }

  std::set<std::string> ThreadsOf(const std::string& name) const {
    std::set<std::string> threads;
    for (const Call& call : calls_) {
      if (call.name == name) threads.insert(call.thread);
    }
    return threads;
  }

  size_t CountOf(const std::string& name) const {
    size_t count = 0;
    for (const Call& call : calls_) count += call.name == name;
    return count;
  }

  std::vector<Call> calls_;
};

TEST_F(TimelineTest, EachCallIsOnTheThreadThatMakesIt) {
  const std::map<std::string, std::set<std::string>> expected = {
      {"Create", {"host-main"}},
      {"Delete", {"host-main"}},
      {"Process", {"sensor-buffers"}},
      {"AddResult", {"sensor-results"}},
      {"get_input_buffer_cb", {"camera-isp"}},
      {"return_input_buffer_cb", {"camera-isp"}},
      {"reprocess_cb", {"camera-output"}},
      {"DeliverBuffers", {"camera-output"}},
      {"ReturnBuff", {"client"}},
      {"CreateInputReprocStream", {"host-main"}},
      {"DeleteReprocStream", {"host-main"}},
  };
  for (const auto& [name, threads] : expected) EXPECT_EQ(ThreadsOf(name), threads) << name;
  for (const char* name : {"Process", "AddResult", "get_input_buffer_cb", "reprocess_cb",
                           "DeliverBuffers", "ReturnBuff", "SubmitReprocRequest"}) {
    EXPECT_EQ(CountOf(name), 12u) << name;
  }
  EXPECT_EQ(CountOf("ReturnHostBuffer"), 24u);  // 12 inputs and 12 outputs
}

// The module holds a lock across its calls on the host; the host must not call back into it
// on that thread before the call has returned.
TEST_F(TimelineTest, NoCallIntoTheModuleFromInsideAModuleCall) {
  for (const Call& outer : calls_) {
    if (outer.category != "module->host") continue;
    for (const Call& inner : calls_) {
      if (inner.category == "host->module" && inner.thread == outer.thread &&
          inner.start > outer.start && inner.end < outer.end) {
        ADD_FAILURE() << inner.name << " inside " << outer.name << " on " << outer.thread;
      }
    }
  }
}

// What went wrong or moved is marked on the timeline: here a lost result, whose frame never
// pairs, so that the bursts after it shift and its captured burst loses the frame.
TEST(TimelineMarksTest, LostResultShiftedAndAbandonedBurstsAreMarked) {
  ScenarioConfig config = SmallScenario();
  config.frame_rate = 1000.0;  // the halves in capture order, so the second result is frame 2's
  config.max_skew_us = 0;
  config.faults.lose_result = FaultSpec{1, 1, 0.0};
  config.trace_path = zelk::testing::UniqueTempPath("sim_timeline", ".json");
  nlohmann::json trace;
  ScenarioReport report;
  ASSERT_NO_FATAL_FAILURE(RunAndReadTimeline(config, &trace, &report));

  std::map<std::string, std::vector<std::string>> marks;
  for (const auto& event : trace.at("traceEvents")) {
    if (event.at("ph") != "i") continue;
    EXPECT_EQ(event.at("cat"), "mark");
    marks[event.at("name")].push_back(event.at("args").at("what"));
  }
  EXPECT_EQ(marks["result lost"],
            (std::vector<std::string>{"frame 2's result never reaches the module"}));
  ASSERT_FALSE(marks["burst shifted"].empty());
  EXPECT_EQ(
      marks["burst shifted"].front(),
      "module burst 1 held frames 1,3,4,5, not captured burst 1 (1,2,3,4); moved in: 5; moved "
      "out: 2");
  EXPECT_EQ(report.buffers.bursts_shifted, marks["burst shifted"].size());
  // Frame 2 waits unpaired until the first burst end drops it: its captured burst is abandoned.
  ASSERT_FALSE(marks["burst abandoned"].empty());
  EXPECT_EQ(marks["burst abandoned"].front(),
            "captured burst 1 loses frames 2, pending or ready at this burst end; the host "
            "reclaims them");
}

// With the hand-over on the give-back, the next burst's first halves go in on the camera's
// delivery thread, inside the DeliverBuffers of a burst's last output, and each such
// hand-over is marked.
TEST(TimelineMarksTest, AHandOverOnTheGiveBackRunsInsideTheDelivery) {
  ScenarioConfig config = SmallScenario();
  config.hand_over_on_give_back = true;
  config.stall_timeout_ms = 250;
  config.trace_path = zelk::testing::UniqueTempPath("sim_timeline", ".json");
  nlohmann::json trace;
  ScenarioReport report;
  ASSERT_NO_FATAL_FAILURE(RunAndReadTimeline(config, &trace, &report));

  std::map<int, std::string> threads;
  std::vector<Call> deliveries;
  std::vector<Call> adds;
  size_t marks = 0;
  for (const auto& event : trace.at("traceEvents")) {
    if (event.at("ph") == "M" && event.at("name") == "thread_name") {
      threads[event.at("tid").get<int>()] = event.at("args").at("name").get<std::string>();
    }
    marks += event.at("ph") == "i" && event.at("name") == "hand-over on give-back";
  }
  for (const auto& event : trace.at("traceEvents")) {
    if (event.at("ph") != "X") continue;
    const double start = event.at("ts").get<double>();
    const Call call{event.at("name"), event.at("cat"), threads[event.at("tid").get<int>()], start,
                    start + event.at("dur").get<double>()};
    if (call.name == "DeliverBuffers") deliveries.push_back(call);
    if ((call.name == "Process" || call.name == "AddResult") && call.thread == "camera-output") {
      adds.push_back(call);
    }
  }
  EXPECT_GE(marks, 1u);
  ASSERT_FALSE(adds.empty());
  for (const Call& add : adds) {
    bool inside = false;
    for (const Call& delivery : deliveries) {
      inside = inside || (delivery.thread == add.thread && delivery.start <= add.start &&
                          add.end <= delivery.end);
    }
    EXPECT_TRUE(inside) << add.name << " at " << add.start << " outside every DeliverBuffers";
  }
}

// The timeline goes to its file as the run records it, not at the end.
TEST(TimelineStreamTest, EventsReachTheFileBeforeItIsClosed) {
  const std::string path = zelk::testing::UniqueTempPath("sim_timeline", ".json");
  Trace trace;
  std::string error;
  ASSERT_TRUE(trace.Open(path, &error)) << error;
  for (int i = 0; i < 20'000; ++i) {
    trace.Complete("Process", kHostToModule, i, i + 1, {{"frame", i}});
  }
  // A buffered stream writes what exceeds its buffer: most of the events are on disk now.
  EXPECT_GT(std::filesystem::file_size(path), 1'000'000u);
  ASSERT_TRUE(trace.Close(&error)) << error;
  std::ifstream in(path);
  const nlohmann::json parsed = nlohmann::json::parse(in);
  EXPECT_EQ(parsed.at("traceEvents").size(), 20'000u + 2);  // and the two names
  EXPECT_EQ(trace.Events(), 20'000u + 2);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace zelk::sim::testing
