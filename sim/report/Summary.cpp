#include "sim/report/Summary.h"

#include <iomanip>
#include <ostream>
#include <sstream>

namespace zelk::sim {

namespace {

constexpr int kLabelWidth = 48;

void Row(std::ostream& out, const std::string& label, uint64_t value) {
  out << "  " << std::left << std::setw(kLabelWidth) << label << std::right << std::setw(8) << value
      << "\n";
}

void PrintHeader(const ScenarioConfig& config, std::ostream& out) {
  out << "zelk-reprocess-sim: " << config.bursts << " bursts of " << config.burst_size
      << " frames, " << config.width << "x" << config.height << ", "
      << FormatName(config.input_format) << " -> " << FormatName(config.output_format) << ", seed "
      << config.seed << ", ";
  if (config.frame_rate > 0.0) {
    out << config.frame_rate << " fps\n";
  } else {
    out << "as fast as possible\n";
  }
  const FaultConfig& f = config.faults;
  out << "faults: ";
  if (!f.Any()) {
    out << "none\n";
  } else {
    out << "refuse-submit " << f.refuse_submit.ToString() << ", lose-result "
        << f.lose_result.ToString() << ", fail-return " << f.fail_return.ToString()
        << ", fail-create " << f.fail_create.ToString() << ", fail-delete "
        << f.fail_delete.ToString() << "\n";
  }
}

void PrintFrames(const ScenarioReport& report, std::ostream& out) {
  const ScenarioCounts& c = report.counts;
  out << "\nframes\n";
  Row(out, "captured by the sensor", c.frames_captured);
  Row(out, "buffers handed over (Process)", c.buffers_handed);
  Row(out, "results handed over (AddResult)", c.results_handed);
  Row(out, "results lost (injected)", c.results_lost);
  Row(out, "requests accepted (paired and submitted)", c.submits_accepted);
  Row(out, "requests refused (injected)", c.submits_refused);
  Row(out, "requests cancelled at stream deletion", c.requests_cancelled);
  Row(out, "reprocessed by the camera", c.outputs_reprocessed);
  Row(out, "outputs made without an input", c.outputs_without_input);
  Row(out, "delivered to the client", report.buffers.outputs_delivered);
  Row(out, "pictures written", c.outputs_written);
  Row(out, "bursts delivered", c.bursts_completed);
  Row(out, "bursts given up on (no output within timeout)", c.bursts_timed_out);
}

void PrintBuffers(const ScenarioReport& report, std::ostream& out) {
  const BufferTotals& b = report.buffers;
  out << "\nbuffers\n";
  Row(out, "inputs handed to the module", b.inputs_handed);
  Row(out, "inputs fetched by the camera", b.inputs_fetched);
  Row(out, "inputs given back by the camera", b.inputs_given_back);
  Row(out, "inputs returned by the module", b.inputs_returned);
  Row(out, "inputs whose return was refused (injected)", b.inputs_return_refused);
  Row(out, "inputs dropped by the module", b.inputs_dropped);
  Row(out, "outputs handed to the module", b.outputs_handed);
  Row(out, "outputs returned by the client", b.outputs_returned);
  Row(out, "outputs whose return was refused (injected)", b.outputs_return_refused);
  Row(out, "outputs kept by the camera (request cancelled)", b.outputs_kept_by_camera);
  Row(out, "fetches that found no queued input", b.empty_fetches);
  for (const auto& [stream, count] : b.returns_by_stream) {
    Row(out, "returned to stream " + std::to_string(stream), count);
  }
}

void PrintModuleLog(const ScenarioReport& report, std::ostream& out) {
  out << "\nmodule log lines (" << report.module_log_lines << ")\n";
  for (const auto& [message, count] : report.module_log) {
    const std::string shown = message.size() > 70 ? message.substr(0, 67) + "..." : message;
    out << "  " << std::right << std::setw(6) << count << "  " << shown << "\n";
  }
}

void PrintLatency(const ScenarioReport& report, std::ostream& out) {
  const LatencySummary& l = report.latency;
  out << "\nsubmit-to-delivery latency: ";
  if (l.samples == 0) {
    out << "no samples\n";
    return;
  }
  out << std::fixed << std::setprecision(2) << "p50 " << l.p50_ms << " ms, p99 " << l.p99_ms
      << " ms, max " << l.max_ms << " ms (" << l.samples << " outputs)\n";
  out.unsetf(std::ios::fixed);
}

void PrintVerdict(const ScenarioReport& report, std::ostream& out) {
  if (!report.events.empty()) {
    out << "\nhost events\n";
    for (const std::string& event : report.events) out << "  " << event << "\n";
  }
  out << "\ncontract: ";
  if (report.breaches.empty()) {
    out << "kept";
  } else {
    out << "BROKEN (" << report.breaches.size() << ")\n";
    for (const std::string& breach : report.breaches) out << "  " << breach << "\n";
  }
  if (!report.configured) out << "; the module was never configured";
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
      std::ostringstream hex;
      hex << "0x" << std::hex << format;
      return hex.str();
    }
  }
}

void PrintSummary(const ScenarioConfig& config, const ScenarioReport& report, std::ostream& out) {
  PrintHeader(config, out);
  PrintFrames(report, out);
  PrintBuffers(report, out);
  PrintModuleLog(report, out);
  PrintLatency(report, out);
  PrintVerdict(report, out);
}

}  // namespace zelk::sim
