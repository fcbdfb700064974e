#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim/checks/CheckLog.h"

namespace zelk::sim {

// What the checking build reported during a run, and whether the host's account agrees with
// it on every dropped buffer and result.
struct CheckingFindings {
  bool expected = false;                     // the run was asked to check (--checking)
  bool loaded = false;                       // the checking build's counts line came at Delete
  std::map<std::string, uint64_t> breaches;  // by rule
  std::vector<std::string> breach_lines;
  std::vector<std::string> counts;
  uint64_t drops_named = 0;
  uint64_t account_drops = 0;
  uint64_t results_named = 0;
  uint64_t account_results = 0;
  // Results are compared once the checking build names any: a build that names none gives
  // nothing to compare them with.
  bool results_compared = false;
  // Buffers (and results, when compared) that one side names as dropped and the other does not.
  std::vector<std::string> disagreements;
};

// Compares the checking build's drop lines with the account's drops, buffer for buffer, and
// result for result by timestamp.
CheckingFindings JudgeChecking(bool expected, const CheckLines& lines,
                               const std::vector<std::pair<int32_t, int64_t>>& account_drops,
                               const std::vector<int64_t>& account_result_drops = {});

// The lines of the summary about the checking build; none when it was neither asked for nor
// loaded.
void PrintChecking(const CheckingFindings& findings, std::ostream& out);

}  // namespace zelk::sim
