// The reference host on the checking build: each fault named after a host rule is reported by
// the checking build under that rule's name; the named mixes report no breach but of the rules
// they break on purpose; and in every run the checking build's drop lines name, buffer for
// buffer, the inputs the host's account counts as dropped.

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sim/Cli.h"
#include "sim/Scenario.h"
#include "tests/sim/HostRuleFaults.h"
#include "tests/sim/SimTestConfig.h"

namespace zelk::sim::testing {
namespace {

using ::testing::IsEmpty;

std::set<std::string> RulesOf(const ScenarioReport& report) {
  std::set<std::string> rules;
  for (const auto& [rule, lines] : report.checking.breaches) rules.insert(rule);
  return rules;
}

// The checking build was the module, and its drop lines and the account agree.
void ExpectDropsAgree(const ScenarioReport& report) {
  EXPECT_TRUE(report.checking.loaded);
  EXPECT_THAT(report.checking.disagreements, IsEmpty());
  EXPECT_EQ(report.checking.drops_named, report.buffers.inputs_dropped);
  EXPECT_EQ(report.checking.account_drops, report.buffers.inputs_dropped);
}

class RuleFaultTest : public ::testing::TestWithParam<RuleFault> {};

TEST_P(RuleFaultTest, ReportedUnderItsRuleAndTheDropsAgree) {
  ScenarioConfig config = SmallScenario();
  config.checking = true;
  GetParam().inject(config);
  std::ostringstream log;
  const ScenarioReport report = RunScenario(config, log);
  EXPECT_THAT(RulesOf(report), ::testing::Contains(GetParam().rule));
  ASSERT_FALSE(report.checking.counts.empty());
  EXPECT_THAT(report.checking.counts.back(),
              ::testing::HasSubstr(std::string(GetParam().rule) + " "));
  ExpectDropsAgree(report);
}

INSTANTIATE_TEST_SUITE_P(Faults, RuleFaultTest, HostRuleFaults(), RuleFaultTestName);

// Each option is named after the rule it breaks, and reads a fault schedule (or is a flag).
TEST(CheckingOptionsTest, EachFaultOptionSetsItsRule) {
  const std::vector<const char*> args = {"zelk-reprocess-sim",
                                         "--checking",
                                         "--concurrent-outputs",
                                         "3",
                                         "--client-change-during-delivery",
                                         "2@1",
                                         "--blocking-host-call",
                                         "10%",
                                         "--delete-with-inputs-fetched",
                                         "--identity-still-held",
                                         "1",
                                         "--result-after-pairing",
                                         "4",
                                         "--call-from-inside-host-call",
                                         "1@5",
                                         "--delete-or-create-during-delivery",
                                         "--host-call-stuck",
                                         "1@2"};
  const ParsedCommandLine parsed = ParseCommandLineOf(args);
  ASSERT_FALSE(parsed.status.has_value()) << parsed.err;
  const ScenarioConfig& config = parsed.config;
  const FaultConfig& faults = config.faults;
  EXPECT_TRUE(config.checking);
  EXPECT_EQ(faults.concurrent_outputs.ToString(), "3");
  EXPECT_EQ(faults.client_change_during_delivery.ToString(), "2@1");
  EXPECT_EQ(faults.blocking_host_call.ToString(), "10%");
  EXPECT_TRUE(faults.delete_with_inputs_fetched);
  EXPECT_EQ(faults.identity_still_held.ToString(), "1");
  EXPECT_EQ(faults.result_after_pairing.ToString(), "4");
  EXPECT_EQ(faults.call_from_inside_host_call.ToString(), "1@5");
  EXPECT_TRUE(faults.delete_or_create_during_delivery);
  EXPECT_EQ(faults.host_call_stuck.ToString(), "1@2");
  EXPECT_TRUE(faults.AnyHostRuleBroken());
  EXPECT_TRUE(faults.Any());

  const std::vector<const char*> bad = {"zelk-reprocess-sim", "--blocking-host-call", "often"};
  EXPECT_EQ(ParseCommandLineOf(bad).status, kBadArguments);
}

// The camera fetches on the submitting thread: the checking build reports it before the
// module would wait for ever on its own lock, and the process aborts. A fetch that is not
// reported waits on that lock for ever: the alarm ends it, without the line.
TEST(CheckingScenarioDeathTest, FetchInsideSubmissionIsReportedThenAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScenarioConfig config = SmallScenario();
  config.checking = true;
  config.faults.call_from_inside_host_call = First(1);
  EXPECT_DEATH(
      {
        alarm(20);
        std::ostringstream log;
        RunScenario(config, log);
      },
      "checks: breach call-from-inside-host-call: .*get_input_buffer_cb called from inside "
      "SubmitReprocRequest");
}

// The camera never answers a submission: the run hangs with buffer_lock_ held, and the checking
// build names the stuck call while it hangs, within its bound of a second. The alarm then ends
// the run.
TEST(CheckingScenarioDeathTest, ASubmissionThatNeverReturnsIsReportedWhileTheRunHangs) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScenarioConfig config = SmallScenario();
  config.checking = true;
  config.faults.host_call_stuck = First(1, 1);
  EXPECT_DEATH(
      {
        alarm(5);
        std::ostringstream log;
        RunScenario(config, log);
      },
      "checks: breach host-call-stuck: .*SubmitReprocRequest has not returned after [0-9]+ ms "
      "\\(bound 1000 ms\\), made holding buffer_lock_; thread [0-9]+ ");
}

// A camera full of another user's requests refuses the last burst's first request; the
// camera's own Start, once it has room, submits the rest of the burst. The checking build sees
// no breach in that Start, and the drops agree (there are none).
TEST(CheckingScenarioTest, StartAfterARefusalBreaksNoRule) {
  const std::vector<const char*> args = {
      "zelk-reprocess-sim", "--bursts", "2",         "--fps", "0",       "--width",        "64",
      "--height",           "48",       "--out",     "",      "--quiet", "--camera-queue", "1",
      "--fill-camera",      "1@4",      "--checking"};
  const CommandLineRun run = RunCommandLine(args);
  const ScenarioReport& report = run.report;
  EXPECT_THAT(RulesOf(report), IsEmpty());
  EXPECT_TRUE(report.breaches.empty()) << ::testing::PrintToString(report.breaches);
  EXPECT_EQ(report.counts.starts_after_refusal, 1u);
  EXPECT_EQ(report.buffers.outputs_delivered, 7u);
  EXPECT_EQ(report.buffers.inputs_dropped, 0u);
  ExpectDropsAgree(report);
}

// The named mixes break no rule but those they break on purpose (results handed over twice,
// frames handed over during a burst's last output), and the drops agree, whatever the mix
// drops.
class CheckedMixTest : public ::testing::TestWithParam<const char*> {};

TEST_P(CheckedMixTest, NoBreachButOnPurposeAndTheDropsAgree) {
  const std::vector<const char*> args = {
      "zelk-reprocess-sim", "--scenario", GetParam(), "--width", "64",      "--height",  "48",
      "--bursts",           "12",         "--out",    "",        "--quiet", "--checking"};
  const CommandLineRun run = RunCommandLine(args);
  const ScenarioConfig& config = run.config;
  ASSERT_TRUE(config.checking);
  const ScenarioReport& report = run.report;
  std::set<std::string> on_purpose;
  if (config.faults.duplicate_result.Active()) on_purpose.insert("result-after-pairing");
  // A sensor that keeps capturing hands frames over while a burst's last output is delivered.
  if (config.continuous) on_purpose.insert("hand-over-during-burst-end");
  // A camera that loses outputs moves the burst end to an output the host cannot tell apart,
  // and the next burst's frames may go in while it is delivered.
  if (config.faults.lose_output.Active()) on_purpose.insert("hand-over-during-burst-end");
  EXPECT_THAT(RulesOf(report), ::testing::IsSubsetOf(on_purpose));
  EXPECT_TRUE(report.breaches.empty()) << ::testing::PrintToString(report.breaches);
  ExpectDropsAgree(report);
}

INSTANTIATE_TEST_SUITE_P(Mixes, CheckedMixTest, NamedScenarios(), ScenarioTestName);

// A host that hands the next burst over on the client's give-back of a burst's last output,
// from inside DeliverBuffers: the checking build's drop lines name, buffer for buffer, what the
// account counts as cleared by the burst end or left unpaired by it, and no other host rule
// is reported broken.
class CheckedGiveBackTest : public ::testing::TestWithParam<const char*> {};

TEST_P(CheckedGiveBackTest, TheDropsAgreeWithTheAccount) {
  std::vector<const char*> args = HandOverArgs(GetParam());
  args.insert(args.end(), {"--checking", "--hand-over-on-give-back"});
  const CommandLineRun run = RunCommandLine(args);
  const ScenarioReport& report = run.report;
  EXPECT_TRUE(report.breaches.empty()) << ::testing::PrintToString(report.breaches);
  ExpectDropsAgree(report);
  EXPECT_GT(report.buffers.inputs_dropped, 0u);
  EXPECT_EQ(report.checking.account_results, report.buffers.inputs_dropped);
  const std::set<std::string> rules_kept = {
      "concurrent-outputs", "client-change-during-delivery", "call-from-inside-host-call",
      "blocking-host-call", "delete-with-inputs-fetched",    "fetch-with-nothing-queued",
      "unknown-give-back",  "identity-still-held",           "result-after-pairing"};
  for (const std::string& rule : RulesOf(report)) EXPECT_EQ(rules_kept.count(rule), 0u) << rule;
}

INSTANTIATE_TEST_SUITE_P(Seeds, CheckedGiveBackTest,
                         ::testing::Values("1", "2", "3", "4", "5", "6"),
                         [](const auto& seed) { return std::string("Seed") + seed.param; });

// A recovery whose Delete fails twice: the host goes on with the still-configured module. The
// requests the camera kept fetch the empty buffer for the inputs that Delete returned, which
// breaks no host rule, and the drops agree.
class CheckedFailingRecoveryDeleteTest : public ::testing::TestWithParam<const char*> {};

TEST_P(CheckedFailingRecoveryDeleteTest, NoBreachAndTheDropsAgree) {
  std::vector<const char*> args = FailingRecoveryDeleteArgs(GetParam());
  args.push_back("--checking");
  const ParsedCommandLine parsed = ParseCommandLineOf(args);
  ASSERT_FALSE(parsed.status.has_value()) << parsed.err;
  const ScenarioReport report = RunUntilARecoveryDeleteFails(parsed.config, 5);
  EXPECT_TRUE(WentOnAfterAFailedRecoveryDelete(report)) << "no module burst shifted in 5 runs";
  ExpectAFailedRecoveryDeleteThenGoodOnes(report);
  // A sensor that keeps capturing hands frames over while a burst's last output is delivered.
  EXPECT_THAT(RulesOf(report), ::testing::IsSubsetOf({std::string("hand-over-during-burst-end")}));
  ExpectDropsAgree(report);
}

// Seeds whose first module burst shifts, with the first recovery's Delete failing twice.
INSTANTIATE_TEST_SUITE_P(Seeds, CheckedFailingRecoveryDeleteTest, ::testing::Values("1", "3"),
                         [](const auto& seed) { return std::string("Seed") + seed.param; });

// Waiting until the burst's last reprocess_cb has returned and the camera is idle, the host
// loses nothing and breaks no rule.
TEST(CheckedHandOverTest, AfterTheLastReprocessCallbackReturnedNothingIsDropped) {
  const std::vector<const char*> args = {
      "zelk-reprocess-sim", "--width", "64",    "--height", "48",      "--fps",     "0",
      "--bursts",           "6",       "--out", "",         "--quiet", "--checking"};
  const CommandLineRun run = RunCommandLine(args);
  const ScenarioReport& report = run.report;
  EXPECT_TRUE(report.breaches.empty()) << ::testing::PrintToString(report.breaches);
  ExpectDropsAgree(report);
  EXPECT_EQ(report.checking.drops_named, 0u);
  EXPECT_EQ(report.checking.results_named, 0u);
  EXPECT_EQ(report.checking.account_results, 0u);
  EXPECT_THAT(RulesOf(report), IsEmpty());
}

}  // namespace
}  // namespace zelk::sim::testing
