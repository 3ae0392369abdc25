// runge_kutta_test.cpp - the one-step integrators: results on x' = x, evaluations per step,
// the Fehlberg step control, error weights, the failure rule, compensated sums, traces.
#include "engine/runge_kutta.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "engine/run_driver.h"
#include "engine/run_test_harness.h"

namespace torv::testing {
namespace {

// An explicit Runge-Kutta method as published: nodes c, the strictly lower matrix a (row i
// holds a(i, 1..i-1)) and the weights b of the solution kept; a pair also has the weights of
// its embedded solution, and its error estimate is h times the difference of the two.
struct Tableau {
  const char* name;
  std::vector<double> c;
  std::vector<std::vector<double>> a;
  std::vector<double> b;
  std::vector<double> embedded;  // empty for the fixed-step methods
};

const Tableau kEuler = {"Euler", {0.0}, {{}}, {1.0}, {}};
// Ralston's second-order method.
const Tableau kSecondOrder = {
    "second order", {0.0, 2.0 / 3.0}, {{}, {2.0 / 3.0}}, {1.0 / 4.0, 3.0 / 4.0}, {}};
const Tableau kClassical = {"classical fourth order",
                            {0.0, 0.5, 0.5, 1.0},
                            {{}, {0.5}, {0.0, 0.5}, {0.0, 0.0, 1.0}},
                            {1.0 / 6.0, 1.0 / 3.0, 1.0 / 3.0, 1.0 / 6.0},
                            {}};
// Fehlberg's RKF1(2): the second-order solution is kept, the first-order one is embedded.
const Tableau kFehlberg12 = {"Fehlberg 1(2)",
                             {0.0, 0.5, 1.0},
                             {{}, {0.5}, {1.0 / 256.0, 255.0 / 256.0}},
                             {1.0 / 512.0, 255.0 / 256.0, 1.0 / 512.0},
                             {1.0 / 256.0, 255.0 / 256.0, 0.0}};
// Fehlberg's RKF4(5): the fifth-order solution is kept, the fourth-order one is embedded.
const Tableau kFehlberg45 = {
    "Fehlberg 4(5)",
    {0.0, 1.0 / 4.0, 3.0 / 8.0, 12.0 / 13.0, 1.0, 1.0 / 2.0},
    {{},
     {1.0 / 4.0},
     {3.0 / 32.0, 9.0 / 32.0},
     {1932.0 / 2197.0, -7200.0 / 2197.0, 7296.0 / 2197.0},
     {439.0 / 216.0, -8.0, 3680.0 / 513.0, -845.0 / 4104.0},
     {-8.0 / 27.0, 2.0, -3544.0 / 2565.0, 1859.0 / 4104.0, -11.0 / 40.0}},
    {16.0 / 135.0, 0.0, 6656.0 / 12825.0, 28561.0 / 56430.0, -9.0 / 50.0, 2.0 / 55.0},
    {25.0 / 216.0, 0.0, 1408.0 / 2565.0, 2197.0 / 4104.0, -1.0 / 5.0, 0.0}};

// A coupled, nonlinear and time-dependent pair, so that every node, every coefficient and
// every stage's own state show in the result.
std::vector<double> testSystem(double t, const std::vector<double>& x) {
  return {x[1] + t * x[0], -std::sin(x[0]) + std::cos(t) * x[1] + t * t};
}

// One evaluation as the model saw it.
struct Evaluation {
  double t;
  std::vector<double> x;
  bool first;  // ZZFRFL
};

// One step of a tableau from (t0, x0) with step h: the stage evaluations, the new states and
// the per-state error estimate |h sum (b - embedded) k|.
struct OracleStep {
  std::vector<Evaluation> stages;
  std::vector<std::vector<double>> k;
  std::vector<double> x;
  std::vector<double> error;
};

OracleStep oracleStep(const Tableau& m, double t0, const std::vector<double>& x0, double h) {
  OracleStep s;
  const std::size_t n = x0.size();
  for (std::size_t i = 0; i < m.c.size(); ++i) {
    std::vector<double> xi = x0;
    for (std::size_t j = 0; j < i; ++j)
      for (std::size_t q = 0; q < n; ++q) xi[q] += h * m.a[i][j] * s.k[j][q];
    s.stages.push_back({t0 + m.c[i] * h, xi, i == 0});
    s.k.push_back(testSystem(t0 + m.c[i] * h, xi));
  }
  s.x = x0;
  s.error.assign(n, 0.0);
  for (std::size_t q = 0; q < n; ++q) {
    double e = 0.0;
    for (std::size_t i = 0; i < m.c.size(); ++i) {
      s.x[q] += h * m.b[i] * s.k[i][q];
      if (!m.embedded.empty()) e += (m.b[i] - m.embedded[i]) * s.k[i][q];
    }
    s.error[q] = std::fabs(h * e);
  }
  return s;
}

// The published step control of a pair with error weights w and minimum step: retry while
// the largest error/weight ratio exceeds 1 (factor safety/rho^(1/p), at least 0.1, the step at
// least the minimum); on the first try propose the factor limited to [1, 5].
struct OracleControl {
  std::vector<Evaluation> evaluations;
  std::vector<double> x;
  double taken = 0.0;
  double proposed = 0.0;
  bool changed = false;
  int retries = 0;
};

OracleControl oracleControl(const Tableau& m, double safety, double exponent, double t0,
                            const std::vector<double>& x0, double h, const std::vector<double>& w,
                            double minimum, bool force) {
  OracleControl c;
  double rho = 0.0;
  for (;;) {
    const OracleStep s = oracleStep(m, t0, x0, h);
    for (const Evaluation& e : s.stages)
      if (c.evaluations.empty() || !e.first) c.evaluations.push_back(e);
    rho = 0.0;
    for (std::size_t q = 0; q < x0.size(); ++q) rho = std::max(rho, s.error[q] / w[q]);
    c.x = s.x;
    c.taken = h;
    if (force || rho <= 1.0) break;
    EXPECT_NE(h, minimum) << "the case reaches the failure rule";
    ++c.retries;
    h = std::max(std::max(0.1, safety / std::pow(rho, exponent)) * h, minimum);
  }
  const double factor = std::clamp(safety / std::pow(rho, exponent), 1.0, 5.0);
  c.proposed = c.retries == 0 && !force ? factor * c.taken : c.taken;
  c.changed = !force && (c.retries != 0 || factor != 1.0);
  return c;
}

// A block of the two states X(1:2) of testSystem, stepped directly.
class TableauTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StandardModelSpec shape;
    VariableRow x;
    x.name = "X";
    x.type = kDoubleType;
    x.dims = {{1, 2}};
    shape.states.push_back(x);
    h.make(makeStandardModel(shape));
    h.derivatives = [this](Executive& e) {
      RunBlocks& r = e.run();
      const std::vector<double> xs(r.states, r.states + 2);
      seen.push_back({*r.t, xs, (*r.frfl & 1) != 0});
      const std::vector<double> d = testSystem(*r.t, xs);
      std::copy(d.begin(), d.end(), r.derivatives);
    };
    RunBlocks& r = h.exec->run();
    b.block = 1;
    b.n = 2;
    b.x = r.states;
    b.dx = r.derivatives;
    b.xerr = xerr;
    b.merr = merr;
    b.work = work.data();
    b.iwork = iwork.data();
  }
  void start(bool compensated) {
    RunBlocks& r = h.exec->run();
    *r.t = t0;
    std::copy(x0.begin(), x0.end(), r.states);
    r.derivatives[0] = r.derivatives[1] = 0.0;
    stateCompensation[0] = stateCompensation[1] = timeCompensation = 0.0;
    b.stateCompensation = compensated ? stateCompensation : nullptr;
    b.timeCompensation = compensated ? &timeCompensation : nullptr;
    seen.clear();
  }
  void expectEvaluations(const std::vector<Evaluation>& expected, double tol = kTol) {
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      SCOPED_TRACE("evaluation " + std::to_string(i + 1));
      EXPECT_NEAR(seen[i].t, expected[i].t, tol);
      EXPECT_NEAR(seen[i].x[0], expected[i].x[0], tol);
      EXPECT_NEAR(seen[i].x[1], expected[i].x[1], tol);
      EXPECT_EQ(seen[i].first, expected[i].first);
    }
  }
  void expectStates(const std::vector<double>& x, double tol = kTol) {
    EXPECT_NEAR(b.x[0], x[0], tol);
    EXPECT_NEAR(b.x[1], x[1], tol);
  }

  // A few roundings on values of order 1; a slipped coefficient moves results by 1e-10 or more.
  static constexpr double kTol = 2e-15;
  const double t0 = 0.3;
  const std::vector<double> x0 = {0.7, -0.4};
  RunHarness h;
  StepBlock b;
  float xerr[2] = {1.0E-4f, 1.0E-4f};
  float merr[2] = {0.0f, 0.0f};
  std::vector<double> work = std::vector<double>(18);
  std::vector<std::int32_t> iwork = std::vector<std::int32_t>(kFehlbergOffsets + 4);
  double stateCompensation[2] = {0.0, 0.0};
  double timeCompensation = 0.0;
  std::vector<Evaluation> seen;
};

TEST_F(TableauTest, FixedStepMethodsFollowTheirTableaux) {
  // Every stage's time and states, the new states, and the last stage's derivatives left in
  // the derivative array, against the published coefficients.
  const struct {
    const Tableau& method;
    void (*step)(StepContext&, StepBlock&, double);
  } cases[] = {{kEuler, eulerStep}, {kSecondOrder, secondOrderStep}, {kClassical, rungeKutta4Step}};
  for (const auto& c : cases) {
    for (bool compensated : {false, true}) {
      for (double step : {0.1, -0.25}) {
        SCOPED_TRACE(::testing::Message()
                     << c.method.name << " DPSITG " << compensated << " h " << step);
        start(compensated);
        c.step(h.exec->runDriver().stepContext(), b, step);
        const OracleStep expected = oracleStep(c.method, t0, x0, step);
        expectEvaluations(expected.stages);
        expectStates(expected.x);
        EXPECT_NEAR(*h.exec->run().t, t0 + step, 1e-16);
        EXPECT_NEAR(b.dx[0], expected.k.back()[0], kTol);
        EXPECT_NEAR(b.dx[1], expected.k.back()[1], kTol);
      }
    }
  }
}

TEST_F(TableauTest, EulerEvaluatesAfterTheUpdateWithNxeitg) {
  h.exec->sys().setLogical(NXEITG, true);
  start(false);
  b.dx[0] = 0.5;  // the derivatives of the previous evaluation
  b.dx[1] = -2.0;
  eulerStep(h.exec->runDriver().stepContext(), b, 0.1);
  const std::vector<double> x = {x0[0] + 0.05, x0[1] - 0.2};
  expectEvaluations({{t0 + 0.1, x, true}});
  expectStates(x);
}

TEST_F(TableauTest, FehlbergPairsFollowTheirTableauxAndStepControl) {
  // The weights are set from the published error estimate so that the largest error/weight
  // ratio at the first try is `rho`: the step taken, the proposal and every evaluation
  // (k1 reused across retries) follow the published control with ZZMERR = 0.
  const struct {
    const char* what;
    bool fifth;
    double step;
    double rho;      // the ratio wanted for X(1); X(2) gets half of it
    double minimum;  // MINT
    bool force;
  } cases[] = {
      {"accepted, proposal within the limits", false, 0.1, 0.3, 1e-12, false},
      {"accepted, proposal within the limits", true, 0.1, 0.3, 1e-12, false},
      {"accepted, proposal limited to 5", false, 0.1, 0.01, 1e-12, false},
      {"accepted, proposal limited to 5", true, 0.1, 1e-5, 1e-12, false},
      {"accepted, proposal limited to 1", false, 0.1, 0.9, 1e-12, false},
      {"accepted, proposal limited to 1", true, 0.1, 0.9, 1e-12, false},
      {"negative step", false, -0.1, 0.3, 1e-12, false},
      {"negative step", true, -0.1, 0.3, 1e-12, false},
      {"one retry", false, 0.1, 3.0, 1e-12, false},
      {"one retry", true, 0.1, 3.0, 1e-12, false},
      {"cut by at most 10", false, 0.1, 1e3, 1e-12, false},
      {"cut by at most 10", true, 0.1, 1e6, 1e-12, false},
      {"cut no lower than MINT", false, 0.1, 3.0, 0.05, false},
      {"cut no lower than MINT", true, 0.1, 1.5, 0.09, false},
      {"forced", false, 0.1, 3.0, 1e-12, true},
      {"forced", true, 0.1, 3.0, 1e-12, true},
  };
  for (const auto& c : cases) {
    const Tableau& method = c.fifth ? kFehlberg45 : kFehlberg12;
    for (bool compensated : {false, true}) {
      SCOPED_TRACE(::testing::Message() << method.name << ", " << c.what << ", rho " << c.rho
                                        << " DPSITG " << compensated);
      const OracleStep first = oracleStep(method, t0, x0, c.step);
      xerr[0] = static_cast<float>(first.error[0] / c.rho);
      xerr[1] = static_cast<float>(first.error[1] / (0.5 * c.rho));
      b.mint = c.minimum;
      start(compensated);
      prepareFehlberg(b);
      const OracleControl expected = oracleControl(
          method, c.fifth ? 0.9 : 0.8, c.fifth ? 0.2 : 0.5, t0, x0, c.step,
          {static_cast<double>(xerr[0]), static_cast<double>(xerr[1])}, c.minimum, c.force);
      double step = c.step;
      bool changed = !expected.changed;
      (c.fifth ? fehlberg45Step : fehlberg12Step)(h.exec->runDriver().stepContext(), b, step,
                                                  c.force, changed);
      // A retried step is cut by a single-precision factor the oracle computes in double;
      // the first try is exact to rounding.
      const double tol = expected.retries == 0 ? kTol : 2e-8;
      expectEvaluations(expected.evaluations, tol);
      expectStates(expected.x, tol);
      EXPECT_NEAR(*h.exec->run().t - t0, expected.taken, expected.retries == 0 ? 1e-16 : 2e-8);
      // The factors are single precision.
      EXPECT_NEAR(step / expected.proposed, 1.0, 1e-6);
      EXPECT_EQ(changed, expected.changed);
      EXPECT_EQ(controlCounters(iwork.data())[0], 1);  // first try only
      EXPECT_EQ(controlCounters(iwork.data())[1], 0);
      EXPECT_FALSE(h.stopped());
    }
  }
}

TEST(FixedStepTest, OneStepOnTheExponential) {
  // x' = x from 1 with one step of 0.1 per interval; the interval's evaluations include the
  // one at its end (none for NXEITG Euler and for IALG 6).
  const struct {
    int ialg;
    bool compensated;
    bool evaluateAfter;
    double x;
    int evaluations;
  } cases[] = {
      {3, true, false, 1.1, 2},
      {3, false, false, 1.1, 2},
      {3, true, true, 1.1, 1},
      {6, true, false, 1.1, 1},
      {4, true, false, 1.105, 3},
      {4, false, false, 1.105, 3},
      {5, true, false, 1.1051708333333333, 5},
      {5, false, false, 1.1051708333333333, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "IALG " << c.ialg << " DPSITG " << c.compensated
                                      << " NXEITG " << c.evaluateAfter);
    RunHarness h;
    h.makeScalar(c.ialg, 0.1, [](double x, double) { return x; });
    h.exec->run().nstp[0] = 1;
    h.exec->run().maxt[0] = 0.1;
    h.exec->sys().setLogical(DPSITG, c.compensated);
    h.exec->sys().setLogical(NXEITG, c.evaluateAfter);
    h.stopTime = 0.2;
    h.run(1);
    ASSERT_EQ(h.points.size(), 2u);
    EXPECT_NEAR(h.points[1].x[0], c.x, 1e-15);
    EXPECT_NEAR(h.points[1].t, 0.1, 1e-16);
    EXPECT_EQ(h.points[1].evaluations - h.points[0].evaluations, c.evaluations);
  }
}

TEST(FixedStepTest, CompensatedSumsKeepManySmallSteps) {
  // A million Euler steps of 0.1 on x' = 0.1: T and x should reach 100000 and 10000 within
  // a few units in the last place, which a plain sum misses by about 1e-6.
  RunHarness h;
  h.makeScalar(
      3, 0.1, [](double, double) { return 0.1; }, 0.0);
  RunBlocks& r = h.exec->run();
  *r.t = 0.0;
  r.states[0] = 0.0;
  r.derivatives[0] = 0.1;
  std::vector<double> work(2);
  double stateCompensation = 0.0;
  double timeCompensation = 0.0;
  StepBlock b;
  b.n = 1;
  b.x = r.states;
  b.dx = r.derivatives;
  b.work = work.data();
  b.stateCompensation = &stateCompensation;
  b.timeCompensation = &timeCompensation;
  for (int k = 0; k < 1000000; ++k) eulerStep(h.exec->runDriver().stepContext(), b, 0.1);
  EXPECT_NEAR(*r.t, 100000.0, 5e-11);
  EXPECT_NEAR(r.states[0], 10000.0, 5e-12);
}

// One Fehlberg block over the harness's scalar model x' = f(x, T).
class FehlbergTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.makeScalar(
        8, 0.1, [this](double x, double t) { return f(x, t); }, 0.0);
    *h.exec->run().t = 0.0;
    h.exec->run().states[0] = 0.0;
    b.block = 1;
    b.n = 1;
    b.x = h.exec->run().states;
    b.dx = h.exec->run().derivatives;
    b.xerr = &xerr;
    b.merr = &merr;
    b.work = work.data();
    b.iwork = iwork.data();
    b.mint = 1.0E-12;
    prepareFehlberg(b);
  }
  double weight() const { return work[static_cast<std::size_t>(iwork[kWeightOffset])]; }
  std::int32_t counter() { return controlCounters(iwork.data())[0]; }
  std::int32_t flag() { return relativeErrorFlags(iwork.data(), 1)[0]; }

  RunHarness h;
  std::function<double(double, double)> f = [](double, double) { return 0.0; };
  float xerr = 1.0E-4f;
  float merr = 0.0f;
  std::vector<double> work = std::vector<double>(9);
  std::vector<std::int32_t> iwork = std::vector<std::int32_t>(10);
  StepBlock b;
};

TEST_F(FehlbergTest, ErrorTenTimesTheWeightCutsTheStepAndRetries) {
  // x' = 51.2 T: e = |k3 - k1| = 51.2 h, so rho = h e / (512 w) = 10 at h = 0.1.
  f = [](double, double t) { return 51.2 * t; };
  double step = 0.1;
  bool changed = false;
  fehlberg12Step(h.exec->runDriver().stepContext(), b, step, false, changed);
  EXPECT_TRUE(changed);
  EXPECT_NEAR(step / 0.1, 0.8 / std::sqrt(10.0), 1e-6);  // 0.2530
  EXPECT_NEAR(*h.exec->run().t, step, 1e-15);            // the reduced step was taken
  EXPECT_EQ(counter(), 1);                               // counted on the first try only
  EXPECT_EQ(flag(), 0);  // the relative bound never exceeded the absolute one
  EXPECT_FALSE(h.stopped());
}

TEST_F(FehlbergTest, SmallErrorGrowsTheStepFiveFold) {
  f = [](double, double t) { return 0.0512 * t; };  // rho = 0.01
  double step = 0.1;
  bool changed = false;
  fehlberg12Step(h.exec->runDriver().stepContext(), b, step, false, changed);
  EXPECT_TRUE(changed);
  EXPECT_DOUBLE_EQ(step, 0.5);
  EXPECT_NEAR(*h.exec->run().t, 0.1, 1e-15);
}

TEST_F(FehlbergTest, ForcedStepSkipsTheTestAndKeepsTheStep) {
  f = [](double, double t) { return 51.2 * t; };
  double step = 0.1;
  bool changed = true;
  fehlberg45Step(h.exec->runDriver().stepContext(), b, step, true, changed);
  EXPECT_FALSE(changed);
  EXPECT_EQ(step, 0.1);
  EXPECT_NEAR(*h.exec->run().t, 0.1, 1e-15);
}

TEST_F(FehlbergTest, FourFiveMatchesTheExponential) {
  f = [](double x, double) { return x; };
  h.exec->run().states[0] = 1.0;
  double step = 0.1;
  bool changed = false;
  fehlberg45Step(h.exec->runDriver().stepContext(), b, step, false, changed);
  // The fifth-order solution's local error here is -9.3e-10.
  EXPECT_NEAR(h.exec->run().states[0], std::exp(0.1), 2e-9);
  EXPECT_NEAR(*h.exec->run().t, 0.1, 1e-15);
}

TEST_F(FehlbergTest, FailureAtTheMinimumStep) {
  const struct { bool modelAccepts; } cases[] = {{false}, {true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.modelAccepts);
    SetUp();
    h.derivatives = [&c](Executive& e) {
      RunBlocks& r = e.run();
      r.derivatives[0] = 51.2 * *r.t;
      if (c.modelAccepts && (*r.ierr & 1)) *r.ierr = 0;
    };
    b.mint = 0.1;
    *h.exec->run().stfl = 0;
    hostRecord().lines.clear();
    double step = 0.1;
    bool changed = false;
    fehlberg12Step(h.exec->runDriver().stepContext(), b, step, false, changed);
    const bool said = h.said("Can-t satisfy error criterion for state number 1in block 1");
    EXPECT_EQ(said, !c.modelAccepts);
    EXPECT_EQ(h.stopped(), !c.modelAccepts);
    if (c.modelAccepts) {
      EXPECT_NEAR(*h.exec->run().t, 0.1, 1e-15);
    }
  }
}

TEST_F(FehlbergTest, WeightsRunAheadOrFollowTheState) {
  const struct {
    bool follow;  // ECSITG
    double weightAfterSmall;
    double weightAtZero;
  } cases[] = {{false, 10.0, 10.0}, {true, 0.1, static_cast<double>(1.0E-4f)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.follow);
    SetUp();
    merr = 0.1f;
    h.exec->sys().setLogical(ECSITG, c.follow);
    RunBlocks& r = h.exec->run();
    double step = 0.1;
    bool changed = false;
    r.states[0] = 100.0;
    fehlberg12Step(h.exec->runDriver().stepContext(), b, step, false, changed);
    EXPECT_NEAR(weight(), 10.0, 1e-6);
    EXPECT_EQ(flag(), 1);
    r.states[0] = 1.0;
    fehlberg12Step(h.exec->runDriver().stepContext(), b, step, false, changed);
    EXPECT_NEAR(weight(), c.weightAfterSmall, 1e-6);
    r.states[0] = 0.0;
    fehlberg12Step(h.exec->runDriver().stepContext(), b, step, false, changed);
    EXPECT_NEAR(weight(), c.weightAtZero, 1e-9);
    EXPECT_EQ(flag(), 1);  // once set it stays
  }
}

TEST_F(FehlbergTest, RelativePartEqualToTheAbsoluteBoundLeavesTheFlagClear) {
  // |ZZMERR x| = 1.0E-4 exactly equals ZZXERR: the relative bound is not the larger, so the
  // weight stays ZZXERR and the flag stays 0 either way.
  for (bool follow : {false, true}) {
    SCOPED_TRACE(follow);
    SetUp();
    merr = 1.0E-4f;
    h.exec->sys().setLogical(ECSITG, follow);
    h.exec->run().states[0] = 1.0;
    double step = 0.1;
    bool changed = false;
    fehlberg12Step(h.exec->runDriver().stepContext(), b, step, false, changed);
    EXPECT_EQ(weight(), static_cast<double>(1.0E-4f));
    EXPECT_EQ(flag(), 0);
  }
}

TEST_F(FehlbergTest, ZeroErrorIsTakenAsTheFloor) {
  // x' = 0: e = 0, so rho is the floor 1.0E-37 (E notation, five digits) and the next step
  // is five times this one.
  h.exec->sys().setLogical(WNDITG, true);
  double step = 0.1;
  bool changed = false;
  fehlberg45Step(h.exec->runDriver().stepContext(), b, step, false, changed);
  EXPECT_TRUE(h.said("State number 1 has largest relative error of  1.0000E-37"));
  EXPECT_DOUBLE_EQ(step, 0.5);
}

TEST(StepTraceTest, TracesNameEveryStage) {
  const struct {
    int ialg;
    std::vector<std::string> lines;
  } cases[] = {
      {5,
       {"Start of step: Order is 4", "State/derivative  vectors: x =", "Second eval.",
        "Third eval.", "Fourth eval."}},
      {9,
       {"Start of step: Order is 5", "Sixth eval.", "Estimated error: fflg = 0",
        "State number 1 has largest relative error of"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ialg);
    RunHarness h;
    h.makeScalar(c.ialg, 0.1, [](double x, double) { return x; });
    h.exec->run().nstp[0] = 1;
    h.exec->run().maxt[0] = 0.1;
    h.exec->sys().setLogical(WNDITG, true);
    h.stopTime = 0.2;
    h.run(1);
    for (const std::string& prefix : c.lines) {
      int found = 0;
      for (const std::string& line : hostRecord().lines) found += line.rfind(prefix, 0) == 0;
      EXPECT_GE(found, 1) << prefix;
    }
  }
}

}  // namespace
}  // namespace torv::testing
