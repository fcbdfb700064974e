/*
 * Sets the drops named in the log against those in the host's account and prints the result.
 * JudgeChecking copies the logged lines into the findings and adds a sentence for each buffer
 * known to one side only; PrintChecking then works from the findings alone. Both depend on whether
 * a counts line was seen, which is the sign that the checking build ran.
 */
#include "sim/checks/CheckingReport.h"

#include <algorithm>
#include <ostream>
#include <set>

namespace zelk::sim {

namespace {

std::string Name(const std::pair<int32_t, int64_t>& buffer) {
  return "buffer " + std::to_string(buffer.first) + " ts " + std::to_string(buffer.second);
}

}  // namespace

CheckingFindings JudgeChecking(bool expected, const CheckLines& lines,
                               const std::vector<std::pair<int32_t, int64_t>>& account_drops) {
  CheckingFindings findings;
  findings.expected = expected;
  findings.loaded = !lines.counts.empty();
  findings.breaches = lines.breach_lines;
  findings.breach_lines = lines.first_lines;
  findings.counts = lines.counts;
  findings.drops_named = lines.drops.size();
  findings.account_drops = account_drops.size();
  // Without a counts line there is nothing to compare with; going on would report each drop in the
  // account as a disagreement.
  if (!findings.loaded) return findings;
  // Multisets supply the sorted order set_difference needs and keep duplicates. If a buffer is
  // named twice and counted once, one copy remains in only_named and yields one disagreement.
  const std::multiset<std::pair<int32_t, int64_t>> named(lines.drops.begin(), lines.drops.end());
  const std::multiset<std::pair<int32_t, int64_t>> counted(account_drops.begin(),
                                                           account_drops.end());
  std::vector<std::pair<int32_t, int64_t>> only_named;
  std::vector<std::pair<int32_t, int64_t>> only_counted;
  std::set_difference(named.begin(), named.end(), counted.begin(), counted.end(),
                      std::back_inserter(only_named));
  std::set_difference(counted.begin(), counted.end(), named.begin(), named.end(),
                      std::back_inserter(only_counted));
  for (const auto& buffer : only_named) {
    findings.disagreements.push_back("the checking build names " + Name(buffer) +
                                     " as dropped; the account does not");
  }
  for (const auto& buffer : only_counted) {
    findings.disagreements.push_back("the account counts " + Name(buffer) +
                                     " as dropped; the checking build names no such drop");
  }
  return findings;
}

void PrintChecking(const CheckingFindings& findings, std::ostream& out) {
  // A build that was loaded without being asked for is still reported; one that was asked for but
  // not loaded gets the hint below.
  if (!findings.expected && !findings.loaded) return;
  out << "\nchecking build\n";
  if (!findings.loaded) {
    out << "  not loaded: no counts line at Delete (run through make run ARGS=\"--checking "
           "...\")\n";
    return;
  }
  // CheckLog::Take adds to the rule tally and to the line list together, so an empty tally means
  // there are no lines to print either.
  if (findings.breaches.empty()) {
    out << "  no breach of the host rules reported\n";
  } else {
    out << "  host rules broken (first line of each):\n";
    for (const std::string& line : findings.breach_lines) out << "    " << line << "\n";
  }
  for (const std::string& counts : findings.counts) out << "  " << counts << "\n";
  out << "  dropped buffers named by the checking build: " << findings.drops_named
      << "; by the account: " << findings.account_drops << "; "
      << (findings.disagreements.empty() ? "they agree buffer for buffer" : "they disagree")
      << "\n";
  for (const std::string& line : findings.disagreements) out << "    " << line << "\n";
}

}  // namespace zelk::sim
