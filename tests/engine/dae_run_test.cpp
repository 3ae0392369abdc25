// dae_run_test.cpp - IALG 10 runs against independent references: a linear system with a
// closed-form solution, Robertson's reaction and an index-1 pendulum against SUNDIALS IDA, the
// model against its tight-tolerance reference; the statistics, the modified-unknown warning,
// the initial step, the failure returns, the interrupt and the traces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/dassl.h"
#include "engine/run_test_harness.h"
#include "model/genrect_model.h"
#include "reference/dae_reference.h"
#include "reference/genrect_reference.h"

namespace torv::testing {
namespace {

using ModelFunction = std::function<void(double, const double*, double*)>;

// A one-block model of n differential and a algebraic unknowns (U1, U2, ...) integrated by
// IALG 10; the function writes the derivatives and the residuals.
class DaeBlock {
 public:
  void make(int n, int a, double cint, ModelFunction f, const std::vector<double>& y0,
            const std::vector<float>& xerr, float merr) {
    StandardModelSpec shape;
    for (int i = 0; i < n + a; ++i) {
      VariableRow v;
      v.name = "U" + std::to_string(i + 1);
      v.type = kDoubleType;
      shape.states.push_back(v);
    }
    shape.cint = cint;
    shape.ialg = 10;
    auto model = makeStandardModel(shape);
    model->at<std::int32_t>("ZZNIST")[0] = n;
    model->at<std::int32_t>("ZZNAVR")[0] = a;
    h.make(std::move(model));
    RunBlocks& r = h.exec->run();
    for (int i = 0; i < n + a; ++i) {
      r.initial[i] = y0[static_cast<std::size_t>(i)];
      r.xerr[i] = xerr[static_cast<std::size_t>(i)];
      r.merr[i] = merr;
    }
    r.maxt[0] = 1.0E30;
    function = std::move(f);
    h.derivatives = [this](Executive& e) {
      RunBlocks& rb = e.run();
      ++evaluations;
      function(*rb.t, rb.states, rb.derivatives);
    };
  }
  RunBlocks& run() { return h.exec->run(); }
  // Lines of the last run that start with the text.
  std::vector<std::string> linesStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& l : hostRecord().lines) {
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
  }
  // The value of a statistics line, -1 when the line is missing.
  long counter(const std::string& label) const {
    for (const std::string& l : hostRecord().lines) {
      if (l.rfind(label, 0) == 0) return std::stol(l.substr(label.size()));
    }
    return -1;
  }

  RunHarness h;
  ModelFunction function;
  long evaluations = 0;
};

constexpr const char* kSteps = "              Total number of steps ";
constexpr const char* kResiduals = "     Number of residual evaluations ";
constexpr const char* kJacobians = "     Number of Jacobian evaluations ";
constexpr const char* kErrorFailures = "      Number of error test failures ";
constexpr const char* kConvergenceFailures = "Number of convergence test failures ";

// ---------------------------------------------------------------- closed form

TEST(DaeRunTest, LinearSystemFollowsItsClosedForm) {
  // x' = z, 0 = z + x - exp(-t), x(0) = 1: x = (1 + t) exp(-t), z = -t exp(-t).
  // And the same equation as an implicit ODE without the algebraic variable.
  struct Case {
    const char* name;
    int algebraic;
  };
  for (const Case c : {Case{"with an algebraic variable", 1}, Case{"implicit ODE", 0}}) {
    SCOPED_TRACE(c.name);
    DaeBlock d;
    d.make(
        1, c.algebraic, 0.5,
        [&c](double t, const double* y, double* out) {
          if (c.algebraic) {
            out[0] = y[1];
            out[1] = y[1] + y[0] - std::exp(-t);
          } else {
            out[0] = -y[0] + std::exp(-t);
          }
        },
        {1.0, 0.0}, {1e-6f, 1e-6f}, 1e-6f);
    d.h.stopTime = 10.0;
    d.h.run(1);
    ASSERT_FALSE(d.h.points.empty());
    EXPECT_NEAR(d.h.points.back().t, 9.5, 1e-12);
    double worst = 0.0;
    for (const Point& p : d.h.points) {
      const double x = (1.0 + p.t) * std::exp(-p.t);
      worst = std::max(worst, std::fabs(p.x[0] - x) / (1e-6 + 1e-6 * std::fabs(x)));
      if (c.algebraic) {
        const double z = -p.t * std::exp(-p.t);
        EXPECT_NEAR(p.x[1], z, 40e-6) << p.t;
      }
    }
    std::printf("closed form (%s): worst scaled error %.3g, %ld steps\n", c.name, worst,
                d.counter(kSteps));
    // A global error of a few local tolerances; a wrong coefficient gives orders more.
    EXPECT_LT(worst, 20.0);
    EXPECT_GT(d.counter(kSteps), 20);
  }
}

// ---------------------------------------------------------------- against IDA

// Robertson's reaction with the conservation law as the algebraic equation.
void robertson(double, const double* y, double* out) {
  out[0] = -0.04 * y[0] + 1.0e4 * y[1] * y[2];
  out[1] = 0.04 * y[0] - 1.0e4 * y[1] * y[2] - 3.0e7 * y[1] * y[1];
  out[2] = y[0] + y[1] + y[2] - 1.0;
}

TEST(DaeRunTest, RobertsonDecadesAgreeWithIda) {
  // The published schedule: outputs at 0.4, 4, 40, ..., 4e10, relative tolerance 1e-4,
  // absolute 1e-8, 1e-14 and 1e-6. The run takes one decade per CONTINUE with CINT the
  // decade's output time less the last.
  const std::vector<float> xerr = {1e-8f, 1e-14f, 1e-6f};
  DaeBlock d;
  d.make(2, 1, 0.4, robertson, {1.0, 0.0, 0.0}, xerr, 1e-4f);
  std::vector<double> times;
  for (double t = 0.4; t < 5e10; t *= 10.0) times.push_back(t);

  reference::DaeProblem p;
  p.differential = 2;
  p.unknowns = 3;
  p.model = robertson;
  p.y0 = {1.0, 0.0, 0.0};
  p.yp0 = {-0.04, 0.04, 0.0};
  p.relativeTolerance = 1e-9;
  p.absoluteTolerance = {1e-13, 1e-17, 1e-13};
  const reference::DaeOutcome tight = reference::solveWithIda(p, 0.0, times);
  ASSERT_FALSE(tight.failed);
  // The published values at t = 0.4 (four digits) check the reference itself.
  EXPECT_NEAR(tight.y[0][0], 9.8517e-01, 1e-4);
  EXPECT_NEAR(tight.y[0][1], 3.3864e-05, 1e-8);
  EXPECT_NEAR(tight.y[0][2], 1.4794e-02, 1e-5);
  p.relativeTolerance = 1e-4;
  p.absoluteTolerance = {1e-8, 1e-14, 1e-6};
  const reference::DaeOutcome ida = reference::solveWithIda(p, 0.0, times);
  ASSERT_FALSE(ida.failed);

  long steps = 0;
  double worst = 0.0;
  double idaWorst = 0.0;
  double previous = 0.0;
  for (std::size_t k = 0; k < times.size(); ++k) {
    SCOPED_TRACE(times[k]);
    *d.run().cint = times[k] - previous;
    d.h.stopTime = times[k] + *d.run().cint;  // the run ends at times[k]
    d.h.run(k == 0 ? 1 : 2);
    ASSERT_FALSE(d.h.points.empty());
    ASSERT_NEAR(d.h.t(), times[k], 1e-9 * times[k]);
    EXPECT_TRUE(d.linesStartingWith("Error return").empty());
    EXPECT_TRUE(d.linesStartingWith("State number").empty());
    steps += d.counter(kSteps);
    for (int i = 0; i < 3; ++i) {
      const double ref = tight.y[k][static_cast<std::size_t>(i)];
      const double weight = 1e-4 * std::fabs(ref) + xerr[static_cast<std::size_t>(i)];
      worst = std::max(worst, std::fabs(d.run().states[i] - ref) / weight);
      idaWorst =
          std::max(idaWorst, std::fabs(ida.y[k][static_cast<std::size_t>(i)] - ref) / weight);
    }
    previous = times[k];
  }
  std::printf("Robertson: TORV %ld steps, worst scaled error %.3g; IDA %ld steps, %.3g\n", steps,
              worst, ida.steps, idaWorst);
  EXPECT_LT(worst, 30.0);
  // Eleven restarts at order 1 cost some steps; the count stays near IDA's.
  EXPECT_LT(static_cast<double>(steps), 2.0 * static_cast<double>(ida.steps));
  EXPECT_GT(static_cast<double>(steps), 0.5 * static_cast<double>(ida.steps));
}

TEST(DaeRunTest, ResidualCountIsEveryModelEvaluationOfTheRun) {
  // The residual line counts what the run evaluated: the corrector's residuals, the columns of
  // every iteration matrix and the evaluations at the output points (an undercount of the last
  // two once showed two thirds of the model calls). IDA counts the same work as its residual
  // evaluations plus those of its difference-quotient Jacobians.
  const std::vector<float> xerr = {1e-8f, 1e-14f, 1e-6f};
  DaeBlock d;
  d.make(2, 1, 0.4, robertson, {1.0, 0.0, 0.0}, xerr, 1e-4f);
  long inRun = 0;
  d.h.derivatives = [&d, &inRun](Executive& e) {
    RunBlocks& rb = e.run();
    if (!(rb.icfl && (*rb.icfl & 1))) ++inRun;  // the INITIAL evaluation precedes the run
    d.function(*rb.t, rb.states, rb.derivatives);
  };
  d.h.stopTime = 40.2;  // 100 output points, the last at 40
  d.h.run(1);
  ASSERT_NEAR(d.h.t(), 40.0, 1e-9);
  const long residuals = d.counter(kResiduals);
  const long jacobians = d.counter(kJacobians);
  EXPECT_EQ(residuals, inRun);
  // At least one residual a step and three columns a matrix.
  EXPECT_GE(residuals, d.counter(kSteps) + 3 * jacobians);

  reference::DaeProblem p;
  p.differential = 2;
  p.unknowns = 3;
  p.model = robertson;
  p.y0 = {1.0, 0.0, 0.0};
  p.yp0 = {-0.04, 0.04, 0.0};
  p.relativeTolerance = 1e-4;
  p.absoluteTolerance = {1e-8, 1e-14, 1e-6};
  std::vector<double> times;
  for (int k = 1; k <= 100; ++k) times.push_back(0.4 * k);
  const reference::DaeOutcome ida = reference::solveWithIda(p, 0.0, times);
  ASSERT_FALSE(ida.failed);
  const long idaTotal = ida.residuals + ida.jacobianResiduals;
  std::printf(
      "Robertson to 40: TORV %ld steps, %ld residuals, %ld matrices; IDA %ld steps, %ld "
      "residuals (%ld + %ld for Jacobians), %ld matrices\n",
      d.counter(kSteps), residuals, jacobians, ida.steps, idaTotal, ida.residuals,
      ida.jacobianResiduals, ida.jacobians);
  EXPECT_LT(static_cast<double>(residuals), 3.0 * static_cast<double>(idaTotal));
  EXPECT_GT(static_cast<double>(residuals), 0.3 * static_cast<double>(idaTotal));
}

int handOverCalls = 0;
void onSendJacobian(int*, int*, int*, int*, const char*, int*, int*, int*, void*, int*) {
  ++handOverCalls;
}
int registerWithJacobian(const char* name, void** slot) {
  if (std::string(name) == "sendJacobian") {
    *slot = reinterpret_cast<void*>(&onSendJacobian);
    return 1;
  }
  return registerAll(name, slot);
}

TEST(DaeRunTest, ResidualCountLeavesOutTheJacobianHandOver) {
  // START /JACOBIAN linearises the model for the host at every interval: those evaluations are
  // the hand-over's, not the integrator's. The same run with and without the hand-over
  // integrates alike and reports the same residual count.
  long counts[2] = {0, 0};
  std::vector<double> ends[2];
  for (int pass = 0; pass < 2; ++pass) {
    DaeBlock d;
    d.h.registration = &registerWithJacobian;
    d.make(
        2, 0, 0.1,
        [](double, const double* y, double* out) {
          out[0] = -y[0] + y[1];
          out[1] = -3.0 * y[1];
        },
        {1.0, 1.0}, {1e-6f, 1e-6f}, 1e-6f);
    d.h.exec->runLog().options.jacobian = pass == 1;
    handOverCalls = 0;
    d.evaluations = 0;
    d.h.stopTime = 1.05;
    d.h.run(1);
    ASSERT_NEAR(d.h.t(), 1.0, 1e-9);
    counts[pass] = d.counter(kResiduals);
    ends[pass].assign(d.run().states, d.run().states + 2);
    if (pass == 1) {
      EXPECT_GE(handOverCalls, 10);  // one matrix an interval
      EXPECT_GT(d.evaluations, counts[1]);
    }
  }
  EXPECT_EQ(ends[0], ends[1]);
  EXPECT_EQ(counts[0], counts[1]);
  EXPECT_GT(counts[0], 0);
}

// A pendulum of unit length in index-1 form: positions x, y, velocities u, v and the force
// per length lambda, which the twice-differentiated constraint fixes.
void pendulum(double, const double* s, double* out) {
  constexpr double g = 9.81;
  out[0] = s[2];
  out[1] = s[3];
  out[2] = -s[4] * s[0];
  out[3] = -s[4] * s[1] - g;
  out[4] = s[2] * s[2] + s[3] * s[3] - s[4] * (s[0] * s[0] + s[1] * s[1]) - g * s[1];
}

TEST(DaeRunTest, IndexOnePendulumAgreesWithIda) {
  const std::vector<float> xerr(5, 1e-6f);
  DaeBlock d;
  d.make(4, 1, 0.1, pendulum, {1.0, 0.0, 0.0, 0.0, 0.0}, xerr, 1e-6f);
  d.h.stopTime = 3.0;
  d.h.run(1);
  ASSERT_FALSE(d.h.points.empty());
  std::vector<double> times;
  for (const Point& pt : d.h.points) {
    if (pt.t > 0.0) times.push_back(pt.t);
  }
  reference::DaeProblem p;
  p.differential = 4;
  p.unknowns = 5;
  p.model = pendulum;
  p.y0 = {1.0, 0.0, 0.0, 0.0, 0.0};
  p.yp0 = {0.0, 0.0, 0.0, -9.81, 0.0};
  p.relativeTolerance = 1e-12;
  p.absoluteTolerance.assign(5, 1e-12);
  const reference::DaeOutcome tight = reference::solveWithIda(p, 0.0, times);
  ASSERT_FALSE(tight.failed);
  p.relativeTolerance = 1e-6;
  p.absoluteTolerance.assign(5, 1e-6);
  const reference::DaeOutcome ida = reference::solveWithIda(p, 0.0, times);
  ASSERT_FALSE(ida.failed);
  double worst = 0.0;
  double idaWorst = 0.0;
  std::size_t k = 0;
  for (const Point& pt : d.h.points) {
    if (pt.t == 0.0) continue;
    for (int i = 0; i < 5; ++i) {
      const double ref = tight.y[k][static_cast<std::size_t>(i)];
      const double weight = 1e-6 + 1e-6 * std::fabs(ref);
      worst = std::max(worst, std::fabs(pt.x[static_cast<std::size_t>(i)] - ref) / weight);
      idaWorst =
          std::max(idaWorst, std::fabs(ida.y[k][static_cast<std::size_t>(i)] - ref) / weight);
    }
    ++k;
  }
  const long steps = d.counter(kSteps);
  std::printf("pendulum: TORV %ld steps, worst scaled error %.3g; IDA %ld steps, %.3g\n", steps,
              worst, ida.steps, idaWorst);
  // The index-1 form lets the length drift; the error grows over the 3 seconds as IDA's does.
  EXPECT_LT(worst, std::max(100.0, 2.0 * idaWorst));
  EXPECT_LT(static_cast<double>(steps), 2.0 * static_cast<double>(ida.steps));
  EXPECT_GT(static_cast<double>(steps), 0.5 * static_cast<double>(ida.steps));
}

// ---------------------------------------------------------------- the model

TEST(DaeRunTest, ModelAgreesWithTheReferenceAndTheStiffRun) {
  ScratchDirectory dir;
  const std::vector<double> times = {1.0, 4.0, 7.999};
  const auto reference = reference::genrectReference(times);
  const char* stops[] = {"SET TSTOP=1.001", "SET TSTOP=4.001", "SET TSTOP=8.0"};
  std::vector<std::vector<double>> runs[2];
  for (int pass = 0; pass < 2; ++pass) {
    resetHostRecord();
    auto exec = std::make_unique<Executive>(makeGenrectModel());
    initForTest(*exec, "/models/genrect.so");
    auto command = [&exec](const std::string& line) {
      int status = 0;
      exec->execSimCommand(line.data(), static_cast<int>(line.size()), &status);
      EXPECT_EQ(status, 1) << line;
    };
    command(pass == 0 ? "SET IALG=10" : "SET IALG=2");
    for (std::size_t k = 0; k < times.size(); ++k) {
      command(stops[k]);
      command(k == 0 ? "START" : "CONTINUE");
      EXPECT_NEAR(*exec->run().t, times[k], 1e-9);
      runs[pass].emplace_back(exec->run().states, exec->run().states + 13);
      for (const std::string& line : hostRecord().lines) {
        EXPECT_EQ(line.find("Error return"), std::string::npos) << line;
        EXPECT_EQ(line.find("modified at beginnin"), std::string::npos) << line;
      }
    }
  }
  for (std::size_t k = 0; k < times.size(); ++k) {
    double deviation = 0.0;
    double fromStiff = 0.0;
    for (std::size_t i = 0; i < 13; ++i) {
      const double weight = 1e-4 + 1e-4 * std::fabs(reference[k][i]);
      deviation = std::max(deviation, std::fabs(runs[0][k][i] - reference[k][i]) / weight);
      fromStiff = std::max(fromStiff, std::fabs(runs[0][k][i] - runs[1][k][i]) / weight);
    }
    std::printf("model at T = %g: deviation %.3g of the weights, from the IALG 2 run %.3g\n",
                times[k], deviation, fromStiff);
    RecordProperty("deviation_t" + std::to_string(k), std::to_string(deviation));
    EXPECT_LT(deviation, 1.0) << times[k];
    EXPECT_LT(fromStiff, 1.0) << times[k];
  }
}

// ---------------------------------------------------------------- statistics

TEST(DaeRunTest, StatisticsListTheUnknownsAndTheFiveCounters) {
  // U1 grows to 2 (its relative bound takes over), U2 stays at 0.05 (never).
  DaeBlock d;
  d.make(
      1, 1, 0.1,
      [](double, const double* y, double* out) {
        out[0] = 1.0;
        out[1] = y[1] - 0.05;
      },
      {1.0, 0.0}, {1e-4f, 1e-4f}, 1e-3f);
  d.h.stopTime = 1.0;
  d.h.run(1);
  const auto& lines = hostRecord().lines;
  std::size_t at = 0;
  while (at < lines.size() && lines[at] != "List of state variables") ++at;
  ASSERT_LT(at + 9, lines.size());
  EXPECT_EQ(lines[at + 1], "Minus (-) means relative error always below absolute error");
  EXPECT_EQ(lines[at + 2], "U1*");
  EXPECT_EQ(lines[at + 3], "U2-");
  EXPECT_EQ(lines[at + 4], "");
  const long steps = d.counter(kSteps);
  char expected[64];
  std::snprintf(expected, sizeof expected, "%s%6ld", kSteps, steps);
  EXPECT_EQ(lines[at + 5], expected);
  EXPECT_EQ(lines[at + 6].substr(0, std::string(kResiduals).size()), kResiduals);
  EXPECT_EQ(lines[at + 7].substr(0, std::string(kJacobians).size()), kJacobians);
  EXPECT_EQ(lines[at + 8].substr(0, std::string(kErrorFailures).size()), kErrorFailures);
  EXPECT_EQ(lines[at + 9].substr(0, std::string(kConvergenceFailures).size()),
            kConvergenceFailures);
  for (int k = 5; k <= 9; ++k) EXPECT_EQ(lines[at + static_cast<std::size_t>(k)].size(), 42u);
  // Linear in y: the corrector converges on its first matrix; residuals at least one a step.
  EXPECT_GT(steps, 0);
  EXPECT_GE(d.counter(kResiduals), steps);
  EXPECT_GE(d.counter(kJacobians), 1);
  EXPECT_EQ(d.counter(kConvergenceFailures), 0);
}

// ---------------------------------------------------------------- edge cases

double parsedNumber(const std::string& text) {
  return std::stod(text);
}

TEST(DaeRunTest, ReturningToIalg10AfterAnotherMethodWarnsOfNothing) {
  // IALG 10, then 2, then 10 again, each by CONTINUE and nothing set in between: the unknowns
  // the first DAE run left are stale by the third run and must not be taken as its history.
  DaeBlock d;
  d.make(
      2, 0, 0.1,
      [](double, const double* y, double* out) {
        out[0] = -y[0];
        out[1] = -2.0 * y[1];
      },
      {1.0, 2.0}, {1e-6f, 1e-6f}, 1e-6f);
  d.h.stopTime = 0.3;  // the run ends one interval before
  d.h.run(1);
  ASSERT_NEAR(d.h.t(), 0.2, 1e-12);
  const int methods[] = {2, 10, 2, 10};
  double stop = 0.3;
  for (const int ialg : methods) {
    SCOPED_TRACE(::testing::Message() << "IALG " << ialg);
    d.run().ialg[0] = ialg;
    stop += 0.2;
    d.h.stopTime = stop;
    d.h.run(2);
    EXPECT_TRUE(d.linesStartingWith("State number").empty());
    EXPECT_TRUE(d.linesStartingWith("Error return").empty());
    EXPECT_NEAR(d.run().states[0], std::exp(-d.h.t()), 1e-5);
    EXPECT_NEAR(d.run().states[1], 2.0 * std::exp(-2.0 * d.h.t()), 1e-5);
  }
}

TEST(DaeRunTest, SetBetweenContinuesWarnsOncePerChangedUnknownAndUsesTheNewValue) {
  DaeBlock d;
  d.make(
      3, 0, 0.1,
      [](double, const double*, double* out) {
        out[0] = 0.0;
        out[1] = 0.0;
        out[2] = 0.0;
      },
      {1.0, 2.0, 5.0}, {1e-4f, 1e-4f, 1e-4f}, 1e-4f);
  d.h.stopTime = 0.3;
  d.h.run(1);
  EXPECT_TRUE(d.linesStartingWith("State number").empty());
  d.run().states[0] = 3.0;  // as SET U1=3 and SET U3=4 would between the runs
  d.run().states[2] = 4.0;
  d.h.stopTime = 0.6;
  d.h.run(2);
  const auto& lines = hostRecord().lines;
  std::vector<std::size_t> warnings;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("State number", 0) == 0) warnings.push_back(i);
  }
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(lines[warnings[0]], "State number 1 modified at beginnin of DASSL");
  EXPECT_EQ(lines[warnings[1]], "State number 3 modified at beginnin of DASSL");
  const std::pair<double, double> values[] = {{1.0, 3.0}, {5.0, 4.0}};
  for (std::size_t k = 0; k < 2; ++k) {
    const std::string& next = lines[warnings[k] + 1];
    const std::size_t colon = next.find(": New value ");
    ASSERT_EQ(next.rfind("Old value ", 0), 0u) << next;
    ASSERT_NE(colon, std::string::npos) << next;
    EXPECT_DOUBLE_EQ(parsedNumber(next.substr(10, colon - 10)), values[k].first);
    EXPECT_DOUBLE_EQ(parsedNumber(next.substr(colon + 12)), values[k].second);
  }
  EXPECT_DOUBLE_EQ(d.run().states[0], 3.0);
  EXPECT_DOUBLE_EQ(d.run().states[1], 2.0);
  EXPECT_DOUBLE_EQ(d.run().states[2], 4.0);
  // A START begins afresh and compares nothing.
  d.run().states[1] = 7.0;
  d.h.run(1);
  EXPECT_TRUE(d.linesStartingWith("State number").empty());
}

TEST(DaeRunTest, InitialStepIsAThousandthOfTheIntervalUnlessTheDerivativesAreLarge) {
  // One unknown with the bound 1.0E-4 (single precision): ||y'|| = |rate| / 1.0E-4, and
  // h0 = 0.5 / ||y'|| once that is below 0.001 CINT (CINT = 1; 0.001 single precision).
  const double bound = static_cast<double>(1e-4f);
  const double thousandth = static_cast<double>(0.001f);
  struct Case {
    double rate;
    double h0;
  };
  const Case cases[] = {
      {-0.01, thousandth},           {-0.04, thousandth},
      {-0.05, 0.5 / (0.05 / bound)},  // just past 0.5 / 0.001: the cap wins
      {-1.0, 0.5 / (1.0 / bound)},   {-1.0e3, 0.5 / (1.0e3 / bound)},
  };
  for (const Case c : cases) {
    SCOPED_TRACE(c.rate);
    DaeBlock d;
    d.make(
        1, 0, 1.0, [&c](double, const double* y, double* out) { out[0] = c.rate * y[0]; }, {1.0},
        {1e-4f}, 0.0f);
    d.h.stopTime = 2.0;
    d.h.run(1);
    ASSERT_FALSE(d.h.stepStarts.empty());
    // The driver spreads the interval into equal steps of 1 / k, k = ceil(1 / h0).
    const double spread = 1.0 / std::trunc(1.0 / c.h0 + static_cast<double>(0.999999f));
    EXPECT_NEAR(d.h.stepStarts.front(), spread, 1e-9 * spread);
  }
}

// A fault from 0.05 after the start; the run must end with the documented status, the stop
// flag and the unknowns of the last accepted step, x = exp(-(T - T0)).
TEST(DaeRunTest, FailuresReturnTheDocumentedStatusAndKeepTheLastAcceptedStep) {
  struct Case {
    const char* name;
    double t0;
    // (time since the start, unknowns, out)
    std::function<void(double, const double*, double*)> f;
    int idid;
  };
  const Case cases[] = {
      {"singular iteration matrix", 0.0,
       [](double t, const double* y, double* out) {
         out[0] = -y[0];
         out[1] = t < 0.05 ? y[1] - 0.5 : 1.0;  // no longer depends on anything
       },
       -8},
      {"residual not a number", 0.0,
       [](double t, const double* y, double* out) {
         out[0] = t < 0.05 ? -y[0] : std::nan("");
         out[1] = y[1] - 0.5;
       },
       -10},
      {"corrector never converges", 0.0,
       [](double t, const double* y, double* out) {
         out[0] = -y[0];
         out[1] = t < 0.05 ? y[1] - 0.5 : y[1] * y[1] + 1.0;  // no real root
       },
       -7},
      // Far from T = 0 the least step 4 uround |T| is 4.4e-7; a jump of the derivative by
      // 1e8 needs a shorter one to pass the error test.
      {"error test never passes", 1.0e9,
       [](double t, const double* y, double* out) {
         out[0] = -y[0] + (t < 0.05 ? 0.0 : 1.0e8);
         out[1] = y[1] - 0.5;
       },
       -6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DaeBlock d;
    const double t0 = c.t0;
    const auto f = c.f;
    d.make(
        1, 1, 0.01, [t0, f](double t, const double* y, double* out) { f(t - t0, y, out); },
        {1.0, 0.5}, {1e-4f, 1e-4f}, 1e-4f);
    *d.run().ticg = t0;
    d.h.stopTime = t0 + 1.0;
    d.h.run(1);
    char expected[64];
    std::snprintf(expected, sizeof expected, "Error return from DASSL integrator: idid = %d",
                  c.idid);
    EXPECT_TRUE(d.h.said(expected));
    EXPECT_TRUE(d.h.stopped());
    const double elapsed = d.h.t() - t0;
    EXPECT_LE(elapsed, 0.05 + 1e-6);
    EXPECT_GT(elapsed, 0.04 - 1e-6);
    EXPECT_NEAR(d.run().states[0], std::exp(-elapsed), 1e-3);
    EXPECT_LT(d.evaluations, 5000);
  }
}

TEST(DaeRunTest, TheInterruptWordEndsTheRunQuietly) {
  DaeBlock d;
  d.make(
      1, 1, 0.01,
      [&d](double, const double* y, double* out) {
        out[0] = -y[0];
        out[1] = y[1] - y[0];
        if (d.evaluations == 200) d.h.exec->interruptWord = 1;
      },
      {1.0, 1.0}, {1e-6f, 1e-6f}, 1e-6f);
  d.h.stopTime = 1.0e6;
  d.h.run(1);
  EXPECT_TRUE(d.h.stopped());
  EXPECT_LT(d.h.t(), 10.0);
  EXPECT_TRUE(d.linesStartingWith("Error return").empty());
  EXPECT_NEAR(d.run().states[0], std::exp(-d.h.t()), 1e-4);
}

TEST(DaeRunTest, TracesNameEachStageOfTheStep) {
  DaeBlock d;
  d.make(
      1, 1, 0.01,
      [](double, const double* y, double* out) {
        out[0] = -y[0];
        out[1] = y[1] - y[0];
      },
      {1.0, 1.0}, {1e-4f, 1e-4f}, 1e-4f);
  d.h.exec->sys().setLogical(WNDITG, true);
  d.h.exec->sys().setLogical(WXDITG, true);
  d.h.stopTime = 0.02;
  d.h.run(1);
  for (const char* text :
       {"Start of step: Order is 1, phase is 0", "Alpha vector", "Beta vector", "Gamma vector",
        "Psi vector", "Sigma vector", "Derivative yprime():", "Residual delta():",
        "Rotated residual, new delta():", "Corrector iteration: Count 0",
        "State y():", "New Jacobian evaluated - Jacobian matrix:"}) {
    EXPECT_TRUE(d.h.said(text)) << text;
  }
  for (const char* prefix :
       {"Divided difference vector: x =", "Predicted solution: x =", "State y(): Norm is",
        "Error e(): Norm is", "Corrector converged: Estimated rel err ="}) {
    EXPECT_FALSE(d.linesStartingWith(prefix).empty()) << prefix;
  }
}

TEST(DaeRunTest, ADiscreteBlockChangesAStateWithoutAWarningAndTheStepGoesOnFromIt) {
  // Block 1: X' = 0 by IALG 10; block 2, a discrete block every 0.03, adds 1 to X.
  RunHarness h;
  h.make(makeTwoBlockModel());
  RunBlocks& r = h.exec->run();
  r.ialg[0] = 10;
  r.ialg[1] = 0;
  r.maxt[0] = 1.0;
  r.initial[0] = 1.0;
  std::vector<double> services;
  h.derivatives = [&services](Executive& e) {
    RunBlocks& rb = e.run();
    if (e.runDriver().derivativeBlock() == 2) {
      rb.states[0] += 1.0;
      services.push_back(*rb.t);
      return;
    }
    rb.derivatives[0] = 0.0;
  };
  h.stopTime = 0.2;  // points every 0.1: the run ends at 0.1
  h.run(1);
  for (const std::string& line : hostRecord().lines) {
    EXPECT_EQ(line.rfind("State number", 0), std::string::npos) << line;
    EXPECT_EQ(line.rfind("Error return", 0), std::string::npos) << line;
  }
  ASSERT_FALSE(h.points.empty());
  EXPECT_NEAR(h.points.back().t, 0.1, 1e-12);
  // Each execution (the initialisation's, then 0.03, 0.06 and 0.09) added its 1 and no
  // step undid it.
  const std::vector<double> due = {0.03, 0.06, 0.09};
  ASSERT_GE(services.size(), due.size());
  for (std::size_t k = 0; k < due.size(); ++k) {
    EXPECT_NEAR(services[services.size() - due.size() + k], due[k], 1e-12);
  }
  EXPECT_DOUBLE_EQ(r.states[0], 1.0 + static_cast<double>(services.size()));
}

TEST(DaeRunTest, AChangeBetweenStepsIsReportedOnceAndTaken) {
  // The dynamic section sets U1 = 5 at T = 0.2 (as an assignment in the model would); U1' = 0.
  DaeBlock d;
  d.make(
      1, 1, 0.1,
      [](double, const double* y, double* out) {
        out[0] = 0.0;
        out[1] = y[1] - 2.0;
      },
      {1.0, 2.0}, {1e-4f, 1e-4f}, 1e-4f);
  auto dynamic = d.h.dynamic;
  d.h.dynamic = [&d, dynamic] {
    if (std::fabs(*d.run().t - 0.2) < 1e-9) d.run().states[0] = 5.0;
    dynamic();
  };
  d.h.stopTime = 0.6;
  d.h.run(1);
  EXPECT_EQ(d.h.count("State number 1 modified at beginnin of DASSL"), 1);
  EXPECT_TRUE(d.linesStartingWith("State number 2").empty());
  EXPECT_DOUBLE_EQ(d.run().states[0], 5.0);
  EXPECT_TRUE(d.linesStartingWith("Error return").empty());
}

TEST(DaeRunTest, AStateEventIsLocatedInsideAStepAndTheRunGoesOnFromIt) {
  // U1' = 1 from 0; the event U1 = 0.55 falls inside a step: the last step is interpolated
  // back to it, and the method starts again there.
  RunHarness h;
  h.makeScalar(
      10, 0.1, [](double, double) { return 1.0; }, 0.0);
  h.exec->run().maxt[0] = 0.04;
  h.derivatives = [](Executive& e) {
    RunBlocks& r = e.run();
    r.derivatives[0] = 1.0;
    e.runDriver().updateStateEvent(1, r.states[0] - 0.55, 0);
  };
  h.exec->runDriver().declareStateEvents(1);
  h.exec->sys().setLogical(WNDITG, true);
  h.stopTime = 1.0;
  h.run(1);
  // The start of the run and the start again at the event.
  EXPECT_EQ(h.count("Start of step: Order is 1, phase is 0"), 2);
  int located = 0;
  for (double t : h.stepStarts) located += std::fabs(t - 0.55) < 1e-9;
  EXPECT_GE(located, 1);
  int occurred = 0;
  for (const std::string& line : hostRecord().lines) {
    occurred += line.rfind("Event occurred at", 0) == 0;
    EXPECT_EQ(line.rfind("State number", 0), std::string::npos) << line;
    EXPECT_EQ(line.rfind("Error return", 0), std::string::npos) << line;
  }
  EXPECT_EQ(occurred, 1);
  ASSERT_FALSE(h.points.empty());
  EXPECT_NEAR(h.points.back().t, 0.9, 1e-12);
  EXPECT_NEAR(h.points.back().x[0], 0.9, 1e-9);
}

}  // namespace
}  // namespace torv::testing
