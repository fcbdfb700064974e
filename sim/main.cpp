// zelk-reprocess-sim: the reference camera host around the real module.

#include <iostream>

#include "sim/Cli.h"
#include "sim/Scenario.h"
#include "sim/report/Summary.h"

int main(int argc, char** argv) {
  zelk::sim::ScenarioConfig config;
  if (const auto status = zelk::sim::ParseCommandLine(argc, argv, &config, std::cout, std::cerr)) {
    return *status;
  }
  const zelk::sim::ScenarioReport report = zelk::sim::RunScenario(config, std::cerr);
  zelk::sim::PrintSummary(config, report, std::cout);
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
