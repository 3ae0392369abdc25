// genrect_reference_test.cpp - the reference solution is converged: tightening its tolerances
// a hundredfold changes the states at T = 1, 4 and 7.999 by far less than the bounds of any
// run; and its own right-hand side and the model's derivative routine give the same run.
#include "reference/genrect_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "model/genrect_equations.h"
#include "reference/genrect_reference_equations.h"

namespace torv::reference {
namespace {

TEST(GenrectReference, IsConvergedAtTheCheckTimes) {
  const std::vector<double> times = {1.0, 4.0, 7.999};
  const auto coarse = genrectReference(times, {1e-9, 1e-9, 0.0});
  const auto fine = genrectReference(times, {1e-11, 1e-11, 0.0});
  for (std::size_t k = 0; k < times.size(); ++k) {
    for (int i = 0; i < kStates; ++i) {
      const double a = coarse[k][static_cast<std::size_t>(i)];
      const double b = fine[k][static_cast<std::size_t>(i)];
      EXPECT_NEAR(a, b, 1e-6 * (1.0 + std::fabs(b))) << "t=" << times[k] << " state " << i;
    }
  }
}

// The operating-point table checks both right-hand sides at chosen points; this checks them
// along the whole default run, through every state the run passes: pointwise, at the states
// of the reference run every millisecond, and over the run as a whole.
TEST(GenrectReference, OwnRightHandSideAndModelRoutineGiveTheSameRun) {
  std::vector<double> times;
  for (int k = 0; k <= 7999; ++k) times.push_back(0.001 * k);
  const auto own = genrectReference(times);

  // Both evaluations at the same states. They group their arithmetic differently (the model
  // takes one sincos per angle and the angle sums), so they agree to rounding, which the
  // differences in the derivatives (d IRRF/dt takes the difference of two voltages near 200 V)
  // raise to about 1e-13 of the largest magnitude each derivative takes.
  genrect::Equations model;
  const GenrectEquations independent(model.storage());
  model.initialSection();
  struct NoServices final : genrect::ModelServices {
    void requestStop(std::string_view) override {}
    int debugDumpsLeft() override { return 0; }
    void setDebugDumpsLeft(int) override {}
    void writeBlockDump(int) override {}
  } services;
  std::vector<StateVector> theirs(times.size()), mine(times.size());
  StateVector scale{};
  for (std::size_t k = 0; k < times.size(); ++k) {
    genrect::Storage& s = model.storage();
    for (std::size_t i = 0; i < kStates; ++i) s.zzcoms.value[i] = own[k][i];
    model.derivatives(services, 1);
    independent.derivatives(own[k].data(), theirs[k].data());
    for (std::size_t i = 0; i < kStates; ++i) {
      mine[k][i] = s.zzcomd.value[i];
      scale[i] = std::max(scale[i], std::fabs(theirs[k][i]));
    }
  }
  double worstPoint = 0.0;
  for (std::size_t k = 0; k < times.size(); ++k) {
    for (std::size_t i = 0; i < kStates; ++i) {
      const double deviation = std::fabs(mine[k][i] - theirs[k][i]) / std::max(scale[i], 1e-300);
      worstPoint = std::max(worstPoint, deviation);
      EXPECT_LE(deviation, 1e-12) << "t=" << times[k] << " derivative " << i;
    }
  }

  // The whole run with the model's routine. The bisections make the right-hand side a step
  // function of the angles, so the tight run is as sensitive to rounding as to its tolerances:
  // a change of the relative tolerance in its seventh digit moves it by 6e-8, and it lies
  // 1.1e-8 from the run at 1e-11. Evaluations that differ in rounding only stay within that.
  const std::vector<double> checks = {0.01, 0.1, 1.0, 4.0, 7.999};
  ReferenceOptions options;
  options.rightHandSide = RightHandSide::kModel;
  const auto ownRun = genrectReference(checks);
  const auto modelRun = genrectReference(checks, options);
  double worstRun = 0.0;
  for (std::size_t k = 0; k < checks.size(); ++k) {
    for (std::size_t i = 0; i < kStates; ++i) {
      const double deviation =
          std::fabs(ownRun[k][i] - modelRun[k][i]) / (1.0 + std::fabs(ownRun[k][i]));
      worstRun = std::max(worstRun, deviation);
      EXPECT_LE(deviation, 1e-7) << "t=" << checks[k] << " state " << i;
    }
  }
  std::printf("worst difference of the derivatives %.3g, of the two runs %.3g\n", worstPoint,
              worstRun);
}

}  // namespace
}  // namespace torv::reference
