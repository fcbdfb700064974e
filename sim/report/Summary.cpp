/*
 * Turns a run's configuration and its report into the plain-text table a user reads, written to a
 * stream the caller supplies. The header needs just the configuration, so it can be printed before
 * there is a report; the account needs the report as well. The account is a fixed sequence of
 * section printers, each taking the report by const reference and appending its own text, with the
 * verdict and exit status last. Sections share no state apart from the stream, and tabular ones go
 * through one row helper so that their values line up. Rows and sections for unusual events appear
 * when there is something to show.
 */
#include "sim/report/Summary.h"

#include <csignal>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <utility>

namespace zelk::sim {

namespace {

// The longest label (49 characters) and a space before its value's column.
constexpr int kLabelWidth = 50;

// "1 burst", "3 bursts".
std::string Counted(uint64_t count, const std::string& noun) {
  // Zero takes the plural too: 0 gives "0 bursts". The plural is a bare "s", so pass nouns that
  // form it that way.
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// Widths are minimums: a label over 50 characters or a value over 8 digits is printed whole and
// pushes its row out of line.
void Row(std::ostream& out, const std::string& label, uint64_t value) {
  // setw lasts for one insertion, but left and right stay set on the stream. Switching to right
  // before the value aligns the digits and leaves the stream right-aligned after the row.
  out << "  " << std::left << std::setw(kLabelWidth) << label << std::right << std::setw(8) << value
      << "\n";
}

// A row of what only some runs meet (a fault, a camera limit, a shifted burst): shown when it
// happened, so that the plain run's table stays short.
void RowIfAny(std::ostream& out, const std::string& label, uint64_t value) {
  if (value != 0) Row(out, label, value);
}

// The host rules that the run breaks on purpose, by their options' names; nothing when it
// breaks none.
void WriteBrokenRules(const FaultConfig& f, std::ostream& out) {
  // Each entry is appended with a leading ", ", whichever comes first, and substr(2) drops the
  // first separator at the end. ", a 1, b 2" is printed as "a 1, b 2".
  std::string broken;
  for (const HostRuleFault& fault : kHostRuleFaults) {
    // The table entry holds a pointer to a FaultSpec member, so f.*fault.schedule reads that
    // member from this configuration. A rule added to kHostRuleFaults is reported here with no
    // change to this loop.
    const FaultSpec& schedule = f.*fault.schedule;
    if (schedule.Active()) broken += std::string(", ") + fault.rule + " " + schedule.ToString();
  }
  // These two are plain switches without a schedule, so the name alone is printed.
  if (f.delete_with_inputs_fetched) broken += ", delete-with-inputs-fetched";
  if (f.delete_or_create_during_delivery) broken += ", delete-or-create-during-delivery";
  if (!broken.empty()) out << "host rules broken on purpose: " << broken.substr(2) << "\n";
}

void WriteHeader(const ScenarioConfig& config, std::ostream& out) {
  out << "zelk-reprocess-sim: " << Counted(config.bursts, "burst") << " of "
      << Counted(config.burst_size, "frame") << ", " << config.width << "x" << config.height << ", "
      << FormatName(config.input_format) << " -> " << FormatName(config.output_format) << ", seed "
      << config.seed << ", ";
  // A rate of zero or below is shown as unpaced. The rate itself is printed with the precision the
  // caller's stream already has.
  if (config.frame_rate > 0.0) {
    out << config.frame_rate << " fps\n";
  } else {
    out << "as fast as possible\n";
  }
  const FaultConfig& f = config.faults;
  if (!config.scenario.empty()) out << "scenario: " << config.scenario << "\n";
  // The camera line is left out when all four settings have these values: bursts one at a time,
  // one thread, no queue limit, no client churn. A change to one of them brings back the whole
  // line, the unchanged settings included.
  const bool plain_camera = !config.continuous && config.camera.threads == 1 &&
                            config.camera.queue_limit == 0 && config.client_churn_ms == 0;
  if (!plain_camera) {
    // hold_captured is looked at only under continuous capture; without it the text is "one burst
    // at a time" whatever that flag says.
    const char* capture = !config.continuous     ? "one burst at a time"
                          : config.hold_captured ? "continuous capture, held burst by burst"
                                                 : "continuous capture";
    out << "camera: " << capture << ", "
        << config.camera.threads << " thread(s), queue "
        << (config.camera.queue_limit == 0 ? std::string("unbounded")
                                           : std::to_string(config.camera.queue_limit))
        << ", client churn "
        << (config.client_churn_ms == 0 ? std::string("off")
                                        : std::to_string(config.client_churn_ms) + " ms")
        << "\n";
  }
  out << "faults: ";
  // One active fault is enough to list all eight schedules below, the idle ones too, so that runs
  // with faults can be compared field by field. fill-camera is the exception and appears only when
  // active.
  if (!f.Any()) {
    out << "none\n";
  } else {
    out << "refuse-submit " << f.refuse_submit.ToString() << ", lose-result "
        << f.lose_result.ToString() << ", duplicate-result " << f.duplicate_result.ToString()
        << ", lose-output " << f.lose_output.ToString() << ", duplicate-output "
        << f.duplicate_output.ToString() << ", fail-return " << f.fail_return.ToString()
        << ", fail-create " << f.fail_create.ToString() << ", fail-delete "
        << f.fail_delete.ToString();
    if (f.fill_camera.Active()) out << ", fill-camera " << f.fill_camera.ToString();
    out << "\n";
    WriteBrokenRules(f, out);
  }
}

void PrintFrames(const ScenarioReport& report, std::ostream& out) {
  const ScenarioCounts& c = report.counts;
  out << "\nframes\n";
  Row(out, "captured by the sensor", c.frames_captured);
  Row(out, "buffers handed over (Process)", c.buffers_handed);
  Row(out, "results handed over (AddResult)", c.results_handed);
  Row(out, "results lost (injected)", c.results_lost);
  RowIfAny(out, "results handed over twice (injected)", c.results_duplicated);
  Row(out, "requests accepted (paired and submitted)", c.submits_accepted);
  Row(out, "requests refused (injected)", c.submits_refused);
  RowIfAny(out, "requests refused (camera queue full)", c.submits_refused_full);
  RowIfAny(out, "Start calls by the camera once it had room again", c.starts_after_refusal);
  Row(out, "requests cancelled at stream deletion", c.requests_cancelled);
  Row(out, "reprocessed by the camera", c.outputs_reprocessed);
  Row(out, "outputs made without an input", c.outputs_without_input);
  RowIfAny(out, "outputs lost by the camera (injected)", c.outputs_lost);
  RowIfAny(out, "outputs delivered twice (injected)", c.outputs_duplicated);
  // Deliveries come from the buffer account, unlike the rows around them, which come from the
  // run's counters. The shifted and abandoned bursts below are taken from that account as well.
  Row(out, "delivered to the client", report.buffers.outputs_delivered);
  Row(out, "pictures written", c.outputs_written);
  RowIfAny(out, "client registration changes", c.client_changes);
  Row(out, "bursts ended by the module", c.bursts_completed);
  // The leading spaces in the label mark a row that breaks down the one above it. They count
  // towards the label width, so the value stays in its column.
  RowIfAny(out, "  ... not the frames captured together", report.buffers.bursts_shifted);
  RowIfAny(out, "captured bursts abandoned (a frame got no output)",
           report.buffers.bursts_abandoned);
  RowIfAny(out, "recoveries (Delete, Create) after a shift", c.recoveries);
  Row(out, "waits given up on (no output within timeout)", c.bursts_timed_out);
}

void PrintBuffers(const ScenarioReport& report, std::ostream& out) {
  const BufferTotals& b = report.buffers;
  out << "\nbuffers\n";
  Row(out, "inputs handed to the module", b.inputs_handed);
  Row(out, "inputs fetched by the camera", b.inputs_fetched);
  Row(out, "inputs given back by the camera", b.inputs_given_back);
  Row(out, "inputs returned by the module", b.inputs_returned);
  Row(out, "inputs whose return was refused (injected)", b.inputs_return_refused);
  Row(out, "inputs dropped by the module (host reclaims)", b.inputs_dropped);
  // The index is cast straight to DropRule, so the enumerators must run from 0 to kDropRules - 1
  // without gaps and in the order of dropped_by_rule.
  for (size_t rule = 0; rule < kDropRules; ++rule) {
    RowIfAny(out, std::string("  ") + DropRuleName(static_cast<DropRule>(rule)),
             b.dropped_by_rule[rule]);
  }
  RowIfAny(out, "results dropped (no request took them)", b.results_dropped);
  RowIfAny(out, "  cleared at a burst end before their buffer came", b.results_cleared_alone);
  Row(out, "outputs handed to the module", b.outputs_handed);
  Row(out, "outputs returned", b.outputs_returned);
  RowIfAny(out, "  by the module, no client registered", b.outputs_returned_without_client);
  Row(out, "outputs whose return was refused (injected)", b.outputs_return_refused);
  Row(out, "outputs kept by the camera (request cancelled)", b.outputs_kept_by_camera);
  Row(out, "fetches that found no queued input", b.empty_fetches);
  // One row per stream that has an entry, so the length of this section varies with the run.
  for (const auto& [stream, count] : b.returns_by_stream) {
    Row(out, "return calls to stream " + std::to_string(stream) + " (refused too)", count);
  }
}

void PrintChecks(const ScenarioReport& report, std::ostream& out) {
  const BufferTotals& b = report.buffers;
  // The counters are unsigned, so nothing cancels out and the sum is zero when each of them is.
  // requests_checked stays out of the sum: it counts work done, and including it would show the
  // section for a run with nothing wrong. One non-zero counter prints all the rows, zeros
  // included.
  if (b.inputs_mismatched + b.outputs_mismatched + b.early_returns + b.double_returns +
          b.foreign_records + b.inputs_lost ==
      0) {
    return;  // the verdict says how many requests were checked
  }
  out << "\nchecks\n";
  Row(out, "requests whose input was compared with its frame", b.requests_checked);
  Row(out, "requests served with another frame's buffer", b.inputs_mismatched);
  Row(out, "outputs showing another frame than requested", b.outputs_mismatched);
  Row(out, "inputs returned while the camera held them", b.early_returns);
  Row(out, "buffers returned more than once", b.double_returns);
  Row(out, "foreign records returned (never handed in)", b.foreign_records);
  Row(out, "submitted frames whose buffer never came back", b.inputs_lost);
}

void PrintModuleLog(const ScenarioReport& report, std::ostream& out) {
  out << "\nmodule log lines (" << report.module_log_lines << ")\n";
  for (const auto& [message, count] : report.module_log) {
    // A message of 70 characters is shown whole; one of 71 is cut to 67 plus "...", which makes 70
    // again. The limit counts bytes, so a cut can fall inside a multi-byte character.
    const std::string shown = message.size() > 70 ? message.substr(0, 67) + "..." : message;
    out << "  " << std::right << std::setw(6) << count << "  " << shown << "\n";
  }
}

void PrintLatency(const ScenarioReport& report, std::ostream& out) {
  const LatencySummary& l = report.latency;
  out << "\nsubmit-to-delivery latency: ";
  // With no samples the percentiles would print as 0.00 ms and read as a measurement, so the line
  // says so and ends here.
  if (l.samples == 0) {
    out << "no samples\n";
    return;
  }
  // Formatted apart, so that the caller's stream keeps its own precision.
  std::ostringstream figures;
  figures << std::fixed << std::setprecision(2) << "p50 " << l.p50_ms << " ms, p99 " << l.p99_ms
          << " ms, max " << l.max_ms << " ms (" << Counted(l.samples, "output") << ")";
  out << figures.str() << "\n";
}

std::string SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "signal " + std::to_string(signal);
  }
}

void PrintInterruption(const ScenarioConfig& config, const ScenarioReport& report,
                       std::ostream& out) {
  // Zero stands for a run that no signal ended.
  if (report.interrupted_by == 0) return;
  // The noun follows the planned total, not the number fed: 1 of 3 gives "after 1 of 3 bursts".
  out << "\nINTERRUPTED by " << SignalName(report.interrupted_by) << " after " << report.bursts_fed
      << " of " << Counted(config.bursts, "burst")
      << ": the host stopped feeding, halted the camera and called Delete; the account "
         "covers the run so far\n";
}

// The options that made the camera deliver outputs twice, as the user gave them.
std::string DuplicatingOptions(const FaultConfig& faults) {
  // With both options active the result is "--duplicate-output and --concurrent-outputs"; with
  // neither it falls back to "a fault", so the caller's sentence still reads whole.
  std::string options;
  if (faults.duplicate_output.Active()) options = "--duplicate-output";
  if (faults.concurrent_outputs.Active()) {
    options += std::string(options.empty() ? "" : " and ") + "--concurrent-outputs";
  }
  return options.empty() ? "a fault" : options;
}

void PrintVerdict(const ScenarioConfig& config, const ScenarioReport& report, std::ostream& out) {
  if (!report.events.empty()) {
    out << "\nhost events\n";
    for (const std::string& event : report.events) out << "  " << event << "\n";
  }
  if (!report.hazards.empty()) {
    out << "\nhazards of the host protocol (not breaches; see docs/integration.md)\n";
    for (const std::string& hazard : report.hazards) out << "  " << hazard << "\n";
    // The note explains the hazards listed just above, so duplicates are mentioned only when there
    // are hazards. One duplicate reads "the output the camera delivered twice", three read "one of
    // the 3 outputs the camera delivered twice".
    const uint64_t duplicated = report.counts.outputs_duplicated;
    if (duplicated > 0) {
      out << "  (a frame that came twice is "
          << (duplicated == 1 ? std::string("the output")
                              : "one of the " + Counted(duplicated, "output"))
          << " the camera delivered twice, injected by " << DuplicatingOptions(config.faults)
          << ")\n";
    }
  }
  if (!report.output_errors.empty()) {
    out << "\noutput\n";
    for (const std::string& error : report.output_errors) out << "  FAILED: " << error << "\n";
  }
  out << "\ncontract: ";
  // This case has to be tested before the plain empty() one. A module that was never configured
  // can leave the breach list empty, and that would otherwise be reported as a contract kept for 0
  // requests.
  if (report.breaches.empty() && !report.configured) {
    out << "not checked (the module was never configured)";
  } else if (report.breaches.empty()) {
    const uint64_t checked = report.buffers.requests_checked;
    out << "kept (" << Counted(checked, "request")
        << (checked == 1 ? " served with its own frame" : " served with their own frames")
        << "; no input back early, twice or lost)";
  } else {
    // This branch ends its own line because the breaches follow one to a line. The other two leave
    // theirs open.
    out << "BROKEN (" << report.breaches.size()
        << (report.configured ? ")\n" : "; the module was never configured)\n");
    for (const std::string& breach : report.breaches) out << "  " << breach << "\n";
  }
  // The leading newline closes the open contract line when there were no breaches, and gives a
  // blank line after the list when there were.
  out << "\nexit status " << report.ExitStatus() << "\n";
}

}  // namespace

std::string FormatName(int32_t format) {
  switch (format) {
    case HAL_PIXEL_FORMAT_YCbCr_420_888:
      return "YUV_420_888";
    case HAL_PIXEL_FORMAT_BLOB:
      return "BLOB";
    default: {
      // A local stream keeps std::hex from sticking to the caller's stream, where later numbers
      // would turn hexadecimal. 16 gives "0x10"; a negative value prints as its unsigned 32-bit
      // pattern, so -1 gives "0xffffffff".
      std::ostringstream hex;
      hex << "0x" << std::hex << format;
      return hex.str();
    }
  }
}

void PrintSummary(const ScenarioConfig& config, const ScenarioReport& report, std::ostream& out) {
  PrintHeader(config, out);
  PrintAccount(config, report, out);
}

void PrintHeader(const ScenarioConfig& config, std::ostream& out) { WriteHeader(config, out); }

// The order is part of the output: the verdict goes last so that the exit status is the final
// line. The checks and interruption sections may print nothing, and each section opens with its
// own blank line, so a skipped one leaves no gap.
void PrintAccount(const ScenarioConfig& config, const ScenarioReport& report, std::ostream& out) {
  PrintFrames(report, out);
  PrintBuffers(report, out);
  PrintChecks(report, out);
  PrintModuleLog(report, out);
  PrintLatency(report, out);
  PrintInterruption(config, report, out);
  PrintVerdict(config, report, out);
}

}  // namespace zelk::sim
