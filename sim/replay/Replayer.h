#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "sim/replay/DumpReader.h"

namespace zelk::replay {

// What became of one input the host handed over with Process.
struct InputFate {
  int32_t buffer_id = 0;
  int64_t timestamp = 0;
  std::vector<std::pair<int32_t, int32_t>> returns;  // stream id, the host's status
};

// One request the module submitted, and what its fetch got.
struct RequestFate {
  int64_t frame_timestamp = 0;  // the sensor timestamp of its metadata
  int32_t status = 0;           // the host's answer
  bool fetched = false;
  bool empty = false;  // the fetch got the module's empty buffer
  int32_t fetched_id = 0;
  int64_t fetched_timestamp = 0;
};

struct OutputFate {
  int32_t buffer_id = 0;
  int64_t timestamp = 0;
  bool delivered = false;  // reached the client
  uint32_t returns = 0;
};

struct AccountTotals {
  uint64_t inputs_handed = 0;
  uint64_t inputs_fetched = 0;
  uint64_t empty_fetches = 0;
  uint64_t inputs_given_back = 0;
  uint64_t inputs_returned = 0;  // accepted returns
  uint64_t returned_twice = 0;   // inputs that went back more than once
  uint64_t never_back = 0;       // inputs that never went back
  uint64_t outputs = 0;
  uint64_t outputs_returned = 0;
  bool operator==(const AccountTotals& other) const;
};

struct Account {
  std::vector<InputFate> inputs;
  std::vector<RequestFate> requests;
  std::vector<OutputFate> outputs;
  uint64_t given_back = 0;  // give-backs the camera made
  AccountTotals Totals() const;
};

struct ReplayReport {
  bool checking_build = false;                   // the module replayed was the checking build
  std::string module_library;                    // the file it was loaded from
  std::vector<std::string> breach_lines;         // the checking build's breach lines, as logged
  std::vector<std::string> counts_lines;         // its counts lines at Delete
  std::map<std::string, uint64_t> module_lines;  // the module's own lines, by text
  std::vector<std::string> assumptions;          // what a dump that starts mid-way made it assume
  std::vector<std::string> order_notes;          // where the recorded order could not be forced
  std::vector<std::string> divergences;          // where the module did not do what was recorded
  uint64_t events = 0;
  uint64_t events_in_order = 0;  // replayed at their turn in the recorded order
  bool stopped = false;          // stopped before a call that would wait for ever
  std::string timeline_error;    // why the timeline could not be written
  Account account;
};

struct ReplayOptions {
  // How long a thread waits for the events before its own; then it goes on, and says so.
  std::chrono::milliseconds turn_wait{1000};
  // Where the timeline goes; empty: none.
  std::string timeline_path;
};

// Replays `dump` against the module this program is linked with (or the one the loader put
// in its place). Breach lines go to `live` as they are logged, so a replay that the checking
// build aborts has shown them.
ReplayReport Replay(const Dump& dump, const ReplayOptions& options, std::ostream& live);

// The report as zelk-replay prints it.
void PrintReport(const Dump& dump, const ReplayReport& report, std::ostream& out);
void PrintAccount(const Account& account, std::ostream& out);

}  // namespace zelk::replay
