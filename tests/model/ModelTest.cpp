#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>
#include <rapidcheck/state.h>

#include <atomic>
#include <cstdio>
#include <ostream>
#include <string>

#include "tests/model/ModuleHarness.h"
#include "tests/model/ReferenceModel.h"
#include "tests/model/StepGenerators.h"

namespace zelk::model {
namespace {

std::atomic<uint64_t> steps_compared{0};

// One step, drawn for the model state it is generated in; a give-back may name an in-flight
// buffer by position and a Process a recent handover, bound to that buffer when the step runs.
struct ModelCommand : rc::state::Command<ReferenceModel, ModuleHarness> {
  Step step;
  int pick = -1;

  explicit ModelCommand(const ReferenceModel& model) : step(*GenStep(model)) {
    if (std::holds_alternative<GiveBackInputOp>(step.op) && !model.InFlight().empty()) {
      pick = *rc::gen::weightedElement<int>({{1, -1}, {3, *rc::gen::inRange(0, 8)}});
    }
    if (std::holds_alternative<ProcessOp>(step.op) && !model.RecentHandovers().empty()) {
      // The latest handover again half the time it is handed over again.
      pick = *rc::gen::weightedElement<int>({{2, -1}, {1, 0}, {1, *rc::gen::inRange(0, 4)}});
    }
  }

  void checkPreconditions(const ReferenceModel& model) const override {
    RC_PRE(StepFits(step, model));
  }

  void apply(ReferenceModel& model) const override { model.Apply(Resolve(step, pick, model)); }

  void run(const ReferenceModel& model, ModuleHarness& module) const override {
    ReferenceModel predicted = model;
    const std::string difference = CompareStep(predicted, module, Resolve(step, pick, model));
    ++steps_compared;
    if (!difference.empty()) RC_FAIL(difference);
  }

  void show(std::ostream& os) const override {
    os << Describe(step);
    if (pick < 0) return;
    if (std::holds_alternative<ProcessOp>(step.op)) {
      os << " (hands recent buffer " << pick << " over again)";
    } else {
      os << " (names in-flight buffer " << pick << ")";
    }
  }
};

// Reports how much was compared, so a long run shows its size.
class StepReport : public ::testing::Environment {
 public:
  void TearDown() override {
    std::printf("model: %llu steps compared\n",
                static_cast<unsigned long long>(steps_compared.load()));
  }
};

const auto* const report = ::testing::AddGlobalTestEnvironment(new StepReport);

RC_GTEST_PROP(ModelTest, ModuleMatchesModelOnRandomSequences, ()) {
  ModuleHarness module;
  rc::state::check(ReferenceModel{}, module, rc::state::gen::execOneOfWithArgs<ModelCommand>());
  const std::string destroyed = module.Destroy();
  if (!destroyed.empty()) RC_FAIL(destroyed);
}

}  // namespace
}  // namespace zelk::model
