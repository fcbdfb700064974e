/*
 * Turns the simulator's command line into a ScenarioConfig, or into an exit status when there is
 * nothing to run. ParseCommandLine puts a named scenario's options in front of the user's, and
 * CLI11 then writes plain values straight into the config and texts that need converting into a
 * RawOptions. Once parsing has succeeded, Finish checks the options against each other, converts
 * those texts and asks for the memory check. The validators and Finish use the same parsers, so a
 * text is refused with a message during parsing and can be converted later without a second error
 * path. This order matters: Finish relies on the validators having run.
 */
#include "sim/Cli.h"

#include <CLI/CLI.hpp>

#include "sim/checks/CheckingOptions.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "sim/MemoryBudget.h"

namespace zelk::sim {

namespace {

// CLI11 prints this text in the --help output. The scenario list in it is written by hand, while
// NamedScenarios holds the options that are really applied, so change both together.
constexpr const char* kDescription =
    "Reference camera host for libzelk_camera_hal. It plays a recorder service and its camera\n"
    "around the real module: a sensor captures bursts of YUV_420_888 test-pattern frames, one\n"
    "host thread hands each buffer to Process and another its capture result to AddResult (in\n"
    "random order and skew, seeded), the camera serves the module's reprocess requests on its\n"
    "own threads (YUV to JPEG with libjpeg-turbo, or YUV to YUV), and a client receives every\n"
    "output and gives it back with ReturnBuff. At the end it prints the account of every\n"
    "buffer and request, the module's log lines by message and the latency, and writes the\n"
    "pictures and a timeline (Chrome trace JSON, opens in https://ui.perfetto.dev). Each run\n"
    "first removes the frame-*.jpg and frame-*.yuv pictures an earlier run left in OUT.\n"
    "\n"
    "A run whose frames and outputs held at once, with the account it keeps of every frame,\n"
    "would take more than half this machine's memory is refused (status 2) before it starts.\n"
    "\n"
    "Fault schedules (FAULT): N fails the first N calls, N@K the N calls after the first K, a\n"
    "rate such as 0.1 or 10% fails each call with that probability (seeded), off never.\n"
    "\n"
    "Scenarios (--scenario NAME) set a mix of the options; options given beside it win:\n"
    "  one-burst      the reference run: one burst at a time, one camera thread\n"
    "  continuous     the sensor keeps capturing (--continuous), 20 bursts at 120 fps\n"
    "  continuous-held  the same, the host holding each burst until the last one is out\n"
    "                 (--hold-captured): no frame lost\n"
    "  busy-camera    4 camera threads, at most 1 request in the camera, continuous capture\n"
    "  partial-results  every third result handed over twice (--duplicate-result 33%)\n"
    "  lossy-camera   5% of outputs lost and 5% duplicated, 5% of results lost, 20 bursts;\n"
    "                 the host starts over (Delete, Create) after each shifted burst\n"
    "  client-churn   the client leaves and comes back every 15 ms, 20 bursts at 120 fps\n"
    "  real-camera    all of the above at once: continuous capture at 120 fps, 3 camera\n"
    "                 threads, at most 2 requests in the camera, 20% duplicated results, 3%\n"
    "                 lost and 3% duplicated outputs, client churn every 25 ms, 40 bursts\n"
    "\n"
    "The account checks every request and return: the input fetched for a request is the\n"
    "request's own frame (its timestamp equals the request metadata's sensor timestamp), so is\n"
    "the output; no input goes back while the camera holds it or twice; no record goes back\n"
    "that the host never handed in; every buffer goes back or is dropped by a rule the summary\n"
    "names. A burst whose outputs are not the frames captured together is reported as shifted\n"
    "(a hazard of the host protocol, not a breach).\n"
    "\n"
    "Exit status (the reason of every status but 0 and 1 also goes to stderr):\n"
    "  0    the module kept its contract\n"
    "  1    the account shows a breach: a request served with another frame's buffer, an\n"
    "       input returned while the camera held it or twice, a returned record the host\n"
    "       never handed in, a submitted frame's buffer never returned, an output never\n"
    "       returned, a call after Delete, drops the checking build and the account name\n"
    "       differently, or a run that kept the whole protocol and lost frames\n"
    "  2    bad arguments (a run that would hold more than half the memory included)\n"
    "  3    the module could not be configured (the camera does not offer the format pair,\n"
    "       or stream creation failed twice)\n"
    "  4    the pictures' folder or the timeline cannot be written (checked before the first\n"
    "       frame), or a picture or the timeline failed during the run\n"
    "  5    the host itself failed (out of memory or another error), with the reason\n"
    "  6    --checking, but the module loaded is the normal build\n"
    "  130  stopped by SIGINT or SIGTERM: the host stops feeding, halts the camera, calls\n"
    "       Delete, closes the timeline and prints the account so far (a second signal\n"
    "       leaves at once, without them)";

// A named mix: the options it sets, as if given on the command line before the others.
struct NamedScenario {
  // Compared exactly, upper and lower case included, both by FindScenario and by the IsMember
  // check on --scenario.
  const char* name;
  // One element per command-line token: an option and its value are two elements, and a flag
  // stands alone. WithScenario copies them as they are, so "--fps 120" in one string would not be
  // split.
  std::vector<const char*> arguments;
};

// The one table behind --scenario: ParseCommandLine takes the accepted names from it and
// WithScenario the options. A new entry is accepted without any other code change.
const std::vector<NamedScenario>& NamedScenarios() {
  // Built on the first call and kept until the program ends, so the pointers that FindScenario
  // hands out into it stay valid.
  static const std::vector<NamedScenario> scenarios = {
      {"one-burst", {}},
      {"continuous", {"--continuous", "--bursts", "20", "--fps", "120"}},
      {"continuous-held", {"--continuous", "--hold-captured", "--bursts", "20", "--fps", "120"}},
      {"busy-camera",
       {"--continuous", "--bursts", "20", "--fps", "120", "--camera-threads", "4", "--camera-queue",
        "1"}},
      {"partial-results", {"--bursts", "10", "--duplicate-result", "33%"}},
      {"lossy-camera",
       {"--bursts", "20", "--fps", "120", "--lose-output", "5%", "--duplicate-output", "5%",
        "--lose-result", "5%", "--stall-timeout-ms", "500", "--recover-shifts"}},
      {"client-churn", {"--bursts", "20", "--fps", "120", "--client-churn", "15"}},
      {"real-camera",
       {"--continuous", "--bursts", "40", "--fps", "120", "--camera-threads", "3", "--camera-queue",
        "2", "--duplicate-result", "20%", "--lose-output", "3%", "--duplicate-output", "3%",
        "--client-churn", "25", "--stall-timeout-ms", "1000"}},
  };
  return scenarios;
}

// Returns null for an unknown name. The empty name that WithScenario passes for an ordinary
// argument matches no entry, so it gives null too.
const NamedScenario* FindScenario(const std::string& name) {
  for (const NamedScenario& scenario : NamedScenarios()) {
    if (name == scenario.name) return &scenario;
  }
  return nullptr;
}

// The command line with the named scenario's options put in front, so that the options the
// user gives beside it are read after them and win.
std::vector<std::string> WithScenario(int argc, const char* const* argv) {
  // Skips the program name, so argc must be at least 1.
  std::vector<std::string> args(argv + 1, argv + argc);
  // This scan runs before CLI11 sees the arguments, so it has to recognise both spellings itself:
  // "--scenario NAME" as two tokens and "--scenario=NAME" as one.
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name;
    if (args[i] == "--scenario" && i + 1 < args.size()) name = args[i + 1];
    // 11 is the length of "--scenario=", so the rest of the token is the name.
    if (args[i].rfind("--scenario=", 0) == 0) name = args[i].substr(11);
    const NamedScenario* scenario = FindScenario(name);
    // An unknown name is no error here. It stays in the arguments, and the IsMember check refuses
    // it with a proper message during parsing.
    if (scenario == nullptr) continue;
    // The --scenario token itself stays in the list. For example, "--scenario client-churn --fps
    // 60" becomes "--bursts 20 --fps 120 --client-churn 15 --scenario client-churn --fps 60", and
    // with the TakeLast policy the run gets 60 fps.
    args.insert(args.begin(), scenario->arguments.begin(), scenario->arguments.end());
    // The insertion has moved the --scenario token further back. Going on would meet it again and
    // insert the same options without end.
    break;
  }
  return args;
}

std::string Lower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char outside ASCII can have.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A CLI11 check that the text describes a fault.
CLI::Validator FaultSpecValidator() {
  // CLI11 takes an empty string from a validator as acceptance and anything else as the error
  // message. "FAULT" is the type name that --help shows beside the option.
  return CLI::Validator(
      [](std::string& text) {
        std::string error;
        // The parsed fault is dropped here, since a validator can only judge the text. Finish
        // parses it again through FaultFromText.
        return ParseFaultSpec(text, &error).has_value() ? std::string() : error;
      },
      "FAULT");
}

CLI::Validator FormatValidator() {
  // Accepts exactly what ParseFormat accepts. Finish depends on that when it dereferences
  // ParseFormat's result without a test.
  return CLI::Validator(
      [](std::string& text) {
        return ParseFormat(text).has_value()
                   ? std::string()
                   : "'" + text + "' is not a format (yuv, jpeg, blob or a number)";
      },
      "FORMAT");
}

// The slowest rate a run may ask for: at one frame in ten seconds a default run takes two
// minutes, and a slower one would only look hung.
constexpr double kSlowestFrameRate = 0.1;
// Both bounds are also written out in FrameRateValidator's message and type name, so change them
// there as well.
constexpr double kFastestFrameRate = 10'000.0;

// 0, or a rate from the slowest to the fastest; not a NaN or an infinity, which a range check
// lets through or turns into a wait for ever.
CLI::Validator FrameRateValidator() {
  return CLI::Validator(
      [](std::string& text) {
        char* end = nullptr;
        const double rate = std::strtod(text.c_str(), &end);
        // The end check refuses trailing text such as "30fps". The empty text needs its own test,
        // because strtod reads nothing from it and leaves `end` on the terminator, which looks
        // like a complete number. strtod also reads "nan" and "inf", and turns an overflow into
        // infinity; isfinite stops all three.
        const bool number = !text.empty() && end != nullptr && *end == '\0' && std::isfinite(rate);
        // 0 is let through on its own because it lies below the slowest rate: 0 and 0.1 pass, 0.05
        // does not.
        if (number && (rate == 0.0 || (rate >= kSlowestFrameRate && rate <= kFastestFrameRate))) {
          return std::string();
        }
        return "'" + text + "' is not a frame rate (0 for as fast as possible, or 0.1 to 10000)";
      },
      "FLOAT 0 or in [0.1 - 10000]");
}

// CLI11 says "Value abc not in range 16 to 8192" of a value that is no number at all: the
// reason given names what is wrong with it.
std::string Explained(const CLI::ParseError& error) {
  // Rewrites a range error and keeps what stands before "Value ". With 16 to 8192 as bounds,
  // "Value abc not in range 16 to 8192" becomes "'abc' is not a whole number (16 to 8192)", and a
  // given 9000 becomes "'9000' is out of range (16 to 8192)".
  std::string text = error.what();
  const std::string value_at = "Value ";
  const std::string range_at = " not in range ";
  const size_t value = text.find(value_at);
  const size_t range = text.find(range_at);
  // An error of another shape goes out unchanged. The order test also keeps the length computed
  // for `given` from wrapping round, as the positions are unsigned.
  if (value == std::string::npos || range == std::string::npos || range < value) return text;
  const std::string given = text.substr(value + value_at.size(), range - value - value_at.size());
  const std::string bounds = text.substr(range + range_at.size());
  // A leading minus is stepped over, so "-5" is reported as out of range and not as something
  // other than a number. A lone "-" has no digit after it and counts as not a whole number.
  const size_t digits = given.rfind('-', 0) == 0 ? 1 : 0;
  const bool whole_number =
      given.size() > digits && given.find_first_not_of("0123456789", digits) == std::string::npos;
  return text.substr(0, value) + "'" + given + "' is " +
         (whole_number ? "out of range" : "not a whole number") + " (" + bounds + ")";
}

// The options whose text needs a second reading after CLI11 has parsed them.
struct RawOptions {
  // These initial texts are used when an option is not given, and CLI11 runs its validators only
  // on given values. So each must be a text its parser accepts: Finish dereferences the parsed
  // formats unchecked.
  std::string input_format = "yuv";
  std::string output_format = "jpeg";
  std::string seed = "1";
  std::string refuse_submit = "off";
  std::string lose_result = "off";
  std::string fail_return = "off";
  std::string fail_create = "off";
  std::string fail_delete = "off";
  std::string duplicate_result = "off";
  std::string lose_output = "off";
  std::string duplicate_output = "off";
  std::string fill_camera = "off";
  // Finish stores the opposite of this in the config's `progress`.
  bool quiet = false;
};

// Digits only: a negative seed is refused instead of wrapped round.
CLI::Validator SeedValidator() {
  return CLI::Validator(
      [](std::string& text) {
        // strtoull sets errno on overflow but does not clear it on success, so an old value would
        // make a good seed look too large.
        errno = 0;
        // The search finds no bad character in an empty text either, so emptiness is tested
        // separately.
        const bool digits =
            !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
        // Called only for its effect on errno. 18446744073709551616, one above the largest 64-bit
        // value, sets ERANGE and is refused.
        if (digits) std::strtoull(text.c_str(), nullptr, 10);
        return digits && errno == 0 ? std::string()
                                    : "'" + text + "' is not a seed (0 to 18446744073709551615)";
      },
      "UINT64");
}

// CLI11 keeps references to the fields of `config` and `raw` and writes them during parsing, so
// both must outlive the parse. Numbers go straight into the config; formats and the seed go
// through `raw` for Finish to convert.
void AddCaptureOptions(CLI::App& app, ScenarioConfig* config, RawOptions* raw) {
  app.add_option("-b,--bursts", config->bursts, "Bursts to capture")
      ->check(CLI::Range(1u, 1'000'000u));
  app.add_option("-n,--burst-size", config->burst_size, "Frames per burst")
      ->check(CLI::Range(1u, 10'000u));
  // The range check lets odd sizes through; Finish refuses them for width and height together.
  app.add_option("--width", config->width, "Image width in pixels (even)")
      ->check(CLI::Range(16u, 8192u));
  app.add_option("--height", config->height, "Image height in pixels (even)")
      ->check(CLI::Range(16u, 8192u));
  app.add_option("--input-format", raw->input_format,
                 "Input format: yuv, jpeg, blob, or a HAL_PIXEL_FORMAT_* number (the camera "
                 "offers yuv)")
      ->check(FormatValidator());
  app.add_option("--output-format", raw->output_format,
                 "Output format: yuv, jpeg, blob, or a HAL_PIXEL_FORMAT_* number (the camera "
                 "makes jpeg, the same as blob, and yuv)")
      ->check(FormatValidator());
  // Kept as text so that SeedValidator sees the digits as typed and can refuse a minus sign.
  app.add_option("--seed", raw->seed,
                 "Seeds the frames, the order and skew of their halves, which calls a fault "
                 "rate strikes, and the camera's choices; not the threads' real timing, so two "
                 "runs differ in their counts unless --reproducible")
      ->check(SeedValidator());
  app.add_option("--fps", config->frame_rate, "Frames per second; 0: as fast as possible")
      ->check(FrameRateValidator());
  app.add_option("--max-skew-us", config->max_skew_us,
                 "Each half of a frame reaches the module up to this late")
      ->check(CLI::Range(0u, 10'000'000u));
  app.add_option("--stall-timeout-ms", config->stall_timeout_ms,
                 "Give up on a burst after this long without an output")
      ->check(CLI::Range(1u, 600'000u));
}

// These options need no second reading, so they are bound to the config directly. The group name
// only gathers them under one heading in --help.
void AddCameraOptions(CLI::App& app, ScenarioConfig* config) {
  app.add_flag("--continuous", config->continuous,
               "The sensor keeps capturing: a burst's frames reach the module while the last "
               "burst is still in the camera (default: off, one burst at a time)")
      ->group("Camera and capture timing");
  app.add_flag("--hold-captured", config->hold_captured,
               "With --continuous: the host holds the frames captured meanwhile and hands each "
               "burst over once the previous burst's last output has returned, so no frame is "
               "dropped at a burst end (default: off)")
      ->group("Camera and capture timing");
  app.add_option("--camera-threads", config->camera.threads,
                 "Camera threads serving requests asynchronously (fetches stay in submission "
                 "order)")
      ->check(CLI::Range(1u, 64u))
      ->group("Camera and capture timing");
  app.add_option("--camera-queue", config->camera.queue_limit,
                 "Requests the camera holds at most; a full camera refuses at once (0: no limit)")
      ->check(CLI::Range(0u, 10'000u))
      ->group("Camera and capture timing");
  app.add_option("--client-churn", config->client_churn_ms,
                 "The client leaves and registers again every MS milliseconds, apart from "
                 "delivery (0: never)")
      ->check(CLI::Range(0u, 600'000u))
      ->group("Camera and capture timing");
  // Its conflicts are tested in LockstepConflict and not with excludes, because they depend on
  // values: --client-churn 0 and --camera-threads 1 are fine beside it, though the options are
  // present.
  app.add_flag("--reproducible", config->reproducible,
               "One host thread and one camera thread in lockstep: each half of a frame goes "
               "in once the camera and the client are done with the last, so a seed gives the "
               "same account, counts and log lines every time (only the times differ); not "
               "with --continuous, --client-churn or --camera-threads above 1 (default: off)")
      ->group("Camera and capture timing");
  app.add_flag("--recover-shifts", config->recover_shifts,
               "After a shifted burst, halt the camera, Delete and Create again (default: off)")
      ->group("Camera and capture timing");
  // excludes looks an option up by name when it is called, so the three named here must already
  // have been added. It also sees options a scenario brought in: "--scenario continuous" together
  // with this flag is refused, since WithScenario has inserted --continuous.
  app.add_flag("--hand-over-on-give-back", config->hand_over_on_give_back,
               "Hand each next burst over as soon as the client gives back the burst's last "
               "output, from inside DeliverBuffers, before the burst has ended: the halves the "
               "sensor has ready then go in at once, and the burst end may clear them; not with "
               "--continuous, --reproducible or --recover-shifts (default: off, after the "
               "burst's last reprocess_cb has returned and the camera is idle)")
      ->excludes("--continuous")
      ->excludes("--reproducible")
      ->excludes("--recover-shifts")
      ->group("Camera and capture timing");
}

void AddOutputOptions(CLI::App& app, ScenarioConfig* config, RawOptions* raw) {
  // An empty folder also leaves the timeline off, unless --trace names a file.
  app.add_option("-o,--out", config->output_folder,
                 "Folder for the pictures and the timeline ('' keeps nothing)");
  // Left empty when not given; Finish then derives the path from the output folder.
  app.add_option("--trace", config->trace_path, "Timeline file (default: OUT/timeline.json)");
  app.add_flag("-v,--verbose", config->verbosity,
               "More lines while running (-v, -vv; default: none)");
  app.add_flag("--module-log", config->show_module_log,
               "Show the module's log lines as they are logged (default: off)");
  app.add_flag("-q,--quiet", raw->quiet, "No progress lines on long runs (default: off)");
}

// Every fault option stays text in `raw` and passes FaultSpecValidator. A new one also needs its
// line in Finish, or it would be accepted and have no effect.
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
  // One schedule counts the calls for both streams in turn. With 1@1 the first call, for the input
  // stream, goes through and the second, for the output stream, fails, which leaves an input
  // stream without its output.
  app.add_option("--fail-create", raw->fail_create,
                 "Stream creation fails (calls: input, output, ...)")
      ->check(FaultSpecValidator())
      ->group("Fault injection");
  app.add_option("--fail-delete", raw->fail_delete,
                 "Stream deletion fails (calls: input, output, ...)")
      ->check(FaultSpecValidator())
      ->group("Fault injection");
  app.add_option("--duplicate-result", raw->duplicate_result,
                 "A frame's result reaches AddResult a second time (partial results forwarded)")
      ->check(FaultSpecValidator())
      ->group("Fault injection");
  app.add_option("--lose-output", raw->lose_output, "The camera never delivers an output")
      ->check(FaultSpecValidator())
      ->group("Fault injection");
  app.add_option("--duplicate-output", raw->duplicate_output,
                 "The camera delivers an output twice (as two buffers)")
      ->check(FaultSpecValidator())
      ->group("Fault injection");
  app.add_option("--fill-camera", raw->fill_camera,
                 "Another user's requests take every free slot of the camera just before a "
                 "SubmitReprocRequest, so that a camera with --camera-queue refuses it")
      ->check(FaultSpecValidator())
      ->group("Fault injection");
}

// Text from the command line has already passed the same parser in FaultSpecValidator, so the
// error is dropped. A text the parser refuses would become a default FaultSpec.
FaultSpec FaultFromText(const std::string& text) {
  std::string error;
  return ParseFaultSpec(text, &error).value_or(FaultSpec{});
}

// What real timing decides cannot be made to follow a seed.
std::optional<std::string> LockstepConflict(const ScenarioConfig& config) {
  // Returns the first conflict found, or nothing if the options fit together.
  if (!config.reproducible) return std::nullopt;
  if (config.continuous) return "--reproducible cannot be combined with --continuous";
  // Tests the final value, after the user's options have overridden the scenario's. So "--scenario
  // client-churn --client-churn 0 --reproducible" is accepted.
  if (config.client_churn_ms > 0) return "--reproducible cannot be combined with --client-churn";
  if (config.camera.threads > 1) return "--reproducible runs one camera thread";
  return std::nullopt;
}

// What CLI11 cannot check on one option alone.
std::optional<std::string> Finish(const RawOptions& raw, ScenarioConfig* config) {
  // Returns the problem to report, or nothing when the config is ready. The checks between options
  // come first, so after such a problem the formats, faults and seed are still unconverted.
  // CheckMemory comes last because it is given the finished config.
  if (config->width % 2 != 0 || config->height % 2 != 0) {
    return "--width and --height must be even (4:2:0 chroma is subsampled by two)";
  }
  if (std::optional<std::string> problem = LockstepConflict(*config)) return problem;
  if (config->hold_captured && !config->continuous) {
    return "--hold-captured holds what a sensor captures with --continuous; give both";
  }
  // Dereferenced without a test: a given text has passed FormatValidator, and the defaults are
  // names ParseFormat knows.
  config->input_format = *ParseFormat(raw.input_format);
  config->output_format = *ParseFormat(raw.output_format);
  config->faults.refuse_submit = FaultFromText(raw.refuse_submit);
  config->faults.lose_result = FaultFromText(raw.lose_result);
  config->faults.fail_return = FaultFromText(raw.fail_return);
  config->faults.fail_create = FaultFromText(raw.fail_create);
  config->faults.fail_delete = FaultFromText(raw.fail_delete);
  config->faults.duplicate_result = FaultFromText(raw.duplicate_result);
  config->faults.lose_output = FaultFromText(raw.lose_output);
  config->faults.duplicate_output = FaultFromText(raw.duplicate_output);
  config->faults.fill_camera = FaultFromText(raw.fill_camera);
  // No overflow check is needed here, because SeedValidator has already refused seeds that do not
  // fit.
  config->seed = std::strtoull(raw.seed.c_str(), nullptr, 10);
  // An explicit --trace wins. With the default folder the path becomes "out/timeline.json"; with
  // an empty folder and no --trace it stays empty.
  if (config->trace_path.empty() && !config->output_folder.empty()) {
    config->trace_path = config->output_folder + "/timeline.json";
  }
  config->progress = !raw.quiet;
  // Options that are each in range may still ask for more memory than there is.
  return CheckMemory(*config, MemoryLimit());
}

}  // namespace

// Reads a format name in any letter case, or a number. "jpeg", "jpg" and "blob" give the same
// format. Returns nothing for a text that is neither.
std::optional<int32_t> ParseFormat(const std::string& text) {
  const std::string name = Lower(text);
  if (name == "yuv" || name == "yuv_420_888") return HAL_PIXEL_FORMAT_YCbCr_420_888;
  if (name == "jpeg" || name == "jpg" || name == "blob") return HAL_PIXEL_FORMAT_BLOB;
  // Without this, strtol would read nothing, leave `end` on the terminator and let the empty text
  // pass as format 0.
  if (name.empty()) return std::nullopt;
  char* end = nullptr;
  // Base 0 takes decimal, hexadecimal with 0x and octal with a leading 0: "35" and "0x23" are the
  // same format, while "035" is 29.
  const long value = std::strtol(name.c_str(), &end, 0);
  // Refuses trailing text such as "35x" and negative numbers. The upper bound protects the cast
  // below where long is wider than 32 bits.
  if (end == nullptr || *end != '\0' || value < 0 || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

// Returns nothing when the run should go ahead, 0 after printing the help, and kBadArguments after
// a problem has been written to `err`. CLI11 writes into `config` while it parses, so use the
// config only when nothing is returned.
std::optional<int> ParseCommandLine(int argc, const char* const* argv, ScenarioConfig* config,
                                    std::ostream& out, std::ostream& err) {
  CLI::App app(kDescription, "zelk-reprocess-sim");
  app.get_formatter()->column_width(34);
  // A named scenario's options come first; the same option given again by the user wins.
  app.option_defaults()->always_capture_default()->multi_option_policy(
      CLI::MultiOptionPolicy::TakeLast);
  RawOptions raw;
  // Must be set before AddOutputOptions, which captures the current value as the default shown in
  // --help.
  config->output_folder = "out";
  std::vector<std::string> names;
  for (const NamedScenario& scenario : NamedScenarios()) names.emplace_back(scenario.name);
  // This option only records the name and checks it; WithScenario applies the mix.
  app.add_option("--scenario", config->scenario,
                 "A named mix of the options (listed above; default: none)")
      ->check(CLI::IsMember(names));
  // Options are added only after option_defaults is set, because CLI11 copies those defaults into
  // an option when it is created. Under CLI11's own policy, an option given by both the scenario
  // and the user would be an error.
  AddCaptureOptions(app, config, &raw);
  AddCameraOptions(app, config);
  AddOutputOptions(app, config, &raw);
  AddFaultOptions(app, &raw);
  AddCheckingOptions(app, config);
  std::vector<std::string> args = WithScenario(argc, argv);
  std::reverse(args.begin(), args.end());  // CLI11 reads a vector from its back
  try {
    app.parse(args);
  } catch (const CLI::CallForHelp&) {
    // CallForHelp is itself a ParseError, so its handler has to stand before the general one, or
    // --help would end as a bad argument.
    out << app.help();
    return 0;
  } catch (const CLI::ParseError& error) {
    err << "zelk-reprocess-sim: " << Explained(error) << "\nRun with --help for the options.\n";
    return kBadArguments;
  }
  // Reached only after a successful parse, which is what lets Finish trust the texts in `raw`.
  if (const std::optional<std::string> problem = Finish(raw, config)) {
    err << "zelk-reprocess-sim: " << *problem << "\nRun with --help for the options.\n";
    return kBadArguments;
  }
  return std::nullopt;
}

}  // namespace zelk::sim
