// The checking build's recording of a module's last host-visible events, as its dump shows it.

#include <string>
#include <vector>

#include "tests/checks/HostChecksFixture.h"

namespace zelk::testing {
namespace {

// The dump's event lines: those of the recording, the header and the end line left out.
std::vector<std::string> DumpedEvents(const std::vector<LogLine>& lines) {
  std::vector<std::string> events;
  for (const LogLine& line : lines) {
    const std::string& text = line.message;
    if (text.find("zelk-rec:") == std::string::npos) continue;
    if (text.find(" begin version ") != std::string::npos ||
        text.find(" end ") != std::string::npos) {
      continue;
    }
    events.push_back(text);
  }
  return events;
}

bool AnyNames(const std::vector<std::string>& events, const std::string& kind) {
  for (const std::string& event : events) {
    if (event.find(" " + kind) != std::string::npos) return true;
  }
  return false;
}

// A module keeps its events in two rings, one for the calls made under its buffer lock and one
// for the rest. Once the second has overwritten its oldest events, the first ring's events
// from before them have lost what happened beside them: a dump starts where both rings still
// hold everything.
TEST_F(HostChecksTest, ADumpStartsWhereBothRingsStillHoldEverything) {
  Configure(4);
  HandIn(7, 700);  // under the buffer lock
  // Outputs given back take no module lock: far more of them than their ring holds.
  for (int32_t i = 0; i < 2048; ++i) {
    EXPECT_EQ(hal->ReturnBuff(MakeBuffer(1000 + i, 0, kOutputStreamId)), 0);
  }
  hal->AddResult(nullptr);  // a breach, which dumps the recording

  const std::vector<std::string> events = DumpedEvents(log.CheckLines());
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(AnyNames(events, "return-buff"));
  EXPECT_FALSE(AnyNames(events, "process")) << events.front();
}

}  // namespace
}  // namespace zelk::testing
