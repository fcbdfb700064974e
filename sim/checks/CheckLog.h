#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zelk::sim {

// The checking build's lines (tag "zelk-checks") seen during a run: its breaches by rule, the
// buffers and results it names as dropped, and its counts lines at Delete.
struct CheckLines {
  std::map<std::string, uint64_t> breach_lines;    // by rule: one per rule and module
  std::vector<std::string> first_lines;            // the text of each breach line
  std::vector<std::pair<int32_t, int64_t>> drops;  // identity, timestamp
  std::vector<int64_t> result_drops;               // the timestamp of each result dropped
  std::vector<std::string> counts;                 // each "counts at Delete: ..." line
};

// Catches the checking build's lines while a ModuleLog is installed; the ModuleLog hands each
// tagged line here. One at a time per process.
class CheckLog {
 public:
  // True when the line is the checking build's; it is then recorded here.
  static bool Take(const char* tag, const std::string& message);
  // A line of a dump of the checking build's recording (zelk-replay reads them back).
  static bool IsRecordingLine(const std::string& message);
  static void Reset();
  static CheckLines Lines();
};

}  // namespace zelk::sim
