// The timeline of a run: every module<->host call is a complete event on a named thread, and
// the camera never calls the module from inside a call the module made on it.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/Scenario.h"
#include "tests/sim/SimTestConfig.h"

namespace zelk::sim::testing {
namespace {

struct Call {
  std::string name;
  std::string category;
  std::string thread;
  double start;  // microseconds, with the nanoseconds as fractions
  double end;
};

class TimelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScenarioConfig config = SmallScenario();
    // One file per test: ctest runs this fixture's tests side by side, as separate processes.
    config.trace_path = ::testing::TempDir() + "sim_timeline_" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".json";
    std::ostringstream log;
    const ScenarioReport report = RunScenario(config, log);
    ASSERT_EQ(report.trace_path, config.trace_path);
    std::ifstream in(config.trace_path);
    const nlohmann::json trace = nlohmann::json::parse(in);
    std::remove(config.trace_path.c_str());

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

}  // namespace
}  // namespace zelk::sim::testing
