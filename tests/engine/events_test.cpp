// events_test.cpp - event nodes and lists, the zero-crossing search, and state events
// located and serviced during a run.
#include "engine/events.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "engine/run_driver.h"
#include "engine/run_test_harness.h"

namespace torv::testing {
namespace {

class EventListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.makeScalar(5, 0.1, [](double, double) { return 0.0; });
  }
  TableSpace& tables() { return h.exec->tables(); }
  std::vector<std::int32_t> blocks(std::int32_t head) {
    std::vector<std::int32_t> out;
    for (std::int32_t at = head; at != 0; at = tables().recordWord(at, kNodeNext)) {
      out.push_back(tables().recordWord(at, kNodeBlock));
    }
    return out;
  }
  RunHarness h;
  std::int32_t head = 0;
};

TEST_F(EventListTest, EqualTimesAreServedInInsertionOrder) {
  const double times[] = {2.0, 1.0, 2.0, 1.0, 3.0, 0.5};
  for (int k = 0; k < 6; ++k) scheduleTimeEvent(tables(), head, times[k], k + 1);
  EXPECT_EQ(blocks(head), (std::vector<std::int32_t>{6, 2, 4, 1, 3, 5}));
  EXPECT_EQ(listLength(tables(), head), 6);
  EXPECT_EQ(tables().recordWord(listTail(tables(), head), kNodeBlock), 5);
  // Backward links mirror the forward ones.
  std::int32_t previous = 0;
  for (std::int32_t at = head; at != 0; at = tables().recordWord(at, kNodeNext)) {
    EXPECT_EQ(tables().recordWord(at, kNodePrevious), previous);
    previous = at;
  }
}

TEST_F(EventListTest, UnlinkMendsHeadMiddleAndTail) {
  std::int32_t nodes[4];
  for (int k = 0; k < 4; ++k) nodes[k] = scheduleTimeEvent(tables(), head, k, k + 1);
  unlinkNode(tables(), head, nodes[0]);
  EXPECT_EQ(blocks(head), (std::vector<std::int32_t>{2, 3, 4}));
  unlinkNode(tables(), head, nodes[2]);
  EXPECT_EQ(blocks(head), (std::vector<std::int32_t>{2, 4}));
  unlinkNode(tables(), head, nodes[3]);
  EXPECT_EQ(blocks(head), (std::vector<std::int32_t>{2}));
  EXPECT_EQ(tables().recordWord(head, kNodePrevious), 0);
  EXPECT_EQ(tables().recordWord(head, kNodeNext), 0);
  EXPECT_EQ(listTail(tables(), 0), 0);
}

TEST_F(EventListTest, ReleasedNodesAreReusedBeforeNewStorage) {
  for (int k = 0; k < 3; ++k) scheduleTimeEvent(tables(), head, k, k);
  const std::int32_t used = tables().used(kRecordZone);
  clearList(tables(), head);
  EXPECT_EQ(head, 0);
  for (int k = 0; k < 3; ++k) scheduleTimeEvent(tables(), head, 1.5, 7, 0, kSingleShot);
  EXPECT_EQ(tables().used(kRecordZone), used);
  EXPECT_EQ(tables().recordWord(head, kNodeField4), kSingleShot);
  EXPECT_EQ(nodeTime(tables(), head), 1.5);
}

TEST_F(EventListTest, CrossingSearchConvergesOnTheRoot) {
  const struct {
    const char* name;
    std::function<double(double)> g;
    double root;
  } cases[] = {
      {"linear", [](double t) { return t - 0.3; }, 0.3},
      {"cosine", [](double t) { return std::cos(3.0 * t); }, std::acos(0.0) / 3.0},
      {"cubic falling", [](double t) { return 0.2 - t * t * t; }, std::cbrt(0.2)},
  };
  const float tolerance = 1.0E-10f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int32_t record = tables().handleAllocate(kEventRecordWords);
    restartCrossingSearch(tables(), record, 0.0, c.g(0.0));
    double t = 1.0;
    double proposal = 0.0;
    CrossingResult result =
        advanceCrossingSearch(tables(), record, t, c.g(t), tolerance, &proposal);
    int trials = 0;
    while (result == CrossingResult::Proposed && trials < 100) {
      ASSERT_GT(proposal, 0.0);
      ASSERT_LE(proposal, 1.0);
      t = proposal;
      result = advanceCrossingSearch(tables(), record, t, c.g(t), tolerance, &proposal);
      ++trials;
    }
    EXPECT_EQ(result, CrossingResult::Located);
    EXPECT_LT(trials, 40);
    EXPECT_GE(t, c.root - 1e-12);  // the later end: past the crossing
    EXPECT_NEAR(t, c.root, 2.0 * tolerance);
  }
}

TEST_F(EventListTest, CrossingSearchReportsNoCrossingAndVanishing) {
  const std::int32_t record = tables().handleAllocate(kEventRecordWords);
  double proposal = 0.0;
  restartCrossingSearch(tables(), record, 0.0, -1.0);
  EXPECT_EQ(advanceCrossingSearch(tables(), record, 1.0, -0.5, 1e-6f, &proposal),
            CrossingResult::None);
  // A crossing that is gone when the search comes back to it.
  restartCrossingSearch(tables(), record, 0.0, -1.0);
  CrossingResult result = advanceCrossingSearch(tables(), record, 1.0, 1.0, 0.5f, &proposal);
  int trials = 0;
  while (result == CrossingResult::Proposed && trials++ < 100) {
    result = advanceCrossingSearch(tables(), record, proposal, -0.25, 0.5f, &proposal);
  }
  EXPECT_EQ(result, CrossingResult::Vanished);
}

// x' = 1 from 0 with the state event x - 0.55 (and, in the two-block model, block 2 as
// its service block).
class StateEventTest : public ::testing::Test {
 protected:
  void make(bool twoBlocks, int ialg = 5) {
    if (twoBlocks) {
      h.make(makeTwoBlockModel());
      h.exec->run().ialg[1] = 0;
      h.exec->run().mint[1] = -1.0;  // runs only as the event's service block
    } else {
      h.makeScalar(
          ialg, 0.1, [](double, double) { return 0.0; }, 0.0);
      h.exec->run().maxt[0] = 0.01;
    }
    const int service = twoBlocks ? 2 : 0;
    h.derivatives = [this, service](Executive& e) {
      RunBlocks& r = e.run();
      RunDriver& driver = e.runDriver();
      if (driver.derivativeBlock() == 2) {
        if (*r.frfl & 1) serviced.push_back(*r.t);
        r.derivatives[1] = 0.0;
        return;
      }
      r.derivatives[0] = 1.0;
      driver.updateStateEvent(1, r.states[0] - 0.55, service);
    };
    h.exec->runDriver().declareStateEvents(1);
    h.stopTime = 1.0;
  }
  RunHarness h;
  std::vector<double> serviced;
};

TEST_F(StateEventTest, CrossingIsLocatedAndReported) {
  const struct {
    bool messages;
    bool twoBlocks;
    int ialg;
  } cases[] = {{true, false, 5}, {false, false, 5}, {true, true, 5}, {true, false, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "WEDITG " << c.messages << " blocks " << c.twoBlocks << " IALG " << c.ialg);
    serviced.clear();
    make(c.twoBlocks, c.ialg);
    h.exec->sys().setLogical(WEDITG, c.messages);
    h.run(1);
    int located = 0;
    for (double t : h.stepStarts) located += std::fabs(t - 0.55) < 1e-9;
    EXPECT_GE(located, 1);
    int occurred = 0;
    int lines = 0;
    for (const std::string& line : hostRecord().lines) {
      occurred += line.rfind("Event occurred at", 0) == 0;
      if (line.rfind("Event ", 0) == 0 && line.find("with expression value") != std::string::npos) {
        ++lines;
        EXPECT_EQ(std::stoi(line.substr(6)), 1) << line;  // the number it was declared by
        EXPECT_EQ(line.size() >= 21 && line.substr(line.size() - 21) == "serviced with block 2",
                  c.twoBlocks)
            << line;
      }
    }
    EXPECT_EQ(occurred, c.messages ? 1 : 0);
    EXPECT_EQ(lines, c.messages ? 1 : 0);
    if (c.twoBlocks) {
      ASSERT_EQ(serviced.size(), 1u);
      EXPECT_NEAR(serviced[0], 0.55, 1e-9);
    }
    // The run goes on to its end undisturbed.
    ASSERT_FALSE(h.points.empty());
    EXPECT_NEAR(h.points.back().t, 0.9, 1e-12);
    EXPECT_NEAR(h.points.back().x[0], 0.9, 1e-12);
  }
}

int linesStartingWith(const char* text) {
  int n = 0;
  for (const std::string& line : hostRecord().lines) n += line.rfind(text, 0) == 0;
  return n;
}

TEST_F(StateEventTest, ACrossingThatIsGoneWhenReachedIsTakenThere) {
  // Positive only in the step that first reaches 0.55 (its last stage and the evaluation
  // after it): that step sees the change of sign, the search inside it never does, and the
  // step back to the converged time 0.55 finds none. The event is then taken as located.
  make(false);
  h.exec->sys().setLogical(WEDITG, true);
  int pulses = 2;
  h.derivatives = [&pulses](Executive& e) {
    RunBlocks& r = e.run();
    r.derivatives[0] = 1.0;
    const bool pulse = std::fabs(*r.t - 0.55) < 1e-9 && pulses > 0;
    if (pulse) --pulses;
    e.runDriver().updateStateEvent(1, pulse ? 1.0 : -1.0, 0);
  };
  h.run(1);
  EXPECT_EQ(linesStartingWith("Event vanished. Last value assumed to be zero crossing time"), 1);
  EXPECT_EQ(linesStartingWith("Event occurred at  0.55"), 1);
  EXPECT_EQ(linesStartingWith("Event      1with expression value-1.0"), 1);
  ASSERT_FALSE(h.points.empty());
  EXPECT_NEAR(h.points.back().t, 0.9, 1e-12);
}

TEST_F(StateEventTest, AnUndeclaredEventNumberIsRefusedAndTheRunGoesOn) {
  make(false);
  h.derivatives = [](Executive& e) {
    e.run().derivatives[0] = 1.0;
    e.runDriver().updateStateEvent(2, e.run().states[0] - 0.55, 0);
  };
  h.run(1);
  EXPECT_GE(linesStartingWith("State event number 2 is not declared"), 1);
  EXPECT_EQ(linesStartingWith("Event occurred at"), 0);
  ASSERT_FALSE(h.points.empty());
  EXPECT_NEAR(h.points.back().x[0], 0.9, 1e-12);
}

}  // namespace
}  // namespace torv::testing
