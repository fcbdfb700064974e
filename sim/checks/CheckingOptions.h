#pragma once

namespace CLI {
class App;
}

namespace zelk::sim {

struct ScenarioConfig;

// --checking and the faults that break the host rules the checking build reports, each
// option named after its rule.
void AddCheckingOptions(CLI::App& app, ScenarioConfig* config);

}  // namespace zelk::sim
