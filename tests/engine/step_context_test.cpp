// The integrators driven by a plain function through a step context of the test's own: no
// executive, no model dictionary, no run driver. Each method is pinned against an independent
// reference: the published tableau applied exactly (rational arithmetic, Python) for the
// one-step methods, closed forms for the multistep methods and DASSL.
#include "engine/step_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/dassl.h"
#include "engine/multistep.h"
#include "engine/run_driver.h"
#include "engine/runge_kutta.h"
#include "runtime/message_sink.h"

namespace torv {
namespace {

// dy = f(t, y) over the block's unknowns (for an algebraic unknown: its residual).
using Function = void (*)(double t, const double* y, double* dy);
// The m x m Jacobian df/dy, column-major with leading dimension ld.
using JacobianFunction = void (*)(double t, const double* y, double* jacobian, int ld);
// Consistent algebraic unknowns for the states of y.
using AlgebraicFunction = void (*)(double t, double* y);

class LineSink final : public MessageSink {
 public:
  void error(std::string_view templ, Word, Word) override { record(templ, true); }
  void note(std::string_view templ, Word, Word) override { record(templ, false); }
  void print(std::string_view templ, Word, Word) override { record(templ, false); }
  void line(std::string_view text, bool) override { lines.emplace_back(text); }
  void plainLine(std::string_view text) override { lines.emplace_back(text); }
  bool errorFlag() const override { return errors > 0; }
  void setErrorFlag(bool) override {}

  std::vector<std::string> lines;
  int errors = 0;

 private:
  void record(std::string_view templ, bool error) {
    lines.emplace_back(templ);
    if (error) ++errors;
  }
};

// One block of n states and navr algebraic unknowns, with everything a step context points at.
class PlainBlock final : public StepModel {
 public:
  PlainBlock(int ialg, int n, int navr, Function f) : f_(f), m_(n + navr) {
    x.assign(static_cast<std::size_t>(m_), 0.0);
    dx.assign(static_cast<std::size_t>(m_), 0.0);
    xerr.assign(static_cast<std::size_t>(m_), 1.0E-6f);
    merr.assign(static_cast<std::size_t>(m_), 1.0E-6f);
    work.assign(static_cast<std::size_t>(realWorkSize(ialg, n, m_, 6)), 0.0);
    iwork.assign(static_cast<std::size_t>(intWorkSize(ialg, n, m_)), 0);
    ctx.t = &t;
    ctx.cint = &cint;
    ctx.stfl = &stfl;
    ctx.ierr = &ierr;
    ctx.frfl = &frfl;
    ctx.jefl = &jefl;
    ctx.interrupt = &interrupt;
    ctx.model = this;
    ctx.messages = &sink;
    ctx.mxoitg = &maxOrder;
    ctx.cioitg = &order;
    b.n = n;
    b.navr = navr;
    b.x = x.data();
    b.dx = dx.data();
    b.xerr = xerr.data();
    b.merr = merr.data();
    b.work = work.data();
    b.iwork = iwork.data();
  }

  void derivatives(int block, bool) override {
    EXPECT_EQ(block, b.block);
    ++evaluations;
    f_(t, x.data(), dx.data());
  }
  void residuals(int block) override { derivatives(block, false); }
  void solveAlgebraic(int) override {
    ASSERT_NE(algebraic, nullptr);
    algebraic(t, x.data());
  }
  bool jacobian(const JacobianRequest& q) override {
    EXPECT_NE(jacobianOf, nullptr);
    EXPECT_EQ(q.m, m_);
    jacobianOf(t, q.x, q.jacobian, q.ld);
    f_(t, q.x, q.jacobian + static_cast<std::ptrdiff_t>(q.m) * q.ld);
    f_(t, q.x, q.dx);
    ++jacobians;
    return false;
  }

  // Variable steps to `end`, each at most what is left; returns the steps taken.
  template <typename Step>
  int integrateTo(double end, double h, Step step, int limit = 100000) {
    int steps = 0;
    while (t < end - 1.0E-12 && steps < limit && !(stfl & 1)) {
      double given = std::min(h, end - t);
      bool changed = false;
      step(ctx, b, given, false, changed);
      if (changed) h = given;
      ++steps;
    }
    return steps;
  }

  double t = 0.0;
  double cint = 1.0;
  std::int32_t stfl = 0;
  std::int32_t ierr = 0;
  std::int32_t frfl = 0;
  std::int32_t jefl = 0;
  std::int32_t interrupt = 0;
  std::int32_t maxOrder = 6;
  std::int32_t order = 0;
  std::vector<double> x, dx, work;
  std::vector<float> xerr, merr;
  std::vector<std::int32_t> iwork;
  LineSink sink;
  StepContext ctx;
  StepBlock b;
  JacobianFunction jacobianOf = nullptr;
  AlgebraicFunction algebraic = nullptr;
  int evaluations = 0;
  int jacobians = 0;

 private:
  Function f_;
  int m_;
};

// ---------------------------------------------------------------- the one-step methods

// y' = t - y^2: nonlinear and non-autonomous, so a slip in any weight, node or coupling
// coefficient of a tableau moves the step.
void riccati(double t, const double* y, double* dy) {
  dy[0] = t - y[0] * y[0];
}

void fehlberg12Forced(StepContext& ctx, StepBlock& b, double h) {
  bool changed = false;
  fehlberg12Step(ctx, b, h, true, changed);
}
void fehlberg45Forced(StepContext& ctx, StepBlock& b, double h) {
  bool changed = false;
  fehlberg45Step(ctx, b, h, true, changed);
}

TEST(PlainFunctionStep, EachOneStepMethodTakesItsPublishedStep) {
  // One step of 0.1 from y(0.5) = 1. References: the published tableaux applied in exact
  // rational arithmetic (Python fractions), rounded once: Euler; Ralston's second-order
  // method (a21 = 2/3, b = 1/4, 3/4); the classical fourth-order method; Fehlberg's 1(2) pair,
  // its second-order result; Fehlberg's 4(5) pair, its fifth-order result.
  const struct {
    const char* method;
    int ialg;
    void (*step)(StepContext&, StepBlock&, double);
    double expected;
    int evaluations;
  } cases[] = {
      {"Euler", 3, eulerStep, 0.95, 1},
      {"Ralston", 4, secondOrderStep, 0.9599166666666666, 2},
      {"classical Runge-Kutta", 5, rungeKutta4Step, 0.9593076078222776, 4},
      {"Fehlberg 1(2)", 8, fehlberg12Forced, 0.9599335633830048, 3},
      {"Fehlberg 4(5)", 9, fehlberg45Forced, 0.9593069965568232, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    PlainBlock block(c.ialg, 1, 0, riccati);
    if (c.ialg >= 8) prepareFehlberg(block.b);
    block.t = 0.5;
    block.x[0] = 1.0;
    c.step(block.ctx, block.b, 0.1);
    EXPECT_NEAR(block.x[0], c.expected, 2.0E-15);
    EXPECT_DOUBLE_EQ(block.t, 0.6);
    EXPECT_EQ(block.evaluations, c.evaluations);
    EXPECT_TRUE(block.sink.lines.empty());
  }
}

void decay(double, const double* y, double* dy) {
  dy[0] = -y[0];
}

TEST(PlainFunctionStep, FehlbergControlsItsStepOnDecay) {
  // y' = -y to T = 2 with its own step control: within the tolerance of e^-2, and the
  // context's step traces follow WNDITG.
  PlainBlock block(9, 1, 0, decay);
  std::int32_t traces = -1;
  block.ctx.wnditg = &traces;
  prepareFehlberg(block.b);
  block.x[0] = 1.0;
  const int steps = block.integrateTo(2.0, 0.01, fehlberg45Step);
  EXPECT_NEAR(block.x[0], std::exp(-2.0), 2.0E-6);
  EXPECT_LT(steps, 30);
  EXPECT_EQ(block.sink.errors, 0);
  EXPECT_FALSE(block.sink.lines.empty());
  EXPECT_EQ(block.sink.lines.front(), "Start of step: Order is %i");
}

// ---------------------------------------------------------------- the multistep methods

// y' = A y with A = [[-500.5, 499.5], [499.5, -500.5]]: eigenvalues -1 and -1000, so from
// y(0) = (2, 0) the solution is e^-t (1, 1) + e^-1000t (1, -1).
void stiffLinear(double, const double* y, double* dy) {
  dy[0] = -500.5 * y[0] + 499.5 * y[1];
  dy[1] = 499.5 * y[0] - 500.5 * y[1];
}
void stiffLinearJacobian(double, const double*, double* a, int ld) {
  a[0] = -500.5;
  a[1] = 499.5;
  a[ld] = 499.5;
  a[ld + 1] = -500.5;
}
double stiffSolution(int i, double t) {
  return std::exp(-t) + (i == 0 ? 1.0 : -1.0) * std::exp(-1000.0 * t);
}

TEST(PlainFunctionStep, AdamsFollowsDecayAndRaisesItsOrder) {
  PlainBlock block(1, 1, 0, decay);
  block.x[0] = 1.0;
  block.dx[0] = -1.0;
  prepareMultistep(block.ctx, block.b, 1, 6);
  const int steps = block.integrateTo(2.0, 1.0E-3, multistepStep);
  EXPECT_NEAR(block.x[0], std::exp(-2.0), 1.0E-6);
  EXPECT_DOUBLE_EQ(block.t, 2.0);
  EXPECT_LT(steps, 200);
  EXPECT_GT(block.order, 2);  // CIOITG, the context's output
  EXPECT_EQ(block.sink.errors, 0);
}

TEST(PlainFunctionStep, BdfCrossesAStiffLinearSystemInFewSteps) {
  PlainBlock block(2, 2, 0, stiffLinear);
  block.jacobianOf = stiffLinearJacobian;
  block.x = {2.0, 0.0};
  stiffLinear(0.0, block.x.data(), block.dx.data());
  prepareMultistep(block.ctx, block.b, 2, 6);
  EXPECT_EQ(block.jacobians, 1);  // the first Jacobian at set-up
  const int steps = block.integrateTo(1.0, 1.0E-5, multistepStep);
  for (int i = 0; i < 2; ++i) EXPECT_NEAR(block.x[i], stiffSolution(i, 1.0), 1.0E-6) << i;
  // An explicit method needs h < 2/1000 to stay stable: at least 500 steps.
  EXPECT_LT(steps, 300);
  EXPECT_EQ(block.sink.errors, 0);
}

// ---------------------------------------------------------------- DASSL

// The stiff system above with z = y1 + y2 = 2 e^-t as an algebraic unknown: 0 = z - y1 - y2.
void stiffDae(double t, const double* y, double* dy) {
  stiffLinear(t, y, dy);
  dy[2] = y[2] - y[0] - y[1];
}
void stiffDaeAlgebraic(double, double* y) {
  y[2] = y[0] + y[1];
}

TEST(PlainFunctionStep, DasslSolvesAStiffSemiExplicitDae) {
  PlainBlock block(10, 2, 1, stiffDae);
  block.algebraic = stiffDaeAlgebraic;
  block.x = {2.0, 0.0, 0.0};
  stiffDae(0.0, block.x.data(), block.dx.data());
  const double h0 = prepareDae(block.ctx, block.b);
  EXPECT_GT(h0, 0.0);
  const int steps = block.integrateTo(1.0, h0, daeStep);
  for (int i = 0; i < 2; ++i) EXPECT_NEAR(block.x[i], stiffSolution(i, 1.0), 2.0E-5) << i;
  EXPECT_NEAR(block.x[2], 2.0 * std::exp(-1.0), 4.0E-5);
  EXPECT_LT(steps, 300);
  EXPECT_EQ(block.iwork[kDaeStatus], 1);
  EXPECT_EQ(block.sink.errors, 0);
}

TEST(PlainFunctionStep, TheInterruptWordStopsDasslAtItsLastPoint) {
  PlainBlock block(10, 1, 0, decay);
  block.x[0] = 1.0;
  block.dx[0] = -1.0;
  double h = prepareDae(block.ctx, block.b);
  bool changed = false;
  daeStep(block.ctx, block.b, h, false, changed);
  const double t = block.t;
  const double y = block.x[0];
  ASSERT_GT(t, 0.0);
  block.interrupt = 1;
  daeStep(block.ctx, block.b, h, false, changed);
  EXPECT_EQ(block.t, t);
  EXPECT_EQ(block.x[0], y);
  EXPECT_EQ(block.iwork[kDaeStatus], 0);
  EXPECT_EQ(block.sink.errors, 0);
  EXPECT_EQ(block.stfl, 0);  // the run ends quietly, by the driver's own interrupt test
}

}  // namespace
}  // namespace torv
