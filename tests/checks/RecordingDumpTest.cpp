// The checking build's recording of a module's last host-visible events, as its dump shows it.

#include <sstream>
#include <string>
#include <vector>

#include "tests/checks/HostChecksFixture.h"

namespace zelk::testing {
namespace {

using ::testing::ElementsAre;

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

// The kind of each dumped event, in the dump's order.
std::vector<std::string> KindsOf(const std::vector<std::string>& events) {
  std::vector<std::string> kinds;
  for (const std::string& event : events) {
    std::istringstream fields(event.substr(event.find("zelk-rec:") + 9));
    // The module, the dump's and the line's numbers, then the event's number, time, thread and
    // where it was made.
    std::string field;
    for (int skipped = 0; skipped < 7; ++skipped) fields >> field;
    fields >> field;
    kinds.push_back(field);
  }
  return kinds;
}

// Every entry point the host and the camera call is recorded as its own event, in the order of
// the calls, and so is each Start the module runs itself: a replay drives the host's Starts and
// waits for the module's own.
TEST_F(HostChecksTest, ADumpHoldsEachCallInTheOrderItWasMade) {
  Configure(1);
  EXPECT_EQ(hal->Start(), 0);  // the host's own: nothing is ready
  HandIn(7, 700);
  ResultFor(700);  // the module's own Start submits frame 7
  ServeRequest(101);
  hal->AddResult(nullptr);  // a breach, which dumps the recording

  const std::vector<std::string> kinds = KindsOf(DumpedEvents(log.CheckLines()));
  // The fixture's client and Configure's Create with its two stream creations come first.
  EXPECT_THAT(kinds, ElementsAre("set-callbacks", "create", "host-call", "host-call", "start",
                                 "process", "result", "start", "host-call", "fetch", "give-back",
                                 "host-call", "output", "start", "output-end"));
}

}  // namespace
}  // namespace zelk::testing
