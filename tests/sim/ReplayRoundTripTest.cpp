// The round trip from a run's log to a replay: the reference host breaks one host rule on the
// checking build, the run's stderr holds the checking build's recording dumps, and zelk-replay's
// replay of the last dump raises the same rule's breach line, and gives the same counts, as
// the run. A default run's dump replays with no breach; a log cut short, garbled or of another
// format version is refused with the line it went wrong at.

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sim/Scenario.h"
#include "sim/replay/DumpReader.h"
#include "sim/replay/Replayer.h"
#include "sim/replay/SequenceWriter.h"
#include "tests/sim/HostRuleFaults.h"
#include "tests/sim/SimTestConfig.h"
#include "tests/support/TempPath.h"

namespace zelk::sim::testing {
namespace {

using replay::Dump;
using replay::ReplayReport;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Runs `body` with this process's stderr (or stdout) going to a file of the test's own, and
// returns what was written there.
std::string Captured(int fd, const std::function<void()>& body) {
  const std::string path = zelk::testing::UniqueTempPath(fd == 2 ? "replay_err" : "replay_out");
  std::fflush(nullptr);
  const int saved = dup(fd);
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(file, fd);
  close(file);
  body();
  std::fflush(nullptr);
  dup2(saved, fd);
  close(saved);
  std::string text = ReadFile(path);
  std::remove(path.c_str());
  return text;
}

// A breach line without what differs from run to run: the thread and the module's address.
// A line without what differs from run to run: threads, the module's address, and how long a
// blocked call took (the replay blocks as long again, give or take the clock's tick).
std::string Normalised(const std::string& line) {
  static const std::regex kThread("; thread [0-9]+ \"[^\"]*\"");
  static const std::regex kModule("; module 0x[0-9a-f]+");
  static const std::regex kThreadId("thread [0-9]+");
  static const std::regex kElapsed("returned after [0-9]+ ms");
  std::string text = std::regex_replace(line, kThread, "");
  text = std::regex_replace(text, kModule, "");
  text = std::regex_replace(text, kThreadId, "thread N");
  return std::regex_replace(text, kElapsed, "returned after N ms");
}

std::string BreachLineOf(const std::string& rule, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (line.rfind("breach " + rule + ":", 0) == 0) return Normalised(line);
  }
  return "";
}

struct RunLog {
  ScenarioReport report;
  std::string log;  // the run's stderr
};

RunLog RunWithLog(const ScenarioConfig& config) {
  RunLog run;
  run.log = Captured(2, [&] {
    std::ostringstream progress;
    run.report = RunScenario(config, progress);
  });
  return run;
}

// The dump the last Delete logged: it holds the run up to the counts line. (A camera that
// gives back after Delete raises a breach, and a dump of its own, later.)
Dump LastDump(const std::string& log) {
  const replay::DumpRead read = replay::ReadDumps(log);
  EXPECT_THAT(read.errors, IsEmpty());
  std::string error;
  const std::optional<Dump> picked = replay::PickDump(read, "", &error);
  EXPECT_TRUE(picked.has_value()) << error;
  Dump dump = picked.value_or(Dump{});
  for (const Dump& candidate : read.dumps) {
    if (candidate.module == dump.module && candidate.reason == "delete") dump = candidate;
  }
  return dump;
}

ReplayReport ReplayOf(const Dump& dump) {
  replay::ReplayOptions options;
  options.timeline_path = zelk::testing::UniqueTempPath("replay_timeline", ".json");
  std::ostringstream live;
  ReplayReport report = replay::Replay(dump, options, live);
  std::ifstream timeline(options.timeline_path);
  EXPECT_TRUE(timeline.good()) << "no timeline written";
  std::remove(options.timeline_path.c_str());
  return report;
}

// What the run's account and the replay's both count at the host's side of the module.
void ExpectSameAccount(const ScenarioReport& run, const ReplayReport& replayed) {
  const replay::AccountTotals totals = replayed.account.Totals();
  EXPECT_EQ(totals.inputs_handed, run.counts.buffers_handed);
  uint64_t accepted = 0;
  for (const replay::RequestFate& request : replayed.account.requests) {
    accepted += request.status >= 0 ? 1 : 0;
  }
  EXPECT_EQ(accepted, run.counts.submits_accepted);
  EXPECT_EQ(totals.outputs, run.buffers.outputs_handed);
  EXPECT_EQ(totals.empty_fetches, run.buffers.empty_fetches);
  EXPECT_EQ(totals.never_back, run.buffers.inputs_dropped);
  // The checking build's own account: each rule's count and the drops of each kind.
  ASSERT_FALSE(run.checking.counts.empty());
  ASSERT_FALSE(replayed.counts_lines.empty());
  std::ostringstream report;
  replay::PrintAccount(replayed.account, report);
  for (const std::string& note : replayed.order_notes) report << "not forced: " << note << "\n";
  for (const std::string& note : replayed.divergences) report << "diverged: " << note << "\n";
  EXPECT_EQ(Normalised(replayed.counts_lines.back()), Normalised(run.checking.counts.back()))
      << report.str();
}

ScenarioConfig CheckedRun() {
  ScenarioConfig config = SmallScenario();
  config.bursts = 2;
  config.checking = true;
  return config;
}

class ReplayRoundTripTest : public ::testing::TestWithParam<RuleFault> {};

// A run that broke its rule, its last dump, and the dump's replay.
struct RoundTrip {
  RunLog run;
  std::string expected;  // the run's breach line of the rule
  Dump dump;
  ReplayReport replayed;
};

// Whether the replay followed the recording: every event in its recorded turn and nothing the
// module did otherwise. Two threads that wait for one module lock may still take it in the other
// order than recorded (a Delete that arrived during a delivery, and the delivery's own Start,
// say): the replay then reports where the module went another way.
bool FollowedTheRecording(const ReplayReport& replayed) {
  return replayed.order_notes.empty() && replayed.divergences.empty() &&
         replayed.events_in_order == replayed.events;
}

// Whether the dump holds every submission the camera accepted and every output it delivered in
// the run. The dump at Delete is logged before the streams go: a camera that finishes the
// request it holds delivers that output afterwards, which no replay of the dump can make.
bool DumpHoldsTheRunsRequests(const Dump& dump, const ScenarioReport& run) {
  uint64_t accepted = 0;
  uint64_t outputs = 0;
  for (const replay::Event& event : dump.events) {
    if (event.kind == replay::Kind::kHostCall && event.call == "SubmitReprocRequest") {
      accepted += event.status >= 0 ? 1 : 0;
    }
    outputs += event.kind == replay::Kind::kOutput ? 1 : 0;
  }
  return accepted == run.counts.submits_accepted && outputs == run.buffers.outputs_handed;
}

// Up to three runs, for one whose replay can be held against it: the dump holds the run's
// requests, and the replay followed the recording. Any other says nothing of the module either
// way.
RoundTrip ComparableRoundTrip(const ScenarioConfig& config, const std::string& rule) {
  constexpr int kRuns = 3;
  RoundTrip trip;
  for (int attempt = 0; attempt < kRuns; ++attempt) {
    trip.run = RunWithLog(config);
    trip.expected = BreachLineOf(rule, trip.run.report.checking.breach_lines);
    if (trip.expected.empty()) continue;
    trip.dump = LastDump(trip.run.log);
    if (!DumpHoldsTheRunsRequests(trip.dump, trip.run.report)) continue;
    trip.replayed = ReplayOf(trip.dump);
    if (FollowedTheRecording(trip.replayed)) break;
  }
  return trip;
}

std::string WhereItWentAnotherWay(const ReplayReport& replayed) {
  std::ostringstream text;
  for (const std::string& note : replayed.order_notes) text << "not forced: " << note << "\n";
  for (const std::string& note : replayed.divergences) text << "diverged: " << note << "\n";
  return text.str();
}

TEST_P(ReplayRoundTripTest, ReplayRaisesTheRunsBreachAndAccount) {
  ScenarioConfig config = CheckedRun();
  GetParam().inject(config);
  const RoundTrip trip = ComparableRoundTrip(config, GetParam().rule);
  ASSERT_FALSE(trip.expected.empty()) << "the run raised no " << GetParam().rule << " breach";
  EXPECT_EQ(trip.dump.reason, "delete");
  ASSERT_TRUE(DumpHoldsTheRunsRequests(trip.dump, trip.run.report))
      << "in three runs the camera went on after the dump at Delete";
  const ReplayReport& replayed = trip.replayed;
  EXPECT_TRUE(replayed.checking_build);
  // Every event in its recorded turn: what follows is the module's doing, not the replay's.
  ASSERT_TRUE(FollowedTheRecording(replayed))
      << "three runs' replays went another way than recorded; the last:\n"
      << WhereItWentAnotherWay(replayed);
  EXPECT_EQ(BreachLineOf(GetParam().rule, replayed.breach_lines), trip.expected);
  ExpectSameAccount(trip.run.report, replayed);
}

// The dump logged at the rule's first breach, which is all a device's log holds unless it dumps
// at Delete too: it ends at the breach, with calls still under way on other threads.
Dump BreachDump(const std::string& log, const std::string& rule) {
  const replay::DumpRead read = replay::ReadDumps(log);
  EXPECT_THAT(read.errors, IsEmpty());
  for (const Dump& dump : read.dumps) {
    if (dump.reason == "breach:" + rule) return dump;
  }
  ADD_FAILURE() << "no dump at the " << rule << " breach";
  return Dump{};
}

TEST_P(ReplayRoundTripTest, ReplayOfTheBreachsOwnDumpRaisesTheBreach) {
  ScenarioConfig config = CheckedRun();
  GetParam().inject(config);
  const RunLog run = RunWithLog(config);
  const std::string expected = BreachLineOf(GetParam().rule, run.report.checking.breach_lines);
  ASSERT_FALSE(expected.empty()) << "the run raised no " << GetParam().rule << " breach";
  const Dump dump = BreachDump(run.log, GetParam().rule);
  const ReplayReport replayed = ReplayOf(dump);
  std::ostringstream report;
  replay::PrintReport(dump, replayed, report);
  EXPECT_EQ(BreachLineOf(GetParam().rule, replayed.breach_lines), expected) << report.str();
}

INSTANTIATE_TEST_SUITE_P(Faults, ReplayRoundTripTest, HostRuleFaults(), RuleFaultTestName);

TEST(ReplayRoundTripTest, DefaultRunReplaysWithNoBreach) {
  const RunLog run = RunWithLog(CheckedRun());
  ASSERT_THAT(run.report.checking.breach_lines, IsEmpty());
  const ReplayReport replayed = ReplayOf(LastDump(run.log));
  EXPECT_THAT(replayed.breach_lines, IsEmpty());
  EXPECT_THAT(replayed.divergences, IsEmpty());
  EXPECT_EQ(replayed.events_in_order, replayed.events);
  ExpectSameAccount(run.report, replayed);
  for (const replay::RequestFate& request : replayed.account.requests) {
    EXPECT_EQ(request.fetched_timestamp, request.frame_timestamp);
  }
}

// A dump that starts inside a burst: the replay says what it assumed and raises no breach the
// host did not make.
TEST(ReplayRoundTripTest, DumpStartingMidBurstReplaysFromWhatItHolds) {
  const RunLog run = RunWithLog(CheckedRun());
  Dump dump = LastDump(run.log);
  const size_t cut = dump.events.size() / 3;
  ASSERT_GT(cut, 0u);
  dump.first = dump.events[cut].seq;
  dump.events.erase(dump.events.begin(), dump.events.begin() + static_cast<std::ptrdiff_t>(cut));
  const ReplayReport replayed = ReplayOf(dump);
  ASSERT_FALSE(replayed.assumptions.empty());
  EXPECT_THAT(replayed.assumptions.front(), HasSubstr("not at Create"));
  std::ostringstream text;
  replay::PrintReport(dump, replayed, text);
  EXPECT_THAT(replayed.breach_lines, IsEmpty()) << text.str();
}

// A dump written as a device logs it: `events` are the bodies after the event number.
std::string DumpLogOf(const std::vector<std::string>& events) {
  const std::string prefix = "I zelk-checks: zelk-rec: 0xd0 1 ";
  std::string log = prefix + "0 begin version 1 build libzelk_camera_hal_checking/1.1.0 reason " +
                    "delete events " + std::to_string(events.size()) +
                    " first 0 lost 0 capacity 512 clock monotonic-coarse create 1 64 48 35 64 48 "
                    "33 0 2\n";
  for (size_t i = 0; i < events.size(); ++i) {
    log += prefix + std::to_string(i + 1) + " " + std::to_string(i) + " 5 " + events[i] + "\n";
  }
  return log + prefix + std::to_string(events.size() + 1) + " end " +
         std::to_string(events.size()) + "\n";
}

// A burst of two frames, its first request submitted and fetched, and the camera's give-back
// of its input, which returns it to the host holding the buffer lock.
std::vector<std::string> UpToTheGiveBack() {
  return {
      "10 top set-callbacks",
      "10 top create source 1 arg 0 burst 2",
      "10 top host-call CreateInputReprocStream status 0 value 100 elapsed 0",
      "10 top host-call CreateOutputReprocStream status 0 value 101 elapsed 0",
      "20 top process id 1 ts 1000 stream 1 fence -1",
      "21 top result ts 1000 has-ts 1 entries 1",
      "20 top process id 2 ts 2000 stream 1 fence -1",
      "21 top result ts 2000 has-ts 1 entries 1",
      "21 top start",
      "21 top host-call SubmitReprocRequest status 0 value 0 elapsed 0",
      "30 top fetch",
      "30 top give-back id 1 ts 1000 stream 1 fence -1",
  };
}
constexpr char kGiveBacksReturn[] = "30 top host-call ReturnHostBuffer status 0 value 0 elapsed 0";

// Delete arrives while the camera's give-back holds the buffer lock in ReturnHostBuffer, and
// while the burst's first output is with the client; `meanwhile` happens on other threads
// before the give-back's host call returns. On the device Delete got the lock after the
// give-back and cleared the configuration before the delivery ended, so the Start after the
// delivery submitted nothing. The replay forces that order, with no wait run out: what the
// recording puts after Delete's arrival does not wait for Delete, which waits for the lock.
struct WhileDeleteWaits {
  const char* name;
  std::vector<std::string> meanwhile;
  uint32_t outputs_returned;
};
void PrintTo(const WhileDeleteWaits& c, std::ostream* os) { *os << c.name; }

class DeleteWaitingForALockTest : public ::testing::TestWithParam<WhileDeleteWaits> {};

// The replay of the one dump a hand-written log holds, with its printed report for messages.
struct ReplayedDump {
  ReplayReport report;
  std::string text;
};
ReplayedDump ReplayTheOnlyDump(const std::string& log) {
  const replay::DumpRead read = replay::ReadDumps(log);
  EXPECT_THAT(read.errors, IsEmpty());
  EXPECT_EQ(read.dumps.size(), 1u);
  if (read.dumps.size() != 1) return {};
  ReplayedDump replayed{ReplayOf(read.dumps.front()), ""};
  std::ostringstream text;
  replay::PrintReport(read.dumps.front(), replayed.report, text);
  replayed.text = text.str();
  return replayed;
}

void ExpectEveryEventInItsTurn(const ReplayedDump& replayed) {
  EXPECT_THAT(replayed.report.order_notes, IsEmpty()) << replayed.text;
  EXPECT_EQ(replayed.report.events_in_order, replayed.report.events) << replayed.text;
  EXPECT_THAT(replayed.report.divergences, IsEmpty()) << replayed.text;
}

TEST_P(DeleteWaitingForALockTest, LaterEventsKeepTheirTurn) {
  std::vector<std::string> events = UpToTheGiveBack();
  events.emplace_back("40 top output id 5 ts 1000 stream 101 fence -1");
  events.emplace_back("10 top delete");
  events.insert(events.end(), GetParam().meanwhile.begin(), GetParam().meanwhile.end());
  events.emplace_back(kGiveBacksReturn);
  const ReplayedDump replayed = ReplayTheOnlyDump(DumpLogOf(events));
  ExpectEveryEventInItsTurn(replayed);
  const replay::Account& account = replayed.report.account;
  EXPECT_EQ(account.requests.size(), 1u) << replayed.text;
  ASSERT_EQ(account.outputs.size(), 1u) << replayed.text;
  EXPECT_EQ(account.outputs.front().returns, GetParam().outputs_returned) << replayed.text;
  EXPECT_NE(BreachLineOf("delete-or-create-during-delivery", replayed.report.breach_lines), "")
      << replayed.text;
}

INSTANTIATE_TEST_SUITE_P(
    Interleavings, DeleteWaitingForALockTest,
    ::testing::Values(WhileDeleteWaits{"nothing_else", {}, 0},
                      WhileDeleteWaits{"client_gives_the_output_back",
                                       {"50 top return-buff id 5 ts 1000 stream 101 fence -1"},
                                       1}),
    [](const auto& c) { return std::string(c.param.name); });

// Create arrives after a Delete (and a client registered again, which keeps the adds after
// Delete's last step) while an add holds the buffer lock to return the buffer it replaces: the
// add's host call goes on while Create waits for the lock, and Create then makes its streams
// as recorded.
TEST(ReplayRoundTripTest, CreateWaitingForTheLockOfAnAddHoldsUpNoLaterEvent) {
  const ReplayedDump replayed = ReplayTheOnlyDump(DumpLogOf({
      "10 top set-callbacks",
      "10 top create source 1 arg 0 burst 2",
      "10 top host-call CreateInputReprocStream status 0 value 100 elapsed 0",
      "10 top host-call CreateOutputReprocStream status 0 value 101 elapsed 0",
      "10 top delete",
      "10 top host-call DeleteReprocStream status 0 value 100 elapsed 0",
      "10 top host-call DeleteReprocStream status 0 value 101 elapsed 0",
      "10 top set-callbacks",
      "20 top process id 1 ts 1000 stream 1 fence -1",
      "20 top process id 2 ts 1000 stream 1 fence -1",
      "10 top create source 1 arg 0 burst 2",
      "20 top host-call ReturnHostBuffer status 0 value 0 elapsed 0",
      "10 top host-call CreateInputReprocStream status 0 value 100 elapsed 0",
      "10 top host-call CreateOutputReprocStream status 0 value 101 elapsed 0",
  }));
  ExpectEveryEventInItsTurn(replayed);
  ASSERT_EQ(replayed.report.account.inputs.size(), 2u) << replayed.text;
  EXPECT_EQ(replayed.report.account.inputs.front().returns.size(), 1u) << replayed.text;
}

// An add recorded as holding the buffer lock while the give-back held it in its host call: no
// module does that, and the replay cannot force it. The host call waits its bounded time, then
// goes ahead; the report names what it waited for: an event recorded before it that has not
// happened (`before`, on another thread, waits for the add too), or else the add, whose call
// has not reached the lock.
struct UnkeptOrder {
  const char* name;
  std::vector<std::string> before;
  const char* note;
};
void PrintTo(const UnkeptOrder& c, std::ostream* os) { *os << c.name; }

class UnkeptOrderTest : public ::testing::TestWithParam<UnkeptOrder> {};

TEST_P(UnkeptOrderTest, ReportedWithTheEventWaitedFor) {
  std::vector<std::string> events = UpToTheGiveBack();
  events.emplace_back("20 top process id 3 ts 3000 stream 1 fence -1");
  events.insert(events.end(), GetParam().before.begin(), GetParam().before.end());
  events.emplace_back(kGiveBacksReturn);
  const replay::DumpRead read = replay::ReadDumps(DumpLogOf(events));
  ASSERT_THAT(read.errors, IsEmpty());
  ASSERT_EQ(read.dumps.size(), 1u);
  const ReplayReport replayed = ReplayOf(read.dumps.front());
  EXPECT_THAT(replayed.order_notes, ElementsAre(GetParam().note));
  EXPECT_EQ(replayed.events_in_order, replayed.events - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Notes, UnkeptOrderTest,
    ::testing::Values(
        UnkeptOrder{"the_add_under_way",
                    {},
                    "event 13 (host-call on thread 30) went ahead of event 12 (process on "
                    "thread 20)"},
        UnkeptOrder{"an_event_not_yet_made",
                    {"60 top set-callbacks"},
                    "event 14 (host-call on thread 30) went ahead of event 13 (set-callbacks "
                    "on thread 60)"}),
    [](const auto& c) { return std::string(c.param.name); });

// The camera fetches from inside SubmitReprocRequest: the run aborts after its dump, and the
// replay on the checking build raises the same line before it aborts too.
TEST(ReplayRoundTripDeathTest, WouldBeDeadlockReplaysToTheSameAbort) {
  GTEST_FLAG_SET(death_test_style, "fast");
  ScenarioConfig config = CheckedRun();
  config.faults.call_from_inside_host_call = First(1);
  const std::string log_path = zelk::testing::UniqueTempPath("replay_deadlock_log");
  EXPECT_DEATH(
      {
        alarm(20);
        const int file = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, 2);
        std::ostringstream progress;
        RunScenario(config, progress);
      },
      "");
  const std::string log = ReadFile(log_path);
  std::remove(log_path.c_str());
  const replay::DumpRead read = replay::ReadDumps(log);
  ASSERT_THAT(read.errors, IsEmpty());
  ASSERT_EQ(read.dumps.size(), 1u);
  EXPECT_EQ(read.dumps.front().reason, "breach:call-from-inside-host-call");
  const std::string out_path = zelk::testing::UniqueTempPath("replay_deadlock_out");
  EXPECT_DEATH(
      {
        alarm(20);
        std::ofstream out(out_path);
        replay::Replay(read.dumps.front(), replay::ReplayOptions{}, out);
      },
      "");
  const std::string out = ReadFile(out_path);
  std::remove(out_path.c_str());
  EXPECT_THAT(out, HasSubstr("breach call-from-inside-host-call: "));
  EXPECT_THAT(out, HasSubstr("get_input_buffer_cb called from inside SubmitReprocRequest"));
  EXPECT_THAT(out, HasSubstr("The account up to it:"));
}

// ---- logs that are not a whole dump ----------------------------------------------------

std::string SmallDumpLog() {
  return "01-03 16:02:32.123  1234  1250 I zelk-checks: zelk-rec: 0xabc 1 0 begin version 1 "
         "build libzelk_camera_hal_checking/1.1.0 reason delete events 2 first 0 lost 0 "
         "capacity 512 clock monotonic-coarse create 1 64 48 35 64 48 33 0 1\n"
         "01-03 16:02:32.124  1234  1250 D other: something else entirely\n"
         "01-03 16:02:32.125  1234  1250 I zelk-checks: zelk-rec: 0xabc 1 1 0 5 1250 top create "
         "source 1 arg 0 burst 1\n"
         "01-03 16:02:32.126  1234  1251 I zelk-checks: zelk-rec: 0xabc 1 2 1 5 1251 top process "
         "id 3 ts 100 stream 1 fence -1\n"
         "01-03 16:02:32.127  1234  1250 I zelk-checks: zelk-rec: 0xabc 1 3 end 2\n";
}

TEST(DumpReaderTest, FindsTheDumpAmongOtherLines) {
  const replay::DumpRead read = replay::ReadDumps(SmallDumpLog());
  ASSERT_THAT(read.errors, IsEmpty());
  ASSERT_EQ(read.dumps.size(), 1u);
  const Dump& dump = read.dumps.front();
  EXPECT_EQ(dump.module, "0xabc");
  ASSERT_EQ(dump.events.size(), 2u);
  EXPECT_EQ(dump.events[1].kind, replay::Kind::kProcess);
  EXPECT_EQ(dump.events[1].buffer_id, 3);
  EXPECT_EQ(dump.events[1].log_line, 4u);
  ASSERT_TRUE(dump.create.has_value());
  EXPECT_EQ(dump.create->output_format, 33);
}

struct BadLog {
  const char* name;
  std::function<std::string(const std::string&)> spoil;
  const char* error;
};
void PrintTo(const BadLog& bad, std::ostream* os) { *os << bad.name; }

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

class DumpReaderRefusalTest : public ::testing::TestWithParam<BadLog> {};

TEST_P(DumpReaderRefusalTest, RefusedWithTheLine) {
  const replay::DumpRead read = replay::ReadDumps(GetParam().spoil(SmallDumpLog()));
  EXPECT_THAT(read.dumps, IsEmpty());
  std::string error;
  EXPECT_FALSE(replay::PickDump(read, "", &error).has_value());
  EXPECT_THAT(error, HasSubstr(GetParam().error));
}

INSTANTIATE_TEST_SUITE_P(
    Logs, DumpReaderRefusalTest,
    ::testing::Values(
        BadLog{
            "truncated",
            [](const std::string& log) { return log.substr(0, log.rfind("01-03 16:02:32.127")); },
            "line 4: dump 1 of module 0xabc has no end line"},
        BadLog{
            "line_lost",
            [](const std::string& log) { return Replaced(log, "0xabc 1 2 1 5", "0xabc 1 9 1 5"); },
            "line 4: dump 1 of module 0xabc: line 9 where line 2 belongs"},
        BadLog{"garbled_field",
               [](const std::string& log) { return Replaced(log, "ts 100", "ts 1x0"); },
               "line 4: dump 1 of module 0xabc: the fields of a process event"},
        BadLog{"unknown_event",
               [](const std::string& log) { return Replaced(log, "top process", "top teleport"); },
               "line 4: dump 1 of module 0xabc: unknown event 'teleport'"},
        BadLog{"other_version",
               [](const std::string& log) { return Replaced(log, "version 1", "version 7"); },
               "line 1: dump 1 of module 0xabc: format version 7; this zelk-replay reads "
               "version 1"},
        BadLog{"end_miscounted",
               [](const std::string& log) { return Replaced(log, "end 2", "end 3"); },
               "line 5: dump 1 of module 0xabc: the end line does not match"},
        BadLog{"no_dump", [](const std::string&) { return std::string("just a log\nof lines\n"); },
               "the log holds no recording dump"}),
    [](const auto& bad) { return std::string(bad.param.name); });

// A sequential dump becomes an input of the sequence fuzzer; one whose threads interleave
// their host calls is refused.
TEST(SequenceWriterTest, SequentialDumpBecomesAFuzzInput) {
  const replay::DumpRead read = replay::ReadDumps(SmallDumpLog());
  ASSERT_EQ(read.dumps.size(), 1u);
  const replay::SequenceOutcome outcome = replay::EncodeSequence(read.dumps.front());
  EXPECT_THAT(outcome.error, IsEmpty());
  EXPECT_EQ(outcome.steps, 2u);
  EXPECT_FALSE(outcome.bytes.empty());

  Dump interleaved = read.dumps.front();
  replay::Event call;
  call.kind = replay::Kind::kHostCall;
  call.call = "SubmitReprocRequest";
  call.thread = 1250;  // the thread that made the create, after another thread's process
  call.seq = 2;
  interleaved.events.push_back(call);
  EXPECT_THAT(replay::EncodeSequence(interleaved).error, HasSubstr("not sequential"));
}

}  // namespace
}  // namespace zelk::sim::testing
