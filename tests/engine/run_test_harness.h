// run_test_harness.h - an executive with a small test model, run through the model-main
// sequence, recording what the dynamic section and the derivative routine saw.
#ifndef TORV_TESTS_ENGINE_RUN_TEST_HARNESS_H
#define TORV_TESTS_ENGINE_RUN_TEST_HARNESS_H

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/model_main.h"
#include "exec/executive.h"
#include "support/model_builder.h"
#include "support/test_host.h"

namespace torv::testing {

// One communication point as the dynamic section saw it.
struct Point {
  double t;
  std::vector<double> x;
  std::int64_t evaluations;  // derivative evaluations so far
};

class RunHarness {
 public:
  // The host callbacks make() installs (set it before make()).
  TorvRegisterFn registration = &registerAll;
  // The simulation arguments make() starts the executive with (set it before make()).
  std::string arguments = "-nC";
  // Builds the executive around the model; onRun runs the shared model-main sequence.
  void make(std::unique_ptr<BuiltModel> built) {
    resetHostRecord();
    model = built.get();
    model->onRun = [this](Executive&) { runModelMain(*exec, initial, dynamic); };
    model->onDerivatives = [this](Executive&) {
      RunBlocks& r = exec->run();
      if ((*r.frfl & 1) && !(*r.icfl & 1)) stepStarts.push_back(*r.t);
      if (derivatives) derivatives(*exec);
    };
    exec = std::make_unique<Executive>(std::move(built));
    exec->modelInit("/models/test.so", arguments.data(), registration);
    dynamic = [this] {
      RunBlocks& r = exec->run();
      points.push_back({*r.t, std::vector<double>(r.states, r.states + r.stateCount),
                        exec->runDriver().derivativeEvaluations()});
      if (*r.t > stopTime - 1.5 * *r.cint) exec->runDriver().requestStop("");
    };
  }

  // One-state model x' = f(x, T) with the given algorithm and clock.
  void makeScalar(int ialg, double cint, std::function<double(double, double)> f, double x0 = 1.0) {
    StandardModelSpec shape;
    VariableRow x;
    x.name = "X";
    x.type = kDoubleType;
    shape.states.push_back(x);
    shape.cint = cint;
    shape.ialg = ialg;
    make(makeStandardModel(shape));
    exec->run().initial[0] = x0;
    derivatives = [f](Executive& e) {
      RunBlocks& r = e.run();
      r.derivatives[0] = f(r.states[0], *r.t);
    };
  }

  // The run request `code` (1 START, 2 CONTINUE, 3 INITIAL only) through the model main.
  void run(int code) {
    hostRecord().lines.clear();
    points.clear();
    stepStarts.clear();
    exec->setRunRequest(code);
    exec->model()->mainRoutine(*exec);
  }

  bool said(const std::string& line) const {
    const auto& lines = hostRecord().lines;
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  int count(const std::string& line) const {
    const auto& lines = hostRecord().lines;
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }

  bool stopped() const { return (*exec->run().stfl & 1) != 0; }
  double t() const { return *exec->run().t; }

  ScratchDirectory dir;
  BuiltModel* model = nullptr;
  std::unique_ptr<Executive> exec;
  std::function<void()> initial;
  std::function<void()> dynamic;
  std::function<void(Executive&)> derivatives;
  double stopTime = 1.0E30;
  std::vector<Point> points;
  // T at every evaluation made with ZZFRFL set outside the initialisation: the start of
  // each step, each discrete-block execution and each event service.
  std::vector<double> stepStarts;
};

// Two blocks, one state each: X in block 1 (RK4, MAXT 0.01), Y in block 2 (MINT 0.03).
inline std::unique_ptr<BuiltModel> makeTwoBlockModel() {
  auto m = std::make_unique<BuiltModel>();
  auto v = [](std::string name, int type, double initial = 0.0, int n = 0) {
    VariableRow s;
    s.name = std::move(name);
    s.type = type;
    s.initial = initial;
    if (n > 0) s.dims = {{1, n}};
    return s;
  };
  m->block("ZZCOMI")
      .add(v("T", kDoubleType))
      .add(v("ZZTICG", kDoubleType))
      .add(v("CINT", kDoubleType, 0.1))
      .add(v("ZZIERR", kLogicalType))
      .add(v("ZZNBLK", kIntegerType, 2))
      .add(v("ZZICON", kIntegerType))
      .add(v("ZZSTFL", kLogicalType))
      .add(v("ZZFRFL", kLogicalType))
      .add(v("ZZICFL", kLogicalType))
      .add(v("ZZRNFL", kLogicalType))
      .add(v("ZZJEFL", kLogicalType))
      .add(v("ZZSEED", kIntegerType, 55555555))
      .add(v("ZZNIST", kIntegerType, 1, 2));
  m->block("ZZCOMJ").add(v("ZZNDST", kIntegerType, 0, 2));
  m->block("ZZCOMV").add(v("ZZNAVR", kIntegerType, 0, 2));
  m->block("ZZCOMA").add(v("IALG", kIntegerType, 5, 2));
  m->block("ZZCOMN").add(v("NSTP", kIntegerType, 10, 2));
  m->block("ZZCOMH").add(v("MAXT", kDoubleType, 0.01, 2));
  m->block("ZZCOMG").add(v("MINT", kDoubleType, 0.03, 2));
  m->block("ZZCOMS").add(v("X", kDoubleType)).add(v("Y", kDoubleType));
  m->block("ZZCOMD").add(v("DX", kDoubleType)).add(v("DY", kDoubleType));
  m->block("ZZCOMZ").add(v("XIC", kDoubleType)).add(v("YIC", kDoubleType));
  m->block("ZZCOMX").add(v("ZZXERR", kRealType, 1e-4, 2));
  m->block("ZZCOMM").add(v("ZZMERR", kRealType, 1e-4, 2));
  m->block("ZZCOMU");
  m->block("ZZCOMP");
  m->block("ZZCOMC");
  m->finish();
  return m;
}

}  // namespace torv::testing

#endif
