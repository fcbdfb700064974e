// The reference host as a program, stopped by a real signal: it tears down as at its end,
// closes the timeline as valid JSON, prints the summary marked as interrupted and exits 130.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/sim/ProgramSpawn.h"

namespace zelk::sim::testing {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Starts the program with `args`, its output and errors into files, and the signals it may be
// sent at their defaults whatever this test process has set.
pid_t Spawn(std::vector<std::string> args, const std::string& out, const std::string& err) {
  const std::vector<char*> argv = ProgramArgv(args);
  posix_spawn_file_actions_t files;
  OutputsToFiles(&files, out, err);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &files, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&files);
  return spawned == 0 ? pid : -1;
}

// Polls `done` until it holds or `limit` passes.
template <typename Done>
bool Within(std::chrono::seconds limit, Done done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A signal, and a run far longer than the test waits for (a minute and more), so that the
// signal always comes in the middle of it.
struct Interruption {
  const char* name;
  int signal;
  std::vector<std::string> run;
};

class InterruptTest : public ::testing::TestWithParam<Interruption> {};

TEST_P(InterruptTest, TearsDownClosesTheTimelineAndSaysSo) {
  const int signal = GetParam().signal;
  const std::string base =
      ::testing::TempDir() + "sim_interrupt_" + std::to_string(getpid()) + "_" + GetParam().name;
  const std::string trace = base + ".json";
  const std::string out = base + ".out";
  const std::string err = base + ".err";
  std::vector<std::string> args = GetParam().run;
  for (const char* arg : {"--width", "16", "--height", "16", "--out", "", "--quiet", "--trace"}) {
    args.emplace_back(arg);
  }
  args.push_back(trace);
  const pid_t pid = Spawn(args, out, err);
  ASSERT_GT(pid, 0);
  // Frames are going in once the timeline shows a Process call.
  int status = 0;
  bool exited_early = false;
  const bool feeding = Within(std::chrono::seconds(60), [&] {
    exited_early = waitpid(pid, &status, WNOHANG) == pid;
    return exited_early || ReadFile(trace).find("\"name\":\"Process\"") != std::string::npos;
  });
  ASSERT_FALSE(exited_early) << "the run ended before the signal: " << ReadFile(err);
  ASSERT_EQ(kill(pid, signal), 0);
  const bool ended =
      Within(std::chrono::seconds(60), [&] { return waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(feeding) << "the run never started: " << ReadFile(err);
  ASSERT_TRUE(ended) << "the run did not end after the signal";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 130) << ReadFile(err);

  const std::string summary = ReadFile(out);
  const std::string name = signal == SIGINT ? "SIGINT" : "SIGTERM";
  EXPECT_NE(summary.find("INTERRUPTED by " + name + " after "), std::string::npos) << summary;
  EXPECT_NE(summary.find("contract: kept"), std::string::npos) << summary;
  EXPECT_NE(summary.find("exit status 130"), std::string::npos) << summary;
  // The host stopped feeding: fewer bursts went in whole than the run asked for.
  unsigned fed = 0;
  unsigned asked = 0;
  const size_t after = summary.find(" after ");
  ASSERT_NE(after, std::string::npos);
  ASSERT_EQ(std::sscanf(summary.c_str() + after, " after %u of %u bursts", &fed, &asked), 2);
  EXPECT_LT(fed, asked);

  nlohmann::json timeline;
  ASSERT_NO_THROW(timeline = nlohmann::json::parse(ReadFile(trace))) << "timeline is not JSON";
  bool deleted = false;
  for (const auto& event : timeline.at("traceEvents")) {
    deleted = deleted || event.at("name") == "Delete";
  }
  EXPECT_TRUE(deleted) << "the module was not deleted before the exit";
  for (const std::string& path : {trace, out, err}) std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Signals, InterruptTest,
    ::testing::Values(
        // Between two short bursts.
        Interruption{"SIGINT", SIGINT, {"--bursts", "100000", "--fps", "0"}},
        Interruption{"SIGTERM", SIGTERM, {"--bursts", "100000", "--fps", "0"}},
        // In the middle of handing one long burst over at the sensor's pace.
        Interruption{"SIGINTInALongBurst", SIGINT, {"--bursts", "1", "--burst-size", "3000"}}),
    [](const ::testing::TestParamInfo<Interruption>& interruption) {
      return std::string(interruption.param.name);
    });

}  // namespace
}  // namespace zelk::sim::testing
