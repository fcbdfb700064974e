// The size of the recording's rings as ZELK_CHECKS_RECORDING_EVENTS asks for it, read once per
// process: each case of the table in CMakeLists.txt runs this program with a value of its own
// and, in ZELK_TEST_RECORDING_CAPACITY, the capacity a dump's header must show.

#include <cstdlib>
#include <string>

#include "tests/checks/HostChecksFixture.h"

namespace zelk::testing {
namespace {

// Without a value of the table the variable is unset: the default size.
std::string ExpectedCapacity() {
  const char* text = std::getenv("ZELK_TEST_RECORDING_CAPACITY");  // NOLINT(concurrency-mt-unsafe)
  return text != nullptr ? text : "512";
}

// The module has no streams, so that its outputs make no event under its buffer lock: their ring
// comes round, and the dump holds as many of their events (each output and its end) as it
// has room for. The first test of its process, so that its ring is cached before the checks'
// clock runs; another module has come and gone before, so that a ring has gone too.
TEST_F(HostChecksTest, ADumpShowsTheRingSizeTheEnvironmentAsksFor) {
  {
    const android::sp<recorder::CameraHal> gone = new recorder::CameraHal(&host);
    EXPECT_EQ(gone->ReturnBuff(MakeBuffer(1, 0, kOutputStreamId)), 0);
  }
  Configure(2);
  ASSERT_EQ(hal->Delete(), 0);
  const std::string capacity = ExpectedCapacity();
  const int32_t outputs = std::stoi(capacity) / 2 + 4;
  for (int32_t id = 1; id <= outputs; ++id) host.DeliverOutput(MakeBuffer(id, 0, kOutputStreamId));
  hal->AddResult(nullptr);  // a breach, which dumps the recording

  const std::vector<LogLine> headers = LinesStartingWith("zelk-rec:");
  ASSERT_FALSE(headers.empty());
  const std::string& header = headers.front().message;
  ASSERT_NE(header.find(" begin version "), std::string::npos) << header;
  EXPECT_NE(header.find(" events " + capacity + " "), std::string::npos) << header;
  EXPECT_NE(header.find(" lost 0 capacity " + capacity + " clock "), std::string::npos) << header;
}

}  // namespace
}  // namespace zelk::testing
