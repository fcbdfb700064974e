// A sequential recording dump becomes an input of the sequence fuzzer: decoded, its steps are
// the calls the dump holds, and the module and the reference model agree on every one.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "sim/replay/DumpReader.h"
#include "sim/replay/SequenceWriter.h"
#include "tests/model/SequenceDecoder.h"

namespace zelk::replay {
namespace {

using ::testing::IsEmpty;

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

size_t LinesWith(const std::string& text, const std::string& word) {
  std::istringstream in(text);
  std::string line;
  size_t count = 0;
  while (std::getline(in, line)) count += line.find(word) != std::string::npos ? 1 : 0;
  return count;
}

size_t EventsOf(const Dump& dump, Kind kind) {
  size_t count = 0;
  for (const Event& event : dump.events) count += event.kind == kind ? 1 : 0;
  return count;
}

// The reference host's --reproducible run on the checking build, its dump at Delete.
TEST(ReplaySequenceTest, ReproducibleRunBecomesASequenceModuleAndModelAgreeOn) {
  const DumpRead read = ReadDumps(ReadFile(ZELK_REPRODUCIBLE_DUMP));
  ASSERT_THAT(read.errors, IsEmpty());
  ASSERT_EQ(read.dumps.size(), 1u);
  const Dump& dump = read.dumps.front();
  const SequenceOutcome outcome = EncodeSequence(dump);
  ASSERT_THAT(outcome.error, IsEmpty());

  uint64_t steps = 0;
  std::string trace;
  const std::string difference =
      model::ReplaySequence(outcome.bytes.data(), outcome.bytes.size(), &steps, &trace);
  EXPECT_THAT(difference, IsEmpty()) << trace;
  EXPECT_EQ(steps, outcome.steps);
  EXPECT_EQ(LinesWith(trace, ": Process("), EventsOf(dump, Kind::kProcess));
  EXPECT_EQ(LinesWith(trace, ": AddResult("), EventsOf(dump, Kind::kResult));
  EXPECT_EQ(LinesWith(trace, ": Create("), EventsOf(dump, Kind::kCreate));
  EXPECT_EQ(LinesWith(trace, ": Delete"), EventsOf(dump, Kind::kDelete));
}

}  // namespace
}  // namespace zelk::replay
