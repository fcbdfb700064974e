// The recording's dumps while other threads write events, with rings of 16 events, so that the
// writers come round to the slots a dump reads.

#include <atomic>
#include <chrono>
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

// Each event line of the dumps in `lines` shows one whole event, and each dump numbers its
// lines and events without a gap; returns the number of buffer events seen.
size_t CheckDumps(const std::vector<LogLine>& lines) {
  size_t buffers = 0;
  long long line_number = 0;
  long long event_number = -1;
  for (const LogLine& line : lines) {
    const std::vector<std::string> words = Words(line.message);
    if (words.size() < 5 || words[0] != "zelk-rec:") continue;
    // A module built where the last one was has its address, and its dumps count from 1 again.
    if (words[4] == "begin") {
      EXPECT_EQ(words[3], "0") << line.message;
      line_number = 0;
      event_number = -1;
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
}

}  // namespace
}  // namespace zelk::testing
