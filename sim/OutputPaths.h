#pragma once

#include <string>
#include <vector>

#include "sim/Scenario.h"

namespace zelk::sim {

// What stands in the way of the run's files, checked before the first frame: the pictures'
// folder (created, and an earlier run's pictures removed from it) and the timeline's file.
// One line per problem, each naming its option, the path and the reason; empty when both can
// be written.
std::vector<std::string> OutputPathProblems(const ScenarioConfig& config);

}  // namespace zelk::sim
