// run_hand_over.cpp - the run observer of the Jacobian hand-over.
#include "analysis/run_hand_over.h"

#include "analysis/analysis.h"
#include "engine/run_driver.h"
#include "engine/run_observer.h"
#include "exec/executive.h"

namespace torv {

namespace {

bool handingOver(Executive& exec) {
  return exec.runLog().options.jacobian;
}

class RunHandOverObserver final : public RunObserver {
 public:
  void runBegins(Executive&) const override {}
  void runSetUp(Executive& exec, bool prepared) const override {
    if (!prepared) return;
    exec.analysis().handOverCount = 0;
    if (handingOver(exec)) openRunHandOver(exec);
  }
  void iteration(Executive& exec, std::int32_t sinceEntry) const override {
    if (!handingOver(exec)) return;
    if (sinceEntry != 0 && (exec.analysis().handOverMode & 1) == 0) return;
    // The linearisation handed to the host is no work of the integrator's.
    RunDriver& driver = exec.runDriver();
    driver.countBlockEvaluations(false);
    runHandOverMatrix(exec, sinceEntry);
    driver.countBlockEvaluations(true);
  }
  void communicationPoint(Executive&) const override {}
  void runEnds(Executive&) const override {}
  void workReleased(Executive& exec) const override {
    if (handingOver(exec)) closeRunHandOver(exec);
  }
  void runAbandoned(Executive&) const override {}
};

constexpr RunHandOverObserver kRunHandOverObserver;

}  // namespace

const RunObserver& runHandOverObserver() {
  return kRunHandOverObserver;
}

}  // namespace torv
