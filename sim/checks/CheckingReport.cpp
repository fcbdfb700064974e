/*
 * Holds the drops that the checking build named in its lines against the drops that the host's
 * account counted, and prints the outcome. JudgeChecking copies the collected lines into a
 * CheckingFindings, takes the difference of the two sides in both directions and turns each
 * leftover into a sentence. Buffers match by identity and timestamp with repeats counted, results
 * by timestamp alone with repeats ignored. PrintChecking only formats what was found.
 */
#include "sim/checks/CheckingReport.h"

#include <algorithm>
#include <iterator>
#include <ostream>
#include <set>
#include <string>

namespace zelk::sim {

namespace {

std::string Name(const std::pair<int32_t, int64_t>& buffer) {
  return "buffer " + std::to_string(buffer.first) + " ts " + std::to_string(buffer.second);
}

// The timestamps whose results one side names as dropped and the other does not, each side as
// a set: the parts of one frame's result may go in one entry or in two, which the host cannot
// tell apart.
void CompareResults(const std::vector<int64_t>& named_list,
                    const std::vector<int64_t>& counted_list,
                    std::vector<std::string>& disagreements) {
  // The sets remove repeats and give the sorted order set_difference needs. With 5, 5, 9 named and
  // 5, 7 counted, 9 ends up in only_named and 7 in only_counted; the second 5 is no disagreement.
  const std::set<int64_t> named(named_list.begin(), named_list.end());
  const std::set<int64_t> counted(counted_list.begin(), counted_list.end());
  std::vector<int64_t> only_named;
  std::vector<int64_t> only_counted;
  std::set_difference(named.begin(), named.end(), counted.begin(), counted.end(),
                      std::back_inserter(only_named));
  std::set_difference(counted.begin(), counted.end(), named.begin(), named.end(),
                      std::back_inserter(only_counted));
  for (const int64_t timestamp : only_named) {
    disagreements.push_back("the checking build names the result ts " + std::to_string(timestamp) +
                            " as dropped; the account does not");
  }
  for (const int64_t timestamp : only_counted) {
    disagreements.push_back("the account counts the result ts " + std::to_string(timestamp) +
                            " as dropped; the checking build names no such drop");
  }
}

}  // namespace

CheckingFindings JudgeChecking(bool expected, const CheckLines& lines,
                               const std::vector<std::pair<int32_t, int64_t>>& account_drops,
                               const std::vector<int64_t>& account_result_drops) {
  CheckingFindings findings;
  findings.expected = expected;
  // Only a counts line shows that the checking build ran through to Delete; breach or drop lines
  // alone leave this false.
  findings.loaded = !lines.counts.empty();
  findings.breaches = lines.breach_lines;
  findings.breach_lines = lines.first_lines;
  findings.counts = lines.counts;
  findings.drops_named = lines.drops.size();
  findings.account_drops = account_drops.size();
  // The totals are sizes of the raw lists, repeats included, so the two result totals can differ
  // although CompareResults finds nothing to report.
  findings.results_named = lines.result_drops.size();
  findings.account_results = account_result_drops.size();
  // With no checking build to name drops, a comparison would turn each drop of the account into a
  // disagreement.
  if (!findings.loaded) return findings;
  // Multisets, because the same identity and timestamp may be dropped more than once and each drop
  // needs its partner. A pair named twice and counted once leaves one copy in only_named.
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
  findings.results_compared = !lines.result_drops.empty();
  if (findings.results_compared) {
    CompareResults(lines.result_drops, account_result_drops, findings.disagreements);
  }
  return findings;
}

void PrintChecking(const CheckingFindings& findings, std::ostream& out) {
  if (!findings.expected && !findings.loaded) return;
  out << "\nchecking build\n";
  // Asked for but not loaded: the section ends here, since zeros and "no breach" would read like
  // the result of a check that took place.
  if (!findings.loaded) {
    out << "  not loaded: no counts line at Delete (run through make run ARGS=\"--checking "
           "...\")\n";
    return;
  }
  // CheckLog::Take adds to the per-rule counts and to the texts for the same line, so an empty map
  // means there are no texts either.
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
  out << "  dropped results named by the checking build: " << findings.results_named
      << "; by the account: " << findings.account_results << "; "
      << (findings.results_compared ? "compared result for result"
                                    : "not compared (the checking build names no result)")
      << "\n";
  for (const std::string& line : findings.disagreements) out << "    " << line << "\n";
}

}  // namespace zelk::sim
