// events.cpp - event nodes and their lists, time-event service (output points, data
// times, discrete blocks) and the location of state events by a zero-crossing search.
#include "engine/events.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/block_layout.h"
#include "engine/run_driver.h"
#include "exec/executive.h"
#include "runtime/format.h"

namespace torv {

// ---------------------------------------------------------------- nodes and lists

std::int32_t allocateNode(TableSpace& tables) {
  return tables.recordAllocate();
}

void releaseNode(TableSpace& tables, std::int32_t node) {
  tables.recordFree(node);
}

double nodeTime(const TableSpace& tables, std::int32_t node) {
  const Word words[2] = {tables.recordWord(node, kNodeTime),
                         tables.recordWord(node, kNodeTime + 1)};
  double v;
  std::memcpy(&v, words, sizeof v);
  return v;
}

void setNodeTime(TableSpace& tables, std::int32_t node, double value) {
  Word words[2];
  std::memcpy(words, &value, sizeof value);
  tables.recordWord(node, kNodeTime) = words[0];
  tables.recordWord(node, kNodeTime + 1) = words[1];
}

void unlinkNode(TableSpace& tables, std::int32_t& head, std::int32_t node) {
  const std::int32_t previous = tables.recordWord(node, kNodePrevious);
  const std::int32_t next = tables.recordWord(node, kNodeNext);
  if (previous != 0) {
    tables.recordWord(previous, kNodeNext) = next;
  } else if (head == node) {
    head = next;
  }
  if (next != 0) tables.recordWord(next, kNodePrevious) = previous;
  tables.recordWord(node, kNodePrevious) = 0;
  tables.recordWord(node, kNodeNext) = 0;
}

void insertByTime(TableSpace& tables, std::int32_t& head, std::int32_t node) {
  const double t = nodeTime(tables, node);
  std::int32_t previous = 0;
  std::int32_t at = head;
  while (at != 0 && !(nodeTime(tables, at) > t)) {
    previous = at;
    at = tables.recordWord(at, kNodeNext);
  }
  tables.recordWord(node, kNodePrevious) = previous;
  tables.recordWord(node, kNodeNext) = at;
  if (previous != 0) {
    tables.recordWord(previous, kNodeNext) = node;
  } else {
    head = node;
  }
  if (at != 0) tables.recordWord(at, kNodePrevious) = node;
}

void appendNode(TableSpace& tables, std::int32_t& head, std::int32_t node) {
  const std::int32_t tail = listTail(tables, head);
  tables.recordWord(node, kNodePrevious) = tail;
  tables.recordWord(node, kNodeNext) = 0;
  if (tail != 0) {
    tables.recordWord(tail, kNodeNext) = node;
  } else {
    head = node;
  }
}

void clearList(TableSpace& tables, std::int32_t& head) {
  // The next links chain the list, so the free list can take it whole.
  if (head != 0) tables.chainFree(head);
  head = 0;
}

std::int32_t listTail(const TableSpace& tables, std::int32_t head) {
  std::int32_t tail = 0;
  for (std::int32_t at = head; at != 0; at = tables.recordWord(at, kNodeNext)) tail = at;
  return tail;
}

int listLength(const TableSpace& tables, std::int32_t head) {
  int n = 0;
  for (std::int32_t at = head; at != 0; at = tables.recordWord(at, kNodeNext)) ++n;
  return n;
}

std::int32_t scheduleTimeEvent(TableSpace& tables, std::int32_t& head, double time,
                               std::int32_t block, std::int32_t flagVariable, std::int32_t repeat) {
  const std::int32_t node = allocateNode(tables);
  tables.recordWord(node, kNodeFlag) = flagVariable;
  tables.recordWord(node, kNodeField4) = repeat;
  tables.recordWord(node, kNodeBlock) = block;
  setNodeTime(tables, node, time);
  insertByTime(tables, head, node);
  return node;
}

// ---------------------------------------------------------------- the crossing search

namespace {

enum SearchPhase : int { kNoCrossing = 0, kSearching = 1, kConverged = 2 };

// The record of one state event, read and written as doubles.
class EventRecord {
 public:
  EventRecord(TableSpace& tables, std::int32_t record) : tables_(tables), record_(record) {}
  double get(int word) const { return tables_.handleGetDouble(record_, word); }
  void set(int word, double v) { tables_.handleStoreDouble(record_, word, v); }
  int phase() const { return tables_.handleGet(record_, kEventPhase); }
  void setPhase(int p) { tables_.handleStore(record_, kEventPhase, p); }

 private:
  TableSpace& tables_;
  std::int32_t record_;
};

// The Brent state: a (prior point), b (best estimate), c (the other end of the bracket),
// d (the last step), e (the step before).
struct Brent {
  double a, fa, b, fb, c, fc, d, e;

  void load(const EventRecord& r) {
    a = r.get(kEventPriorTime);
    fa = r.get(kEventPriorValue);
    b = r.get(kEventBestTime);
    fb = r.get(kEventBestValue);
    c = r.get(kEventBracketTime);
    fc = r.get(kEventBracketValue);
    d = r.get(kEventSearchStep);
    e = r.get(kEventPreviousStep);
  }
  void store(EventRecord& r) const {
    r.set(kEventPriorTime, a);
    r.set(kEventPriorValue, fa);
    r.set(kEventBestTime, b);
    r.set(kEventBestValue, fb);
    r.set(kEventBracketTime, c);
    r.set(kEventBracketValue, fc);
    r.set(kEventSearchStep, d);
    r.set(kEventPreviousStep, e);
  }
  // A fresh bracket: c takes the prior point.
  void rebracket() {
    c = a;
    fc = fa;
    d = b - a;
    e = d;
  }
};

bool sameSign(double x, double y) {
  return (x > 0.0 && y > 0.0) || (x < 0.0 && y < 0.0);
}

// One pass of zeroin from a new best point: either convergence or the next trial time.
CrossingResult iterate(EventRecord& r, Brent& s, double now, double nowValue, double f0,
                       float tolerance, double* proposal) {
  if (std::fabs(s.fc) < std::fabs(s.fb)) {
    s.a = s.b;
    s.b = s.c;
    s.c = s.a;
    s.fa = s.fb;
    s.fb = s.fc;
    s.fc = s.fa;
  }
  const double tol1 = 2.0 * DBL_EPSILON * std::fabs(s.b) + 0.5 * static_cast<double>(tolerance);
  const double xm = 0.5 * (s.c - s.b);
  if (std::fabs(xm) <= tol1 || s.fb == 0.0) {
    // The crossing is taken at the later end of the bracket, where the sign has changed.
    const double crossing = s.fb == 0.0 ? s.b : std::max(s.b, s.c);
    s.store(r);
    r.set(kEventProposal, crossing);
    r.setPhase(kConverged);
    if (crossing == now) {
      const bool crossed = !sameSign(nowValue, f0);
      return crossed ? CrossingResult::Located : CrossingResult::Vanished;
    }
    *proposal = crossing;
    return CrossingResult::Proposed;
  }
  if (std::fabs(s.e) >= tol1 && std::fabs(s.fa) > std::fabs(s.fb)) {
    double p;
    double q;
    const double ratio = s.fb / s.fa;
    if (s.a == s.c) {
      p = 2.0 * xm * ratio;  // secant
      q = 1.0 - ratio;
    } else {
      const double qa = s.fa / s.fc;  // inverse quadratic interpolation
      const double rb = s.fb / s.fc;
      p = ratio * (2.0 * xm * qa * (qa - rb) - (s.b - s.a) * (rb - 1.0));
      q = (qa - 1.0) * (rb - 1.0) * (ratio - 1.0);
    }
    if (p > 0.0) q = -q;
    p = std::fabs(p);
    if (2.0 * p < 3.0 * xm * q - std::fabs(tol1 * q) && p < std::fabs(0.5 * s.e * q)) {
      s.e = s.d;
      s.d = p / q;
    } else {
      s.d = xm;
      s.e = s.d;
    }
  } else {
    s.d = xm;
    s.e = s.d;
  }
  s.a = s.b;
  s.fa = s.fb;
  const double next = s.b + (std::fabs(s.d) > tol1 ? s.d : std::copysign(tol1, xm));
  s.store(r);
  r.set(kEventProposal, next);
  r.setPhase(kSearching);
  *proposal = next;
  return CrossingResult::Proposed;
}

// A bracket from the start of the step to the point just reached.
CrossingResult begin(EventRecord& r, double t0, double f0, double t, double v, float tolerance,
                     double* proposal) {
  Brent s{};
  s.a = t0;
  s.fa = f0;
  s.b = t;
  s.fb = v;
  s.rebracket();
  return iterate(r, s, t, v, f0, tolerance, proposal);
}

}  // namespace

void restartCrossingSearch(TableSpace& tables, std::int32_t record, double time, double value) {
  EventRecord r(tables, record);
  r.set(kEventStartValue, value);
  r.set(kEventStartTime, time);
  r.set(kEventPresentValue, value);
  r.set(kEventPresentTime, time);
  r.setPhase(kNoCrossing);
}

CrossingResult advanceCrossingSearch(TableSpace& tables, std::int32_t record, double time,
                                     double value, float tolerance, double* proposal) {
  EventRecord r(tables, record);
  const double f0 = r.get(kEventStartValue);
  const double t0 = r.get(kEventStartTime);
  r.set(kEventPresentValue, value);
  r.set(kEventPresentTime, time);
  // A value of exactly zero counts as changed sign.
  const bool crossed = (f0 > 0.0 && value <= 0.0) || (f0 < 0.0 && value >= 0.0);
  const int phase = r.phase();
  if (phase == kNoCrossing) {
    if (!crossed) return CrossingResult::None;
    return begin(r, t0, f0, time, value, tolerance, proposal);
  }
  const double pending = r.get(kEventProposal);
  Brent s{};
  s.load(r);
  if (phase == kConverged) {
    if (time == pending) return crossed ? CrossingResult::Located : CrossingResult::Vanished;
    // Stepped short of the crossing for another event: an earlier change of sign starts
    // the search afresh, otherwise the crossing stays where it was found.
    if (time < pending && !crossed) {
      *proposal = pending;
      return CrossingResult::Proposed;
    }
    return begin(r, t0, f0, time, value, tolerance, proposal);
  }
  // Searching: the bracket runs from a (the previous best point) to c.
  const double lo = std::min(s.a, s.c);
  const double hi = std::max(s.a, s.c);
  if (time > lo && time < hi) {
    s.b = time;
    s.fb = value;
    if (sameSign(s.fb, s.fc)) s.rebracket();
    return iterate(r, s, time, value, f0, tolerance, proposal);
  }
  if (time <= lo && crossed) return begin(r, t0, f0, time, value, tolerance, proposal);
  *proposal = pending;
  return CrossingResult::Proposed;
}

// ---------------------------------------------------------------- time events

bool RunDriver::serviceTimeEvent(std::int32_t node, double due) {
  TableSpace& tables = exec_.tables();
  RunBlocks& r = exec_.run();
  const std::int32_t block = tables.recordWord(node, kNodeBlock);
  if (block == 0) {
    releaseNode(tables, node);
    return true;
  }
  if (block == kModelEventBlock) {
    releaseNode(tables, node);
    serviceEvent(current_ != nullptr ? current_->block : 1);
    return false;
  }
  if (block < 0 || block > r.blocks || r.mint == nullptr) {
    releaseNode(tables, node);  // nothing to service
    return false;
  }
  const double mint = r.mint[block - 1];
  const int first = blockFirst_[static_cast<std::size_t>(block - 1)];
  // The set-up checked the counts against the state vector.
  const BlockSlice slice = BlockLayout(r).slice(block);
  const int nist = static_cast<int>(slice.integrated);
  const int ndst = static_cast<int>(slice.delay);
  double* x = r.states + first;
  const double* dx = r.derivatives + first;
  for (int i = 0; i < nist; ++i) x[i] += mint * dx[i];
  for (int i = nist; i < nist + ndst; ++i) x[i] = dx[i];
  // The one-step integrators keep the state vector current, so the continuous block needs
  // no bringing up to date here, nor a restart after the discrete section ran.

  // The flag variable is a model dictionary reference to a logical.
  const std::int32_t flag = tables.recordWord(node, kNodeFlag);
  unsigned char* flagAt = nullptr;
  if (flag > 0 && exec_.dictionary().dataType(flag) == kLogicalType) {
    flagAt = exec_.dictionary().location(flag);
  }
  const std::int32_t on = -1;
  const std::int32_t off = 0;
  if (flagAt) std::memcpy(flagAt, &on, sizeof on);
  evaluateDerivatives(block, true);
  if (flagAt) std::memcpy(flagAt, &off, sizeof off);
  adoptEventChanges();  // a differential-algebraic block restarts from what it changed

  if (tables.recordWord(node, kNodeField4) == kSingleShot) {
    releaseNode(tables, node);
  } else if (!(due + mint > due)) {
    // Far enough from the start, or with MINT changed to zero by the discrete section, the
    // next execution would fall on this one again and the run would never move on.
    releaseNode(tables, node);
    exec_.messages().error(
        "Stopped: discrete block %i cannot advance time with sampling interval MINT = %r", block,
        realBits(static_cast<float>(mint)));
    *r.stfl = -1;
  } else {
    setNodeTime(tables, node, due + mint);
    insertByTime(tables, exec_.listHeads[kTimeEventListHead], node);
  }
  return false;
}

void RunDriver::scheduleModelTimeEvent(double time) {
  TableSpace& tables = exec_.tables();
  std::int32_t& head = exec_.listHeads[kTimeEventListHead];
  for (std::int32_t at = head; at != 0;) {
    const std::int32_t next = tables.recordWord(at, kNodeNext);
    if (tables.recordWord(at, kNodeBlock) == kModelEventBlock) {
      unlinkNode(tables, head, at);
      releaseNode(tables, at);
    }
    at = next;
  }
  // A time not finite is no time the run can reach.
  if (!std::isfinite(time)) return;
  const double* t = exec_.run().t;
  scheduleTimeEvent(tables, head, t != nullptr ? std::max(time, *t) : time, kModelEventBlock, 0,
                    kSingleShot);
}

void RunDriver::serviceEvent(int block) {
  servicingEvent_ = true;
  evaluateDerivatives(block, true);
  servicingEvent_ = false;
  adoptEventChanges();
  // What the service changed is where the next crossing searches start.
  if (stateEventCount_ > 0) restartStateEvents();
}

// ---------------------------------------------------------------- state events

void RunDriver::testStateEvents() {
  TableSpace& tables = exec_.tables();
  RunBlocks& r = exec_.run();
  MessageLayer& messages = exec_.messages();
  const int block = current_->block;
  const std::int32_t& head = exec_.listHeads[kStateEventListHead];
  const bool tell = exec_.sys().logical(WEDITG);
  // A search that cannot settle (an expression that is not a function of time) gives up
  // after this many trials and lets the step stand.
  constexpr int kMaxTrials = 400;

  for (int trial = 0;; ++trial) {
    evaluateDerivatives(block, false);  // refreshes the expressions at the point reached

    // Newly declared events take their value at the start of the step.
    bool fresh = false;
    for (std::int32_t at = head; at != 0; at = tables.recordWord(at, kNodeNext)) {
      if (tables.recordWord(at, kNodeStatus) < 0) fresh = true;
    }
    if (fresh) {
      const double end = *r.t;
      double* x = r.states + current_->first;
      double* saved = realPool_.data() + current_->saved;
      const int m = current_->n + current_->navr;
      std::swap_ranges(x, x + m, saved);
      *r.t = current_->savedTime;
      callModel(block, false);
      for (std::int32_t at = head; at != 0; at = tables.recordWord(at, kNodeNext)) {
        if (tables.recordWord(at, kNodeStatus) >= 0) continue;
        tables.recordWord(at, kNodeEventBlock) = block;
        tables.recordWord(at, kNodeStatus) = 1;
        restartCrossingSearch(tables, tables.recordWord(at, kNodeField4), current_->savedTime,
                              nodeTime(tables, at));
      }
      std::swap_ranges(x, x + m, saved);
      *r.t = end;
      callModel(block, false);
    }

    const double t = *r.t;
    const double eps = std::max(std::fabs(t), *r.cint) * static_cast<double>(1.0E-15f);
    const float tolerance = static_cast<float>(std::max(step_.mint, eps));
    double earliest = 1.0E37;
    bool crossed = false;
    bool located = false;
    for (std::int32_t at = head; at != 0; at = tables.recordWord(at, kNodeNext)) {
      if (tables.recordWord(at, kNodeEventBlock) != block) continue;
      double proposal = 0.0;
      const CrossingResult result =
          advanceCrossingSearch(tables, tables.recordWord(at, kNodeField4), t, nodeTime(tables, at),
                                tolerance, &proposal);
      switch (result) {
        case CrossingResult::None:
          break;
        case CrossingResult::Proposed:
          crossed = true;
          earliest = std::min(earliest, proposal);
          break;
        case CrossingResult::Vanished:
          if (tell && tables.recordWord(at, kNodeFlag) == 0) {
            messages.note("Event vanished. Last value assumed to be zero crossing time");
          }
          [[fallthrough]];
        case CrossingResult::Located:
          crossed = located = true;
          tables.recordWord(at, kNodeStatus) = 2;  // located at this point
          break;
      }
    }
    if (!crossed || trial >= kMaxTrials) break;
    if (located && !(earliest < t)) {
      // Service the events located here, in list order.
      bool reported = false;
      for (std::int32_t at = head; at != 0; at = tables.recordWord(at, kNodeNext)) {
        if (tables.recordWord(at, kNodeStatus) != 2) continue;
        tables.recordWord(at, kNodeStatus) = 1;
        if (tables.recordWord(at, kNodeFlag) != 0) continue;  // neither reported nor serviced
        if (tell && !reported) {
          messages.note("Event occurred at %r", realBits(static_cast<float>(t)));
          reported = true;
        }
        const std::int32_t serviceBlock = tables.recordWord(at, kNodeBlock);
        if (tell) {
          std::string text = "Event ";
          appendInteger(text, tables.handleGet(tables.recordWord(at, kNodeField4), kEventNumber),
                        6);
          text += "with expression value";
          appendReal(text, static_cast<float>(nodeTime(tables, at)), 0, 5);
          if (serviceBlock > 0) {
            text += "serviced with block ";
            appendInteger(text, serviceBlock, 0);
          }
          messages.noteText(text);
        }
        if (serviceBlock > 0) evaluateDerivatives(serviceBlock, true);
      }
      serviceEvent(block);
      break;
    }
    // Step again from the start of the step to the earliest trial time.
    for (std::int32_t at = head; at != 0; at = tables.recordWord(at, kNodeNext)) {
      if (tables.recordWord(at, kNodeStatus) == 2) tables.recordWord(at, kNodeStatus) = 1;
    }
    restoreStepStart();
    double h = earliest - *r.t;
    if (!(h > 0.0)) h = static_cast<double>(tolerance);
    integrate(h, true);
  }
  // The next step's searches start from here.
  for (std::int32_t at = head; at != 0; at = tables.recordWord(at, kNodeNext)) {
    if (tables.recordWord(at, kNodeEventBlock) != block) continue;
    tables.recordWord(at, kNodeStatus) = 1;
    restartCrossingSearch(tables, tables.recordWord(at, kNodeField4), *r.t, nodeTime(tables, at));
  }
}

void RunDriver::restartStateEvents() {
  TableSpace& tables = exec_.tables();
  const double t = *exec_.run().t;
  for (std::int32_t at = exec_.listHeads[kStateEventListHead]; at != 0;
       at = tables.recordWord(at, kNodeNext)) {
    if (tables.recordWord(at, kNodeStatus) < 0) continue;  // still to be initialised
    restartCrossingSearch(tables, tables.recordWord(at, kNodeField4), t, nodeTime(tables, at));
  }
}

}  // namespace torv
