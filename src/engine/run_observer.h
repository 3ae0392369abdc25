// run_observer.h - what a run tells the subsystems that follow it (the logging, the plot drawn
// while the run goes, the Jacobian hand-over to the host): the run begins, its set-up is done,
// an iteration of the interval loop, a communication point, the final point is next, the run
// ends, its integration work is released, or a run that never reached its end is given up.
// The run driver calls the observers in the order they were added and names none of them.
#ifndef TORV_ENGINE_RUN_OBSERVER_H
#define TORV_ENGINE_RUN_OBSERVER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace torv {

class Executive;

// Observers keep their state in the executive, so one immutable instance serves every session.
// The events every observer has are pure; the others default to nothing.
class RunObserver {
 public:
  // First thing in every run request (START, CONTINUE and the INITIAL-only pass).
  virtual void runBegins(Executive& exec) const = 0;
  // After the set-up of every START and CONTINUE; `prepared` when it reached its end (every
  // block checked and prepared; false when the set-up stopped the run part-way).
  virtual void runSetUp(Executive& /*exec*/, bool /*prepared*/) const {}
  // Each iteration of the interval loop, before the current block steps; `sinceEntry` counts
  // them from 0 at each entry to the loop. Nothing may be allocated on the way, as always there.
  virtual void iteration(Executive& /*exec*/, std::int32_t /*sinceEntry*/) const {}
  // Every communication point of a START or CONTINUE, the first and the last included.
  virtual void communicationPoint(Executive& exec) const = 0;
  // At the end of every START and CONTINUE, just before its final communication point.
  virtual void beforeFinalPoint(Executive& /*exec*/) const {}
  // After the final point of every START and CONTINUE.
  virtual void runEnds(Executive& exec) const = 0;
  // After runEnds, when the run held integration work, before its blocks report statistics.
  virtual void workReleased(Executive& /*exec*/) const {}
  // On re-entry after a run that stopped without reaching its end.
  virtual void runAbandoned(Executive& exec) const = 0;

 protected:
  ~RunObserver() = default;
};

class RunObservers {
 public:
  static constexpr std::size_t kCapacity = 8;

  // The list is fixed at start-up and never grows during a run; one observer too many is a
  // programming error, refused for all to see rather than left out of every run.
  void add(const RunObserver& observer) {
    if (count_ == kCapacity) throw std::length_error("RunObservers: more observers than kCapacity");
    list_[count_++] = &observer;
  }
  std::size_t size() const { return count_; }

  void runBegins(Executive& exec) const {
    for (std::size_t i = 0; i < count_; ++i) list_[i]->runBegins(exec);
  }
  void runSetUp(Executive& exec, bool prepared) const {
    for (std::size_t i = 0; i < count_; ++i) list_[i]->runSetUp(exec, prepared);
  }
  void iteration(Executive& exec, std::int32_t sinceEntry) const {
    for (std::size_t i = 0; i < count_; ++i) list_[i]->iteration(exec, sinceEntry);
  }
  void communicationPoint(Executive& exec) const {
    for (std::size_t i = 0; i < count_; ++i) list_[i]->communicationPoint(exec);
  }
  void beforeFinalPoint(Executive& exec) const {
    for (std::size_t i = 0; i < count_; ++i) list_[i]->beforeFinalPoint(exec);
  }
  void runEnds(Executive& exec) const {
    for (std::size_t i = 0; i < count_; ++i) list_[i]->runEnds(exec);
  }
  void workReleased(Executive& exec) const {
    for (std::size_t i = 0; i < count_; ++i) list_[i]->workReleased(exec);
  }
  void runAbandoned(Executive& exec) const {
    for (std::size_t i = 0; i < count_; ++i) list_[i]->runAbandoned(exec);
  }

 private:
  std::array<const RunObserver*, kCapacity> list_{};
  std::size_t count_ = 0;
};

}  // namespace torv

#endif
