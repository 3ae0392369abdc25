// The run observers: the events of a run in their order, and a list that refuses an observer
// it has no room for instead of leaving it out of every run.
#include "engine/run_observer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "run_test_harness.h"

namespace torv {
namespace {

using testing::RunHarness;

class RecordingObserver final : public RunObserver {
 public:
  explicit RecordingObserver(std::vector<std::string>& events, std::string tag = "")
      : events_(events), tag_(std::move(tag)) {}
  void runBegins(Executive&) const override { say("begins"); }
  void runSetUp(Executive&, bool prepared) const override {
    say(prepared ? "set up" : "set up part-way");
  }
  void iteration(Executive&, std::int32_t sinceEntry) const override {
    if (sinceEntry == 0) say("iteration 0");
  }
  void communicationPoint(Executive&) const override { say("point"); }
  void beforeFinalPoint(Executive&) const override { say("final point next"); }
  void runEnds(Executive&) const override { say("ends"); }
  void workReleased(Executive&) const override { say("work released"); }
  void runAbandoned(Executive&) const override { say("abandoned"); }

 private:
  void say(const char* event) const { events_.push_back(tag_ + event); }
  std::vector<std::string>& events_;
  std::string tag_;
};

TEST(RunObserverTest, ARunTellsItsObserversEachEventInOrder) {
  RunHarness h;
  h.makeScalar(5, 0.1, [](double x, double) { return -x; });
  std::vector<std::string> events;
  const RecordingObserver observer(events);
  h.exec->runObservers().add(observer);
  h.stopTime = 0.3;  // the dynamic section stops the run at T = 0.2
  h.run(1);
  // Points at T = 0 and 0.1, each interval entered afresh, then T = 0.2 as the final point.
  const std::vector<std::string> expected = {
      "begins",      "set up",           "point", "iteration 0", "point",
      "iteration 0", "final point next", "point", "ends",        "work released"};
  EXPECT_EQ(events, expected);
}

TEST(RunObserverTest, ASetUpThatStopsPartWayIsToldSoAndReleasesNoWork) {
  RunHarness h;
  h.makeScalar(5, 0.1, [](double x, double) { return -x; });
  std::vector<std::string> events;
  const RecordingObserver observer(events);
  h.exec->runObservers().add(observer);
  h.run(2);  // CONTINUE before any run
  EXPECT_TRUE(h.said("\"START\" must follow a \"REINIT\" operation. Stopped"));
  const std::vector<std::string> expected = {"begins", "set up part-way", "final point next",
                                             "point", "ends"};
  EXPECT_EQ(events, expected);
}

TEST(RunObserverTest, AFullListRefusesOneMoreAndKeepsCallingEveryOther) {
  std::vector<std::string> events;
  std::vector<RecordingObserver> observers;
  observers.reserve(RunObservers::kCapacity + 1);
  for (std::size_t i = 0; i <= RunObservers::kCapacity; ++i) {
    observers.emplace_back(events, std::to_string(i) + " ");
  }
  RunObservers list;
  for (std::size_t i = 0; i < RunObservers::kCapacity; ++i) list.add(observers[i]);
  EXPECT_THROW(list.add(observers.back()), std::length_error);
  EXPECT_EQ(list.size(), RunObservers::kCapacity);
  RunHarness h;
  h.makeScalar(5, 0.1, [](double x, double) { return -x; });
  list.runEnds(*h.exec);
  ASSERT_EQ(events.size(), RunObservers::kCapacity);
  for (std::size_t i = 0; i < RunObservers::kCapacity; ++i) {
    EXPECT_EQ(events[i], std::to_string(i) + " ends");
  }
}

}  // namespace
}  // namespace torv
