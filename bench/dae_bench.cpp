// dae_bench.cpp - the differential-algebraic integrator (IALG 10) against SUNDIALS IDA and
// against the stiff integrator (IALG 2), side by side in one process.
//
// 1. The model's default 8-second run (bounds 1.0E-4, MAXT 0.0005, output every 0.001) with
//    IALG 10 and with IALG 2, and IDA on the same equations written as a residual
//    F = f(y) - y' with the same tolerances and maximum step: wall time, steps, residual
//    evaluations, Jacobians, and the deviation of the final states from the tight-tolerance
//    reference.
// 2. An index-1 pendulum (four states, one algebraic variable, bounds 1e-6, output every 0.1
//    to T = 3) run by the executive with IALG 10 and by IDA at the same tolerances.
//
// The IDA side needs the test reference library (TORV_BENCH_IDA); without it only the
// executive's runs are measured.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "exec/executive.h"
#include "model/genrect_model.h"

#ifdef TORV_BENCH_IDA
#include "engine/model_main.h"
#include "model/genrect_equations.h"
#include "reference/dae_reference.h"
#include "reference/genrect_reference.h"
#include "support/model_builder.h"
#endif

namespace {

constexpr int kStates = 13;
constexpr double kEnd = 7.999;
constexpr int kRepetitions = 5;

struct Outcome {
  double milliseconds = 0.0;
  long steps = -1;
  long residuals = -1;
  long jacobians = -1;
  std::vector<double> states;
};

// The statistics lines of the run, read as the host sees them. A host callback has no
// context, so what it saw is one object per process.
struct Seen {
  long steps = -1;
  long residuals = -1;
  long jacobians = -1;
};
Seen& seen() {
  static Seen s;
  return s;
}
void readCounter(const std::string& line, const char* head, long& into) {
  const std::size_t n = std::strlen(head);
  if (line.compare(0, n, head) == 0) into = std::stol(line.substr(n));
}
void outputText(const char* text, int length) {
  const std::string line(text, static_cast<std::size_t>(std::max(length, 0)));
  readCounter(line, "              Total number of steps ", seen().steps);
  readCounter(line, "     Number of residual evaluations ", seen().residuals);
  readCounter(line, "     Number of Jacobian evaluations ", seen().jacobians);
  readCounter(line, "  Number of Jacobian evaluations was ", seen().jacobians);
}
int registerOutput(const char* name, void** slot) {
  if (std::strcmp(name, "outputText") == 0) {
    *slot = reinterpret_cast<void*>(&outputText);
    return 1;
  }
  return 0;
}

Outcome runModel(int algorithm) {
  torv::Executive exec(torv::makeGenrectModel());
  char args[] = "-nC -L dae_bench.log";
  exec.modelInit("/bench/genrect.so", args, &registerOutput);
  int status = 0;
  const std::string set = "SET IALG=" + std::to_string(algorithm);
  exec.execSimCommand(set.data(), static_cast<int>(set.size()), &status);
  seen() = Seen{};
  const std::int64_t before = exec.runDriver().derivativeEvaluations();
  const auto start = std::chrono::steady_clock::now();
  exec.execSimCommand("START", 5, &status);
  const auto end = std::chrono::steady_clock::now();
  Outcome o;
  o.milliseconds = std::chrono::duration<double, std::milli>(end - start).count();
  o.steps = seen().steps;
  // IALG 2 reports no residuals: its derivative evaluations stand in their place.
  o.residuals = algorithm == 10
                    ? seen().residuals
                    : static_cast<long>(exec.runDriver().derivativeEvaluations() - before);
  o.jacobians = seen().jacobians;
  o.states.assign(exec.run().states, exec.run().states + kStates);
  if (std::fabs(*exec.run().t - kEnd) > 1e-9)
    std::fprintf(stderr, "run ended at %g\n", *exec.run().t);
  exec.quitSimModel();
  return o;
}

#ifdef TORV_BENCH_IDA

class QuietServices final : public torv::genrect::ModelServices {
 public:
  void requestStop(std::string_view) override {}
  int debugDumpsLeft() override { return 0; }
  void setDebugDumpsLeft(int) override {}
  void writeBlockDump(int) override {}
};

Outcome fromIda(const torv::reference::DaeOutcome& r) {
  Outcome o;
  o.milliseconds = r.milliseconds;
  o.steps = r.steps;
  // Counted as TORV counts them: every residual evaluated, those of the difference-quotient
  // Jacobians included.
  o.residuals = r.residuals + r.jacobianResiduals;
  o.jacobians = r.jacobians;
  if (!r.y.empty()) o.states = r.y.back();
  return o;
}

Outcome runModelWithIda() {
  torv::genrect::Equations equations;
  QuietServices services;
  torv::genrect::Storage& s = equations.storage();
  equations.initialSection();
  torv::reference::DaeProblem p;
  p.differential = kStates;
  p.unknowns = kStates;
  p.model = [&equations, &services](double t, const double* y, double* out) {
    torv::genrect::Storage& st = equations.storage();
    st.zzcomi.T = t;
    for (int i = 0; i < kStates; ++i) st.zzcoms.value[i] = y[i];
    equations.derivatives(services, 1);
    for (int i = 0; i < kStates; ++i) out[i] = st.zzcomd.value[i];
  };
  p.y0.assign(s.zzcomz.value, s.zzcomz.value + kStates);
  p.yp0.assign(kStates, 0.0);
  p.model(0.0, p.y0.data(), p.yp0.data());
  p.relativeTolerance = 1e-4;
  p.absoluteTolerance.assign(kStates, 1e-4);
  p.maximumStep = 0.0005;
  std::vector<double> times;
  for (int k = 1; k <= 7999; ++k) times.push_back(0.001 * k);
  return fromIda(torv::reference::solveWithIda(p, 0.0, times));
}

// The pendulum of unit length in index-1 form: x, y, u, v and the force per length.
void pendulum(double, const double* s, double* out) {
  constexpr double g = 9.81;
  out[0] = s[2];
  out[1] = s[3];
  out[2] = -s[4] * s[0];
  out[3] = -s[4] * s[1] - g;
  out[4] = s[2] * s[2] + s[3] * s[3] - s[4] * (s[0] * s[0] + s[1] * s[1]) - g * s[1];
}
constexpr double kPendulumEnd = 3.0;

Outcome runPendulum() {
  using namespace torv::testing;
  StandardModelSpec shape;
  for (int i = 0; i < 5; ++i) {
    VariableRow v;
    v.name = "U" + std::to_string(i + 1);
    v.type = torv::kDoubleType;
    shape.states.push_back(v);
  }
  shape.cint = 0.1;
  shape.ialg = 10;
  auto model = makeStandardModel(shape);
  model->at<std::int32_t>("ZZNIST")[0] = 4;
  model->at<std::int32_t>("ZZNAVR")[0] = 1;
  BuiltModel* built = model.get();
  torv::Executive exec(std::move(model));
  built->onRun = [&exec](torv::Executive&) {
    torv::runModelMain(
        exec, [] {},
        [&exec] {
          torv::RunBlocks& r = exec.run();
          if (*r.t > kPendulumEnd - 0.5 * *r.cint) exec.runDriver().requestStop("");
        });
  };
  built->onDerivatives = [](torv::Executive& e) {
    torv::RunBlocks& r = e.run();
    pendulum(*r.t, r.states, r.derivatives);
  };
  char args[] = "-nC -L dae_bench.log";
  exec.modelInit("/bench/pendulum.so", args, &registerOutput);
  torv::RunBlocks& r = exec.run();
  const double y0[5] = {1.0, 0.0, 0.0, 0.0, 0.0};
  for (int i = 0; i < 5; ++i) {
    r.initial[i] = y0[i];
    r.xerr[i] = 1e-6f;
    r.merr[i] = 1e-6f;
  }
  r.maxt[0] = 1e30;
  seen() = Seen{};
  const auto start = std::chrono::steady_clock::now();
  exec.setRunRequest(1);
  exec.model()->mainRoutine(exec);
  const auto end = std::chrono::steady_clock::now();
  Outcome o;
  o.milliseconds = std::chrono::duration<double, std::milli>(end - start).count();
  o.steps = seen().steps;
  o.residuals = seen().residuals;
  o.jacobians = seen().jacobians;
  o.states.assign(r.states, r.states + 5);
  exec.quitSimModel();
  return o;
}

torv::reference::DaeProblem pendulumProblem(double tolerance) {
  torv::reference::DaeProblem p;
  p.differential = 4;
  p.unknowns = 5;
  p.model = pendulum;
  p.y0 = {1.0, 0.0, 0.0, 0.0, 0.0};
  p.yp0 = {0.0, 0.0, 0.0, -9.81, 0.0};
  p.relativeTolerance = tolerance;
  p.absoluteTolerance.assign(5, tolerance);
  return p;
}

std::vector<double> pendulumTimes() {
  std::vector<double> times;
  for (int k = 1; k <= 30; ++k) times.push_back(0.1 * k);
  return times;
}

#endif

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string text(long v) {
  return v < 0 ? "-" : std::to_string(v);
}
std::string text(double v, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
  return buffer;
}

// The largest deviation, each unknown scaled by the weight its bounds give.
double scaledDeviation(const std::vector<double>& x, const std::vector<double>& reference,
                       double bound) {
  double worst = 0.0;
  for (std::size_t i = 0; i < x.size() && i < reference.size(); ++i) {
    worst =
        std::max(worst, std::fabs(x[i] - reference[i]) / (bound + bound * std::fabs(reference[i])));
  }
  return worst;
}

void table(const char* title, const std::vector<std::string>& heads,
           const std::vector<Outcome>& runs, const std::vector<double>& times,
           const std::vector<double>* reference, double bound) {
  std::printf("\n%s\n\n%-34s", title, "");
  for (const std::string& h : heads) std::printf(" %14s", h.c_str());
  std::printf("\n%-34s", "wall time, median (ms)");
  for (const double t : times) std::printf(" %14s", text(t, 2).c_str());
  std::printf("\n%-34s", "steps");
  for (const Outcome& o : runs) std::printf(" %14s", text(o.steps).c_str());
  std::printf("\n%-34s", "residual (derivative) evaluations");
  for (const Outcome& o : runs) std::printf(" %14s", text(o.residuals).c_str());
  std::printf("\n%-34s", "Jacobian evaluations");
  for (const Outcome& o : runs) std::printf(" %14s", text(o.jacobians).c_str());
  if (reference) {
    std::printf("\n%-34s", "final deviation (weights)");
    for (const Outcome& o : runs) {
      std::printf(" %14s", text(scaledDeviation(o.states, *reference, bound), 4).c_str());
    }
  }
  std::printf("\n");
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / "torv-dae-bench";
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);

  std::vector<double> t10, t2, tIda;
  Outcome dae, stiff, ida;
  for (int k = 0; k < kRepetitions; ++k) {
    dae = runModel(10);
    t10.push_back(dae.milliseconds);
    stiff = runModel(2);
    t2.push_back(stiff.milliseconds);
#ifdef TORV_BENCH_IDA
    ida = runModelWithIda();
    tIda.push_back(ida.milliseconds);
#endif
  }
#ifdef TORV_BENCH_IDA
  const auto reference = torv::reference::genrectReference({kEnd});
  const std::vector<double> end(reference[0].begin(), reference[0].end());
  table("Default run of the generator-rectifier model, T = 0 to 7.999 (5 runs each)",
        {"TORV IALG 10", "TORV IALG 2", "IDA"}, {dae, stiff, ida},
        {median(t10), median(t2), median(tIda)}, &end, 1e-4);
  std::printf("\nwall time ratio IALG 10 / IDA: %.2f\n", median(t10) / median(tIda));

  std::vector<double> tp, tpi;
  Outcome pend, pendIda;
  for (int k = 0; k < kRepetitions; ++k) {
    pend = runPendulum();
    tp.push_back(pend.milliseconds);
    pendIda = fromIda(torv::reference::solveWithIda(pendulumProblem(1e-6), 0.0, pendulumTimes()));
    tpi.push_back(pendIda.milliseconds);
  }
  const auto tight = torv::reference::solveWithIda(pendulumProblem(1e-12), 0.0, pendulumTimes());
  table("Index-1 pendulum, T = 0 to 3, bounds 1e-6 (5 runs each)", {"TORV IALG 10", "IDA"},
        {pend, pendIda}, {median(tp), median(tpi)}, &tight.y.back(), 1e-6);
#else
  table("Default run of the generator-rectifier model, T = 0 to 7.999 (5 runs each)",
        {"TORV IALG 10", "TORV IALG 2"}, {dae, stiff}, {median(t10), median(t2)}, nullptr, 1e-4);
  std::printf("\nIDA comparison not built (link the bench with torv_reference).\n");
  (void)tIda;
  (void)ida;
#endif
  return 0;
}
