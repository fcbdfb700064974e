// The trails that spin found for the protocol model's planted faults (verify/trails/*.seq,
// written by `verify/run.sh faults`), replayed on the module. Each trail ends where a fault of
// the model broke a property; the module must keep every property over the same operations.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/model/TrailReplay.h"
#include "tests/model/TrailSequence.h"

namespace zelk::model {
namespace {

std::vector<std::string> TrailFiles() {
  std::vector<std::string> files;
  for (const auto& file : std::filesystem::directory_iterator(ZELK_TRAIL_DIR)) {
    if (file.path().extension() == ".seq") files.push_back(file.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

Trail Load(const std::string& path) {
  std::ifstream in(path);
  std::string error;
  std::optional<Trail> trail = ParseTrail(in, std::filesystem::path(path).stem().string(), &error);
  EXPECT_TRUE(trail.has_value()) << error;
  return trail.value_or(Trail{});
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "  " + line + "\n";
  return text;
}

class TrailReplay : public ::testing::TestWithParam<std::string> {};

TEST_P(TrailReplay, ModuleKeepsEveryProperty) {
  const Trail trail = Load(GetParam());
  ASSERT_FALSE(trail.ops.empty()) << GetParam();
  const TrailVerdict verdict = ReplayTrail(trail);
  EXPECT_TRUE(verdict.breaches.empty()) << trail.name << ": the module broke the protocol:\n"
                                        << Lines(verdict.breaches);
  EXPECT_EQ(verdict.steps, trail.ops.size() + 2 - verdict.skipped.size());
  // Where the mended module takes another path than the faulty model (it does not submit a
  // frame that has no buffer yet, nor one whose result has not come), the camera of the trail
  // has nothing to act on. Those steps are known; any other step the module leaves without
  // effect fails the replay, so a module that submits nothing cannot pass by skipping the trail.
  static const std::map<std::string, std::vector<std::string>> kExpectedSkips = {
      {"second-result-without-buffer", {"fetch 3: no accepted request waits for an input"}},
      {"result-paired-by-arrival", {"fetch 3: no accepted request waits for an input"}},
      {"zero-buffer-returned",
       {"fetch 3: no accepted request waits for an input",
        "giveback 3: this camera thread holds no input"}},
  };
  const auto expected = kExpectedSkips.find(trail.name);
  EXPECT_EQ(verdict.skipped,
            expected != kExpectedSkips.end() ? expected->second : std::vector<std::string>{})
      << trail.name;
}

INSTANTIATE_TEST_SUITE_P(PlantedFaults, TrailReplay, ::testing::ValuesIn(TrailFiles()),
                         [](const ::testing::TestParamInfo<std::string>& test) {
                           std::string name = std::filesystem::path(test.param).stem().string();
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// The sequence format: each form read with its numbers and host calls; a line of any other
// shape is an error naming its line, never a silently shorter trail.
TEST(TrailSequence, ReadsEveryForm) {
  std::istringstream in(
      "# comment\nburst 3\nprocess 2 5\nresult 1 3 ; submit accepted\nfetch 4\n"
      "giveback 4 ; return\noutput 4 1 ; submit refused, return\nreturnbuff 1 ; return\n"
      "clear\ndelete ; return, delete failed\nprocess 0 1 1\ncreate ; submit accepted\nstart\n"
      "setcallbacks\ndelete ; delete partial\n");
  std::string error;
  const std::optional<Trail> trail = ParseTrail(in, "forms", &error);
  ASSERT_TRUE(trail.has_value()) << error;
  EXPECT_EQ(trail->burst_size, 3u);
  using Kind = TrailOp::Kind;
  const std::vector<std::tuple<Kind, int, int, size_t>> expected = {
      {Kind::kProcess, 2, 5, 0},  {Kind::kResult, 1, 3, 1}, {Kind::kFetch, 4, 0, 0},
      {Kind::kGiveBack, 4, 0, 1}, {Kind::kOutput, 4, 1, 2}, {Kind::kReturnBuff, 1, 0, 1},
      {Kind::kClear, 0, 0, 0},    {Kind::kDelete, 0, 0, 2}, {Kind::kProcess, 0, 1, 0},
      {Kind::kCreate, 0, 0, 1},   {Kind::kStart, 0, 0, 0},  {Kind::kSetCallbacks, 0, 0, 0},
      {Kind::kDelete, 0, 0, 1},
  };
  ASSERT_EQ(trail->ops.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const TrailOp& op = trail->ops[i];
    EXPECT_EQ(std::make_tuple(op.kind, op.first, op.second, op.calls.size()), expected[i])
        << op.text;
  }
  EXPECT_EQ(trail->ops[4].calls, (std::vector<std::string>{"submit refused", "return"}));
  EXPECT_EQ(trail->ops[8].stream, 1);
  EXPECT_EQ(trail->ops[0].stream, 0);
}

TEST(TrailSequence, RejectsMalformedLines) {
  const char* const kBad[] = {
      "burst 2\nprocess\n",                     // numbers missing
      "burst 2\nprocess 1\n",                   // identity missing
      "burst 2\noutput 3\n",                    // second number missing
      "burst 2\nfetch 3 4\n",                   // one number too many
      "burst 2\nfetch x\n",                     // not a number
      "burst 2\nswap\n",                        // no such operation
      "burst 2\nprocess 1 1 2\n",               // no such stream
      "burst 2\nprocess 1 1 1 1\n",             // one number too many
      "burst 2\nprocess 1 1 ; submit maybe\n",  // no such host call
      "process 1 1\n",                          // no burst size
  };
  for (const char* text : kBad) {
    std::istringstream in(text);
    std::string error;
    EXPECT_FALSE(ParseTrail(in, "bad", &error).has_value()) << text;
    EXPECT_EQ(error.rfind("bad", 0), 0u) << text;
  }
}

// The judge itself: the module keeps the protocol only for a host that keeps its side, so a
// host that breaks it must be reported, with the property it breaks.
struct BrokenTrail {
  const char* what;
  const char* text;
  const char* property;
};

class TrailJudge : public ::testing::TestWithParam<BrokenTrail> {};

TEST_P(TrailJudge, ReportsTheBreach) {
  std::istringstream in(GetParam().text);
  std::string error;
  const std::optional<Trail> trail = ParseTrail(in, GetParam().what, &error);
  ASSERT_TRUE(trail.has_value()) << error;
  const TrailVerdict verdict = ReplayTrail(*trail);
  ASSERT_FALSE(verdict.breaches.empty()) << GetParam().what;
  EXPECT_EQ(verdict.breaches.front().substr(0, 2), GetParam().property) << Lines(verdict.breaches);
}

// Burst size 1: every frame is submitted once both halves are in.
INSTANTIATE_TEST_SUITE_P(
    HostBreaksTheContract, TrailJudge,
    ::testing::Values(
        // Delete while the camera still holds an input: Delete returns it at once.
        BrokenTrail{
            "delete_while_the_camera_holds_an_input",
            "burst 1\nprocess 0 0\nresult 0 3 ; submit accepted\nfetch 3\ndelete ; return\n", "P2"},
        // The same buffer handed in for two frames: it goes back once for each.
        BrokenTrail{"one_buffer_handed_in_twice",
                    "burst 1\nprocess 0 0\nresult 0 3 ; submit accepted\nfetch 3\n"
                    "giveback 3 ; return\noutput 3 0\nprocess 1 0\nresult 1 3 ; submit accepted\n"
                    "fetch 3\ngiveback 3 ; return\n",
                    "P3"}),
    [](const ::testing::TestParamInfo<BrokenTrail>& test) { return test.param.what; });

}  // namespace
}  // namespace zelk::model
