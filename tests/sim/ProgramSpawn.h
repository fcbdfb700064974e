#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "SimProgram.h"  // generated: ZELK_SIM_COMMAND

namespace zelk::sim::testing {

// The reference host's command line with `args`, and the argument vector over it that a spawn
// takes: it points into `args`, which must outlive it.
inline std::vector<char*> ProgramArgv(std::vector<std::string>& args) {
  const std::vector<std::string> command = {ZELK_SIM_COMMAND};
  args.insert(args.begin(), command.begin(), command.end());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return argv;
}

// Makes `files` send a spawned program's output to the file `out` and its errors to `err`, each
// written anew; the caller destroys them.
inline void OutputsToFiles(posix_spawn_file_actions_t* files, const std::string& out,
                           const std::string& err) {
  posix_spawn_file_actions_init(files);
  posix_spawn_file_actions_addopen(files, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(files, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
}

}  // namespace zelk::sim::testing
