/*
 * Turns fault schedules between their text form and FaultSpec, and decides call by call whether a
 * fault strikes. ParseFaultSpec looks at the characters of the text to choose between a rate and a
 * count. A FaultPoint then applies the schedule to a stream of calls, keeping its call number,
 * generator and tally under one mutex so that threads may share it. Faults builds the decision
 * points from one FaultConfig and one run seed.
 */
#include "sim/faults/FaultPlan.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <sstream>

namespace zelk::sim {

namespace {

// Digits only, because strtoul would also take leading spaces and a sign, and would wrap "-1" to a
// huge number. `value` is written only on success.
bool ParseUnsigned(const std::string& text, uint32_t* value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  const unsigned long parsed = std::strtoul(text.c_str(), nullptr, 10);
  // Two limits: errno catches what overflows unsigned long, the comparison catches 4294967296
  // where unsigned long is wider than 32 bits.
  if (errno != 0 || parsed > UINT32_MAX) return false;
  *value = static_cast<uint32_t>(parsed);
  return true;
}

bool ParseRate(const std::string& text, double* rate) {
  const bool percent = !text.empty() && text.back() == '%';
  const std::string number = percent ? text.substr(0, text.size() - 1) : text;
  // Leaves strtod nothing but digits and dots, so that exponents, hex, "inf" and "nan" are
  // refused.
  if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos) {
    return false;
  }
  char* end = nullptr;
  double parsed = std::strtod(number.c_str(), &end);
  // Refuses "1.2.3", where strtod stops at the second dot, and a lone ".", where it converts
  // nothing.
  if (end == nullptr || *end != '\0') return false;
  // Scaled before the range check, so "100%" becomes 1.0 and passes, while "150%" becomes 1.5 and
  // is refused.
  if (percent) parsed /= 100.0;
  if (parsed < 0.0 || parsed > 1.0) return false;
  *rate = parsed;
  return true;
}

}  // namespace

std::string FaultSpec::ToString() const {
  std::ostringstream out;
  // A count wins over a rate, the same precedence as in FaultPoint::Strikes.
  if (count > 0) {
    out << count;
    if (skip > 0) out << "@" << skip;
  } else if (rate > 0.0) {
    out << rate * 100.0 << "%";
  } else {
    out << "off";
  }
  return out.str();
}

std::optional<FaultSpec> ParseFaultSpec(const std::string& text, std::string* error) {
  FaultSpec schedule;
  if (text == "off") return schedule;
  const size_t at = text.find('@');
  // A dot or percent sign alone makes the text a rate: "1" is the first call only, "1.0" is every
  // call.
  if (text.find_first_of(".%") != std::string::npos) {
    if (ParseRate(text, &schedule.rate)) return schedule;
    *error = "'" + text + "' is not a rate between 0 and 1 (or 0% and 100%)";
    return std::nullopt;
  }
  // "3@2" gives count 3 and skip 2. "3@" and "1@2@3" fail, since the part after the first @ must
  // be a plain number.
  if (at == std::string::npos ? ParseUnsigned(text, &schedule.count)
                              : ParseUnsigned(text.substr(0, at), &schedule.count) &&
                                    ParseUnsigned(text.substr(at + 1), &schedule.skip)) {
    return schedule;
  }
  *error = "'" + text + "' is neither a count (N or N@SKIP), a rate (0.1 or 10%) nor off";
  return std::nullopt;
}

FaultPoint::FaultPoint(FaultSpec schedule, uint64_t seed) : schedule_(schedule), rng_(seed) {}

bool FaultPoint::Strikes() {
  std::lock_guard<std::mutex> lock(mutex_);  // the call count, the generator and the tally
  const uint64_t call = ++calls_;
  bool strikes = false;
  if (schedule_.count > 0) {
    // Calls are numbered from 1, so "3@2" strikes calls 3, 4 and 5. The sum is taken in 64 bits so
    // that a large skip plus count cannot wrap.
    strikes = call > schedule_.skip && call <= uint64_t{schedule_.skip} + schedule_.count;
  } else if (schedule_.rate > 0.0) {
    // One draw per call, and none for a count, so the n-th decision depends only on the seed and
    // n.
    strikes = std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < schedule_.rate;
  }
  if (strikes) ++struck_;
  return strikes;
}

uint32_t FaultPoint::Struck() const {
  std::lock_guard<std::mutex> lock(mutex_);  // the tally
  return struck_;
}

bool FaultConfig::Any() const {
  return refuse_submit.Active() || lose_result.Active() || fail_return.Active() ||
         fail_create.Active() || fail_delete.Active() || duplicate_result.Active() ||
         lose_output.Active() || duplicate_output.Active() || fill_camera.Active() ||
         AnyHostRuleBroken();
}

// The two flags are tested by name because the table holds only FaultSpec members; a schedule
// added to kHostRuleFaults is covered here without a change.
bool FaultConfig::AnyHostRuleBroken() const {
  return delete_with_inputs_fetched || delete_or_create_during_delivery ||
         std::any_of(
             std::begin(kHostRuleFaults), std::end(kHostRuleFaults),
             [this](const HostRuleFault& fault) { return (this->*fault.schedule).Active(); });
}

// Distinct odd multipliers give each kind its own sequence from the one seed.
Faults::Faults(const FaultConfig& config, uint64_t seed)
    : refuse_submit(config.refuse_submit, seed * 0x9E3779B97F4A7C15ull + 1),
      lose_result(config.lose_result, seed * 0xC2B2AE3D27D4EB4Full + 2),
      fail_return(config.fail_return, seed * 0x165667B19E3779F9ull + 3),
      fail_create(config.fail_create, seed * 0xD6E8FEB86659FD93ull + 4),
      fail_delete(config.fail_delete, seed * 0xFF51AFD7ED558CCDull + 5),
      duplicate_result(config.duplicate_result, seed * 0xC4CEB9FE1A85EC53ull + 6),
      lose_output(config.lose_output, seed * 0x94D049BB133111EBull + 7),
      duplicate_output(config.duplicate_output, seed * 0xBF58476D1CE4E5B9ull + 8),
      fill_camera(config.fill_camera, seed * 0x94D049BB133111EBull + 15),
      concurrent_outputs(config.concurrent_outputs, seed * 0x9E3779B97F4A7C15ull + 9),
      client_change_during_delivery(config.client_change_during_delivery,
                                    seed * 0xC2B2AE3D27D4EB4Full + 10),
      blocking_host_call(config.blocking_host_call, seed * 0x165667B19E3779F9ull + 11),
      identity_still_held(config.identity_still_held, seed * 0xD6E8FEB86659FD93ull + 12),
      result_after_pairing(config.result_after_pairing, seed * 0xFF51AFD7ED558CCDull + 13),
      call_from_inside_host_call(config.call_from_inside_host_call,
                                 seed * 0xC4CEB9FE1A85EC53ull + 14),
      host_call_stuck(config.host_call_stuck, seed * 0x94D049BB133111EBull + 15) {}

}  // namespace zelk::sim
