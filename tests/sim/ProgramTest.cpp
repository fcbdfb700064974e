// The reference host as a program: what it says on stderr, and the status it exits with, when
// a run cannot start or is set up wrong; the threads its lines name; the timeline it leaves
// when the checking build aborts the process.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "SimProgram.h"  // generated: ZELK_CHECKING_LIBRARY
#include "tests/sim/ProgramSpawn.h"
#include "tests/support/TempPath.h"

namespace zelk::sim::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Finished {
  int status = -1;  // the exit status, or -1 when a signal ended it
  int signal = 0;
  std::string out;
  std::string err;
};

// Runs the program with `args` to its end, with `library_path` (if any) first on the loader
// path, and collects what it wrote.
Finished RunProgram(std::vector<std::string> args, const std::string& library_path = "") {
  const std::vector<char*> argv = ProgramArgv(args);
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (std::string(*variable).rfind("LD_LIBRARY_PATH=", 0) != 0)
      environment.emplace_back(*variable);
  }
  if (!library_path.empty()) environment.push_back("LD_LIBRARY_PATH=" + library_path);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);

  const std::string out = zelk::testing::UniqueTempPath("sim_program", ".out");
  const std::string err = zelk::testing::UniqueTempPath("sim_program", ".err");
  posix_spawn_file_actions_t files;
  OutputsToFiles(&files, out, err);
  pid_t pid = -1;
  Finished finished;
  if (posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) finished.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) finished.signal = WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&files);
  finished.out = ReadFile(out);
  finished.err = ReadFile(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  return finished;
}

// A short run: three bursts of four tiny frames as fast as the host goes, then `more`.
std::vector<std::string> SmallRun(std::vector<std::string> more) {
  std::vector<std::string> args = {"--width", "16", "--height", "16", "--fps", "0", "--quiet"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// A folder that holds a link named as the module to the checking build, for the loader path.
class CheckingInPlace {
 public:
  CheckingInPlace() : folder_(zelk::testing::UniqueTempPath("sim_checking_in_place")) {
    std::filesystem::create_directories(folder_);
    std::filesystem::create_symlink(ZELK_CHECKING_LIBRARY, folder_ + "/libzelk_camera_hal.so.1");
  }
  ~CheckingInPlace() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  CheckingInPlace(const CheckingInPlace&) = delete;
  CheckingInPlace& operator=(const CheckingInPlace&) = delete;
  const std::string& folder() const { return folder_; }

 private:
  const std::string folder_;
};

bool HaveCheckingBuild() { return std::string(ZELK_CHECKING_LIBRARY).size() > 0; }

// What stands in the way of the run's files, each with the text stderr must give. The run
// stops before the header: nothing on stdout, no frame, no account.
struct PathCase {
  const char* name;
  std::vector<std::string> (*args)(const std::string& scratch);
  std::string (*said)(const std::string& scratch);
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class OutputPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(OutputPathTest, SaidOnStderrBeforeTheFirstFrameWithStatusFour) {
  const std::string scratch = zelk::testing::UniqueTempPath("sim_paths");
  std::filesystem::create_directories(scratch);
  std::ofstream(scratch + "/a-file").put('x');
  const Finished run = RunProgram(SmallRun(GetParam().args(scratch)));
  EXPECT_EQ(run.status, 4) << run.err;
  EXPECT_THAT(run.err, HasSubstr("zelk-reprocess-sim: " + GetParam().said(scratch))) << run.err;
  EXPECT_EQ(run.out, "");
  std::filesystem::remove_all(scratch);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, OutputPathTest,
    ::testing::Values(
        PathCase{"OutInProc",
                 [](const std::string&) {
                   return std::vector<std::string>{"--out", "/proc/zelk"};
                 },
                 [](const std::string&) {
                   return std::string("--out /proc/zelk: cannot create /proc/zelk: ");
                 }},
        PathCase{
            "OutIsAFile",
            [](const std::string& s) {
              return std::vector<std::string>{"--out", s + "/a-file"};
            },
            [](const std::string& s) { return "--out " + s + "/a-file: is a file, not a folder"; }},
        PathCase{"TraceInAMissingFolder",
                 [](const std::string& s) {
                   return std::vector<std::string>{"--out", "", "--trace", s + "/none/t.json"};
                 },
                 [](const std::string& s) {
                   return "--trace " + s + "/none/t.json: the folder " + s + "/none does not exist";
                 }},
        PathCase{
            "TraceIsAFolder",
            [](const std::string& s) {
              return std::vector<std::string>{"--out", "", "--trace", s};
            },
            [](const std::string& s) { return "--trace " + s + ": is a folder, not a file"; }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ProgramTest, FormatPairTheCameraDoesNotOfferIsNamedWithStatusThree) {
  const Finished run = RunProgram(SmallRun({"--out", "", "--input-format", "9999"}));
  EXPECT_EQ(run.status, 3);
  EXPECT_THAT(run.err, HasSubstr("zelk-reprocess-sim: the module could not be configured: the "
                                 "camera does not offer 0x270f -> BLOB (it offers YUV_420_888 -> "
                                 "BLOB, YUV_420_888 -> YUV_420_888)"));
  // Asked once: the same pair cannot succeed a second time.
  const size_t first = run.out.find("Create failed with -22");
  ASSERT_NE(first, std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Create failed with -22", first + 1), std::string::npos) << run.out;
}

// A setup mistake, not the module's: a status of its own, and no breach of the contract.
TEST(ProgramTest, CheckingOnTheNormalBuildHasStatusSixAndSaysSo) {
  const Finished run = RunProgram(SmallRun({"--out", "", "--checking"}));
  EXPECT_EQ(run.status, 6);
  EXPECT_THAT(run.err, HasSubstr("--checking, but the module loaded is the normal build"));
  EXPECT_THAT(run.out, HasSubstr("contract: kept"));
  EXPECT_THAT(run.out, Not(HasSubstr("BROKEN")));
  EXPECT_THAT(run.out, HasSubstr("exit status 6"));
}

TEST(ProgramTest, CheckingOnTheCheckingBuildKeepsStatusZero) {
  if (!HaveCheckingBuild()) GTEST_SKIP() << "no checking build to load";
  const CheckingInPlace in_place;
  const Finished run = RunProgram(SmallRun({"--out", "", "--checking"}), in_place.folder());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("no breach of the host rules reported"));
}

struct ValueCase {
  std::vector<std::string> args;
  const char* said;
};
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.args[0] << " " << c.args[1]; }

class BadValueTest : public ::testing::TestWithParam<ValueCase> {};

// Refused at once with the reason, instead of a run that never ends or a misleading message.
TEST_P(BadValueTest, RefusedWithStatusTwoAndWhatIsWrong) {
  const Finished run = RunProgram(GetParam().args);
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.err, HasSubstr(GetParam().said));
  EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Values, BadValueTest,
    ::testing::Values(
        ValueCase{{"--fps", "nan"}, "--fps: 'nan' is not a frame rate (0 for as fast as possible"},
        ValueCase{{"--fps", "1e-9"}, "--fps: '1e-9' is not a frame rate"},
        ValueCase{{"--fps", "inf"}, "--fps: 'inf' is not a frame rate"},
        ValueCase{{"--fps", "-1"}, "--fps: '-1' is not a frame rate"},
        ValueCase{{"--height", "abc"}, "--height: 'abc' is not a whole number (16 to 8192)"},
        ValueCase{{"--width", "1.5"}, "--width: '1.5' is not a whole number (16 to 8192)"},
        ValueCase{{"--bursts", "-3"}, "--bursts: '-3' is out of range (1 to 1000000)"},
        ValueCase{{"--height", "9000"}, "--height: '9000' is out of range (16 to 8192)"}));

TEST(ProgramTest, HelpGivesEveryExitStatus) {
  const Finished run = RunProgram({"--help"});
  ASSERT_EQ(run.status, 0);
  for (const char* status :
       {"  0    ", "  1    ", "  2    ", "  3    ", "  4    ", "  5    ", "  6    ", "  130  "}) {
    EXPECT_THAT(run.out, HasSubstr(std::string("\n") + status)) << status;
  }
}

// The checking build's line names the camera's delivery threads, and the footnote the option
// that made the copies.
TEST(ProgramTest, ConcurrentOutputsNamesTheThreadsAndTheOption) {
  if (!HaveCheckingBuild()) GTEST_SKIP() << "no checking build to load";
  const CheckingInPlace in_place;
  const Finished run = RunProgram(
      SmallRun({"--out", "", "--checking", "--concurrent-outputs", "3"}), in_place.folder());
  EXPECT_THAT(run.err, HasSubstr("breach concurrent-outputs: "));
  EXPECT_THAT(run.err, ::testing::ContainsRegex("thread [0-9]+ \"camera-output(-2)?\""));
  EXPECT_THAT(run.err, Not(HasSubstr("\"zelk-reprocess-\"")));
  EXPECT_THAT(run.out, HasSubstr("delivered twice, injected by --concurrent-outputs)"));
  EXPECT_THAT(run.out, Not(HasSubstr("--duplicate-output)")));
}

// The checking build aborts on a fetch from inside SubmitReprocRequest; the timeline holds
// the run up to that call, as valid JSON.
TEST(ProgramTest, TimelineHoldsTheRunUpToTheAbort) {
  if (!HaveCheckingBuild()) GTEST_SKIP() << "no checking build to load";
  const CheckingInPlace in_place;
  const std::string trace = zelk::testing::UniqueTempPath("sim_abort", ".json");
  const Finished run = RunProgram(
      SmallRun({"--out", "", "--trace", trace, "--checking", "--call-from-inside-host-call", "1"}),
      in_place.folder());
  EXPECT_EQ(run.signal, SIGABRT) << run.err;
  nlohmann::json timeline;
  ASSERT_NO_THROW(timeline = nlohmann::json::parse(ReadFile(trace))) << ReadFile(trace);
  bool processed = false;
  bool marked = false;
  for (const auto& event : timeline.at("traceEvents")) {
    processed = processed || event.at("name") == "Process";
    marked = marked || event.at("name") == "fetch inside SubmitReprocRequest";
  }
  EXPECT_TRUE(processed);
  EXPECT_TRUE(marked);
  std::remove(trace.c_str());
}

}  // namespace
}  // namespace zelk::sim::testing
