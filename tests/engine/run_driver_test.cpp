// run_driver_test.cpp - the run driver: the communication clock, step choice and counts,
// set-up checks, REINIT, ensure-initialised, discrete blocks and runs to a stop.
#include "engine/run_driver.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/run_test_harness.h"

namespace torv::testing {
namespace {

TEST(CommunicationClockTest, ScaleAndIntervalFollowTheInterval) {
  const struct {
    double cint;
    double scale;
    double interval;
  } cases[] = {
      {0.001, 1000.0, 1.0},
      {0.1, 10.0, 1.0},
      {0.25, 100.0, 25.0},
      {2.0, 1.0, 2.0},
      {1.0 / 3.0, 1.0E16, 3333333333333333.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cint);
    CommunicationClock clock;
    clock.compute(c.cint, 0.0);
    ASSERT_TRUE(clock.valid);
    EXPECT_EQ(clock.scale, c.scale);
    EXPECT_EQ(clock.interval, c.interval);
  }
}

TEST(CommunicationClockTest, TimesAreExactMultiplesFromTheStart) {
  CommunicationClock clock;
  clock.compute(0.001, 0.0);
  for (int k = 1; k <= 5000; ++k) ASSERT_EQ(clock.advance(), k / 1000.0) << k;
  // From a later start the points are that start plus multiples.
  clock.compute(0.25, 3.0);
  EXPECT_EQ(clock.advance(), 3.25);
  EXPECT_EQ(clock.advance(), 3.5);
}

TEST(CommunicationClockTest, NonPositiveIntervalLeavesItInvalid) {
  for (double cint : {0.0, -0.1, std::nan("")}) {
    CommunicationClock clock;
    clock.compute(cint, 0.0);
    EXPECT_FALSE(clock.valid) << cint;
  }
}

TEST(WorkSizesTest, ByAlgorithm) {
  // n = 4 states, m = 6 with two algebraic variables, MXOITG = 6.
  const struct {
    int alg;
    int real;
    int integer;
  } cases[] = {{1, 4 * 6 + 18 * 4 + 1, 38},
               {2, 4 * 6 + 18 * 4 + 1 + 72, 38},
               {3, 8, 0},
               {5, 8, 0},
               {7, 8, 0},
               {8, 36, 16},
               {9, 36, 16},
               {10, (6 + 6 + 4) * 6 + 45, 33}};
  for (const auto& c : cases) {
    EXPECT_EQ(realWorkSize(c.alg, 4, 6, 6), c.real) << c.alg;
    EXPECT_EQ(intWorkSize(c.alg, 4, 6), c.integer) << c.alg;
  }
}

class RunDriverTest : public ::testing::Test {
 protected:
  RunHarness h;
};

TEST_F(RunDriverTest, CommunicationPointsAtExactMultiples) {
  // The points are multiples of CINT from the clock, never sums of CINT; T itself lands on
  // them within the tolerance of the reached test (steps of 0.0001 add their rounding).
  for (bool compensated : {false, true}) {
    SCOPED_TRACE(compensated);
    h.makeScalar(
        5, 0.001, [](double, double) { return 1.0; }, 0.0);
    h.exec->sys().setLogical(DPSITG, compensated);
    h.stopTime = 0.2;
    h.run(1);
    ASSERT_EQ(h.points.size(), 200u);  // 0 to 0.199: the stop test leaves out the last CINT
    for (std::size_t k = 0; k < h.points.size(); ++k) {
      const double tk = static_cast<double>(k) / 1000.0;
      ASSERT_NEAR(h.points[k].t, tk, std::max(tk, 0.001) * 1e-15) << k;
      EXPECT_NEAR(h.points[k].x[0], h.points[k].t, 1e-14);
    }
  }
}

TEST_F(RunDriverTest, RunEndsAtTheStopConditionThroughStart) {
  h.makeScalar(
      5, 0.1, [](double, double) { return 1.0; }, 0.0);
  h.stopTime = 1.0;
  int status = 0;
  h.exec->execSimCommand("START", 5, &status);
  EXPECT_EQ(status, 1);
  ASSERT_EQ(h.points.size(), 10u);
  EXPECT_DOUBLE_EQ(h.points.back().t, 0.9);
  EXPECT_TRUE(h.stopped());
  EXPECT_DOUBLE_EQ(h.t(), 0.9);
  EXPECT_EQ(h.exec->runDriver().workRecordCount(), 0);  // released by the end of the run
  EXPECT_EQ(h.exec->listHeads[kIntegrationListHead], 0);
  EXPECT_EQ(h.exec->listHeads[kTimeEventListHead], 0);
}

TEST_F(RunDriverTest, StepCountsFollowNstpAndMaxt) {
  const struct {
    double maxt;
    int steps;
    double step;
  } cases[] = {{0.00005, 20, 0.00005}, {0.0005, 10, 0.0001}, {1.0, 10, 0.0001}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxt);
    h.makeScalar(5, 0.001, [](double x, double) { return x; });
    h.exec->run().maxt[0] = c.maxt;
    h.stopTime = 0.002;  // two points: 0 and 0.001
    h.run(1);
    ASSERT_EQ(h.points.size(), 2u);
    // Steps of the first interval: starts at 0, step, ..., then none.
    ASSERT_EQ(static_cast<int>(h.stepStarts.size()), c.steps);
    for (int k = 0; k < c.steps; ++k) EXPECT_NEAR(h.stepStarts[k], k * c.step, 1e-15);
    EXPECT_FLOAT_EQ(h.exec->sys().real(CSSITG), static_cast<float>(c.step));
  }
}

TEST_F(RunDriverTest, VariableStepSpreadsTheRemainingDistanceEvenly) {
  // Step 0.0004 with 0.001 to go: k = trunc(2.5 + 0.999999) = 3 steps of 0.000333...
  h.makeScalar(8, 0.001, [](double, double) { return 0.0; });
  h.exec->run().nstp[0] = 1;
  h.exec->run().maxt[0] = 0.0004;
  h.stopTime = 0.002;
  h.run(1);
  ASSERT_EQ(h.stepStarts.size(), 3u);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(h.stepStarts[k], k * 0.001 / 3.0, 1e-15);
  EXPECT_NEAR(h.t(), 0.001, 1e-15);
}

TEST_F(RunDriverTest, TheHostIsFedFromTheTenThousandthIteration) {
  // One interval of 10004 Euler steps: 10005 loop iterations, the last one finding T at
  // the output point; iterations 10000 to 10005 call eatMessages.
  h.makeScalar(
      3, 1.0, [](double, double) { return 1.0; }, 0.0);
  h.exec->run().nstp[0] = 10004;
  h.exec->run().maxt[0] = 1.0;
  RunDriver& driver = h.exec->runDriver();
  h.exec->setRunRequest(1);
  driver.resetRun();
  driver.initializeRun();
  driver.setUpRun();
  const int before = hostRecord().eatMessages;
  driver.advanceInterval();
  EXPECT_EQ(hostRecord().eatMessages - before, 6);
  EXPECT_NEAR(h.t(), 1.0, 1e-15);
  EXPECT_NEAR(h.exec->run().states[0], 1.0, 1e-12);
}

TEST_F(RunDriverTest, AlgorithmChecksAtSetUp) {
  const struct {
    int ialg;
    std::vector<std::string> lines;
    bool runs;
    int ialgAfter;
  } cases[] = {
      {12,
       {"....Illegal algorithm number 12 in block 1", "Algorithm changed back to default of 5"},
       true,
       5},
      {-3,
       {"....Illegal algorithm number -3 in block 1", "Algorithm changed back to default of 5"},
       true,
       5},
      {11, {"RADAU5 integrator not implemented at present"}, false, 11},
      {7, {"No user supplied integration subroutine"}, false, 7},
      // IALG 10 runs: dae_run_test.cpp.
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ialg);
    h.makeScalar(c.ialg, 0.1, [](double x, double) { return x; });
    h.stopTime = 0.2;
    h.run(1);
    for (const std::string& line : c.lines) EXPECT_EQ(h.count(line), 1) << line;
    EXPECT_EQ(h.exec->run().ialg[0], c.ialgAfter);
    if (c.runs) {
      EXPECT_EQ(h.points.size(), 2u);
      EXPECT_NEAR(h.exec->run().states[0], std::exp(0.1), 1e-6);
      EXPECT_EQ(h.exec->sys().integer(CIOITG), 4);
    } else {
      EXPECT_TRUE(h.stepStarts.empty());  // no step was taken
      EXPECT_EQ(h.points.size(), 1u);     // the dynamic section ran once, then the end
      EXPECT_EQ(h.t(), 0.0);
    }
  }
}

TEST_F(RunDriverTest, OrderReportedPerAlgorithm) {
  const struct {
    int ialg;
    int order;
  } cases[] = {{3, 1}, {4, 2}, {5, 4}, {6, 1}, {8, 2}, {9, 5}, {7, 999}};
  for (const auto& c : cases) {
    h.makeScalar(c.ialg, 0.1, [](double, double) { return 0.0; });
    h.stopTime = 0.0;
    h.run(1);
    EXPECT_EQ(h.exec->sys().integer(CIOITG), c.order) << c.ialg;
  }
}

TEST_F(RunDriverTest, NonPositiveIntervalStopsBeforeAnyStep) {
  for (double cint : {0.0, -0.1}) {
    SCOPED_TRACE(cint);
    h.makeScalar(5, cint, [](double x, double) { return x; });
    h.run(1);
    EXPECT_EQ(h.count("Communication interval negative or zero"), 1);
    EXPECT_TRUE(h.stepStarts.empty());
    EXPECT_TRUE(h.stopped());
    EXPECT_EQ(h.points.size(), 1u);
  }
}

TEST_F(RunDriverTest, NonPositiveStepStops) {
  h.makeScalar(5, 0.1, [](double x, double) { return x; });
  h.exec->run().maxt[0] = 0.0;
  h.run(1);
  EXPECT_EQ(h.count("Integration step size negative or zero"), 1);
  EXPECT_TRUE(h.stepStarts.empty());
}

TEST_F(RunDriverTest, ContinueBeforeAnyRunIsRefusedAsAfterReinit) {
  // Nothing has run the INITIAL section: the computed variables hold their not-computed
  // markers and the states were never set from the initial conditions. Every method refuses
  // with the REINIT message, takes no step, and a START then runs as usual.
  for (const int ialg : {2, 5, 9, 10}) {
    SCOPED_TRACE(::testing::Message() << "IALG " << ialg);
    RunHarness fresh;
    fresh.makeScalar(ialg, 0.1, [](double x, double) { return -x; });
    fresh.stopTime = 0.2;
    fresh.run(2);
    EXPECT_EQ(fresh.count("\"START\" must follow a \"REINIT\" operation. Stopped"), 1);
    EXPECT_TRUE(fresh.stepStarts.empty());
    EXPECT_EQ(fresh.t(), 0.0);
    EXPECT_FALSE(fresh.said("Can-t satisfy error criterion for state number 1 in block 1"));
    fresh.run(1);
    EXPECT_EQ(fresh.count("\"START\" must follow a \"REINIT\" operation. Stopped"), 0);
    EXPECT_NEAR(fresh.t(), 0.1, 1e-12);
    EXPECT_NEAR(fresh.exec->run().states[0], std::exp(-0.1), 1e-3);
    fresh.stopTime = 0.3;
    fresh.run(2);  // after a run, CONTINUE goes on
    EXPECT_EQ(fresh.count("\"START\" must follow a \"REINIT\" operation. Stopped"), 0);
    EXPECT_NEAR(fresh.t(), 0.2, 1e-12);
  }
}

TEST_F(RunDriverTest, ReinitRefusesContinueAndStartsFromTheReinitPoint) {
  h.makeScalar(5, 0.1, [](double x, double) { return x; });
  h.exec->run().maxt[0] = 0.01;
  h.stopTime = 0.2;
  h.run(1);
  ASSERT_NEAR(h.t(), 0.1, 1e-15);
  const double at = h.exec->run().states[0];
  reinitCommand(*h.exec);
  EXPECT_EQ(*h.exec->run().ticg, h.t());
  EXPECT_EQ(h.exec->run().initial[0], at);
  EXPECT_TRUE(*h.exec->run().rnfl & 1);

  h.run(2);
  EXPECT_EQ(h.count("\"START\" must follow a \"REINIT\" operation. Stopped"), 1);
  EXPECT_TRUE(h.stepStarts.empty());
  EXPECT_NEAR(h.t(), 0.1, 1e-15);

  h.stopTime = 0.3;
  h.run(1);
  EXPECT_EQ(h.count("\"START\" must follow a \"REINIT\" operation. Stopped"), 0);
  ASSERT_EQ(h.points.size(), 2u);
  EXPECT_NEAR(h.points[0].t, 0.1, 1e-15);
  EXPECT_EQ(h.points[0].x[0], at);
  EXPECT_NEAR(h.points[1].t, 0.2, 1e-15);
  EXPECT_NEAR(h.points[1].x[0], std::exp(0.2), 1e-9);
  EXPECT_FALSE(*h.exec->run().rnfl & 1);
}

TEST_F(RunDriverTest, ContinueResumesFromThePresentPoint) {
  h.makeScalar(5, 0.1, [](double x, double) { return x; });
  h.exec->run().maxt[0] = 0.01;
  h.stopTime = 0.2;
  h.run(1);
  h.stopTime = 0.4;
  h.run(2);
  ASSERT_EQ(h.points.size(), 3u);
  EXPECT_NEAR(h.points[0].t, 0.1, 1e-15);
  EXPECT_NEAR(h.points[2].t, 0.3, 1e-15);
  EXPECT_NEAR(h.points[2].x[0], std::exp(0.3), 1e-9);
}

TEST_F(RunDriverTest, EnsureInitializedRunsTheInitialSectionOnce) {
  h.makeScalar(5, 0.1, [](double x, double) { return x; });
  int initials = 0;
  h.initial = [&] { ++initials; };
  h.exec->run().states[0] = 7.0;
  h.exec->setRunRequest(3);
  h.exec->runDriver().ensureInitialized();
  h.exec->runDriver().ensureInitialized();
  EXPECT_EQ(h.count("States not initialized. Moving IC vector to STATE vector"), 1);
  EXPECT_EQ(h.count("Executing INITIAL section only"), 1);
  EXPECT_EQ(initials, 1);
  EXPECT_EQ(h.exec->run().states[0], 1.0);
  EXPECT_TRUE(h.exec->runDriver().statesInitialized());
  EXPECT_TRUE(h.points.empty());  // mode 3 stops after the initialisation
}

TEST_F(RunDriverTest, DerivativeNotCalculatedIsReportedAndZeroed) {
  StandardModelSpec shape;
  for (const char* name : {"X", "Y"}) {
    VariableRow v;
    v.name = name;
    v.type = kDoubleType;
    shape.states.push_back(v);
  }
  h.make(makeStandardModel(shape));
  h.derivatives = [](Executive& e) { e.run().derivatives[0] = 1.0; };
  h.exec->setRunRequest(3);
  h.exec->model()->mainRoutine(*h.exec);
  EXPECT_EQ(h.count("Derivative number 2 is not calculated"), 1);
  EXPECT_EQ(h.count("Derivative number 1 is not calculated"), 0);
  EXPECT_EQ(h.exec->run().derivatives[1], 0.0);
}

TEST_F(RunDriverTest, RequestStopWritesOnceAndOnlyWithText) {
  h.makeScalar(5, 0.1, [](double x, double) { return x; });
  RunDriver& driver = h.exec->runDriver();
  hostRecord().lines.clear();
  *h.exec->run().stfl = 0;
  driver.requestStop("   ");
  EXPECT_TRUE(h.stopped());
  EXPECT_TRUE(hostRecord().lines.empty());
  *h.exec->run().stfl = 0;
  driver.requestStop("Limit reached  ");
  driver.requestStop("Second reason");
  EXPECT_EQ(hostRecord().lines, std::vector<std::string>{"Limit reached"});
}

TEST_F(RunDriverTest, DiscreteBlockRunsEveryMint) {
  const struct {
    double mint;
    int executions;  // within the first 0.1
  } cases[] = {{1.0 / 64.0, 6}, {0.03, 3}, {-1.0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mint);
    h.makeScalar(
        0, 0.1, [](double, double) { return 2.0; }, 0.0);
    h.exec->run().mint[0] = c.mint;
    h.stopTime = 0.2;
    h.run(1);
    ASSERT_EQ(h.points.size(), 2u);
    ASSERT_EQ(static_cast<int>(h.stepStarts.size()), c.executions);
    for (int k = 0; k < c.executions; ++k) EXPECT_NEAR(h.stepStarts[k], (k + 1) * c.mint, 1e-12);
    // Each execution first adds MINT times the derivative of the previous one.
    EXPECT_NEAR(h.points[1].x[0], c.executions * std::max(c.mint, 0.0) * 2.0, 1e-12);
  }
}

TEST_F(RunDriverTest, DataTimesAddOutputPoints) {
  h.makeScalar(
      5, 0.1, [](double, double) { return 1.0; }, 0.0);
  h.stopTime = 0.4;  // the last point is 0.3
  const float times[] = {-1.0f, 0.0f, 0.05f, 0.25f};
  h.exec->runDriver().setDataDrive(times, 4, true);
  h.run(1);
  // Only the time before the start is reported; the one at the start is skipped silently.
  int early = 0;
  for (const std::string& line : hostRecord().lines) {
    if (line.rfind("Data time ", 0) == 0 && line.find("too early, ignored") != std::string::npos) {
      ++early;
    }
  }
  EXPECT_EQ(early, 1);
  std::vector<double> t;
  for (const Point& p : h.points) t.push_back(p.t);
  const std::vector<double> expected = {0.0, static_cast<double>(0.05f), 0.1, 0.2, 0.25, 0.3};
  ASSERT_EQ(t.size(), expected.size());
  for (std::size_t k = 0; k < t.size(); ++k) EXPECT_NEAR(t[k], expected[k], 1e-15) << k;
}

TEST_F(RunDriverTest, DataTimesAloneEndTheRunWhenExhausted) {
  h.makeScalar(
      5, 0.1, [](double, double) { return 1.0; }, 0.0);
  const float times[] = {0.05f, 0.125f};
  h.exec->runDriver().setDataDrive(times, 2, false);
  h.run(1);
  ASSERT_EQ(h.points.size(), 2u);  // 0 and 0.05; at 0.125 the data are exhausted
  EXPECT_NEAR(h.t(), 0.125, 1e-7);
  EXPECT_TRUE(h.stopped());
}

TEST_F(RunDriverTest, DiscreteBlockBesideAContinuousOne) {
  h.make(makeTwoBlockModel());
  h.exec->run().ialg[1] = 0;
  std::vector<std::pair<int, double>> calls;  // block and T of every ZZFRFL evaluation
  h.derivatives = [&calls](Executive& e) {
    RunBlocks& r = e.run();
    const int block = e.runDriver().derivativeBlock();
    if ((*r.frfl & 1) && !(*r.icfl & 1)) calls.emplace_back(block, *r.t);
    if (block == 1) r.derivatives[0] = 1.0;
    if (block == 2) r.derivatives[1] = 1.0;
  };
  h.stopTime = 0.2;
  h.run(1);
  ASSERT_EQ(h.points.size(), 2u);
  EXPECT_NEAR(h.points[1].t, 0.1, 1e-15);
  EXPECT_NEAR(h.points[1].x[0], 0.1, 1e-14);
  EXPECT_NEAR(h.points[1].x[1], 0.09, 1e-14);  // executed at 0.03, 0.06, 0.09
  std::vector<double> discrete;
  for (auto [block, t] : calls) {
    if (block == 2) discrete.push_back(t);
  }
  ASSERT_EQ(discrete.size(), 3u);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(discrete[k], 0.03 * (k + 1), 1e-14);
  // The discrete event survives the end of the run so that CONTINUE keeps its schedule.
  ASSERT_NE(h.exec->listHeads[kTimeEventListHead], 0);
  calls.clear();
  h.stopTime = 0.3;
  h.run(2);
  discrete.clear();
  for (auto [block, t] : calls) {
    if (block == 2) discrete.push_back(t);
  }
  ASSERT_EQ(discrete.size(), 3u);
  EXPECT_NEAR(discrete[0], 0.12, 1e-14);
}

TEST_F(RunDriverTest, TwoIntegratedBlocksTakeTurnsByTimeReached) {
  // Block 1 steps 0.01, block 2 steps 0.025: the block furthest behind always goes next.
  h.make(makeTwoBlockModel());
  RunBlocks& r = h.exec->run();
  r.nstp[1] = 4;
  r.maxt[1] = 0.025;
  std::vector<std::pair<int, double>> starts;
  h.derivatives = [&starts](Executive& e) {
    RunBlocks& r = e.run();
    const int block = e.runDriver().derivativeBlock();
    if ((*r.frfl & 1) && !(*r.icfl & 1)) starts.emplace_back(block, *r.t);
    r.derivatives[block - 1] = block;  // X' = 1, Y' = 2
  };
  h.stopTime = 0.2;
  h.run(1);
  ASSERT_EQ(h.points.size(), 2u);
  EXPECT_NEAR(h.points[1].x[0], 0.1, 1e-14);
  EXPECT_NEAR(h.points[1].x[1], 0.2, 1e-14);
  int steps[2] = {0, 0};
  double lastStart = -1.0;
  for (auto [block, t] : starts) {
    ++steps[block - 1];
    EXPECT_GE(t, lastStart - 1e-15);  // never a block ahead of the other
    lastStart = t;
  }
  EXPECT_EQ(steps[0], 10);
  EXPECT_EQ(steps[1], 4);
}

}  // namespace
}  // namespace torv::testing
