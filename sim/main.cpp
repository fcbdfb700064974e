// zelk-reprocess-sim: the reference camera host around the real module.

#include <exception>
#include <iostream>
#include <new>

#include "sim/Cli.h"
#include "sim/InterruptWatch.h"
#include "sim/Scenario.h"
#include "sim/report/Summary.h"

namespace {

// Exit status when the host itself failed: memory ran out although the run fitted the limit it
// was checked against, or another error stopped it.
constexpr int kHostFailed = 5;

int Run(const zelk::sim::ScenarioConfig& config, const zelk::sim::StopRequest& stop) {
  // The header first, so that it comes before the progress lines when both go to one file.
  zelk::sim::PrintHeader(config, std::cout);
  std::cout.flush();
  const zelk::sim::ScenarioReport report = zelk::sim::RunScenario(config, std::cerr, &stop);
  zelk::sim::PrintAccount(config, report, std::cout);
  zelk::sim::PrintChecking(report.checking, std::cout);
  if (!report.pictures.empty()) {
    std::cout << "\npictures: " << report.pictures.size() << " in " << config.output_folder
              << "/ (first " << report.pictures.front() << ")\n";
  }
  if (!report.trace_path.empty()) {
    std::cout << "timeline: " << report.trace_path << " (open in https://ui.perfetto.dev)\n";
  }
  return report.ExitStatus();
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts, so that SIGINT and SIGTERM reach only the watch.
  zelk::sim::StopRequest stop;
  const zelk::sim::InterruptWatch interrupts(stop);
  try {
    zelk::sim::ScenarioConfig config;
    const auto status = zelk::sim::ParseCommandLine(argc, argv, &config, std::cout, std::cerr);
    return status.has_value() ? *status : Run(config, stop);
  } catch (const std::bad_alloc&) {
    std::cerr << "zelk-reprocess-sim: out of memory\n";
    return kHostFailed;
  } catch (const std::exception& error) {
    std::cerr << "zelk-reprocess-sim: " << error.what() << "\n";
    return kHostFailed;
  }
}
