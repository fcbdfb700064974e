// zelk-replay: reads the checking build's recording dump from a saved log and replays it
// against the module, with a scripted host, camera and client that answer as recorded.

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include <CLI/CLI.hpp>

#include "sim/replay/DumpReader.h"
#include "sim/replay/Replayer.h"
#include "sim/replay/SequenceWriter.h"

namespace {

// Exit statuses for scripts: 2 covers a log that cannot be read, a log that yields no dump to use
// and a sequence that cannot be written; 3 means an exception ended the run.
constexpr int kUnreadable = 2;
constexpr int kFailed = 3;

// Reads the whole log into memory. When the file cannot be opened, `text` is left as it was.
// Binary mode keeps the bytes of a file as they are, with no line-end translation.
bool ReadLog(const std::string& path, std::string* text) {
  if (path == "-") {
    *text = std::string(std::istreambuf_iterator<char>(std::cin), {});
    return true;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  *text = std::string(std::istreambuf_iterator<char>(file), {});
  return true;
}

}  // namespace

namespace {

int Run(int argc, char** argv) {
  CLI::App app{
      "Replays a recording dump of the checking build (from `adb logcat -d` or a desktop "
      "run's stderr) against the module, and prints the breaches it raises and the account of "
      "every buffer"};
  std::string log_path;
  std::string module;
  std::string timeline = "replay-timeline.json";
  std::string sequence;
  int turn_wait_ms = 1000;
  app.add_option("log", log_path, "the saved log; - reads standard input")->required();
  app.add_option("--module", module, "the module's address as the dump names it (0x...)");
  app.add_option("--timeline", timeline, "where the timeline goes (Chrome trace JSON; '' none)")
      ->capture_default_str();
  app.add_option("--emit-sequence", sequence,
                 "write the dump as an input of the sequence fuzzer (fuzz_sequences) to this "
                 "file instead of replaying it");
  app.add_option("--turn-wait-ms", turn_wait_ms,
                 "how long a thread waits for the events recorded before its own")
      ->capture_default_str()
      ->check(CLI::Range(1, 60'000));
  // The macro returns from Run on a bad command line and also on --help, with the status CLI11
  // picks, so the options hold checked values from here on.
  CLI11_PARSE(app, argc, argv);

  std::string log;
  if (!ReadLog(log_path, &log)) {
    std::cerr << "zelk-replay: cannot read " << log_path << "\n";
    return kUnreadable;
  }
  const zelk::replay::DumpRead read = zelk::replay::ReadDumps(log);
  std::string error;
  const std::optional<zelk::replay::Dump> dump = zelk::replay::PickDump(read, module, &error);
  // Refusals are printed before the test of `dump`, so they show up even when another dump of the
  // same log can be used.
  for (const std::string& refused : read.errors) {
    std::cerr << "zelk-replay: " << log_path << ": refused: " << refused << "\n";
  }
  if (!dump) {
    std::cerr << "zelk-replay: " << log_path << ": " << error << "\n";
    return kUnreadable;
  }
  // Writing a sequence takes the place of the replay, so --timeline and --turn-wait-ms have no
  // effect here. The notes are printed before the error is tested, so a failed write still shows
  // them.
  if (!sequence.empty()) {
    const zelk::replay::SequenceOutcome outcome = zelk::replay::WriteSequence(*dump, sequence);
    for (const std::string& note : outcome.notes) std::cout << "note: " << note << "\n";
    if (!outcome.error.empty()) {
      std::cerr << "zelk-replay: " << outcome.error << "\n";
      return kUnreadable;
    }
    std::cout << "wrote " << outcome.steps << " steps to " << sequence << "\n";
    return 0;
  }
  zelk::replay::ReplayOptions options;
  options.timeline_path = timeline;
  options.turn_wait = std::chrono::milliseconds(turn_wait_ms);
  const zelk::replay::ReplayReport report = zelk::replay::Replay(*dump, options, std::cout);
  zelk::replay::PrintReport(*dump, report, std::cout);
  // The path is announced only when a timeline was asked for and the report holds no error for it.
  if (!timeline.empty() && report.timeline_error.empty()) {
    std::cout << "timeline: " << timeline << " (open in https://ui.perfetto.dev)\n";
  }
  // Breaches are told in the printed report and not by the exit status: a replay that runs to its
  // end gives 0.
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "zelk-replay: " << error.what() << "\n";
    return kFailed;
  }
}
