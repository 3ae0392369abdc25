// multistep_test.cpp - the Adams and BDF multistep integrators: exactness at order 1, the
// order limit, the failure rules, accuracy on closed-form and stiff reference problems, and the
// default run of the generator-rectifier model against the independent CVODE solution.
#include "engine/multistep.h"

#include <cvode/cvode.h>
#include <gtest/gtest.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "engine/run_driver.h"
#include "engine/run_test_harness.h"
#include "model/genrect_model.h"
#include "reference/genrect_reference.h"

namespace torv::testing {
namespace {

// A model with the named states (doubles) and the given algorithm.
void makeStates(RunHarness& h, int ialg, double cint, const std::vector<std::string>& names) {
  StandardModelSpec shape;
  for (const std::string& name : names) {
    VariableRow v;
    v.name = name;
    v.type = kDoubleType;
    shape.states.push_back(v);
  }
  shape.cint = cint;
  shape.ialg = ialg;
  h.make(makeStandardModel(shape));
}

// The "fail flag" of every corrector-iteration trace line, in order.
std::vector<int> failFlags() {
  std::vector<int> flags;
  const std::string head = "Corrector iteration: fail flag ";
  for (const std::string& line : hostRecord().lines) {
    if (line.rfind(head, 0) == 0) flags.push_back(std::stoi(line.substr(head.size())));
  }
  return flags;
}

TEST(MultistepTest, ConstantDerivativeIsExactAtOrderOneWhileTheStepGrowsToMaxt) {
  // x' = 2 from 1, first step 2^-10, MAXT 1/8: every step size and time is a binary fraction,
  // so the corrections vanish exactly; each review then allows the largest growth (MAXT limits
  // it at once) and the order stays 1.
  for (int ialg : {1, 2}) {
    SCOPED_TRACE(ialg);
    RunHarness h;
    h.makeScalar(ialg, 1.0, [](double, double) { return 2.0; });
    h.exec->run().nstp[0] = 1024;
    h.exec->run().maxt[0] = 0.125;
    h.stopTime = 3.0;
    std::vector<int> orders;
    auto base = h.dynamic;
    h.dynamic = [&] {
      orders.push_back(h.exec->sys().integer(CIOITG));
      base();
    };
    h.run(1);
    ASSERT_EQ(h.points.size(), 3u);
    for (const Point& p : h.points) EXPECT_DOUBLE_EQ(p.x[0], 1.0 + 2.0 * p.t) << p.t;
    for (std::size_t k = 1; k < orders.size(); ++k) EXPECT_EQ(orders[k], 1);
    // The steps (T at the first evaluation of each try is the end of the step): two of 2^-10,
    // then MAXT spread evenly over the rest of the interval, then MAXT.
    std::vector<double> expected = {1.0 / 1024, 2.0 / 1024};
    const double spread = (1.0 - 2.0 / 1024) / 8;
    for (int k = 1; k <= 8; ++k) expected.push_back(2.0 / 1024 + k * spread);
    for (int k = 1; k <= 8; ++k) expected.push_back(1.0 + k * 0.125);
    ASSERT_GE(h.stepStarts.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
      EXPECT_EQ(h.stepStarts[k], expected[k]) << k;
    }
  }
}

TEST(MultistepTest, GrowthAtAReviewIsAtMostTenThousand) {
  // From a first step of 1e-9 the first review may multiply the step by 10000, no more.
  RunHarness h;
  h.makeScalar(2, 1.0, [](double, double) { return 2.0; });
  h.exec->run().nstp[0] = 1000000000;
  h.exec->run().maxt[0] = 0.125;
  h.stopTime = 2.0;
  h.run(1);
  ASSERT_GE(h.stepStarts.size(), 4u);
  EXPECT_NEAR(h.stepStarts[0], 1e-9, 1e-24);
  EXPECT_NEAR(h.stepStarts[1], 2e-9, 1e-24);
  // 1e-5 spread evenly over the rest of the interval.
  EXPECT_NEAR(h.stepStarts[2] - h.stepStarts[1], (1.0 - 2e-9) / 1e5, 1e-17);
  EXPECT_NEAR(h.stepStarts[3] - h.stepStarts[2], (1.0 - 2e-9) / 1e5, 1e-17);
}

TEST(MultistepTest, OrderStaysWithinMxoitgAndTheTables) {
  // A smooth oscillation at tight bounds climbs to high orders; MXOITG caps the order, and a
  // value beyond the tables is held at their last order (7 for Adams, 6 for BDF).
  const struct {
    int ialg;
    int mxoitg;
    int highest;  // the highest order the run reaches
  } cases[] = {{1, 1, 1}, {2, 1, 1}, {2, 0, 1}, {1, 3, 3}, {2, 2, 2}, {1, 12, 7}, {2, 12, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "IALG " << c.ialg << " MXOITG " << c.mxoitg);
    RunHarness h;
    makeStates(h, c.ialg, 0.5, {"X", "V"});
    RunBlocks& r = h.exec->run();
    r.initial[0] = 1.0;
    r.maxt[0] = 10.0;
    for (int i = 0; i < 2; ++i) {
      r.xerr[i] = 1e-8f;
      r.merr[i] = 1e-8f;
    }
    h.exec->sys().setInteger(MXOITG, c.mxoitg);
    h.derivatives = [](Executive& e) {
      RunBlocks& b = e.run();
      b.derivatives[0] = b.states[1];
      b.derivatives[1] = -b.states[0];
    };
    int highest = 0;
    auto base = h.dynamic;
    h.dynamic = [&] {
      highest = std::max(highest, h.exec->sys().integer(CIOITG));
      base();
    };
    h.stopTime = 6.0;
    h.run(1);
    EXPECT_EQ(highest, c.highest);
  }
}

TEST(MultistepTest, ClosedFormSolutionsToTheBounds) {
  // The harmonic oscillator and a decaying exponential, both methods: the global error after
  // many steps stays within a few times what these methods are measured to make.
  for (int ialg : {1, 2}) {
    for (float bound : {1e-4f, 1e-7f}) {
      SCOPED_TRACE(::testing::Message() << "IALG " << ialg << " bounds " << bound);
      RunHarness h;
      makeStates(h, ialg, 0.5, {"X", "V", "Y"});
      RunBlocks& r = h.exec->run();
      r.initial[0] = 1.0;
      r.initial[2] = 2.0;
      r.maxt[0] = 10.0;
      for (int i = 0; i < 3; ++i) {
        r.xerr[i] = bound;
        r.merr[i] = bound;
      }
      h.derivatives = [](Executive& e) {
        RunBlocks& b = e.run();
        b.derivatives[0] = b.states[1];
        b.derivatives[1] = -b.states[0];
        b.derivatives[2] = -0.5 * b.states[2];
      };
      h.stopTime = 10.0;
      h.run(1);
      const Point& p = h.points.back();
      ASSERT_NEAR(p.t, 9.5, 1e-12);
      // Measured, in units of the bound: X at most 0.6, V 0.15, Y 0.0011 (the oscillator
      // controls the step).
      const double b = static_cast<double>(bound);
      EXPECT_NEAR(p.x[0], std::cos(p.t), 2.0 * b);
      EXPECT_NEAR(p.x[1], -std::sin(p.t), 0.5 * b);
      EXPECT_NEAR(p.x[2], 2.0 * std::exp(-0.5 * p.t), 0.005 * b);
    }
  }
}

// x' = 0 until T = 0.5, then a jump to 1e6: every step from 0.5 fails its error test (the
// correction is h * 1e6 against a weight of 1e-4) unless h is below 2e-10.
class FailureSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.makeScalar(
        1, 0.5, [](double, double t) { return t > 0.5 ? 1.0e6 : 0.0; }, 0.0);
    h.exec->run().nstp[0] = 4;  // steps of 1/8 until the jump
    h.exec->run().maxt[0] = 0.125;
    h.stopTime = 2.0;
  }
  RunHarness h;
};

TEST_F(FailureSequenceTest, SevenFailuresThenHalvingUntilTheMinimumStepStopsTheRun) {
  h.exec->run().mint[0] = 1e-3;
  h.exec->sys().setLogical(WNDITG, true);
  h.run(1);
  EXPECT_TRUE(h.stopped());
  EXPECT_EQ(h.count("Can-t satisfy error criterion for state number 1 in block 1"), 1);
  EXPECT_EQ(h.t(), 0.5);  // the last accepted point
  // From 0.5 the tries are 1/8, halved by the review while the failures are counted (1 to
  // 6), then by the failure rule (the count stays at 6), down to MINT.
  std::vector<double> tries;
  for (double t : h.stepStarts) {
    if (t > 0.5) tries.push_back(t - 0.5);
  }
  const std::vector<double> expected = {0.125,     0.0625,     0.03125,     0.015625,
                                        0.0078125, 0.00390625, 0.001953125, 0.001};
  ASSERT_EQ(tries.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(tries[k], expected[k], 1e-15);
  // Two corrector iterations per try (the derivative does not depend on x); the count of
  // consecutive failures the trace shows stops growing at 6.
  std::vector<int> flags = failFlags();
  ASSERT_GE(flags.size(), 16u);
  const std::vector<int> last(flags.end() - 16, flags.end());
  const std::vector<int> want = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 6, 6};
  EXPECT_EQ(last, want);
}

TEST_F(FailureSequenceTest, ModelThatClearsTheErrorFlagTakesTheStepAtTheMinimum) {
  h.exec->run().mint[0] = 1e-3;
  h.derivatives = [](Executive& e) {
    RunBlocks& r = e.run();
    r.derivatives[0] = *r.t > 0.5 ? 1.0e6 : 0.0;
    if (*r.ierr & 1) *r.ierr = 0;  // accept whatever the integrator has
  };
  h.stopTime = 1.5;
  h.run(1);
  EXPECT_EQ(h.count("Can-t satisfy error criterion for state number 1 in block 1"), 0);
  EXPECT_NEAR(h.t(), 1.0, 1e-12);  // the run went on to its stop time, MINT by MINT
  EXPECT_NEAR(h.exec->run().states[0], 0.5e6, 1.0);
}

TEST_F(FailureSequenceTest, SmallEnoughStepsPassAndTheRunGoesOn) {
  // MINT 1e-12: the halving goes on past the seventh failure until the step is below 2e-10.
  h.stopTime = 1.5;
  h.run(1);
  EXPECT_FALSE(h.said("Can-t satisfy error criterion for state number 1 in block 1"));
  double accepted = 0.0;
  for (double t : h.stepStarts) {
    if (t > 0.5 && t - 0.5 < 2.0e-10) accepted = t - 0.5;
  }
  EXPECT_GT(accepted, 0.0);
  EXPECT_GT(h.t(), 0.5);
}

TEST(MultistepTest, FirstStepMayShrinkByMoreThanHalf) {
  // x' = 1e6 T: the first try of 1/8 misses by far; the review cuts the first step at once to
  // well below half (later steps are cut by half at most per failure).
  RunHarness h;
  h.makeScalar(
      1, 0.5, [](double, double t) { return 1.0e6 * t; }, 0.0);
  h.exec->run().nstp[0] = 4;
  h.exec->run().maxt[0] = 0.125;
  h.stopTime = 1.0;
  h.run(1);
  ASSERT_GE(h.stepStarts.size(), 2u);
  EXPECT_EQ(h.stepStarts[0], 0.125);
  EXPECT_LT(h.stepStarts[1], 0.001);
}

TEST(MultistepTest, ConvergenceFailureRefreshesAStaleJacobianBeforeQuarteringTheStep) {
  // x' = 0 until T = 0.5, then x' = -1e6 x^3 from x = 1. The corrector cannot converge in
  // three iterations at h = 1/8: BDF first replaces the Jacobian of the start (where nothing
  // depended on x) and retries the same step; only when that fails too is the step divided by
  // 4. Adams has no Jacobian and divides at once.
  const struct {
    int ialg;
    std::vector<double> tries;  // the first tries from T = 0.5, as steps
  } cases[] = {{2, {0.125, 0.125, 0.03125}}, {1, {0.125, 0.03125, 0.0078125}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ialg);
    RunHarness h;
    h.makeScalar(c.ialg, 0.5,
                 [](double x, double t) { return t > 0.5 ? -1.0e6 * x * x * x : 0.0; });
    h.exec->run().nstp[0] = 4;
    h.exec->run().maxt[0] = 0.125;
    h.exec->sys().setLogical(WXDITG, true);
    h.stopTime = 1.5;
    h.run(1);
    std::vector<double> tries;
    for (double t : h.stepStarts) {
      if (t > 0.5 && tries.size() < c.tries.size()) tries.push_back(t - 0.5);
    }
    ASSERT_EQ(tries.size(), c.tries.size());
    for (std::size_t k = 0; k < tries.size(); ++k) EXPECT_NEAR(tries[k], c.tries[k], 1e-15) << k;
    EXPECT_EQ(h.count("First Jacobian evaluated - Jacobian matrix:"), c.ialg == 2 ? 1 : 0);
    EXPECT_GE(h.count("New Jacobian evaluated - Jacobian matrix:"), c.ialg == 2 ? 1 : 0);
  }
}

TEST(MultistepTest, AlgebraicVariablesAreEliminatedFromTheJacobian) {
  // x' = -x + z with the residual z - c x: the state Jacobian is -1 + c. A residual that does
  // not depend on z leaves the algebraic block singular and the Jacobian unreduced.
  const struct {
    double c;
    bool dependsOnZ;
    double reduced;
  } cases[] = {{2.0, true, 1.0}, {0.5, true, -0.5}, {2.0, false, -1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.c << " " << c.dependsOnZ);
    RunHarness h;
    makeStates(h, 2, 0.5, {"X", "Z"});
    RunBlocks& r = h.exec->run();
    r.states[0] = 1.0;
    r.states[1] = 2.0;
    h.derivatives = [&c](Executive& e) {
      RunBlocks& b = e.run();
      b.derivatives[0] = -b.states[0] + b.states[1];
      b.derivatives[1] = (c.dependsOnZ ? b.states[1] : 0.0) - c.c * b.states[0];
    };
    std::vector<double> work(static_cast<std::size_t>(realWorkSize(2, 1, 2, 6)));
    std::vector<std::int32_t> iwork(static_cast<std::size_t>(intWorkSize(2, 1, 2)));
    StepBlock b;
    b.n = 1;
    b.navr = 1;
    b.x = r.states;
    b.maxt = r.maxt;
    b.dx = r.derivatives;
    b.xerr = r.xerr;
    b.merr = r.merr;
    b.work = work.data();
    b.iwork = iwork.data();
    prepareMultistep(h.exec->runDriver().stepContext(), b, 2, 6);
    EXPECT_NEAR(work[static_cast<std::size_t>(iwork[kMultistepJacobianOffset])], c.reduced, 1e-7);
    EXPECT_EQ(h.count("Singular matrix for algebraic states"), c.dependsOnZ ? 0 : 1);
    EXPECT_EQ(iwork[kMultistepJacobians], 1);
  }
}

TEST(MultistepTest, UndefinedDerivativesEndTheRunWithTheMessage) {
  // Not-a-number and infinite derivatives from T = 0.5 on: no step can pass, and the run ends
  // at order 1 and MINT instead of looping.
  for (int ialg : {1, 2}) {
    for (double bad : {std::nan(""), HUGE_VAL}) {
      SCOPED_TRACE(::testing::Message() << "IALG " << ialg << " " << bad);
      RunHarness h;
      h.makeScalar(ialg, 0.5, [bad](double x, double t) { return t > 0.5 ? bad : -x; });
      h.stopTime = 2.0;
      h.run(1);
      EXPECT_TRUE(h.stopped());
      EXPECT_EQ(h.count("Can-t satisfy error criterion for state number 1 in block 1"), 1);
      EXPECT_EQ(h.t(), 0.5);
      EXPECT_NEAR(h.exec->run().states[0], std::exp(-0.5), 1e-3);
    }
  }
}

TEST(MultistepTest, SingularIterationMatrixStopsTheRun) {
  // x' = x / (h l0) makes I - h l0 J exactly singular at the first step (h = 1/8, l0 = 1).
  RunHarness h;
  h.makeScalar(2, 0.5, [](double x, double) { return 8.0 * x; });
  h.exec->run().nstp[0] = 4;
  h.exec->run().maxt[0] = 0.125;
  h.stopTime = 2.0;
  h.run(1);
  EXPECT_TRUE(h.stopped());
  EXPECT_EQ(h.count("Zero determinant for stiff algorithm, block 1"), 1);
  EXPECT_EQ(h.t(), 0.0);
  EXPECT_EQ(h.exec->run().states[0], 1.0);
}

TEST(MultistepTest, StopRequestedWhileTheFirstJacobianIsEvaluated) {
  RunHarness h;
  h.makeScalar(2, 0.5, [](double x, double) { return -x; });
  h.derivatives = [](Executive& e) {
    RunBlocks& r = e.run();
    r.derivatives[0] = -r.states[0];
    if (*r.jefl & 1) e.runDriver().requestStop("");
  };
  h.run(1);
  EXPECT_EQ(h.count("Stop flag set"), 1);
  EXPECT_TRUE(h.stopped());
  EXPECT_TRUE(h.stepStarts.empty());
}

TEST(MultistepTest, StepTracesUnderWnditg) {
  // The first step of x' = 2 from 1 with h = 2^-10: the saved array, one corrector
  // iteration (the prediction is exact), the error test; the next step has a review.
  RunHarness h;
  h.makeScalar(1, 1.0, [](double, double) { return 2.0; });
  h.exec->run().nstp[0] = 1024;
  h.exec->run().maxt[0] = 0.125;
  h.exec->sys().setLogical(WNDITG, true);
  h.stopTime = 2.0;
  h.run(1);
  // Reals in the 12-character field of the message format (six significant digits, fixed
  // notation from 0.001 up to 1000000 with the leading zeros of a value below 1 adding digits,
  // else E notation with five), trailing blanks dropped at the end of a line: 2^-10 reads
  // " 9.7656E-04", 1 + 2^-9 " 1.00195000", 2^-9 " 0.00195313", 0 " 0.".
  const std::vector<std::string> expected = {
      "Start of step: Order is 1",
      "Saved Nordsieck vector: xsv = 0.         , hsv = 9.7656E-04",
      " 1.00000000",
      " 0.00195313",
      "Corrector iteration: fail flag 0, count 1",
      "Current Nordsieck vector: x = 9.7656E-04 , h = 9.7656E-04",
      " 1.00195000",
      " 0.00195313",
      "Current error relative to maximum",
      " 0.",
      "Corrector converged.",
      "Sum of all derivative differences",
      " 0.",
      "State 1 has largest relative error of  0.",
      "Scaled error that must be less than unity is  0.",
      "Start of step: Order is 1",
  };
  const auto& lines = hostRecord().lines;
  auto first = std::find(lines.begin(), lines.end(), expected[0]);
  ASSERT_GE(lines.end() - first, static_cast<std::ptrdiff_t>(expected.size()));
  EXPECT_EQ(std::vector<std::string>(first, first + static_cast<std::ptrdiff_t>(expected.size())),
            expected);
  const std::string review[] = {"Step change factors at different orders",
                                "Best factor  1.0000E+37 : factor current order  1.0000E+37",
                                "Factor one lower  0.         , factor one higher  1.0000E+37"};
  auto at = std::find(first + 1, lines.end(), review[0]);
  ASSERT_LT(lines.end() - at, lines.end() - first);
  ASSERT_GE(lines.end() - at, 3);
  EXPECT_EQ(at[1], review[1]);
  EXPECT_EQ(at[2], review[2]);
}

TEST(MultistepTest, CompensatedSumsKeepManySmallSteps) {
  // x' = 0.1 from 0.1 over 20000 steps of 1e-3 (none exact in binary): with DPSITG the
  // state follows 0.1 + 0.1 T to rounding.
  RunHarness h;
  h.makeScalar(
      1, 1.0, [](double, double) { return 0.1; }, 0.1);
  h.exec->run().nstp[0] = 1000;
  h.exec->run().maxt[0] = 0.001;
  h.stopTime = 21.0;
  h.run(1);
  const Point& p = h.points.back();
  ASSERT_NEAR(p.t, 20.0, 1e-12);
  EXPECT_NEAR(p.x[0], 0.1 + 0.1 * p.t, 1e-15);
}

TEST(MultistepTest, DiscreteBlockChangesAreTakenUp) {
  // Block 2 (discrete, every 0.03) adds 1 to block 1's state X, which is held constant by its
  // own equation: the multistep block goes on from each new value.
  for (int ialg : {1, 2}) {
    SCOPED_TRACE(ialg);
    RunHarness h;
    h.make(makeTwoBlockModel());
    RunBlocks& r = h.exec->run();
    r.ialg[0] = ialg;
    r.ialg[1] = 0;
    h.derivatives = [](Executive& e) {
      RunBlocks& b = e.run();
      if (e.runDriver().derivativeBlock() == 2) {
        if (!(*b.icfl & 1)) b.states[0] += 1.0;
        b.derivatives[1] = 0.0;
        return;
      }
      b.derivatives[0] = 0.0;
    };
    h.stopTime = 0.2;  // the last point is 0.1
    h.run(1);
    ASSERT_NEAR(h.points.back().t, 0.1, 1e-12);
    EXPECT_EQ(h.points.back().x[0], 3.0);
  }
}

TEST(MultistepTest, StateEventIsLocatedByInterpolatingTheArray) {
  // x' = x from 1 with the event x = 2: the crossing at ln 2 is found from the Nordsieck
  // polynomial, and the run goes on to e^0.9.
  for (int ialg : {1, 2}) {
    SCOPED_TRACE(ialg);
    RunHarness h;
    h.makeScalar(ialg, 0.1, [](double x, double) { return x; });
    h.exec->run().maxt[0] = 0.01;
    for (float* bound : {h.exec->run().xerr, h.exec->run().merr}) *bound = 1e-8f;
    double at = 0.0;
    h.derivatives = [&at](Executive& e) {
      RunBlocks& r = e.run();
      r.derivatives[0] = r.states[0];
      e.runDriver().updateStateEvent(1, r.states[0] - 2.0, 0);
      if ((*r.frfl & 1) && std::fabs(r.states[0] - 2.0) < 1e-6) at = *r.t;
    };
    h.exec->runDriver().declareStateEvents(1);
    h.stopTime = 1.0;
    h.run(1);
    EXPECT_EQ(h.count("Event occurred at  0.69314700"), 1);
    // Measured: the crossing within 5e-9, the end state within 1.2e-8.
    EXPECT_NEAR(at, std::log(2.0), 2e-8);
    ASSERT_NEAR(h.points.back().t, 0.9, 1e-12);
    EXPECT_NEAR(h.points.back().x[0], std::exp(0.9), 4e-8);
  }
}

// The Robertson reaction at tight tolerances by CVODE, in the test itself.
std::array<double, 3> robertsonReference(double tEnd) {
  auto rhs = [](sunrealtype, N_Vector yv, N_Vector dv, void*) -> int {
    const sunrealtype* y = N_VGetArrayPointer(yv);
    sunrealtype* d = N_VGetArrayPointer(dv);
    d[0] = -0.04 * y[0] + 1.0e4 * y[1] * y[2];
    d[2] = 3.0e7 * y[1] * y[1];
    d[1] = -d[0] - d[2];
    return 0;
  };
  SUNContext context = nullptr;
  SUNContext_Create(nullptr, &context);
  N_Vector y = N_VNew_Serial(3, context);
  N_Vector abstol = N_VNew_Serial(3, context);
  sunrealtype* yy = N_VGetArrayPointer(y);
  yy[0] = 1.0;
  yy[1] = 0.0;
  yy[2] = 0.0;
  sunrealtype* at = N_VGetArrayPointer(abstol);
  at[0] = 1e-16;
  at[1] = 1e-20;
  at[2] = 1e-16;
  void* cvode = CVodeCreate(CV_BDF, context);
  CVodeInit(cvode, rhs, 0.0, y);
  CVodeSVtolerances(cvode, 1e-12, abstol);
  CVodeSetMaxNumSteps(cvode, 1000000);
  SUNMatrix a = SUNDenseMatrix(3, 3, context);
  SUNLinearSolver ls = SUNLinSol_Dense(y, a, context);
  CVodeSetLinearSolver(cvode, ls, a);
  sunrealtype reached = 0.0;
  const int flag = CVode(cvode, tEnd, y, &reached, CV_NORMAL);
  std::array<double, 3> result = {yy[0], yy[1], yy[2]};
  if (flag < 0) result = {NAN, NAN, NAN};
  CVodeFree(&cvode);
  SUNLinSolFree(ls);
  SUNMatDestroy(a);
  N_VDestroy(abstol);
  N_VDestroy(y);
  SUNContext_Free(&context);
  return result;
}

TEST(MultistepTest, RobertsonReactionReachesTheReference) {
  // The classic stiff test: rates from 0.04 to 3e7. The reference at T = 40 comes from
  // CVODE at a relative tolerance of 1e-12; it agrees with the figures usually quoted for
  // this problem (y1 = 0.7158270687, y2 = 9.185534764e-6, y3 = 0.2841637457).
  const std::array<double, 3> reference = robertsonReference(40.0);
  ASSERT_NEAR(reference[0], 0.7158270687193, 1e-9);
  ASSERT_NEAR(reference[1], 9.185534764e-6, 1e-14);
  ASSERT_NEAR(reference[2], 0.2841637457, 1e-9);

  // Measured deviations, in units of each state's weight: at most 0.021 at the looser
  // bounds, 0.013 at the tighter.
  const struct {
    float absolute;
    float relative;
    double limit;  // in units of the weight
  } bounds[] = {{1e-8f, 1e-5f, 0.1}, {1e-10f, 1e-7f, 0.05}};
  for (const auto& b : bounds) {
    SCOPED_TRACE(::testing::Message() << "bounds " << b.absolute << " " << b.relative);
    RunHarness h;
    makeStates(h, 2, 4.0, {"Y1", "Y2", "Y3"});
    RunBlocks& r = h.exec->run();
    r.initial[0] = 1.0;
    r.nstp[0] = 100000;  // a first step of 4e-5
    r.maxt[0] = 40.0;
    for (int i = 0; i < 3; ++i) {
      r.xerr[i] = b.absolute;
      r.merr[i] = b.relative;
    }
    r.xerr[1] = b.absolute * 1e-4f;  // y2 lives near 1e-5
    h.derivatives = [](Executive& e) {
      const double* y = e.run().states;
      double* d = e.run().derivatives;
      d[0] = -0.04 * y[0] + 1.0e4 * y[1] * y[2];
      d[2] = 3.0e7 * y[1] * y[1];
      d[1] = -d[0] - d[2];
    };
    h.stopTime = 44.0;  // the last point is 40
    h.run(1);
    const Point& p = h.points.back();
    ASSERT_NEAR(p.t, 40.0, 1e-12);
    EXPECT_FALSE(h.said("Can-t satisfy error criterion for state number 2 in block 1"));
    for (int i = 0; i < 3; ++i) {
      const double weight = static_cast<double>(r.xerr[i]) +
                            static_cast<double>(b.relative) * std::fabs(reference[i]);
      EXPECT_LT(std::fabs(p.x[static_cast<std::size_t>(i)] - reference[i]), b.limit * weight)
          << "state " << i << " " << p.x[static_cast<std::size_t>(i)];
    }
  }
}

// The default run of the generator-rectifier model through the command language.
class GenrectStiffRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetHostRecord();
    exec = std::make_unique<Executive>(makeGenrectModel());
    initForTest(*exec, "/models/genrect.so");
  }
  void command(const std::string& line) {
    int status = 0;
    exec->execSimCommand(line.data(), static_cast<int>(line.size()), &status);
    ASSERT_EQ(status, 1) << line;
  }
  // The largest deviation from the reference, each state scaled by its weight.
  double scaledDeviation(const reference::StateVector& x) const {
    double worst = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double weight = 1e-4 + 1e-4 * std::fabs(x[i]);
      worst = std::max(worst, std::fabs(exec->run().states[i] - x[i]) / weight);
    }
    return worst;
  }
  ScratchDirectory dir;
  std::unique_ptr<Executive> exec;
};

TEST_F(GenrectStiffRunTest, DefaultStartAgreesWithTheReferenceSolution) {
  ASSERT_EQ(exec->run().ialg[0], 2);
  const std::vector<double> times = {1.0, 4.0, 7.999};
  // Measured deviations at these times: 0.29, 0.016 and 0.006 of the weights.
  const double limits[] = {1.0, 0.05, 0.02};
  const auto reference = reference::genrectReference(times);
  const char* stops[] = {"SET TSTOP=1.001", "SET TSTOP=4.001", "SET TSTOP=8.0"};
  for (std::size_t k = 0; k < times.size(); ++k) {
    SCOPED_TRACE(times[k]);
    command(stops[k]);
    command("START");
    ASSERT_NEAR(*exec->run().t, times[k], 1e-9);
    for (const std::string& line : hostRecord().lines) {
      EXPECT_EQ(line.find("Can-t satisfy"), std::string::npos) << line;
    }
    const double deviation = scaledDeviation(reference[k]);
    RecordProperty("deviation_t" + std::to_string(k), std::to_string(deviation));
    EXPECT_LT(deviation, limits[k]);
    hostRecord().lines.clear();
  }
}

}  // namespace
}  // namespace torv::testing
