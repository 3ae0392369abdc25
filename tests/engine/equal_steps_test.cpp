// equal_steps_test.cpp - the steps the run driver hands the variable-step methods: one size for
// every step of an interval, output points reached exactly, and the BDF iteration matrix
// refactored only for a real change of step or order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/run_test_harness.h"

namespace torv::testing {
namespace {

// N from the statistics line "     Number of LU decompositions was N"; -1 when absent.
int luDecompositions() {
  const std::string head = "     Number of LU decompositions was ";
  for (const std::string& line : hostRecord().lines) {
    if (line.rfind(head, 0) == 0) return std::stoi(line.substr(head.size()));
  }
  return -1;
}

TEST(EqualStepsTest, OutputPointsAreReachedExactly) {
  // CINT 0.001 and MAXT 0.0003: four steps of about 0.00025 per interval, none of them a
  // binary fraction, so T summed step by step would miss k/1000 by rounding. Every point
  // is the clock's own k/1000.
  for (int ialg : {1, 2, 8, 9}) {
    SCOPED_TRACE(ialg);
    RunHarness h;
    h.makeScalar(
        ialg, 0.001, [](double, double t) { return t; }, 0.0);
    h.exec->run().maxt[0] = 0.0003;
    h.stopTime = 0.5;
    h.run(1);
    ASSERT_EQ(h.points.size(), 500u);
    for (std::size_t k = 0; k < h.points.size(); ++k) {
      ASSERT_EQ(h.points[k].t, static_cast<double>(k) / 1000.0) << k;
    }
    // The steps stay four to an interval (no sliver step to mop up rounding).
    EXPECT_LE(h.stepStarts.size(), 4u * 500u + 10u);
  }
}

TEST(EqualStepsTest, StiffMatrixIsFactoredOncePerRealStepChange) {
  // x' = -x at MXOITG 1: the order never changes and MAXT caps the step after the first
  // few growths, so every later step of every interval is the same 0.001 / 4. The matrix
  // is factored for the first step and for each growth up to MAXT, not once per interval
  // for the ulps by which T - tn wanders.
  RunHarness h;
  h.makeScalar(2, 0.001, [](double x, double) { return -x; });
  h.exec->run().maxt[0] = 0.0003;
  h.exec->sys().setInteger(MXOITG, 1);
  h.stopTime = 2.0;
  h.run(1);
  ASSERT_EQ(h.points.size(), 2000u);
  const int lu = luDecompositions();
  ASSERT_GT(lu, 0);
  EXPECT_LE(lu, 6);
}

TEST(EqualStepsTest, StiffMatrixFollowsAnOrderChangeAtTheSameStep) {
  // CINT 1/8 and MAXT 1/64: once the first steps have grown to MAXT every step is exactly
  // 1/64, and the order goes on moving between 4 and 5. P = I - h l0 J depends on the order
  // through l0, so every order change refactors it even at an unchanged step; apart from
  // those only the first few steps (the first, its failure, the growth to MAXT) do.
  RunHarness h;
  h.makeScalar(2, 0.125, [](double x, double) { return -x; });
  RunBlocks& r = h.exec->run();
  r.maxt[0] = 1.0 / 64;
  r.nstp[0] = 1;
  r.xerr[0] = 1e-4f;
  r.merr[0] = 1e-4f;
  std::vector<int> orders;
  auto base = h.derivatives;
  h.derivatives = [&](Executive& e) {
    if ((*e.run().frfl & 1) && !(*e.run().icfl & 1)) orders.push_back(e.sys().integer(CIOITG));
    base(e);
  };
  h.stopTime = 4.0;
  h.run(1);
  ASSERT_FALSE(orders.empty());
  int changes = 0;
  for (std::size_t k = 1; k < orders.size(); ++k) changes += orders[k] != orders[k - 1] ? 1 : 0;
  ASSERT_GT(changes, 20) << "the order should keep moving on this problem";
  const int lu = luDecompositions();
  EXPECT_GE(lu, 1 + changes);
  EXPECT_LE(lu, 8 + changes);
}

}  // namespace
}  // namespace torv::testing
