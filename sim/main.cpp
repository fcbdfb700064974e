// zelk-reprocess-sim: the reference camera host around the real module.

#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "sim/Cli.h"
#include "sim/InterruptWatch.h"
#include "sim/OutputPaths.h"
#include "sim/Scenario.h"
#include "sim/report/Summary.h"

namespace {

// Exit status when the host itself failed: memory ran out although the run fitted the limit it
// was checked against, or another error stopped it.
constexpr int kHostFailed = 5;

// What the account shows on stdout, said once more on stderr where a failed run is looked for
// first: the setup mistakes that keep a run from saying anything about the module.
void SayWhyOnStderr(const zelk::sim::ScenarioReport& report) {
  const int status = report.ExitStatus();
  if (status == zelk::sim::kNotConfigured) {
    std::cerr << "zelk-reprocess-sim: the module could not be configured: "
              << report.configure_failure << "\n";
  } else if (status == zelk::sim::kCheckingNotLoaded) {
    std::cerr << "zelk-reprocess-sim: --checking, but the module loaded is the normal build (it "
                 "logged no counts line at Delete); run make run ARGS=\"--checking ...\", or "
                 "put a link libzelk_camera_hal.so.1 -> libzelk_camera_hal_checking.so.1 first "
                 "on the loader path\n";
  } else if (status == zelk::sim::kOutputFailed) {
    for (const std::string& error : report.output_errors) {
      std::cerr << "zelk-reprocess-sim: " << error << "\n";
    }
  }
}

int Run(const zelk::sim::ScenarioConfig& config, const zelk::sim::StopRequest& stop) {
  // Before the first frame: a run that cannot keep its files says so and does not start.
  const std::vector<std::string> problems = zelk::sim::OutputPathProblems(config);
  if (!problems.empty()) {
    for (const std::string& problem : problems) {
      std::cerr << "zelk-reprocess-sim: " << problem << "\n";
    }
    return zelk::sim::kOutputFailed;
  }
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
  std::cout.flush();
  SayWhyOnStderr(report);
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
