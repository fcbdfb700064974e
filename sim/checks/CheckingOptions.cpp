/*
 * Fills a ScenarioConfig from the command line: one flag says that the run expects the checking
 * build, the other options arrange faults that break host rules. CLI11 writes through the pointers
 * and references it is given here when it parses, so the config has to stay alive and in place
 * until parsing is over. A fault with a schedule goes through AddRuleFault, where ParseFaultSpec
 * reads the text twice: once to accept or refuse it, once to store it. The two faults around
 * Delete are plain flags.
 */
#include "sim/checks/CheckingOptions.h"

#include <CLI/CLI.hpp>

#include <string>

#include "sim/Scenario.h"

namespace zelk::sim {

namespace {

constexpr char kGroup[] = "Host rules broken on purpose (reported by the checking build)";

// A fault option that writes its schedule into `schedule`.
void AddRuleFault(CLI::App& app, const char* name, FaultSpec* schedule, const char* description) {
  // The lambda holds a copy of the pointer, so it needs nothing from this call's frame when CLI11
  // runs it later.
  app.add_option_function<std::string>(
         name,
         [schedule](const std::string& text) {
           std::string error;
           *schedule = ParseFaultSpec(text, &error).value_or(FaultSpec{});
         },
         description)
      ->check(CLI::Validator(
          [](std::string& text) {
            std::string error;
            // For CLI11 an empty string means valid; any other string refuses the option and is
            // shown as the reason. Validators run before the callback above, so its value_or is
            // only a fallback.
            return ParseFaultSpec(text, &error).has_value() ? std::string() : error;
          },
          "FAULT"))
      ->group(kGroup);
}

}  // namespace

void AddCheckingOptions(CLI::App& app, ScenarioConfig* config) {
  // Stays out of kGroup because it breaks no rule.
  app.add_flag("--checking", config->checking,
               "The module is the checking build (make run ARGS=\"--checking ...\" loads it in "
               "place of the module): its reports join the summary, and its drop lines are "
               "compared with the account (default: off)");
  // A reference, so the addresses taken below point into the caller's config and not into a copy.
  FaultConfig& faults = config->faults;
  AddRuleFault(app, "--concurrent-outputs", &faults.concurrent_outputs,
               "The camera delivers an output and a copy of it from two threads at once, "
               "without the delivery gate");
  AddRuleFault(app, "--client-change-during-delivery", &faults.client_change_during_delivery,
               "The client registers itself again from inside DeliverBuffers");
  AddRuleFault(app, "--blocking-host-call", &faults.blocking_host_call,
               "The camera blocks 400 ms in SubmitReprocRequest instead of answering at once");
  app.add_flag("--delete-with-inputs-fetched", faults.delete_with_inputs_fetched,
               "The host calls Delete while the camera works on an input of the last burst, "
               "without halting it")
      ->group(kGroup);
  AddRuleFault(app, "--identity-still-held", &faults.identity_still_held,
               "A buffer is handed in with the identity of the one handed in before it");
  AddRuleFault(app, "--result-after-pairing", &faults.result_after_pairing,
               "A part of a frame's result is handed in after the frame was paired");
  AddRuleFault(app, "--call-from-inside-host-call", &faults.call_from_inside_host_call,
               "The camera fetches an input from inside SubmitReprocRequest; the normal build "
               "hangs for ever, the checking build reports it and aborts");
  app.add_flag("--delete-or-create-during-delivery", faults.delete_or_create_during_delivery,
               "The host calls Delete while the camera delivers an output of the last burst, "
               "without halting it")
      ->group(kGroup);
  AddRuleFault(app, "--host-call-stuck", &faults.host_call_stuck,
               "The camera blocks for ever in SubmitReprocRequest; the run hangs, and the "
               "checking build reports the stuck call while it hangs (end the run with a signal)");
}

}  // namespace zelk::sim
