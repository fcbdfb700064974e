// The comparison of the checking build's drop lines with the account: buffers by identity and
// timestamp, results by timestamp once the checking build names any.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sim/checks/CheckingReport.h"

namespace zelk::sim::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds the checking build's side of a comparison by hand, starting from one counts line and no
// drops. The tests add buffer drops as identity and timestamp pairs, or result timestamps, pass
// the account's side to JudgeChecking as literals, and check the findings or their printed
// summary.
CheckLines Loaded() {
  CheckLines lines;
  lines.counts.push_back(
      "counts at Delete: no breach; dropped at burst end 1, dropped at Delete 0");
  return lines;
}

TEST(CheckingReportTest, ResultsAreComparedOnceTheCheckingBuildNamesAny) {
  CheckLines lines = Loaded();
  lines.drops = {{4, 5000}};
  // The buffer drop is the same on both sides, so only results could disagree; with none named,
  // the account's two are counted but not held against the checking build.
  const CheckingFindings unnamed = JudgeChecking(true, lines, {{4, 5000}}, {5000, 6000});
  EXPECT_FALSE(unnamed.results_compared);
  EXPECT_THAT(unnamed.disagreements, IsEmpty());
  EXPECT_EQ(unnamed.account_results, 2u);

  // The repeated 5000 adds to results_named, giving 3, yet the account's single 5000 answers both.
  // That leaves 7000 and 6000, each known to one side only.
  lines.result_drops = {5000, 5000, 7000};
  const CheckingFindings named = JudgeChecking(true, lines, {{4, 5000}}, {5000, 6000});
  EXPECT_TRUE(named.results_compared);
  EXPECT_EQ(named.results_named, 3u);
  EXPECT_THAT(named.disagreements,
              ElementsAre("the checking build names the result ts 7000 as dropped; the account "
                          "does not",
                          "the account counts the result ts 6000 as dropped; the checking build "
                          "names no such drop"));
}

TEST(CheckingReportTest, BuffersDisagreeByIdentityAndTimestamp) {
  CheckLines lines = Loaded();
  lines.drops = {{4, 5000}, {5, 6000}};
  // Buffer 4 matches. Buffer 5 has the same identity but 6000 against 6001, so it is reported
  // twice, once from each side.
  const CheckingFindings findings = JudgeChecking(true, lines, {{4, 5000}, {5, 6001}});
  EXPECT_THAT(findings.disagreements,
              ElementsAre("the checking build names buffer 5 ts 6000 as dropped; the account "
                          "does not",
                          "the account counts buffer 5 ts 6001 as dropped; the checking build "
                          "names no such drop"));
}

// The summary says whether the results were compared, and how many each side names.
TEST(CheckingReportTest, TheSummarySaysWhetherResultsWereCompared) {
  CheckLines lines = Loaded();
  for (const bool named : {false, true}) {
    // The lines outlive each pass, so the unnamed case must run first.
    if (named) lines.result_drops = {5000};
    std::ostringstream out;
    PrintChecking(JudgeChecking(true, lines, {}, {5000}), out);
    EXPECT_THAT(out.str(),
                ::testing::HasSubstr(std::string("dropped results named by the checking build: ") +
                                     (named ? "1; by the account: 1; compared result for result"
                                            : "0; by the account: 1; not compared (the checking "
                                              "build names no result)")));
  }
}

}  // namespace
}  // namespace zelk::sim::testing
