#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "sim/Scenario.h"

namespace zelk::sim {

// Exit status for arguments that cannot be used.
inline constexpr int kBadArguments = 2;

// Reads the command line into `config`. Returns an exit status when the program should stop
// here: 0 after --help, kBadArguments (with the reason on `err`) for bad arguments.
std::optional<int> ParseCommandLine(int argc, const char* const* argv, ScenarioConfig* config,
                                    std::ostream& out, std::ostream& err);

// "yuv", "jpeg" or "blob", or a number (decimal or 0x hex); nothing if none of these.
std::optional<int32_t> ParseFormat(const std::string& text);

}  // namespace zelk::sim
