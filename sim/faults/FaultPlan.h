#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string>

namespace zelk::sim {

// When an injected fault strikes: either the calls numbered skip+1 .. skip+count (a count), or
// each call with probability `rate` (a rate). An inactive schedule never strikes.
struct FaultSpec {
  uint32_t count = 0;
  uint32_t skip = 0;
  double rate = 0.0;

  bool Active() const { return count > 0 || rate > 0.0; }
  // The form ParseFaultSpec reads: "N", "N@K", "0.25" or "25%"; "off" when inactive.
  std::string ToString() const;
};

// Reads "N" (the first N calls), "N@K" (N calls after skipping K), "0.25" or "25%" (a rate),
// or "off".
// On a malformed text returns nothing and says why in `error`.
std::optional<FaultSpec> ParseFaultSpec(const std::string& text, std::string* error);

// Decides, call by call, whether one kind of fault strikes. Thread-safe; with a rate the
// decisions follow the seed in the order the calls arrive.
class FaultPoint {
 public:
  FaultPoint(FaultSpec schedule, uint64_t seed);
  FaultPoint(const FaultPoint&) = delete;
  FaultPoint& operator=(const FaultPoint&) = delete;

  // Counts one call and says whether the fault strikes it.
  bool Strikes();
  uint32_t Struck() const;

 private:
  const FaultSpec schedule_;
  mutable std::mutex mutex_;  // guards the three members below
  std::mt19937_64 rng_;       // guarded by mutex_
  uint64_t calls_ = 0;        // guarded by mutex_
  uint32_t struck_ = 0;       // guarded by mutex_
};

// The faults a run may inject, as given on the command line.
struct FaultConfig {
  FaultSpec refuse_submit;     // SubmitReprocRequest returns a negative status
  FaultSpec lose_result;       // a frame's capture result never reaches the module
  FaultSpec fail_return;       // ReturnHostBuffer refuses the buffer
  FaultSpec fail_create;       // CreateInputReprocStream / CreateOutputReprocStream fail
  FaultSpec fail_delete;       // DeleteReprocStream fails
  FaultSpec duplicate_result;  // a frame's result reaches AddResult a second time
  FaultSpec lose_output;       // the camera never delivers a request's output
  FaultSpec duplicate_output;  // the camera delivers a request's output twice
  FaultSpec fill_camera;       // another user's requests fill the camera before a submission
  // Breaches of the host rules, each named after the rule the checking build reports
  // (docs/integration.md, "Bringing a host up with the checking build").
  FaultSpec concurrent_outputs;             // an output's copy delivered at once on a 2nd thread
  FaultSpec client_change_during_delivery;  // the client registers again inside DeliverBuffers
  FaultSpec blocking_host_call;             // SubmitReprocRequest blocks before it answers
  bool delete_with_inputs_fetched = false;  // Delete with the last burst still in the camera
  FaultSpec identity_still_held;            // a buffer handed in with the last one's identity
  FaultSpec result_after_pairing;           // a part of a result handed in after its frame paired
  FaultSpec call_from_inside_host_call;     // a fetch from inside SubmitReprocRequest
  bool delete_or_create_during_delivery = false;  // Delete while the last output is delivered
  FaultSpec host_call_stuck;                      // SubmitReprocRequest never returns

  bool Any() const;
  bool AnyHostRuleBroken() const;
};

// The host-rule faults that take a schedule, each under the name of the rule it breaks
// (delete_with_inputs_fetched and delete_or_create_during_delivery are flags).
struct HostRuleFault {
  const char* rule;
  FaultSpec FaultConfig::*schedule;
};
inline constexpr HostRuleFault kHostRuleFaults[] = {
    {"concurrent-outputs", &FaultConfig::concurrent_outputs},
    {"client-change-during-delivery", &FaultConfig::client_change_during_delivery},
    {"blocking-host-call", &FaultConfig::blocking_host_call},
    {"identity-still-held", &FaultConfig::identity_still_held},
    {"result-after-pairing", &FaultConfig::result_after_pairing},
    {"call-from-inside-host-call", &FaultConfig::call_from_inside_host_call},
    {"host-call-stuck", &FaultConfig::host_call_stuck},
};

// One decision point per kind of fault, each with its own stream of the run's seed.
struct Faults {
  Faults(const FaultConfig& config, uint64_t seed);

  FaultPoint refuse_submit;
  FaultPoint lose_result;
  FaultPoint fail_return;
  FaultPoint fail_create;
  FaultPoint fail_delete;
  FaultPoint duplicate_result;
  FaultPoint lose_output;
  FaultPoint duplicate_output;
  FaultPoint fill_camera;
  FaultPoint concurrent_outputs;
  FaultPoint client_change_during_delivery;
  FaultPoint blocking_host_call;
  FaultPoint identity_still_held;
  FaultPoint result_after_pairing;
  FaultPoint call_from_inside_host_call;
  FaultPoint host_call_stuck;
};

}  // namespace zelk::sim
