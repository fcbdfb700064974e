#include "sim/OutputPaths.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "sim/client/OutputWriter.h"

namespace zelk::sim {

namespace fs = std::filesystem;

namespace {

// Why the folder cannot hold the pictures, or nothing.
std::string FolderProblem(const std::string& folder) {
  if (folder.empty()) return {};
  std::error_code code;
  if (fs::exists(folder, code) && !fs::is_directory(folder, code)) {
    return "--out " + folder + ": is a file, not a folder";
  }
  std::string error;
  if (!OutputWriter(folder).Prepare(&error)) return "--out " + folder + ": " + error;
  return {};
}

// Why the timeline cannot be written at `path`, or nothing. The file is left as it was.
std::string TraceProblem(const std::string& path) {
  if (path.empty()) return {};
  std::error_code code;
  const fs::path file(path);
  if (fs::is_directory(file, code)) return "--trace " + path + ": is a folder, not a file";
  const fs::path parent = file.has_parent_path() ? file.parent_path() : fs::path(".");
  if (!fs::is_directory(parent, code)) {
    return "--trace " + path + ": the folder " + parent.string() + " does not exist";
  }
  const bool existed = fs::exists(file, code);
  std::ofstream probe(file, std::ios::binary | std::ios::app);
  const bool writable = probe.is_open();
  probe.close();
  if (!existed) fs::remove(file, code);
  if (!writable) return "--trace " + path + ": cannot be written";
  return {};
}

}  // namespace

std::vector<std::string> OutputPathProblems(const ScenarioConfig& config) {
  std::vector<std::string> problems;
  const std::string folder = FolderProblem(config.output_folder);
  if (!folder.empty()) problems.push_back(folder);
  // The timeline's folder may be the pictures' folder, which exists only once it was made:
  // when that failed, its line says all.
  const bool in_folder =
      fs::path(config.trace_path).parent_path() == fs::path(config.output_folder);
  if (!folder.empty() && in_folder) return problems;
  const std::string trace = TraceProblem(config.trace_path);
  if (!trace.empty()) problems.push_back(trace);
  return problems;
}

}  // namespace zelk::sim
