#include "sim/Cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ostream>

namespace zelk::sim {

namespace {

constexpr const char* kDescription =
    "Reference camera host for libzelk_camera_hal. It plays a recorder service and its camera\n"
    "around the real module: a sensor captures bursts of YUV_420_888 test-pattern frames, one\n"
    "host thread hands each buffer to Process and another its capture result to AddResult (in\n"
    "random order and skew, seeded), the camera serves the module's reprocess requests on its\n"
    "own threads (YUV to JPEG with libjpeg-turbo, or YUV to YUV), and a client receives every\n"
    "output and gives it back with ReturnBuff. At the end it prints the account of every\n"
    "buffer, the module's log lines by message and the latency, and writes the pictures and a\n"
    "timeline (Chrome trace JSON, opens in https://ui.perfetto.dev).\n"
    "\n"
    "Fault schedules (FAULT): N fails the first N calls, N@K the N calls after the first K, and a "
    "rate\n"
    "such as 0.1 or 10% fails each call with that probability (seeded).\n"
    "\n"
    "Exit status: 0 the module kept its contract; 1 the account shows a breach (a buffer\n"
    "returned twice or to the wrong stream, an output never returned, a fetch of a buffer that\n"
    "was never queued, a call after Delete, or a fault-free run that lost frames); 2 bad\n"
    "arguments; 3 the module could not be configured.";

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A CLI11 check that the text describes a fault.
CLI::Validator FaultSpecValidator() {
  return CLI::Validator(
      [](std::string& text) {
        std::string error;
        return ParseFaultSpec(text, &error).has_value() ? std::string() : error;
      },
      "FAULT");
}

CLI::Validator FormatValidator() {
  return CLI::Validator(
      [](std::string& text) {
        return ParseFormat(text).has_value()
                   ? std::string()
                   : "'" + text + "' is not a format (yuv, jpeg, blob or a number)";
      },
      "FORMAT");
}

// The options whose text needs a second reading after CLI11 has parsed them.
struct RawOptions {
  std::string input_format = "yuv";
  std::string output_format = "jpeg";
  std::string refuse_submit = "off";
  std::string lose_result = "off";
  std::string fail_return = "off";
  std::string fail_create = "off";
  std::string fail_delete = "off";
  bool quiet = false;
};

void AddCaptureOptions(CLI::App& app, ScenarioConfig* config, RawOptions* raw) {
  app.add_option("-b,--bursts", config->bursts, "Bursts to capture")
      ->check(CLI::Range(1u, 1'000'000u));
  app.add_option("-n,--burst-size", config->burst_size, "Frames per burst")
      ->check(CLI::Range(1u, 10'000u));
  app.add_option("--width", config->width, "Image width in pixels (even)")
      ->check(CLI::Range(16u, 8192u));
  app.add_option("--height", config->height, "Image height in pixels (even)")
      ->check(CLI::Range(16u, 8192u));
  app.add_option("--input-format", raw->input_format, "Input format: yuv, or a number")
      ->check(FormatValidator());
  app.add_option("--output-format", raw->output_format, "Output format: jpeg (blob), yuv")
      ->check(FormatValidator());
  app.add_option("--seed", config->seed, "Seed of every random choice");
  app.add_option("--fps", config->frame_rate, "Frames per second; 0: as fast as possible")
      ->check(CLI::Range(0.0, 10'000.0));
  app.add_option("--max-skew-us", config->max_skew_us,
                 "Each half of a frame reaches the module up to this late")
      ->check(CLI::Range(0u, 10'000'000u));
  app.add_option("--stall-timeout-ms", config->stall_timeout_ms,
                 "Give up on a burst after this long without an output")
      ->check(CLI::Range(1u, 600'000u));
}

void AddOutputOptions(CLI::App& app, ScenarioConfig* config, RawOptions* raw) {
  app.add_option("-o,--out", config->output_folder,
                 "Folder for the pictures and the timeline ('' keeps nothing)");
  app.add_option("--trace", config->trace_path, "Timeline file (default: OUT/timeline.json)");
  app.add_flag("-v,--verbose", config->verbosity, "More lines while running (-v, -vv)");
  app.add_flag("--module-log", config->show_module_log,
               "Show the module's log lines as they are logged");
  app.add_flag("-q,--quiet", raw->quiet, "No progress lines on long runs");
}

void AddFaultOptions(CLI::App& app, RawOptions* raw) {
  app.add_option("--refuse-submit", raw->refuse_submit, "SubmitReprocRequest refuses requests")
      ->check(FaultSpecValidator())
      ->group("Fault injection");
  app.add_option("--lose-result", raw->lose_result, "Capture results never arrive")
      ->check(FaultSpecValidator())
      ->group("Fault injection");
  app.add_option("--fail-return", raw->fail_return, "ReturnHostBuffer refuses buffers")
      ->check(FaultSpecValidator())
      ->group("Fault injection");
  app.add_option("--fail-create", raw->fail_create,
                 "Stream creation fails (calls: input, output, ...)")
      ->check(FaultSpecValidator())
      ->group("Fault injection");
  app.add_option("--fail-delete", raw->fail_delete,
                 "Stream deletion fails (calls: input, output, ...)")
      ->check(FaultSpecValidator())
      ->group("Fault injection");
}

FaultSpec FaultFromText(const std::string& text) {
  std::string error;
  return ParseFaultSpec(text, &error).value_or(FaultSpec{});
}

// What CLI11 cannot check on one option alone.
std::optional<std::string> Finish(const RawOptions& raw, ScenarioConfig* config) {
  if (config->width % 2 != 0 || config->height % 2 != 0) {
    return "--width and --height must be even (4:2:0 chroma is subsampled by two)";
  }
  config->input_format = *ParseFormat(raw.input_format);
  config->output_format = *ParseFormat(raw.output_format);
  config->faults.refuse_submit = FaultFromText(raw.refuse_submit);
  config->faults.lose_result = FaultFromText(raw.lose_result);
  config->faults.fail_return = FaultFromText(raw.fail_return);
  config->faults.fail_create = FaultFromText(raw.fail_create);
  config->faults.fail_delete = FaultFromText(raw.fail_delete);
  if (config->trace_path.empty() && !config->output_folder.empty()) {
    config->trace_path = config->output_folder + "/timeline.json";
  }
  config->progress = !raw.quiet;
  return std::nullopt;
}

}  // namespace

std::optional<int32_t> ParseFormat(const std::string& text) {
  const std::string name = Lower(text);
  if (name == "yuv" || name == "yuv_420_888") return HAL_PIXEL_FORMAT_YCbCr_420_888;
  if (name == "jpeg" || name == "jpg" || name == "blob") return HAL_PIXEL_FORMAT_BLOB;
  if (name.empty()) return std::nullopt;
  char* end = nullptr;
  const long value = std::strtol(name.c_str(), &end, 0);
  if (end == nullptr || *end != '\0' || value < 0 || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

std::optional<int> ParseCommandLine(int argc, const char* const* argv, ScenarioConfig* config,
                                    std::ostream& out, std::ostream& err) {
  CLI::App app(kDescription, "zelk-reprocess-sim");
  app.get_formatter()->column_width(34);
  RawOptions raw;
  config->output_folder = "out";
  AddCaptureOptions(app, config, &raw);
  AddOutputOptions(app, config, &raw);
  AddFaultOptions(app, &raw);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return 0;
  } catch (const CLI::ParseError& error) {
    err << "zelk-reprocess-sim: " << error.what() << "\nRun with --help for the options.\n";
    return kBadArguments;
  }
  if (const std::optional<std::string> problem = Finish(raw, config)) {
    err << "zelk-reprocess-sim: " << *problem << "\nRun with --help for the options.\n";
    return kBadArguments;
  }
  return std::nullopt;
}

}  // namespace zelk::sim
