// genrect_run_test.cpp - whole runs of the generator-rectifier model against the independent
// CVODE solution of the same equations.
#include <gtest/gtest.h>

#include <cmath>

#include "exec/executive.h"
#include "model/genrect_model.h"
#include "reference/genrect_reference.h"
#include "support/test_host.h"

namespace torv::testing {
namespace {

class GenrectRunTest : public ::testing::Test {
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
  reference::StateVector states() const {
    reference::StateVector x{};
    for (int i = 0; i < reference::kStates; ++i) {
      x[static_cast<std::size_t>(i)] = exec->run().states[i];
    }
    return x;
  }
  // The largest deviation from the reference, each state scaled by the error weight that its
  // bounds give (absolute 1.0E-4, relative 1.0E-4 of its size).
  static double scaledDeviation(const reference::StateVector& x, const reference::StateVector& r) {
    double worst = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double weight = 1e-4 + 1e-4 * std::fabs(r[i]);
      worst = std::max(worst, std::fabs(x[i] - r[i]) / weight);
    }
    return worst;
  }

  ScratchDirectory dir;
  std::unique_ptr<Executive> exec;
};

TEST_F(GenrectRunTest, DefaultLengthRunEndsAtTheLastPointBeforeTstop) {
  command("SET IALG=9");
  command("START");
  EXPECT_NEAR(*exec->run().t, 7.999, 1e-9);
  EXPECT_TRUE(*exec->run().stfl & 1);
}

TEST_F(GenrectRunTest, FehlbergRunAgreesWithTheReferenceSolution) {
  const auto reference = reference::genrectReference({1.0, 4.0, 7.999});
  command("SET IALG=9 TSTOP=1.001");
  command("START");
  ASSERT_NEAR(*exec->run().t, 1.0, 1e-9);
  const double at1 = scaledDeviation(states(), reference[0]);
  command("SET TSTOP=4.001");
  command("CONTINUE");
  ASSERT_NEAR(*exec->run().t, 4.0, 1e-9);
  const double at4 = scaledDeviation(states(), reference[1]);
  command("SET TSTOP=8.0");
  command("CONTINUE");
  ASSERT_NEAR(*exec->run().t, 7.999, 1e-9);
  const double at7999 = scaledDeviation(states(), reference[2]);
  RecordProperty("deviation_t1", std::to_string(at1));
  RecordProperty("deviation_t4", std::to_string(at4));
  RecordProperty("deviation_t7999", std::to_string(at7999));
  std::printf("scaled deviations: %.3g %.3g %.3g\n", at1, at4, at7999);
  // Measured 0.41, 0.32 and 0.30 of one weight: the bound is about two and a half times the
  // worst, so a real loss of accuracy (an error constant or a step-size rule gone wrong) fails.
  EXPECT_LT(at1, 1.0);
  EXPECT_LT(at4, 1.0);
  EXPECT_LT(at7999, 1.0);
}

}  // namespace
}  // namespace torv::testing
