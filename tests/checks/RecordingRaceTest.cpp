// The recording's dumps while other threads write events, with rings of 16 events, so that the
// writers come round to the slots a dump reads.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/checks/HostChecksFixture.h"

namespace zelk::testing {
namespace {

using ::testing::_;

// A buffer whose fields all follow from its identity.
zelk::StreamBuffer Traceable(int32_t id) {
  zelk::StreamBuffer buffer = MakeBuffer(id, int64_t{3} * id, id % 10);
  buffer.fence = 7 * id;
  return buffer;
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream text(line);
  std::vector<std::string> words;
  for (std::string word; text >> word;) words.push_back(word);
  return words;
}

// Each event line of the dumps in `lines` shows one whole event, once (each buffer is given back
// or delivered once) and in its place (each thread hands over rising identities, a million
// apart from the others', for each kind), and each dump numbers its lines and events without a gap;
// returns the number of buffer events seen.
size_t CheckDumps(const std::vector<LogLine>& lines) {
  size_t buffers = 0;
  long long line_number = 0;
  long long event_number = -1;
  std::set<std::string> seen;
  std::map<std::string, long long> last_of_thread;
  for (const LogLine& line : lines) {
    const std::vector<std::string> words = Words(line.message);
    if (words.size() < 5 || words[0] != "zelk-rec:") continue;
    // A module built where the last one was has its address, and its dumps count from 1 again.
    if (words[4] == "begin") {
      EXPECT_EQ(words[3], "0") << line.message;
      line_number = 0;
      event_number = -1;
      seen.clear();
      last_of_thread.clear();
      continue;
    }
    EXPECT_EQ(std::stoll(words[3]), ++line_number) << line.message;
    if (words[4] == "end") continue;
    if (words.size() < 9) {
      ADD_FAILURE() << line.message;
      continue;
    }
    const long long number = std::stoll(words[4]);
    if (event_number >= 0) {
      EXPECT_EQ(number, event_number + 1) << line.message;
    }
    event_number = number;
    const std::string& kind = words[8];
    if (kind != "output" && kind != "return-buff") continue;
    if (words.size() != 17) {
      ADD_FAILURE() << line.message;
      continue;
    }
    const long long id = std::stoll(words[10]);
    EXPECT_EQ(std::stoll(words[12]), 3 * id) << line.message;
    EXPECT_EQ(std::stoll(words[14]), id % 10) << line.message;
    EXPECT_EQ(std::stoll(words[16]), 7 * id) << line.message;
    EXPECT_TRUE(seen.insert(kind + " " + words[10]).second) << line.message;
    long long& last = last_of_thread[kind + std::to_string(id / 1'000'000)];
    EXPECT_GT(id, last) << line.message;
    last = id;
    ++buffers;
  }
  return buffers;
}

// Modules each dumped once while two threads give outputs back to it, and the first module,
// to which another thread delivers outputs all along, dumped at the end.
TEST_F(HostChecksTest, DumpsBesideWritersShowEveryEventWhole) {
  Configure(4);
  ON_CALL(*client, DeliverBuffers(_, _))
      .WillByDefault(::testing::Invoke([this](zelk::StreamBuffer, zelk::StreamBuffer output) {
        EXPECT_EQ(hal->ReturnBuff(output), 0);
      }));
  std::atomic<bool> delivering{true};
  std::thread deliverer([&] {
    for (int32_t id = 1; delivering.load(); ++id) host.DeliverOutput(Traceable(id));
  });
  for (int round = 0; round < 1000; ++round) {
    const android::sp<recorder::CameraHal> module = new recorder::CameraHal(&host);
    std::atomic<bool> returning{true};
    std::atomic<int> returned{0};
    const auto give_back = [&](int32_t first) {
      for (int32_t id = first; returning.load(); ++id) {
        EXPECT_EQ(module->ReturnBuff(Traceable(id)), 0);
        returned.fetch_add(1);
      }
    };
    std::thread one(give_back, 1'000'000);
    std::thread two(give_back, 2'000'000);
    while (returned.load() < 64) std::this_thread::yield();
    module->AddResult(nullptr);  // a breach, which dumps the recording
    returning.store(false);
    one.join();
    two.join();
    host.ClearCalls();
  }
  hal->AddResult(nullptr);
  delivering.store(false);
  deliverer.join();

  EXPECT_GT(CheckDumps(log.CheckLines()), 1000u * 8);
  // A round's module has only its give-backs, more than its ring holds: each slot of the ring is
  // dumped as an event or counted as lost.
  char first[32];
  std::snprintf(first, sizeof(first), "%p", static_cast<const void*>(hal.get()));
  size_t rounds = 0;
  for (const LogLine& line : log.CheckLines()) {
    const std::vector<std::string> words = Words(line.message);
    if (words.size() < 17 || words[0] != "zelk-rec:" || words[4] != "begin") continue;
    if (words[1] == first) continue;
    ASSERT_EQ(words[11], "events") << line.message;
    ASSERT_EQ(words[15], "lost") << line.message;
    EXPECT_EQ(std::stoll(words[12]) + std::stoll(words[16]), 16) << line.message;
    ++rounds;
  }
  EXPECT_EQ(rounds, 1000u);
}

// The kinds of the dumped events, a host call by its call.
std::vector<std::string> DumpedKinds(const std::vector<LogLine>& lines) {
  std::vector<std::string> kinds;
  for (const LogLine& line : lines) {
    const std::vector<std::string> words = Words(line.message);
    if (words.size() < 9 || words[0] != "zelk-rec:" || words[4] == "begin") continue;
    kinds.push_back(words[8] == "host-call" && words.size() > 9 ? words[9] : words[8]);
  }
  return kinds;
}

// A ring holds the last 16 events made under the module's buffer lock (the adds, the fetches
// and give-backs, the Starts, the submissions and the inputs' returns), and the other ring the
// rest; a dump starts where both hold everything: here, where the events under the lock that the
// first ring no longer holds end, in the first frame's delivery.
TEST_F(HostChecksTest, ADumpOfSmallRingsHoldsTheLastEventsUnderTheLockAndThoseBesideThem) {
  Configure(1);
  for (int32_t frame = 1; frame <= 3; ++frame) {
    AddFrame(frame, 100 * frame);
    ServeRequest(200 + frame);
  }
  hal->AddResult(nullptr);  // a breach, which dumps the recording

  // Eight events under the lock a frame: the first frame's are gone, its output's end stays.
  const std::vector<std::string> frame = {
      "process",          "result", "start", "SubmitReprocRequest", "fetch", "give-back",
      "ReturnHostBuffer", "output", "start", "output-end"};
  std::vector<std::string> expected = {"output-end"};
  for (int kept = 0; kept < 2; ++kept) expected.insert(expected.end(), frame.begin(), frame.end());
  EXPECT_EQ(DumpedKinds(log.CheckLines()), expected);
}

// A module whose first event is made under its buffer lock (an add, with no client registered
// and no Create), then outputs given back beside it: while their ring has not come round, the
// dump holds the add; once it has, even by one event, the add has lost what happened beside it,
// and the dump starts at the oldest output the ring still holds, numbered after those left out.
struct FirstAddCase {
  const char* name;
  int32_t given_back;
  const char* header;
  std::vector<std::string> kinds;
};

class FirstAddTest : public HostChecksTest, public ::testing::WithParamInterface<FirstAddCase> {};

TEST_P(FirstAddTest, ADumpHoldsTheAddUntilTheOtherRingComesRound) {
  const FirstAddCase& c = GetParam();
  const android::sp<recorder::CameraHal> module = new recorder::CameraHal(&host);
  zelk::StreamBuffer buffer = MakeBuffer(1, 100);
  zelk::StreamBuffer unused{};
  module->Process(buffer, unused);
  for (int32_t id = 0; id < c.given_back; ++id) {
    EXPECT_EQ(module->ReturnBuff(MakeBuffer(id, 0, kOutputStreamId)), 0);
  }
  module->AddResult(nullptr);  // a breach, which dumps the recording

  const std::vector<LogLine> lines = log.CheckLines();
  bool header = false;
  for (const LogLine& line : lines) {
    if (line.message.find(" begin version ") == std::string::npos) continue;
    EXPECT_NE(line.message.find(c.header), std::string::npos) << line.message;
    // A module never created has no Create parameters to name.
    EXPECT_THAT(line.message, ::testing::EndsWith(" clock monotonic-coarse"));
    header = true;
  }
  EXPECT_TRUE(header);
  EXPECT_EQ(DumpedKinds(lines), c.kinds);
}

INSTANTIATE_TEST_SUITE_P(
    Rings, FirstAddTest,
    ::testing::Values(FirstAddCase{"OtherRingNotRound",
                                   3,
                                   " events 4 first 0 lost 0 ",
                                   {"process", "return-buff", "return-buff", "return-buff"}},
                      FirstAddCase{"OtherRingRoundByOne", 17, " events 16 first 2 lost 0 ",
                                   std::vector<std::string>(16, "return-buff")}),
    [](const auto& tested) { return std::string(tested.param.name); });

// Two threads, each with a module of its own, break a rule at once, round after round: their
// dumps never interleave, and each module's dump is whole.
TEST_F(HostChecksTest, DumpsOfTwoModulesAtOnceDoNotInterleave) {
  constexpr int kRounds = 300;
  std::atomic<int> ready{0};
  const auto dumper = [&](int32_t first_id) {
    for (int round = 0; round < kRounds; ++round) {
      const android::sp<recorder::CameraHal> module = new recorder::CameraHal(&host);
      for (int32_t id = first_id; id < first_id + 20; ++id) {
        EXPECT_EQ(module->ReturnBuff(Traceable(id)), 0);
      }
      ready.fetch_add(1);
      while (ready.load() < 2 * (round + 1)) std::this_thread::yield();
      module->AddResult(nullptr);  // a breach, which dumps the recording
    }
  };
  std::thread one(dumper, 1000);
  std::thread two(dumper, 2000);
  one.join();
  two.join();

  // A dump's lines come one after another: its module's, numbered from its header on.
  std::string module;
  long long expected_line = 0;
  size_t dumps = 0;
  for (const LogLine& line : log.CheckLines()) {
    const std::vector<std::string> words = Words(line.message);
    if (words.size() < 5 || words[0] != "zelk-rec:") continue;
    if (words[4] == "begin") {
      EXPECT_EQ(expected_line, 0) << "a dump before " << line.message << " did not end";
      module = words[1];
      expected_line = 1;
      ++dumps;
      continue;
    }
    EXPECT_EQ(words[1], module) << line.message;
    EXPECT_EQ(words[2], "1") << line.message;  // each module's first dump
    EXPECT_EQ(std::stoll(words[3]), expected_line) << line.message;
    expected_line = words[4] == "end" ? 0 : expected_line + 1;
  }
  EXPECT_EQ(dumps, 2u * kRounds);
  EXPECT_GT(CheckDumps(log.CheckLines()), 0u);
}

}  // namespace
}  // namespace zelk::testing
