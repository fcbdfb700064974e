// The summary the reference host prints: its header, the table of the account, the module's
// log lines, the latency figures and the verdict, from reports built here field by field.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <iomanip>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sim/Scenario.h"
#include "sim/report/Summary.h"

namespace zelk::sim::testing {
namespace {

// A row of the table: two spaces, the label left in 50 columns, the value right in 8.
std::string Row(const std::string& label, uint64_t value) {
  // The buffer must hold the whole row. Two spaces, 50 columns of label, 8 of value, the newline
  // and the terminating null take 62 bytes. The widths are minimums, so a longer label or value
  // widens the row, and past 127 characters snprintf would cut it and lose the newline.
  char line[128];
  // The cast makes the argument match %llu on every platform, since uint64_t may be unsigned long
  // there. Row("pictures written", 12) gives the label padded to column 52, then six spaces and
  // 12.
  std::snprintf(line, sizeof(line), "  %-50s%8llu\n", label.c_str(),
                static_cast<unsigned long long>(value));
  return line;
}

// Joins the rows in the order given, with nothing between them. A comparison with the result
// therefore pins the order of the table as well as its labels and numbers.
std::string Rows(const std::vector<std::pair<std::string, uint64_t>>& rows) {
  std::string text;
  for (const auto& [label, value] : rows) text += Row(label, value);
  return text;
}

// Renders the header alone, so that a test can compare it as one string.
std::string HeaderOf(const ScenarioConfig& config) {
  std::ostringstream out;
  PrintHeader(config, out);
  return out.str();
}

// Renders everything after the header. The report comes first here, unlike in PrintAccount, so
// that the configuration can be left out. It matters only to tests on interrupted runs, injected
// faults and the whole summary.
std::string AccountOf(const ScenarioReport& report, const ScenarioConfig& config = {}) {
  std::ostringstream out;
  PrintAccount(config, report, out);
  return out.str();
}

// A plain substring search. A failed expectation on it shows only true or false, which is why most
// callers stream the account into the failure message.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A fault-free run of 3 bursts of 4 frames, as the host counts it.
ScenarioReport PlainRun() {
  // The baseline that most tests copy and change in one or two fields. Fields not set here keep
  // their defaults, and the tests of optional rows need those to be zero. Change a number here and
  // the literal texts below that quote 12 requests, 12 outputs or 3 bursts must change too.
  ScenarioReport r;
  r.configured = true;
  ScenarioCounts& c = r.counts;
  c.frames_captured = 12;
  c.buffers_handed = 12;
  c.results_handed = 12;
  c.submits_accepted = 12;
  c.outputs_reprocessed = 12;
  c.outputs_written = 12;
  // 3 bursts of 4 frames make the 12 that the other counts show, so nothing is lost, refused or
  // left over.
  c.bursts_completed = 3;
  BufferTotals& b = r.buffers;
  b.inputs_handed = 12;
  b.inputs_fetched = 12;
  b.inputs_given_back = 12;
  b.inputs_returned = 12;
  b.outputs_handed = 12;
  b.outputs_delivered = 12;
  b.outputs_returned = 12;
  b.requests_checked = 12;
  // Maps a stream's number to the return calls made to it. Each entry gets a row of its own at the
  // end of the buffers table.
  b.returns_by_stream = {{1, 12}, {7, 12}};
  r.module_log = {{"Start: Buffer is not ready or no more buffers", 3}};
  // Set by hand to the sum of the counts in module_log. The heading shows this total and the lines
  // below it show the single counts.
  r.module_log_lines = 3;
  // In order: the number of samples, the median, the 99th percentile and the maximum in
  // milliseconds. The 12 samples also produce the text "(12 outputs)", which VerdictTest searches
  // for.
  r.latency = LatencySummary{12, 1.5, 2.25, 3.0};
  return r;
}

// Compares the whole account as one string, so a changed word, blank line or row order fails here.
// It also fixes which rows appear even at zero, such as "results lost (injected)", and that no
// checks table is printed when no check failed.
TEST(SummaryTest, PrintsTheWholeAccountOfAPlainRun) {
  const std::string expected =
      "\nframes\n" +
      Rows({{"captured by the sensor", 12},
            {"buffers handed over (Process)", 12},
            {"results handed over (AddResult)", 12},
            {"results lost (injected)", 0},
            {"requests accepted (paired and submitted)", 12},
            {"requests refused (injected)", 0},
            {"requests cancelled at stream deletion", 0},
            {"reprocessed by the camera", 12},
            {"outputs made without an input", 0},
            {"delivered to the client", 12},
            {"pictures written", 12},
            {"bursts ended by the module", 3},
            {"waits given up on (no output within timeout)", 0}}) +
      "\nbuffers\n" +
      Rows({{"inputs handed to the module", 12},
            {"inputs fetched by the camera", 12},
            {"inputs given back by the camera", 12},
            {"inputs returned by the module", 12},
            {"inputs whose return was refused (injected)", 0},
            {"inputs dropped by the module (host reclaims)", 0},
            {"outputs handed to the module", 12},
            {"outputs returned", 12},
            {"outputs whose return was refused (injected)", 0},
            {"outputs kept by the camera (request cancelled)", 0},
            {"fetches that found no queued input", 0},
            {"return calls to stream 1 (refused too)", 12},
            {"return calls to stream 7 (refused too)", 12}}) +
      "\nmodule log lines (3)\n"
      "       3  Start: Buffer is not ready or no more buffers\n"
      "\nsubmit-to-delivery latency: p50 1.50 ms, p99 2.25 ms, max 3.00 ms (12 outputs)\n"
      "\ncontract: kept (12 requests served with their own frames; no input back early, twice "
      "or lost)\n"
      "exit status 0\n";
  EXPECT_EQ(AccountOf(PlainRun()), expected);
}

// Every count of the report set to a number of its own, so that each row shows its own field.
ScenarioReport EveryRowShown() {
  // The fields are listed in the order in which their rows are printed. starts_after_refusal,
  // dropped_by_rule[4], results_dropped and results_cleared_alone are not set, so their rows stay
  // out of the expected text. OptionalRowTest covers those four.
  ScenarioReport r;
  r.configured = true;
  // The 44 fields below get 101 to 144 in turn: 21 for the frames table, 16 for the buffers table
  // and 7 for the checks. A field added in the middle of the list shifts the numbers after it, and
  // the expected rows must follow.
  uint64_t next = 101;
  for (uint64_t* field :
       {&r.counts.frames_captured,         &r.counts.buffers_handed,
        &r.counts.results_handed,          &r.counts.results_lost,
        &r.counts.results_duplicated,      &r.counts.submits_accepted,
        &r.counts.submits_refused,         &r.counts.submits_refused_full,
        &r.counts.requests_cancelled,      &r.counts.outputs_reprocessed,
        &r.counts.outputs_without_input,   &r.counts.outputs_lost,
        &r.counts.outputs_duplicated,      &r.buffers.outputs_delivered,
        &r.counts.outputs_written,         &r.counts.client_changes,
        &r.counts.bursts_completed,        &r.buffers.bursts_shifted,
        &r.buffers.bursts_abandoned,       &r.counts.recoveries,
        &r.counts.bursts_timed_out,        &r.buffers.inputs_handed,
        &r.buffers.inputs_fetched,         &r.buffers.inputs_given_back,
        &r.buffers.inputs_returned,        &r.buffers.inputs_return_refused,
        &r.buffers.inputs_dropped,         &r.buffers.dropped_by_rule[0],
        &r.buffers.dropped_by_rule[1],     &r.buffers.dropped_by_rule[2],
        &r.buffers.dropped_by_rule[3],     &r.buffers.outputs_handed,
        &r.buffers.outputs_returned,       &r.buffers.outputs_returned_without_client,
        &r.buffers.outputs_return_refused, &r.buffers.outputs_kept_by_camera,
        &r.buffers.empty_fetches,          &r.buffers.requests_checked,
        &r.buffers.inputs_mismatched,      &r.buffers.outputs_mismatched,
        &r.buffers.early_returns,          &r.buffers.double_returns,
        &r.buffers.foreign_records,        &r.buffers.inputs_lost}) {
    *field = next++;
  }
  // 150 and 151 lie above the numbers given out by the loop, so a stream's row can't be mistaken
  // for another count.
  r.buffers.returns_by_stream = {{3, 150}, {12, 151}};
  return r;
}

// Since no two counts are equal, a row that printed its neighbour's field would show the wrong
// number. The three tables are built separately and then compared as one prefix of the account,
// which also proves that nothing stands between them.
TEST(SummaryTest, EachRowShowsItsOwnCount) {
  const std::string account = AccountOf(EveryRowShown());
  // Holds 101 to 121. The rows that only some runs meet appear in fixed places among the permanent
  // ones, not gathered at the end.
  const std::string frames =
      "\nframes\n" + Rows({{"captured by the sensor", 101},
                           {"buffers handed over (Process)", 102},
                           {"results handed over (AddResult)", 103},
                           {"results lost (injected)", 104},
                           {"results handed over twice (injected)", 105},
                           {"requests accepted (paired and submitted)", 106},
                           {"requests refused (injected)", 107},
                           {"requests refused (camera queue full)", 108},
                           {"requests cancelled at stream deletion", 109},
                           {"reprocessed by the camera", 110},
                           {"outputs made without an input", 111},
                           {"outputs lost by the camera (injected)", 112},
                           {"outputs delivered twice (injected)", 113},
                           {"delivered to the client", 114},
                           {"pictures written", 115},
                           {"client registration changes", 116},
                           {"bursts ended by the module", 117},
                           {"  ... not the frames captured together", 118},
                           {"captured bursts abandoned (a frame got no output)", 119},
                           {"recoveries (Delete, Create) after a shift", 120},
                           {"waits given up on (no output within timeout)", 121}});
  // Holds 122 to 137, then the streams. Stream 3 comes before stream 12, so they are ordered by
  // number, not as text, where "12" would come first. The indented rows split up the count above
  // them, but the numbers here are only markers and do not add up.
  const std::string buffers =
      "\nbuffers\n" + Rows({{"inputs handed to the module", 122},
                            {"inputs fetched by the camera", 123},
                            {"inputs given back by the camera", 124},
                            {"inputs returned by the module", 125},
                            {"inputs whose return was refused (injected)", 126},
                            {"inputs dropped by the module (host reclaims)", 127},
                            {"  pending or ready at a burst end", 128},
                            {"  never paired (result lost)", 129},
                            {"  handed over between Delete and Create", 130},
                            {"  pending or ready at Delete", 131},
                            {"outputs handed to the module", 132},
                            {"outputs returned", 133},
                            {"  by the module, no client registered", 134},
                            {"outputs whose return was refused (injected)", 135},
                            {"outputs kept by the camera (request cancelled)", 136},
                            {"fetches that found no queued input", 137},
                            {"return calls to stream 3 (refused too)", 150},
                            {"return calls to stream 12 (refused too)", 151}});
  // Holds 138 to 144. The first row is the number of requests checked and the other six are the
  // failures that make the table appear.
  const std::string checks =
      "\nchecks\n" + Rows({{"requests whose input was compared with its frame", 138},
                           {"requests served with another frame's buffer", 139},
                           {"outputs showing another frame than requested", 140},
                           {"inputs returned while the camera held them", 141},
                           {"buffers returned more than once", 142},
                           {"foreign records returned (never handed in)", 143},
                           {"submitted frames whose buffer never came back", 144}});
  // Splitting the comparison at the end of the tables keeps a failure message to the part that
  // differs. The lengths come from the expected text, so an extra or missing character in a table
  // also spoils the comparison of the rest.
  EXPECT_EQ(account.substr(0, frames.size() + buffers.size() + checks.size()),
            frames + buffers + checks);
  // The verdict is "kept" although six of the checks show failures, because it follows the list of
  // breaches, which this report leaves empty. The 138 in it is requests_checked, the first row of
  // the checks table. With no latency samples set, that line says so instead of giving figures.
  EXPECT_EQ(account.substr(frames.size() + buffers.size() + checks.size()),
            "\nmodule log lines (0)\n"
            "\nsubmit-to-delivery latency: no samples\n"
            "\ncontract: kept (138 requests served with their own frames; no input back early, "
            "twice or lost)\n"
            "exit status 0\n");
}

// A row of what only some runs meet is shown when its count is not zero, and only then.
struct OptionalRow {
  // The exact text of the row, including the two leading spaces of an indented one, which come on
  // top of the two that Row adds.
  const char* label;
  // Returns a reference so that the test can write the field through it. The lambdas must spell
  // out the return type, because a deduced one would be a plain uint64_t, which can't bind to the
  // reference.
  std::function<uint64_t&(ScenarioReport&)> count;
};

// GoogleTest finds this through the parameter's namespace and uses it to name the case in its
// output. Without it the struct would be printed as raw bytes.
void PrintTo(const OptionalRow& row, std::ostream* os) { *os << row.label; }

// Needs no state of its own, as each case builds its report afresh from PlainRun.
class OptionalRowTest : public ::testing::TestWithParam<OptionalRow> {};

// Looks for the bare label first, so that a row printed with a zero is caught too. Then it sets
// the one field and expects the full row with its number.
TEST_P(OptionalRowTest, ShownWhenItsCountIsNotZero) {
  ScenarioReport report = PlainRun();
  const std::string label = GetParam().label;
  EXPECT_FALSE(Contains(AccountOf(report), label)) << AccountOf(report);
  // Two values show that the row carries the field's number and not a mere mark, and that the
  // label reads the same for one and for more.
  for (const uint64_t count : {uint64_t{1}, uint64_t{2}}) {
    GetParam().count(report) = count;
    EXPECT_TRUE(Contains(AccountOf(report), Row(label, count))) << AccountOf(report);
  }
}

// Only one field is set per case, so an indented row has to appear on its own count even while the
// row it belongs to shows zero. For example, dropped_by_rule[0] = 1 is listed although
// inputs_dropped is still 0. The index into dropped_by_rule selects the label, so reordering the
// rules means reordering the labels here.
INSTANTIATE_TEST_SUITE_P(
    Rows, OptionalRowTest,
    ::testing::Values(
        OptionalRow{"results handed over twice (injected)",
                    [](ScenarioReport& r) -> uint64_t& { return r.counts.results_duplicated; }},
        OptionalRow{"requests refused (camera queue full)",
                    [](ScenarioReport& r) -> uint64_t& { return r.counts.submits_refused_full; }},
        OptionalRow{"Start calls by the camera once it had room again",
                    [](ScenarioReport& r) -> uint64_t& { return r.counts.starts_after_refusal; }},
        OptionalRow{"outputs lost by the camera (injected)",
                    [](ScenarioReport& r) -> uint64_t& { return r.counts.outputs_lost; }},
        OptionalRow{"outputs delivered twice (injected)",
                    [](ScenarioReport& r) -> uint64_t& { return r.counts.outputs_duplicated; }},
        OptionalRow{"client registration changes",
                    [](ScenarioReport& r) -> uint64_t& { return r.counts.client_changes; }},
        OptionalRow{"  ... not the frames captured together",
                    [](ScenarioReport& r) -> uint64_t& { return r.buffers.bursts_shifted; }},
        OptionalRow{"captured bursts abandoned (a frame got no output)",
                    [](ScenarioReport& r) -> uint64_t& { return r.buffers.bursts_abandoned; }},
        OptionalRow{"recoveries (Delete, Create) after a shift",
                    [](ScenarioReport& r) -> uint64_t& { return r.counts.recoveries; }},
        OptionalRow{"  pending or ready at a burst end",
                    [](ScenarioReport& r) -> uint64_t& { return r.buffers.dropped_by_rule[0]; }},
        OptionalRow{"  never paired (result lost)",
                    [](ScenarioReport& r) -> uint64_t& { return r.buffers.dropped_by_rule[1]; }},
        OptionalRow{"  handed over between Delete and Create",
                    [](ScenarioReport& r) -> uint64_t& { return r.buffers.dropped_by_rule[2]; }},
        OptionalRow{"  pending or ready at Delete",
                    [](ScenarioReport& r) -> uint64_t& { return r.buffers.dropped_by_rule[3]; }},
        OptionalRow{"  unpaired (its result cleared at a burst end)",
                    [](ScenarioReport& r) -> uint64_t& { return r.buffers.dropped_by_rule[4]; }},
        OptionalRow{"results dropped (no request took them)",
                    [](ScenarioReport& r) -> uint64_t& { return r.buffers.results_dropped; }},
        OptionalRow{"  cleared at a burst end before their buffer came",
                    [](ScenarioReport& r) -> uint64_t& { return r.buffers.results_cleared_alone; }},
        OptionalRow{"  by the module, no client registered", [](ScenarioReport& r) -> uint64_t& {
                      return r.buffers.outputs_returned_without_client;
                    }}));

// The checks table is shown when one of the checks failed; otherwise the verdict alone says
// how many requests were checked.
struct FailedCheck {
  // Must be spelled exactly as in the list inside the test below, which picks the row expected to
  // show 1 by comparing with it.
  const char* label;
  // Takes the buffer totals rather than the whole report, since all six checks are counted there.
  std::function<uint64_t&(BufferTotals&)> count;
};

// Gives GoogleTest the label to print for a failing case in place of the struct's bytes.
void PrintTo(const FailedCheck& check, std::ostream* os) { *os << check.label; }

class FailedCheckTest : public ::testing::TestWithParam<FailedCheck> {};

// One failed check brings up the table with all seven rows, the zero ones included. The report's
// breaches stay empty, so it is the counts alone that bring the table up.
TEST_P(FailedCheckTest, OneFailureShowsTheChecksTable) {
  ScenarioReport report = PlainRun();
  EXPECT_FALSE(Contains(AccountOf(report), "\nchecks\n"));
  GetParam().count(report.buffers) = 1;
  std::string expected = "\nchecks\n" + Row("requests whose input was compared with its frame", 12);
  // These stand in the order of the printed table. Six rows follow the 12 checked requests, five
  // of them with 0 and the one under test with 1.
  for (const char* label :
       {"requests served with another frame's buffer",
        "outputs showing another frame than requested",
        "inputs returned while the camera held them", "buffers returned more than once",
        "foreign records returned (never handed in)",
        "submitted frames whose buffer never came back"}) {
    // Turning one side into a std::string makes this compare characters. Two const char* would be
    // compared by address, and equal literals need not share one.
    expected += Row(label, label == std::string(GetParam().label) ? 1 : 0);
  }
  // Adding the start of the next section proves that the table ends after these rows and stands
  // directly before the module's log.
  EXPECT_TRUE(Contains(AccountOf(report), expected + "\nmodule log lines")) << AccountOf(report);
}

// Together these cover each of the six failure counts, so a check left out of the condition that
// shows the table would fail its own case.
INSTANTIATE_TEST_SUITE_P(
    Checks, FailedCheckTest,
    ::testing::Values(FailedCheck{"requests served with another frame's buffer",
                                  [](BufferTotals& b) -> uint64_t& { return b.inputs_mismatched; }},
                      FailedCheck{
                          "outputs showing another frame than requested",
                          [](BufferTotals& b) -> uint64_t& { return b.outputs_mismatched; }},
                      FailedCheck{"inputs returned while the camera held them",
                                  [](BufferTotals& b) -> uint64_t& { return b.early_returns; }},
                      FailedCheck{"buffers returned more than once",
                                  [](BufferTotals& b) -> uint64_t& { return b.double_returns; }},
                      FailedCheck{"foreign records returned (never handed in)",
                                  [](BufferTotals& b) -> uint64_t& { return b.foreign_records; }},
                      FailedCheck{"submitted frames whose buffer never came back",
                                  [](BufferTotals& b) -> uint64_t& { return b.inputs_lost; }}));

// Messages are listed in their order, each with its count; a long one is cut to 70 characters.
TEST(SummaryTest, ModuleLogListsEachMessageWithItsCount) {
  // Exactly at the limit, so it has to be printed whole, without dots.
  const std::string seventy(70, 'm');
  // 67 plus 4 characters make 71, one over the limit. The cut keeps the first 67 and adds three
  // dots, which gives 70 again, so "bcde" disappears completely.
  const std::string seventy_one = std::string(67, 'a') + "bcde";
  ScenarioReport report = PlainRun();
  // Given out of order on purpose. The expected order is by the message's characters, capitals
  // before small letters: Create, Start, the a's, the m's. It is not the order given here, nor the
  // order of the counts.
  report.module_log = {{"Start: Failed to submit reprocess request.", 12345},
                       {seventy, 1},
                       {seventy_one, 1234567},
                       {"Create: Failed: Wrong input parameters.", 2}};
  // The sum of the four counts: 12345 + 1 + 1234567 + 2.
  report.module_log_lines = 1246915;
  const std::string account = AccountOf(report);
  // The counts stand right-aligned in 6 columns after two spaces, so 2 gets five more spaces in
  // front and 12345 gets one. 1234567 has seven digits and pushes its message one column to the
  // right instead of being cut. The latency heading at the end proves that no further message
  // follows.
  EXPECT_TRUE(Contains(account,
                       "\nmodule log lines (1246915)\n"
                       "       2  Create: Failed: Wrong input parameters.\n"
                       "   12345  Start: Failed to submit reprocess request.\n"
                       "  1234567  " +
                           std::string(67, 'a') + "...\n" + "       1  " + seventy +
                           "\n\nsubmit-to-delivery latency"))
      << account;
}

TEST(SummaryTest, LatencyLineCountsItsOutputs) {
  // Covers no samples, the singular "1 output" and rounding to two decimals: 0.004 becomes 0.00,
  // 12.346 becomes 12.35 and 99.999 carries over to 100.00. 1234.5 shows that large figures stay
  // in plain notation and in milliseconds.
  const std::vector<std::pair<LatencySummary, std::string>> cases = {
      {LatencySummary{}, "no samples"},
      {LatencySummary{1, 0.004, 0.004, 0.004}, "p50 0.00 ms, p99 0.00 ms, max 0.00 ms (1 output)"},
      {LatencySummary{2, 1.0, 2.0, 2.0}, "p50 1.00 ms, p99 2.00 ms, max 2.00 ms (2 outputs)"},
      {LatencySummary{300, 12.346, 99.999, 1234.5},
       "p50 12.35 ms, p99 100.00 ms, max 1234.50 ms (300 outputs)"},
  };
  for (const auto& [latency, line] : cases) {
    ScenarioReport report = PlainRun();
    report.latency = latency;
    // The line break in front and the blank line behind anchor the text, so nothing may stand
    // before or after the figures on that line.
    EXPECT_TRUE(Contains(AccountOf(report), "\nsubmit-to-delivery latency: " + line + "\n\n"))
        << AccountOf(report);
  }
}

// The account leaves the caller's stream as it found it: a figure printed after it keeps the
// stream's own precision and notation.
TEST(SummaryTest, AccountLeavesTheStreamsFormatAsItWas) {
  std::ostringstream out;
  // Four significant digits in the default notation differ visibly from the two fixed decimals of
  // the latency line, so a setting left behind would show.
  out << std::setprecision(4);
  PrintAccount(ScenarioConfig{}, PlainRun(), out);
  // With the stream's own format these print as 3.142 and 2. Had fixed notation with two decimals
  // stayed on, they would print as 3.14 and 2.00.
  out << 3.14159 << " " << 2.0;
  const std::string text = out.str();
  // The account ends with a line break, so what follows the last one is just the two figures
  // written after it.
  EXPECT_EQ(text.substr(text.rfind('\n') + 1), "3.142 2");
}

TEST(SummaryTest, InterruptedRunSaysByWhatAndHowFar) {
  // The number of the signal, the bursts fed before it came, the bursts asked for, and the start
  // of the expected notice.
  struct Case {
    int signal;
    uint32_t fed;
    uint32_t bursts;
    std::string says;
  };
  // Singular or plural follows the bursts asked for, not those fed: "0 of 1 burst" but "1 of 2
  // bursts". SIGINT and SIGTERM are named, while SIGHUP shows that another signal is given by its
  // number, taken from the platform's own constant.
  const std::vector<Case> cases = {
      {SIGINT, 2, 3, "INTERRUPTED by SIGINT after 2 of 3 bursts"},
      {SIGTERM, 0, 1, "INTERRUPTED by SIGTERM after 0 of 1 burst"},
      {SIGHUP, 1, 2, "INTERRUPTED by signal " + std::to_string(SIGHUP) + " after 1 of 2 bursts"},
  };
  for (const Case& c : cases) {
    ScenarioReport report = PlainRun();
    report.interrupted_by = c.signal;
    report.bursts_fed = c.fed;
    ScenarioConfig config;
    // The total in the notice comes from the configuration and the part done from the report, so
    // both have to be set and passed.
    config.bursts = c.bursts;
    const std::string account = AccountOf(report, config);
    // The text on both sides fixes the place of the notice: after the latency line and before the
    // verdict, with a blank line on each side. The contract is still judged for the part that ran.
    EXPECT_TRUE(
        Contains(account, " ms (12 outputs)\n\n" + c.says +
                              ": the host stopped feeding, halted the camera and called Delete; "
                              "the account covers the run so far\n\ncontract: kept"))
        << account;
    // An interrupted run ends with 130 even when its contract was kept, and with the same 130 for
    // each of these signals. It is not 128 plus the signal's number, which would give 143 for
    // SIGTERM.
    EXPECT_TRUE(Contains(account, "\nexit status 130\n")) << account;
  }
  // A report whose interrupted_by was not set must not mention an interruption.
  EXPECT_FALSE(Contains(AccountOf(PlainRun()), "INTERRUPTED"));
}

// What follows the latency line: events, hazards, output errors, then the verdict.
struct VerdictCase {
  // Also becomes part of the test's name, so it has to be unique among the cases and made of
  // letters and digits only.
  const char* name;
  // Applied to a fresh PlainRun. It must leave the 12 latency samples alone, because the test
  // finds the start of the ending by them.
  std::function<void(ScenarioReport&)> change;
  // The whole rest of the account down to its last line break, so a section that should not be
  // there fails the case as surely as a missing one.
  std::string ending;
  // The faults the run was given.
  std::function<void(FaultConfig&)> faults = [](FaultConfig&) {};
};

// Names the case in GoogleTest's output. The functions in the struct have no readable form.
void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

class VerdictTest : public ::testing::TestWithParam<VerdictCase> {};

// Builds the report and the faults separately, since the verdict comes from the report while the
// note on repeated frames names options taken from the configuration.
TEST_P(VerdictTest, EndsTheAccount) {
  ScenarioReport report = PlainRun();
  GetParam().change(report);
  ScenarioConfig config;
  // Called for each case, also for those that give no faults. Their default is a function that
  // does nothing, as calling an empty std::function would throw.
  GetParam().faults(config.faults);
  const std::string account = AccountOf(report, config);
  const std::string after_latency = "(12 outputs)\n";
  const size_t at = account.find(after_latency);
  // Has to stop the test here. If the marker were missing, npos plus its 13 characters would wrap
  // round to 12, and the comparison would run from a meaningless place.
  ASSERT_NE(at, std::string::npos) << account;
  EXPECT_EQ(account.substr(at + after_latency.size()), GetParam().ending);
}

// The verdict for PlainRun's 12 checked requests, with the blank line before it but without the
// exit status, which differs between cases that keep the contract.
const std::string kKept =
    "\ncontract: kept (12 requests served with their own frames; no input back early, twice or "
    "lost)\n";

// The heading only. Each hazard follows on its own line, indented by two spaces.
const std::string kHazards =
    "\nhazards of the host protocol (not breaches; see docs/integration.md)\n";

// A kept run whose one hazard is frame 4 coming twice, `copies` outputs having come twice with
// the faults `faults` sets: the hazards end with a note that says `what` the frame is.
VerdictCase CopiesCase(const char* name, uint64_t copies, const std::string& what,
                       std::function<void(FaultConfig&)> faults) {
  // Copies are captured by value because the function is kept in the case and runs long after this
  // call has returned.
  return VerdictCase{name,
                     [copies](ScenarioReport& r) {
                       // There is one hazard line whatever the number of copies, so the number in
                       // the note can only come from outputs_duplicated and not from counting
                       // lines.
                       r.hazards = {"frame 4 came twice"};
                       r.counts.outputs_duplicated = copies;
                     },
                     kHazards + "  frame 4 came twice\n  (a frame that came twice is " + what +
                         ")\n" + kKept + "exit status 0\n",
                     std::move(faults)};
}

// The cases fix the exit status as well as the text: 0 for a kept contract, 1 for a broken one, 3
// when the module was never configured and 4 when output could not be written. Where several
// apply, a breach decides.
INSTANTIATE_TEST_SUITE_P(
    Verdicts, VerdictTest,
    ::testing::Values(
        VerdictCase{"Kept", [](ScenarioReport&) {}, kKept + "exit status 0\n"},
        VerdictCase{"KeptForOneRequest", [](ScenarioReport& r) { r.buffers.requests_checked = 1; },
                    "\ncontract: kept (1 request served with its own frame; no input back early, "
                    "twice or lost)\nexit status 0\n"},
        VerdictCase{"KeptForNoRequest", [](ScenarioReport& r) { r.buffers.requests_checked = 0; },
                    "\ncontract: kept (0 requests served with their own frames; no input back "
                    "early, twice or lost)\nexit status 0\n"},
        VerdictCase{"NeverConfigured", [](ScenarioReport& r) { r.configured = false; },
                    "\ncontract: not checked (the module was never configured)\nexit status 3\n"},
        VerdictCase{"Broken",
                    [](ScenarioReport& r) {
                      // The number in brackets is the length of this list, and the breaches follow
                      // in the order they were added, not sorted.
                      r.breaches = {"input 5 returned twice", "frame 7 served with frame 8"};
                    },
                    "\ncontract: BROKEN (2)\n  input 5 returned twice\n  frame 7 served with "
                    "frame 8\n\nexit status 1\n"},
        VerdictCase{"BrokenWithoutConfiguration",
                    [](ScenarioReport& r) {
                      // Both conditions at once: the breach wins, so the status is 1 and not 3,
                      // and the missing configuration is mentioned inside the brackets.
                      r.configured = false;
                      r.breaches = {"frame 3 never came back"};
                    },
                    "\ncontract: BROKEN (1; the module was never configured)\n  frame 3 never "
                    "came back\n\nexit status 1\n"},
        VerdictCase{"Events",
                    [](ScenarioReport& r) {
                      // Events are only reported. The contract is still kept and the status stays
                      // 0, even with a failed Delete among them.
                      r.events = {"Delete failed: -38", "burst 2 given up on"};
                    },
                    "\nhost events\n  Delete failed: -38\n  burst 2 given up on\n" + kKept +
                        "exit status 0\n"},
        VerdictCase{
            "Hazards",
            [](ScenarioReport& r) {
              // The line about frame 4 gets no note here, because outputs_duplicated is zero and
              // so no injected copy explains it.
              r.hazards = {"burst 1 shifted", "frame 4 came twice"};
            },
            kHazards + "  burst 1 shifted\n  frame 4 came twice\n" + kKept + "exit status 0\n"},
        CopiesCase("HazardsOfOneDuplicatedOutput", 1,
                   "the output the camera delivered twice, injected by --duplicate-output",
                   [](FaultConfig& f) {
                     // With a single copy the note can say "the output". From two on it says "one
                     // of the N outputs", as it can't tell which of them the frame came from.
                     f.duplicate_output = FaultSpec{1, 0, 0.0};
                   }),
        CopiesCase(
            "HazardsOfDuplicatedOutputs", 2,
            "one of the 2 outputs the camera delivered twice, injected by --duplicate-output",
            [](FaultConfig& f) {
              // A fault given as a share, here 5%, counts as switched on just as one given as a
              // number does.
              f.duplicate_output = FaultSpec{0, 0, 0.05};
            }),
        // The copies of --concurrent-outputs are outputs delivered twice too: the note names
        // the option that was given.
        CopiesCase(
            "HazardsOfConcurrentOutputs", 3,
            "one of the 3 outputs the camera delivered twice, injected by --concurrent-outputs",
            [](FaultConfig& f) {
              f.concurrent_outputs = FaultSpec{3, 0, 0.0};
            }),
        CopiesCase("HazardsOfBothKindsOfCopies", 2,
                   "one of the 2 outputs the camera delivered twice, injected by "
                   "--duplicate-output and --concurrent-outputs",
                   [](FaultConfig& f) {
                     // The report has one count for both kinds of copies, so with both options on
                     // the note names both rather than choosing.
                     f.duplicate_output = FaultSpec{1, 0, 0.0};
                     f.concurrent_outputs = FaultSpec{1, 0, 0.0};
                   }),
        // A duplicated output without a hazard line needs no note.
        VerdictCase{"DuplicatedOutputWithoutHazard",
                    [](ScenarioReport& r) { r.counts.outputs_duplicated = 1; },
                    kKept + "exit status 0\n"},
        VerdictCase{"OutputErrors",
                    [](ScenarioReport& r) {
                      // Failing to write a picture is no breach: the contract is still reported as
                      // kept, but the run ends with status 4.
                      r.output_errors = {"cannot write out/1.jpg", "cannot write out/2.jpg"};
                    },
                    "\noutput\n  FAILED: cannot write out/1.jpg\n  FAILED: cannot write "
                    "out/2.jpg\n" +
                        kKept + "exit status 4\n"},
        VerdictCase{"Everything",
                    [](ScenarioReport& r) {
                      // One entry of each kind fixes the order of the sections: host events,
                      // hazards, output, contract. The status is 1, so the breach outranks the
                      // output error that would give 4 by itself.
                      r.events = {"event"};
                      r.hazards = {"hazard"};
                      r.output_errors = {"error"};
                      r.breaches = {"breach"};
                    },
                    std::string("\nhost events\n  event\n") + kHazards +
                        "  hazard\n"
                        "\noutput\n  FAILED: error\n"
                        "\ncontract: BROKEN (1)\n  breach\n\nexit status 1\n"}),
    [](const ::testing::TestParamInfo<VerdictCase>& c) { return std::string(c.param.name); });

// The header: the run's size, formats, seed and pace, then the camera when it is not the plain
// one, then the faults.
struct HeaderCase {
  // Becomes part of the test's name and so must be unique, with letters and digits only.
  const char* name;
  // Changes a default configuration, so each case states just what differs from it.
  std::function<void(ScenarioConfig&)> change;
  std::string header;
};

// Names the case in GoogleTest's output in place of the struct's bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class HeaderTest : public ::testing::TestWithParam<HeaderCase> {};

// Compares the complete header, so a line about the scenario or camera that appears without need
// fails the case too.
TEST_P(HeaderTest, SaysWhatTheRunIs) {
  ScenarioConfig config;
  GetParam().change(config);
  EXPECT_EQ(HeaderOf(config), GetParam().header);
}

// Spells out the defaults of ScenarioConfig. Whoever changes one of them has to change this line
// and the cases below that repeat part of it.
const std::string kDefaultSize =
    "zelk-reprocess-sim: 3 bursts of 4 frames, 640x480, YUV_420_888 -> BLOB, seed 1, 30 fps\n";

// The expected header when only the camera's line is added, which goes between the size and the
// faults.
std::string CameraLine(const std::string& camera) {
  return kDefaultSize + camera + "faults: none\n";
}

// Any one setting that departs from the default brings up the whole camera line, with the other
// settings shown at their defaults. Each camera case therefore changes a single field.
INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderTest,
    ::testing::Values(
        HeaderCase{"Default", [](ScenarioConfig&) {}, kDefaultSize + "faults: none\n"},
        HeaderCase{"OneBurstOfOneFrame",
                   [](ScenarioConfig& c) {
                     // One burst of one frame checks both singulars. A frame rate of 0 is no rate
                     // at all and prints as "as fast as possible" instead of "0 fps".
                     c.bursts = 1;
                     c.burst_size = 1;
                     c.width = 64;
                     c.height = 48;
                     c.seed = 77;
                     c.frame_rate = 0.0;
                   },
                   "zelk-reprocess-sim: 1 burst of 1 frame, 64x48, YUV_420_888 -> BLOB, seed 77, "
                   "as fast as possible\nfaults: none\n"},
        HeaderCase{"TwoBurstsOfTwoFrames",
                   [](ScenarioConfig& c) {
                     // The smallest plurals, and a rate with a fraction: 2.5 keeps its decimal,
                     // while the default prints as 30 and not 30.0.
                     c.bursts = 2;
                     c.burst_size = 2;
                     c.frame_rate = 2.5;
                   },
                   "zelk-reprocess-sim: 2 bursts of 2 frames, 640x480, YUV_420_888 -> BLOB, seed "
                   "1, 2.5 fps\nfaults: none\n"},
        HeaderCase{"OtherFormats",
                   [](ScenarioConfig& c) {
                     // The input and output formats are swapped out separately, to show that each
                     // is printed on its own side of the arrow. A format without a name of its own
                     // appears as a hexadecimal number.
                     c.input_format = HAL_PIXEL_FORMAT_BLOB;
                     c.output_format = 0x11;
                   },
                   "zelk-reprocess-sim: 3 bursts of 4 frames, 640x480, BLOB -> 0x11, seed 1, 30 "
                   "fps\nfaults: none\n"},
        HeaderCase{"Scenario", [](ScenarioConfig& c) { c.scenario = "busy-camera"; },
                   kDefaultSize + "scenario: busy-camera\nfaults: none\n"},
        HeaderCase{"Continuous", [](ScenarioConfig& c) { c.continuous = true; },
                   CameraLine("camera: continuous capture, 1 thread(s), queue unbounded, client "
                              "churn off\n")},
        HeaderCase{"TwoCameraThreads", [](ScenarioConfig& c) { c.camera.threads = 2; },
                   CameraLine("camera: one burst at a time, 2 thread(s), queue unbounded, client "
                              "churn off\n")},
        HeaderCase{"QueueOfOne", [](ScenarioConfig& c) { c.camera.queue_limit = 1; },
                   CameraLine("camera: one burst at a time, 1 thread(s), queue 1, client churn "
                              "off\n")},
        HeaderCase{"QueueOfThree", [](ScenarioConfig& c) { c.camera.queue_limit = 3; },
                   CameraLine("camera: one burst at a time, 1 thread(s), queue 3, client churn "
                              "off\n")},
        HeaderCase{"ChurnOfOneMillisecond", [](ScenarioConfig& c) { c.client_churn_ms = 1; },
                   CameraLine("camera: one burst at a time, 1 thread(s), queue unbounded, client "
                              "churn 1 ms\n")},
        HeaderCase{"Churn", [](ScenarioConfig& c) { c.client_churn_ms = 50; },
                   CameraLine("camera: one burst at a time, 1 thread(s), queue unbounded, client "
                              "churn 50 ms\n")},
        HeaderCase{"Faults",
                   [](ScenarioConfig& c) {
                     // The three ways a FaultSpec is printed: {1, 0, 0.0} as the number 1, {2, 3,
                     // 0.0} as 2@3, and {0, 0, 0.25} as 25%. Once one fault is set, the eight
                     // usual ones are all listed and the rest read "off".
                     c.faults.refuse_submit = FaultSpec{1, 0, 0.0};
                     c.faults.fail_delete = FaultSpec{2, 3, 0.0};
                     c.faults.duplicate_output = FaultSpec{0, 0, 0.25};
                   },
                   kDefaultSize +
                       "faults: refuse-submit 1, lose-result off, duplicate-result off, "
                       "lose-output off, duplicate-output 25%, fail-return off, fail-create off, "
                       "fail-delete 2@3\n"},
        HeaderCase{"FillCamera",
                   [](ScenarioConfig& c) {
                     // This fault is added after the eight usual ones only when it is set. The
                     // other cases have no "fill-camera off".
                     c.faults.fill_camera = FaultSpec{1, 4, 0.0};
                   },
                   kDefaultSize +
                       "faults: refuse-submit off, lose-result off, duplicate-result off, "
                       "lose-output off, duplicate-output off, fail-return off, fail-create off, "
                       "fail-delete off, fill-camera 1@4\n"},
        HeaderCase{"EveryFault",
                   [](ScenarioConfig& c) {
                     // The numbers 1 to 8 follow the printed order, so a name paired with another
                     // fault's value would show at once.
                     FaultConfig& f = c.faults;
                     f.refuse_submit = FaultSpec{1, 0, 0.0};
                     f.lose_result = FaultSpec{2, 0, 0.0};
                     f.duplicate_result = FaultSpec{3, 0, 0.0};
                     f.lose_output = FaultSpec{4, 0, 0.0};
                     f.duplicate_output = FaultSpec{5, 0, 0.0};
                     f.fail_return = FaultSpec{6, 0, 0.0};
                     f.fail_create = FaultSpec{7, 0, 0.0};
                     f.fail_delete = FaultSpec{8, 0, 0.0};
                   },
                   kDefaultSize +
                       "faults: refuse-submit 1, lose-result 2, duplicate-result 3, lose-output "
                       "4, duplicate-output 5, fail-return 6, fail-create 7, fail-delete 8\n"}),
    [](const ::testing::TestParamInfo<HeaderCase>& c) { return std::string(c.param.name); });

// A run that breaks a host rule on purpose says which, after the faults.
TEST(SummaryTest, HeaderNamesTheHostRulesBrokenOnPurpose) {
  // The change to the faults and the text expected after "host rules broken on purpose: ".
  struct Case {
    std::function<void(FaultConfig&)> inject;
    std::string line;
  };
  // The lambdas below hold a reference to this, so it has to be declared before the cases and
  // outlive them, which it does to the end of the test.
  const FaultSpec one{1, 0, 0.0};
  const std::vector<Case> cases = {
      {[&](FaultConfig& f) { f.concurrent_outputs = one; }, "concurrent-outputs 1"},
      {[&](FaultConfig& f) {
         // These rules use the same notation as ordinary faults: {2, 1, 0.0} prints as 2@1 and, in
         // a later case, a share of 0.5 as 50%. delete_with_inputs_fetched is a plain switch and
         // prints as its name alone.
         f.client_change_during_delivery = FaultSpec{2, 1, 0.0};
       },
       "client-change-during-delivery 2@1"},
      {[&](FaultConfig& f) { f.blocking_host_call = one; }, "blocking-host-call 1"},
      {[&](FaultConfig& f) {
         f.identity_still_held = FaultSpec{0, 0, 0.5};
       },
       "identity-still-held 50%"},
      {[&](FaultConfig& f) { f.result_after_pairing = one; }, "result-after-pairing 1"},
      {[&](FaultConfig& f) { f.call_from_inside_host_call = one; }, "call-from-inside-host-call 1"},
      {[&](FaultConfig& f) { f.delete_with_inputs_fetched = true; }, "delete-with-inputs-fetched"},
      {[&](FaultConfig& f) {
         // Set in another order than expected in the text: the printed order is fixed, with the
         // switch last, and doesn't follow the order of assignment.
         f.concurrent_outputs = one;
         f.delete_with_inputs_fetched = true;
         f.result_after_pairing = FaultSpec{3, 0, 0.0};
       },
       "concurrent-outputs 1, result-after-pairing 3, delete-with-inputs-fetched"},
  };
  // With only a host rule broken, the faults line is not "none": it lists the eight usual faults
  // as off, and the broken rules get a line of their own after it.
  const std::string faults =
      "faults: refuse-submit off, lose-result off, duplicate-result off, lose-output off, "
      "duplicate-output off, fail-return off, fail-create off, fail-delete off\n";
  for (const Case& c : cases) {
    // A fresh configuration for each case, so that no fault carries over into the next one.
    ScenarioConfig config;
    c.inject(config.faults);
    EXPECT_EQ(HeaderOf(config),
              kDefaultSize + faults + "host rules broken on purpose: " + c.line + "\n");
  }
}

// Checks only how the two parts are joined, as their contents are tested above. The scenario's
// name and the event give both the header and the account something beyond the plain run.
TEST(SummaryTest, SummaryIsTheHeaderThenTheAccount) {
  ScenarioConfig config;
  config.scenario = "one-burst";
  ScenarioReport report = PlainRun();
  report.events = {"event"};
  std::ostringstream summary;
  PrintSummary(config, report, summary);
  // Nothing is put between the two parts. The blank line a reader sees there is the one that the
  // account itself begins with.
  EXPECT_EQ(summary.str(), HeaderOf(config) + AccountOf(report, config));
}

// Known formats give their names and others their value in hexadecimal, without padding, so that 0
// is "0x0".
TEST(SummaryTest, FormatNames) {
  EXPECT_EQ(FormatName(HAL_PIXEL_FORMAT_YCbCr_420_888), "YUV_420_888");
  EXPECT_EQ(FormatName(HAL_PIXEL_FORMAT_BLOB), "BLOB");
  EXPECT_EQ(FormatName(0x32315659), "0x32315659");
  EXPECT_EQ(FormatName(0), "0x0");
}

}  // namespace
}  // namespace zelk::sim::testing
