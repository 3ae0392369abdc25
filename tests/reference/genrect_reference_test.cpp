// genrect_reference_test.cpp - the reference solution is converged: tightening its tolerances
// a hundredfold changes the states at T = 1, 4 and 7.999 by far less than the bounds of any
// run; and its own right-hand side and the model's derivative routine give the same run.
#include "reference/genrect_reference.h"

#include <gtest/gtest.h>

#include <cmath>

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
// along the whole default run, through every state the run passes.
TEST(GenrectReference, OwnRightHandSideAndModelRoutineGiveTheSameRun) {
  const std::vector<double> times = {0.01, 0.1, 1.0, 4.0, 7.999};
  ReferenceOptions model;
  model.rightHandSide = RightHandSide::kModel;
  const auto own = genrectReference(times);
  const auto theirs = genrectReference(times, model);
  double worst = 0.0;
  for (std::size_t k = 0; k < times.size(); ++k) {
    for (std::size_t i = 0; i < kStates; ++i) {
      const double deviation = std::fabs(own[k][i] - theirs[k][i]) / (1.0 + std::fabs(own[k][i]));
      worst = std::max(worst, deviation);
      // Measured 0 (the two agree to the last bit); ten times the solver tolerance leaves
      // room for another platform rounding the two differently.
      EXPECT_LE(deviation, 1e-9) << "t=" << times[k] << " state " << i;
    }
  }
  std::printf("worst relative difference of the two runs: %.3g\n", worst);
}

}  // namespace
}  // namespace torv::reference
