// run_driver.cpp - run reset, initialisation and set-up, the communication clock, the
// interval loop with its step choice, the end of a run, REINIT and ensure-initialised.
#include "engine/run_driver.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "command/name_lookup.h"
#include "engine/algorithms.h"
#include "engine/block_layout.h"
#include "engine/dassl.h"
#include "engine/events.h"
#include "engine/implicit_solver.h"
#include "engine/jacobian.h"
#include "engine/run_observer.h"
#include "engine/statistics.h"
#include "exec/executive.h"
#include "runtime/format.h"
#include "runtime/markers.h"

namespace torv {

namespace {

// Per-block run-control values, with the model's defaults when a model lacks the array.
int perBlock(const std::int32_t* a, int block, int otherwise) {
  // Blocks are numbered from 1 and the arrays start at 0, hence block - 1; the caller keeps block
  // within 1 to the block count.
  return a ? a[block - 1] : otherwise;
}
double perBlock(const double* a, int block, double otherwise) {
  return a ? a[block - 1] : otherwise;
}

// The fraction that makes the step count round up unless d / h is within rounding of an
// integer (the single-precision 0.999999).
constexpr double kRoundUp = static_cast<double>(0.999999f);
// A relative tolerance: the users multiply it by the larger of |T| and CINT. At T = 100 with CINT
// = 1 it allows 1.0E-13, a few units in the last place of T.
constexpr double kTimeTolerance = static_cast<double>(1.0E-15f);

}  // namespace

// ---------------------------------------------------------------- the clock

void CommunicationClock::compute(double cint, double t) {
  // Cleared first, so that a refused interval leaves the clock invalid and advanceInterval
  // computes it again.
  valid = false;
  if (!(cint > 0.0) || !std::isfinite(cint)) return;
  double s = 1.0;
  double x = cint;
  for (;;) {
    // Looks for the power of ten that makes the interval a whole number. For cint = 0.25 the
    // products are 0.25, 2.5 and 25, giving scale 100 and interval 25. Each product is taken from
    // cint itself, so rounding does not build up from pass to pass.
    x = cint * s;
    if (x > 0.5 && std::fabs(x - std::trunc(x + 0.5)) <= 1.0E-15) break;
    // An interval with no short decimal form, such as 1/3, never passes the test above. Beyond
    // 1.0E15 rounding to a whole number changes it by no more than about the precision of a
    // double, so the search can end there.
    if (x * 1.0E-15 > 1.0) break;
    s = 10.0 * s;  // exact up to 1.0E22, far beyond where the loop stops
  }
  scale = s;
  interval = std::trunc(x + 0.5);
  // The present time in the same scaled units as interval: with cint = 0.1 and t = 2 the counter
  // is 20 and the interval 1. Whole numbers add up without the drift that repeated adding of 0.1
  // would bring.
  counter = s * t;
  forInterval = cint;
  valid = true;
}

// ---------------------------------------------------------------- sizes

std::int32_t realWorkSize(int algorithm, int n, int m, int maxOrder) {
  // An unknown algorithm needs no space here, whereas setUpRun sizes such a block for the default
  // algorithm.
  const AlgorithmRow* row = algorithmRow(algorithm);
  return row ? row->realWork(n, m, maxOrder) : 0;
}

std::int32_t intWorkSize(int algorithm, int n, int m) {
  const AlgorithmRow* row = algorithmRow(algorithm);
  return row ? row->intWork(n, m) : 0;
}

void narrowingCopy(const double* from, float* to, int n) {
  for (int i = 0; i < n; ++i) to[i] = static_cast<float>(from[i]);
}

// ---------------------------------------------------------------- derivatives

void RunDriver::callModel(int block, bool first) {
  RunBlocks& r = exec_.run();
  if (first && r.frfl) *r.frfl = kTrue;
  derivativeBlock_ = block;
  ++evaluations_;
  if (current_ && current_->block == block && countingBlockEvaluations_) ++current_->evaluations;
  if (Model* model = exec_.model()) model->derivatives(exec_);
  if (first && r.frfl) *r.frfl = 0;
}

void RunDriver::evaluateDerivatives(int block, bool first) {
  // A differential-algebraic block solves its algebraic variables with its states.
  if (perBlock(exec_.run().navr, block, 0) > 0 && !isAlgebraicBlock(block)) {
    solveImplicitLoop(exec_, block);
  }
  // Called after the implicit loop, so the derivatives are formed from algebraic variables that
  // match the present states.
  callModel(block, first);
}

// ---------------------------------------------------------------- the step context

void RunDriver::StepCalls::solveAlgebraic(int block) {
  solveImplicitLoop(driver_.exec_, block);
}

bool RunDriver::StepCalls::jacobian(const JacobianRequest& q) {
  if (q.sparse) {
    return integratorSparseJacobian(driver_.exec_, q.block, q.m, q.offset, q.x, q.dx,
                                    q.minimumPerturbation, *q.sparse, q.work1);
  }
  // Central differences whatever CJVITG says: the check cannot change a run's matrix.
  return integratorJacobian(driver_.exec_, q.block, q.m, q.offset, q.x, q.dx, q.minimumPerturbation,
                            q.jacobian, q.ld, q.work1, q.work2, true);
}

void RunDriver::setMatrixThresholds(const MatrixThresholds& thresholds) {
  matrixThresholds_.lapackFrom = std::clamp(thresholds.lapackFrom, 1, kLapackFromSize);
  matrixThresholds_.sparseFrom = std::max(thresholds.sparseFrom, 1);
  matrixThresholds_.keepFactors = thresholds.keepFactors;
  matrixThresholds_.patternFromGroups = thresholds.patternFromGroups;
}

IterationMatrix* RunDriver::iterationMatrix(int block) {
  if (block < 1 || static_cast<std::size_t>(block) > matrices_.size()) return nullptr;
  return matrices_[static_cast<std::size_t>(block - 1)].get();
}

StepContext& RunDriver::stepContext() {
  RunBlocks& r = exec_.run();
  SystemVariables& sys = exec_.sys();
  StepContext& c = stepContext_;
  c.t = r.t;
  c.cint = r.cint;
  c.stfl = r.stfl;
  c.ierr = r.ierr;
  c.frfl = r.frfl;
  c.jefl = r.jefl;
  c.interrupt = &exec_.interruptWord;
  c.model = &stepCalls_;
  c.messages = &exec_.messages();
  c.traceValuesPerLine = traceValuesPerLine_;
  c.ecsitg = sys.word(ECSITG);
  c.dpsitg = sys.word(DPSITG);
  c.wnditg = sys.word(WNDITG);
  c.wxditg = sys.word(WXDITG);
  c.mxoitg = sys.word(MXOITG);
  c.nxeitg = sys.word(NXEITG);
  c.fdeitg = sys.word(FDEITG);
  c.cioitg = sys.word(CIOITG);
  c.daeSizes = &daeSizes_;
  return c;
}

// ---------------------------------------------------------------- run sequence

void RunDriver::resetRun() {
  RunBlocks& r = exec_.run();
  // Pending time events are dropped here and not in setUpRun, because a CONTINUE relies on
  // discrete blocks still having theirs.
  clearList(exec_.tables(), exec_.listHeads[kTimeEventListHead]);
  carriedCount_.clear();  // a START warns about nothing the last run left
  if (r.states && r.initial) std::copy(r.initial, r.initial + r.stateCount, r.states);
  if (r.t && r.ticg) *r.t = *r.ticg;
}

void RunDriver::initializeRun() {
  RunBlocks& r = exec_.run();
  SystemVariables& sys = exec_.sys();
  TableSpace& tables = exec_.tables();
  if (!r.t || !r.states) return;

  if (sys.logical(WIDITG) || sys.logical(WNDITG) || sys.logical(WXDITG)) {
    const bool toDisplay = sys.integer(PRN) == sys.integer(DIS) || sys.logical(HVDPRN);
    const int width = toDisplay ? sys.integer(TCWPRN) : sys.integer(PCWPRN);
    // Ten values of 12 columns need a width of 120: a width of 132 gives 11 and so ten values per
    // line, a width of 80 gives 6 and so five.
    traceValuesPerLine_ = width / 12 < 10 ? 5 : 10;
  }

  if (r.initial) std::copy(r.initial, r.initial + r.stateCount, r.states);
  // The marker lets the loop at the end of this method find derivatives that no block has
  // assigned.
  if (r.derivatives) std::fill(r.derivatives, r.derivatives + r.stateCount, kDerivativeNotSet);

  statesInitialized_ = true;
  if (r.ticg) *r.t = *r.ticg;
  // Integration nodes hold indices into records_, so the records and the integration list are
  // emptied together.
  records_.clear();
  current_ = nullptr;
  currentNode_ = 0;
  integratedBlocks_ = 0;
  clearList(tables, exec_.listHeads[kIntegrationListHead]);
  // Both flags stay up over the calls for all blocks. That is why the loop passes false to
  // callModel: with true it would lower FRFL after the first block.
  if (r.frfl) *r.frfl = kTrue;
  if (r.icfl) *r.icfl = kTrue;

  for (int b = 1; b <= r.blocks; ++b) {
    // Solved for every block that has algebraic variables, whatever its algorithm, since no
    // integration method has been set up yet to solve them.
    if (perBlock(r.navr, b, 0) > 0) solveImplicitLoop(exec_, b);
    // A discrete block is executed once at the starting point too, unless its MINT is -1, which
    // marks a block that is not to run.
    if (perBlock(r.ialg, b, kDefaultAlgorithm) != 0 || perBlock(r.mint, b, 0.0) != -1.0) {
      callModel(b, false);
    }
  }

  // Drops the event nodes made by the model calls above. The declared count stays, so the next
  // updateStateEvent for a number builds its node anew.
  releaseStateEvents();
  if (r.frfl) *r.frfl = 0;
  if (r.icfl) *r.icfl = 0;
  // Lowers the flag that reinit raises; until this has happened setUpRun refuses to start.
  if (r.rnfl) *r.rnfl = 0;

  MessageLayer& messages = exec_.messages();
  for (int i = 0; r.derivatives && i < r.stateCount; ++i) {
    // An exact comparison is right here, as the value is either the untouched marker or something
    // the model stored. Zero replaces it so that the state stays constant instead of being
    // integrated with the marker.
    if (r.derivatives[i] == kDerivativeNotSet) {
      r.derivatives[i] = 0.0;
      messages.note("Derivative number %i is not calculated", i + 1);
    }
  }
}

void RunDriver::setUpRun() {
  const bool prepared = prepareRun();
  exec_.runObservers().runSetUp(exec_, prepared);
}

bool RunDriver::prepareRun() {
  RunBlocks& r = exec_.run();
  if (!r.t || !r.stfl || !r.cint) return false;

  // A CONTINUE needs a run (or ANALYZE's INITIAL pass) before it, as after a REINIT: else the
  // computed variables still hold their not-computed markers and would be integrated.
  if (isSet(r.rnfl) || (exec_.runRequestCode() == 2 && !statesInitialized_)) {
    exec_.messages().error("\"START\" must follow a \"REINIT\" operation. Stopped");
    *r.stfl = kTrue;
    return false;
  }
  positionActionCursor(exec_);
  StepContext& context = stepContext();

  // A run cut short without its end leaves nothing behind for this one.
  nonFiniteReported_ = false;
  records_.clear();
  current_ = nullptr;
  currentNode_ = 0;
  integratedBlocks_ = 0;
  clearList(exec_.tables(), exec_.listHeads[kIntegrationListHead]);

  const BlockLayout layout(r);
  if (!blockCountsFit(layout)) return false;
  const PoolShape shape{stateEventCount_ > 0, exec_.sys().logical(DPSITG),
                        exec_.sys().integer(MXOITG)};
  if (!sizePools(layout, shape)) {
    *r.stfl = kTrue;
    return false;
  }

  BlockSlice slice;
  std::int32_t realTop = 0;
  std::int32_t intTop = 0;
  for (int b = 1; b <= layout.blocks(); ++b) {
    slice = layout.next(slice, b);
    if (!prepareBlock(context, b, slice, shape, realTop, intTop)) return false;
  }
  return finishSetUp();
}

// The per-block counts are variables a user can set or restore; a run must never reach past
// the state vector the model declared. They are checked before any size is taken of them.
bool RunDriver::blockCountsFit(const BlockLayout& layout) {
  RunBlocks& r = exec_.run();
  const std::int64_t held = layout.valid() ? layout.total() : std::int64_t{r.stateCount} + 1;
  if (held <= r.stateCount) return true;
  const std::int64_t shown = std::min<std::int64_t>(held, std::numeric_limits<Word>::max());
  exec_.messages().error("The integration blocks hold %i states but the model has %i",
                         static_cast<Word>(shown), r.stateCount);
  *r.stfl = kTrue;
  return false;
}

// The algorithm row a block integrates with, before any message about an illegal number.
const AlgorithmRow* RunDriver::blockMethod(int block) const {
  const AlgorithmRow* row = algorithmRow(perBlock(exec_.run().ialg, block, kDefaultAlgorithm));
  return row ? row : algorithmRow(kDefaultAlgorithm);
}

WorkSizes WorkSizes::of(const AlgorithmRow& row, int n, int navr, const PoolShape& shape) {
  const int m = n + navr;
  WorkSizes w;
  w.saved = shape.events ? m : 0;
  w.compensation = shape.compensated ? n : 0;
  w.savedCompensation = shape.events && shape.compensated ? n : 0;
  w.implicitMatrix = navr > 0 ? 2 * navr * (navr + 1) : 0;
  w.realWork = row.realWork(n, m, shape.maxOrder);
  w.intWork = row.intWork(n, m);
  return w;
}

// Sizes first, so the pools are sized once and nothing is allocated per step.
bool RunDriver::sizePools(const BlockLayout& layout, const PoolShape& shape) {
  const RunBlocks& r = exec_.run();
  const std::size_t blocks = static_cast<std::size_t>(layout.blocks());
  blockFirst_.assign(blocks + 1, 0);
  algebraicBlock_.assign(blocks + 1, 0);
  std::int64_t realTotal = 0;
  std::int64_t intTotal = 0;
  BlockSlice slice;
  for (int b = 1; b <= layout.blocks(); ++b) {
    slice = layout.next(slice, b);
    blockFirst_[static_cast<std::size_t>(b - 1)] = static_cast<int>(slice.first);
    if (perBlock(r.ialg, b, kDefaultAlgorithm) == 0) continue;
    const WorkSizes w = WorkSizes::of(*blockMethod(b), static_cast<int>(slice.states()),
                                      static_cast<int>(slice.algebraic), shape);
    const std::int64_t real = std::int64_t{w.saved} + w.compensation + w.savedCompensation +
                              w.implicitMatrix + w.realWork;
    realTotal += real;
    intTotal += w.intWork;
    // Offsets into the pools are 32-bit words: a block that needs more is refused whole.
    if (w.realWork == kWorkTooLarge || w.intWork == kWorkTooLarge || realTotal > kWorkTooLarge ||
        intTotal > kWorkTooLarge) {
      exec_.messages().error("Integration work space too large for block %i", b);
      return false;
    }
  }
  blockFirst_[blocks] = static_cast<int>(layout.total());
  realPool_.assign(static_cast<std::size_t>(realTotal), 0.0);
  intPool_.assign(static_cast<std::size_t>(intTotal), 0);
  records_.reserve(blocks);
  return true;
}

// One block: a discrete block is scheduled; an integrated one gets its work record, its
// algorithm's preparation and its node in the integration list. False when the set-up ends.
bool RunDriver::prepareBlock(StepContext& context, int b, const BlockSlice& slice,
                             const PoolShape& shape, std::int32_t& realTop, std::int32_t& intTop) {
  RunBlocks& r = exec_.run();
  SystemVariables& sys = exec_.sys();
  TableSpace& tables = exec_.tables();
  MessageLayer& messages = exec_.messages();
  int alg = perBlock(r.ialg, b, kDefaultAlgorithm);
  const double mint = perBlock(r.mint, b, 0.0);
  if (alg == 0) {
    // A discrete block: executed every MINT; CONTINUE keeps the schedule it had.
    if (exec_.runRequestCode() != 2 && mint != -1.0) {
      scheduleTimeEvent(tables, exec_.listHeads[kTimeEventListHead], *r.t + mint, b);
    }
    return true;
  }
  const AlgorithmRow* row = algorithmRow(alg);
  if (!row) {
    messages.error("....Illegal algorithm number %i in block %i", alg, b);
    messages.note("Algorithm changed back to default of %i", kDefaultAlgorithm);
    if (r.ialg) r.ialg[b - 1] = kDefaultAlgorithm;
    alg = kDefaultAlgorithm;
    row = algorithmRow(alg);
  }
  if (slice.delay != 0) messages.note("Delay states igored in block number %i", b);
  ++integratedBlocks_;
  WorkRecord wr;
  wr.block = b;
  wr.algorithm = alg;
  wr.n = static_cast<int>(slice.states());
  wr.navr = static_cast<int>(slice.algebraic);
  wr.first = static_cast<int>(slice.first);
  const int n = wr.n;
  const int m = n + wr.navr;
  const int nstp = perBlock(r.nstp, b, 10);
  const double maxt = perBlock(r.maxt, b, 0.0);
  wr.step = std::min(*r.cint / static_cast<double>(nstp), maxt);
  wr.timeCompensation = 0.0;
  const WorkSizes sizes = WorkSizes::of(*row, n, wr.navr, shape);
  auto takeReal = [&realTop](std::int32_t size) {
    const std::int32_t at = realTop;
    realTop += size;
    return at;
  };
  if (shape.events) wr.saved = takeReal(sizes.saved);
  if (shape.compensated) wr.compensation = takeReal(sizes.compensation);
  if (shape.events && shape.compensated) wr.savedCompensation = takeReal(sizes.savedCompensation);
  if (wr.navr > 0) wr.implicitMatrix = takeReal(sizes.implicitMatrix);
  wr.method = row;
  wr.realWorkSize = sizes.realWork;
  wr.realWork = takeReal(wr.realWorkSize);
  wr.intWorkSize = sizes.intWork;
  wr.intWork = intTop;
  intTop += wr.intWorkSize;
  const std::size_t blockIndex = static_cast<std::size_t>(b - 1);
  if (matrices_.size() < static_cast<std::size_t>(b)) matrices_.resize(static_cast<std::size_t>(b));
  const MatrixBackend backend = chooseMatrixBackend(n, m, matrixThresholds_);
  if (alg == 2 && backend != MatrixBackend::Linpack) {
    if (!matrices_[blockIndex]) matrices_[blockIndex] = std::make_unique<IterationMatrix>();
    matrices_[blockIndex]->setUp(backend, n, m, matrixThresholds_.keepFactors);
    matrices_[blockIndex]->sparse().fromGroups = matrixThresholds_.patternFromGroups;
    wr.matrix = matrices_[blockIndex].get();
  }

  if (row->order > 0) sys.setInteger(CIOITG, row->order);
  StepBlock view;
  view.block = b;
  view.n = n;
  view.navr = wr.navr;
  view.first = wr.first;
  view.x = r.states + wr.first;
  view.dx = r.derivatives ? r.derivatives + wr.first : nullptr;
  view.xerr = r.xerr ? r.xerr + wr.first : nullptr;
  view.merr = r.merr ? r.merr + wr.first : nullptr;
  view.work = realPool_.data() + wr.realWork;
  view.iwork = intPool_.data() + wr.intWork;
  view.maxt = r.maxt ? r.maxt + (b - 1) : nullptr;
  view.matrix = wr.matrix;
  const std::size_t at = static_cast<std::size_t>(b - 1);
  const bool carry = row->solvesAlgebraic && exec_.runRequestCode() == 2 &&
                     at < carriedCount_.size() && carriedCount_[at] == m;
  // Another method integrates the block now: what an earlier DAE run left is stale, and a
  // later CONTINUE with IALG 10 must start from the states as they will then be.
  if (!row->solvesAlgebraic && at < carriedCount_.size()) carriedCount_[at] = 0;
  AlgorithmSetUp setUp{
      context, wr, view, shape.maxOrder, mint, maxt, carry ? carried_.data() + wr.first : nullptr};
  const SetUpOutcome outcome = row->setUp(setUp);
  if (outcome == SetUpOutcome::Abandon) return false;
  if (outcome == SetUpOutcome::Prepared && row->solvesAlgebraic) algebraicBlock_[at] = 1;

  if (r.ierr) *r.ierr = 0;
  sys.setReal(CSSITG, static_cast<float>(wr.step));
  records_.push_back(wr);
  const std::int32_t node = allocateNode(tables);
  tables.recordWord(node, kNodeField4) = static_cast<std::int32_t>(records_.size());
  tables.recordWord(node, kNodeBlock) = b;
  setNodeTime(tables, node, *r.t);
  insertByTime(tables, exec_.listHeads[kIntegrationListHead], node);
  return true;
}

// After every block: the sampling intervals, the data times and the run's clock.
bool RunDriver::finishSetUp() {
  RunBlocks& r = exec_.run();
  if (!checkSamplingIntervals()) return false;
  scheduleDataTimes();
  // A data-driven run with no data time after T has nothing to reach: it ends at its first
  // check instead of logging the same point for ever.
  if (dataDriven_ && !smooth_ && !outputPending()) {
    exec_.messages().note("The run ends: no data time later than T = %r",
                          realBits(static_cast<float>(*r.t)));
    *r.stfl = kTrue;
  }
  clock_.valid = false;
  return true;
}

bool RunDriver::checkSamplingIntervals() {
  RunBlocks& r = exec_.run();
  if (!r.mint) return true;
  for (int b = 1; b <= r.blocks; ++b) {
    if (perBlock(r.ialg, b, kDefaultAlgorithm) != 0) continue;
    const double mint = r.mint[b - 1];
    if (mint == -1.0) continue;  // never executed
    const Word interval = realBits(static_cast<float>(mint));
    // The second test catches an interval lost in rounding: at T = 1.0E6 adding 1.0E-11 leaves T
    // unchanged, and the block would be served at the same time without end. Written with
    // negations, the tests also refuse a NaN.
    if (!(mint > 0.0) || !(*r.t + mint > *r.t)) {
      exec_.messages().error(
          "Stopped: discrete block %i cannot advance time with sampling interval MINT = %r", b,
          interval);
      *r.stfl = kTrue;
      return false;
    }
    // Bounds the work of one interval: with the limit of 1000000 named in the message, CINT = 1
    // and MINT = 1.0E-7 give 0.1 < 1 and the run is refused.
    if (mint * kMostDiscreteRunsPerInterval < *r.cint) {
      exec_.messages().error(
          "Stopped: discrete block %i would run more than 1000000 times per CINT at MINT = %r", b,
          interval);
      *r.stfl = kTrue;
      return false;
    }
  }
  return true;
}

bool RunDriver::outputPending() const {
  const TableSpace& tables = exec_.tables();
  for (std::int32_t at = exec_.listHeads[kTimeEventListHead]; at != 0;
       at = tables.recordWord(at, kNodeNext)) {
    // Block number 0 marks an output point; discrete blocks carry their own number, counted from
    // 1.
    if (tables.recordWord(at, kNodeBlock) == 0) return true;
  }
  return false;
}

void RunDriver::scheduleDataTimes() {
  if (!dataDriven_) return;
  RunBlocks& r = exec_.run();
  for (const float time : dataTimes_) {
    const double t = static_cast<double>(time);
    if (!(std::fabs(time) < kUnset)) {
      // An overflowed value (stored as the 1.0E37 marker) or an infinity is no time a run
      // can reach: it would leave the run integrating for ever without output.
      exec_.messages().note("Data time %r out of range, ignored", realBits(time));
    } else if (t > *r.t) {
      scheduleTimeEvent(exec_.tables(), exec_.listHeads[kTimeEventListHead], t, 0);
    } else if (t < *r.t) {
      exec_.messages().note("Data time %r too early, ignored", realBits(time));
    }
  }
}

void RunDriver::setDataDrive(const float* times, int count, bool smooth) {
  // The times are copied, so the caller's array need not outlive the call, and a negative count
  // gives an empty list. They enter the time event list at the next setUpRun.
  dataTimes_.assign(times, times + std::max(count, 0));
  dataDriven_ = true;
  smooth_ = smooth;
}

void RunDriver::clearDataDrive() {
  dataTimes_.clear();
  dataDriven_ = false;
  smooth_ = false;
}

void RunDriver::communicationPoint() {
  if (exec_.runRequestCode() == 3) return;
  // After a model routine failed the values are not the model's: nothing more is logged.
  if (modelFailed_) return;
  // A state that is no longer finite stops the run here; the point is logged once, as the
  // run's final point, after everything logged before it.
  if (!statesFinite() && !finalPoint_) return;
  ++communicationPoints_;
  exec_.runObservers().communicationPoint(exec_);
}

bool RunDriver::statesFinite() {
  RunBlocks& r = exec_.run();
  if (!r.states) return true;
  int bad = -1;
  for (int i = 0; i < r.stateCount; ++i) {
    if (!std::isfinite(r.states[i])) {
      bad = i;
      break;
    }
  }
  if (bad < 0) return true;
  // The message appears once per run, as setUpRun resets the mark, while the stop flag is raised
  // on each call that finds such a state.
  if (!nonFiniteReported_) {
    nonFiniteReported_ = true;
    TableSpace& tables = exec_.tables();
    ScopedHandle name(tables, tables.newText(stateName(exec_, bad)));
    exec_.messages().error("Run stopped: state %s is not finite at T = %r", name,
                           realBits(static_cast<float>(*r.t)));
  }
  if (r.stfl) *r.stfl = kTrue;
  return false;
}

WorkRecord* RunDriver::workRecord(std::int32_t handle) {
  // Handles count from 1, so 0 and anything beyond the stored records give null.
  if (handle < 1 || handle > static_cast<std::int32_t>(records_.size())) return nullptr;
  return &records_[static_cast<std::size_t>(handle - 1)];
}

void RunDriver::makeCurrent(std::int32_t node) {
  RunBlocks& r = exec_.run();
  TableSpace& tables = exec_.tables();
  current_ = workRecord(tables.recordWord(node, kNodeField4));
  currentNode_ = node;
  WorkRecord& wr = *current_;
  step_.block = wr.block;
  step_.n = wr.n;
  step_.navr = wr.navr;
  step_.x = r.states + wr.first;
  step_.dx = r.derivatives + wr.first;
  step_.xerr = r.xerr ? r.xerr + wr.first : nullptr;
  step_.merr = r.merr ? r.merr + wr.first : nullptr;
  step_.work = realPool_.data() + wr.realWork;
  step_.iwork = wr.intWorkSize > 0 ? intPool_.data() + wr.intWork : nullptr;
  step_.stateCompensation = wr.compensation >= 0 ? realPool_.data() + wr.compensation : nullptr;
  step_.timeCompensation = wr.compensation >= 0 ? &wr.timeCompensation : nullptr;
  step_.mint = perBlock(r.mint, wr.block, 0.0);
  step_.first = wr.first;
  step_.maxt = r.maxt ? r.maxt + (wr.block - 1) : nullptr;
  step_.daeMatrix = wr.daeMatrix.get();
  step_.matrix = wr.matrix;
  *r.t = nodeTime(tables, node);
}

bool RunDriver::stopRequested() {
  RunBlocks& r = exec_.run();
  // An interrupt is turned into the stop flag, so code that looks at the flag alone sees it too.
  if (isSet(r.stfl) || exec_.interruptWord != 0) {
    *r.stfl = kTrue;
    return true;
  }
  return false;
}

bool RunDriver::integrate(double& h, bool force) {
  bool changed = false;
  current_->method->step(stepContext_, step_, h, force, changed);
  return changed;
}

// Keeps what restoreStepStart needs to take the step back. The saved areas exist just when state
// events were declared before setUpRun, hence the test of stateEventCount_ before the call in
// advanceInterval.
void RunDriver::saveStepStart() {
  WorkRecord& wr = *current_;
  wr.savedTime = *exec_.run().t;
  wr.savedStep = wr.step;
  wr.savedTimeCompensation = wr.timeCompensation;
  std::copy(step_.x, step_.x + wr.n + wr.navr, realPool_.data() + wr.saved);
  if (wr.compensation >= 0) {
    const double* c = realPool_.data() + wr.compensation;
    std::copy(c, c + wr.n, realPool_.data() + wr.savedCompensation);
  }
  // Methods that solve the algebraic variables themselves do not use the implicit loop, so there
  // is no loop matrix to keep for them.
  if (wr.navr > 0 && !wr.method->solvesAlgebraic && wr.implicitMatrix >= 0) {
    saveImplicitMatrix(exec_, wr.block, realPool_.data() + wr.implicitMatrix);
  }
}

// The mirror of saveStepStart: whatever one of them copies, the other must copy too, or a repeated
// step would start from mixed data. The time in the list node is left alone; advanceInterval
// writes it after the event test.
void RunDriver::restoreStepStart() {
  WorkRecord& wr = *current_;
  *exec_.run().t = wr.savedTime;
  wr.step = wr.savedStep;
  wr.timeCompensation = wr.savedTimeCompensation;
  const double* saved = realPool_.data() + wr.saved;
  std::copy(saved, saved + wr.n + wr.navr, step_.x);
  if (wr.compensation >= 0) {
    const double* c = realPool_.data() + wr.savedCompensation;
    std::copy(c, c + wr.n, realPool_.data() + wr.compensation);
  }
  if (wr.navr > 0 && !wr.method->solvesAlgebraic && wr.implicitMatrix >= 0) {
    restoreImplicitMatrix(exec_, wr.block, realPool_.data() + wr.implicitMatrix);
  }
}

void RunDriver::advanceInterval() {
  RunBlocks& r = exec_.run();
  SystemVariables& sys = exec_.sys();
  TableSpace& tables = exec_.tables();
  MessageLayer& messages = exec_.messages();
  if (!r.t || !r.stfl || !r.cint) return;
  std::int32_t& timeHead = exec_.listHeads[kTimeEventListHead];
  std::int32_t& integrationHead = exec_.listHeads[kIntegrationListHead];

  const double cint = *r.cint;
  if (!(cint > 0.0)) {
    messages.error("Communication interval negative or zero");
    *r.stfl = kTrue;
    return;
  }
  if (stateEventCount_ > 0) restartStateEvents();
  if (!clock_.valid || clock_.forInterval != cint) clock_.compute(cint, *r.t);
  const double next = clock_.advance();
  if (!dataDriven_ || smooth_) scheduleTimeEvent(tables, timeHead, next, 0);
  // Without an output point left there is nothing to integrate towards: the data are
  // exhausted.
  if (timeHead == 0 || (dataDriven_ && !smooth_ && !outputPending())) {
    *r.stfl = kTrue;
    return;
  }

  // Counted over the whole interval, discrete-block services included, so that the host
  // is polled however the interval's work is split.
  int iterations = 0;
  const RunObservers& observers = exec_.runObservers();
  for (;;) {
    const double tn = nodeTime(tables, timeHead);
    bool reached = false;
    int sinceEntry = 0;  // the JACOBIAN switch's iteration number, from each loop entry
    while (integrationHead != 0) {
      observers.iteration(exec_, sinceEntry);
      ++sinceEntry;
      if (integratedBlocks_ > 1 || current_ == nullptr) {
        if (integrationHead != currentNode_ || current_ == nullptr) makeCurrent(integrationHead);
      }
      const int block = current_->block;
      double h = current_->step;
      if (++iterations >= 10000) exec_.host().eatMessages();
      applyDueActions(exec_);
      if (stopRequested()) return;

      const double t = *r.t;
      const double d = tn - t;
      if (d <= std::max(std::fabs(t), cint) * kTimeTolerance) {
        reached = true;
        break;
      }
      const AlgorithmRow& method = *current_->method;
      const double maxt = perBlock(r.maxt, block, 0.0);
      bool variable = false;
      double nominal = 0.0;
      switch (method.stepRule) {
        case StepRule::PerInterval:
          h = std::min({cint / static_cast<double>(perBlock(r.nstp, block, 10)), maxt, d});
          break;
        case StepRule::LargerOfMinMax:
          h = std::max(perBlock(r.mint, block, 0.0), maxt);
          break;
        case StepRule::EqualSpread: {
          h = std::min(h, maxt);
          if (!(h > 0.0)) break;
          variable = true;
          nominal = h;
          const double k = std::max(1.0, std::trunc(d / h + kRoundUp));
          h = d / k;
          // T carries rounding, so d / k wanders by ulps from step to step; the multistep
          // methods would refactor their iteration matrix for each such change. A step that
          // still lands within the tolerance of tn after k steps is kept bit-identical.
          if (std::fabs(h - current_->spread) * k <=
              0.5 * std::max(std::fabs(t), cint) * kTimeTolerance) {
            h = current_->spread;
          }
          current_->spread = h;
          break;
        }
      }
      sys.setReal(CSSITG, static_cast<float>(h));
      if (!(static_cast<float>(h) > 0.0f)) {
        messages.error("Integration step size negative or zero");
        *r.stfl = kTrue;
        return;
      }

      if (stateEventCount_ > 0) saveStepStart();
      double proposal = h;
      const bool changed = integrate(proposal, false);
      const double stored = variable ? (changed ? proposal : nominal) : h;
      if (stateEventCount_ > 0) testStateEvents();
      current_->step = stored;

      if (variable && tn - *r.t <= std::max(std::fabs(*r.t), cint) * kTimeTolerance) {
        *r.t = tn;  // the equal steps end on the output point itself
        current_->timeCompensation = 0.0;
      }
      setNodeTime(tables, currentNode_, *r.t);
      if (integratedBlocks_ > 1) {
        unlinkNode(tables, integrationHead, currentNode_);
        insertByTime(tables, integrationHead, currentNode_);
      }
      const double now = *r.t;
      if (tn - now <= std::max(std::fabs(now), cint) * kTimeTolerance && !sys.logical(NXEITG) &&
          method.evaluatesAtOutput) {
        evaluateDerivatives(block, false);
      }
    }
    if (!reached) {
      if (++iterations >= 10000) exec_.host().eatMessages();
      if (stopRequested()) return;
      *r.t = tn;
      applyDueActions(exec_);
    }

    // T has reached the first time event.
    const std::int32_t due = timeHead;
    unlinkNode(tables, timeHead, due);
    const bool output = serviceTimeEvent(due, tn);
    // The data are exhausted when no output point is left (discrete blocks alone would
    // keep the list from ever emptying).
    if (dataDriven_ && !smooth_ && !outputPending()) *r.stfl = kTrue;
    if (output) return;
    if (stopRequested() || timeHead == 0) return;
  }
}

void RunDriver::endRun() {
  TableSpace& tables = exec_.tables();
  const RunObservers& observers = exec_.runObservers();
  observers.beforeFinalPoint(exec_);
  finalPoint_ = true;
  communicationPoint();
  finalPoint_ = false;
  observers.runEnds(exec_);
  std::int32_t& integrationHead = exec_.listHeads[kIntegrationListHead];
  if (!records_.empty()) {
    observers.workReleased(exec_);
    for (std::int32_t at = integrationHead; at != 0; at = tables.recordWord(at, kNodeNext)) {
      const WorkRecord* wr = workRecord(tables.recordWord(at, kNodeField4));
      if (!wr) continue;
      if (wr->method->solvesAlgebraic) carryUnknowns(*wr);
      if (wr->method->keepsStatistics()) writeBlockStatistics(exec_, *wr);
    }
  }
  clearList(tables, integrationHead);
  records_.clear();
  std::fill(algebraicBlock_.begin(), algebraicBlock_.end(), 0);
  current_ = nullptr;
  currentNode_ = 0;
  integratedBlocks_ = 0;
  // Pending output points go; discrete blocks keep their schedule for a CONTINUE.
  std::int32_t& timeHead = exec_.listHeads[kTimeEventListHead];
  for (std::int32_t at = timeHead; at != 0;) {
    const std::int32_t next = tables.recordWord(at, kNodeNext);
    if (tables.recordWord(at, kNodeBlock) == 0) {
      unlinkNode(tables, timeHead, at);
      releaseNode(tables, at);
    }
    at = next;
  }
}

void RunDriver::carryUnknowns(const WorkRecord& wr) {
  const RunBlocks& r = exec_.run();
  const int m = wr.n + wr.navr;
  if (carried_.size() != static_cast<std::size_t>(r.stateCount)) {
    carried_.assign(static_cast<std::size_t>(r.stateCount), 0.0);
  }
  if (carriedCount_.size() < static_cast<std::size_t>(r.blocks)) {
    carriedCount_.resize(static_cast<std::size_t>(r.blocks), 0);
  }
  // Unknowns that do not fit the present state vector or block count are not kept.
  if (wr.first + m > r.stateCount || wr.block < 1 || wr.block > r.blocks) return;
  const double* phi = realPool_.data() + wr.realWork + daePhiOffset(m);
  std::copy(phi, phi + m, carried_.begin() + wr.first);
  // Set after the copy, this count marks the block's values as usable, and setUpRun compares it
  // with the block's size.
  carriedCount_[static_cast<std::size_t>(wr.block - 1)] = m;
}

bool RunDriver::isAlgebraicBlock(int block) const {
  const std::size_t at = static_cast<std::size_t>(block - 1);
  // For block 0 the index wraps to a huge value, but block >= 1 is tested before anything is read.
  // Before the first set-up the list is empty and the answer is false.
  return block >= 1 && at < algebraicBlock_.size() && algebraicBlock_[at] != 0;
}

// Goes through all records and not just the current one, as a change of states may touch several
// blocks. Methods that do not solve the algebraic variables themselves are passed over.
void RunDriver::adoptEventChanges() {
  for (WorkRecord& wr : records_) {
    if (!wr.method->solvesAlgebraic) continue;
    StepBlock view;
    view.n = wr.n;
    view.navr = wr.navr;
    view.x = exec_.run().states + wr.first;
    view.work = realPool_.data() + wr.realWork;
    daeTakeUnknowns(view);
  }
}

void RunDriver::requestStop(std::string_view message) {
  RunBlocks& r = exec_.run();
  // The first request wins: once the flag is up, later messages are dropped.
  if (!r.stfl || isSet(r.stfl)) return;
  *r.stfl = kTrue;
  std::size_t n = message.size();
  while (n > 0 && message[n - 1] == ' ') --n;
  // A message that is empty or all blanks stops the run without a note.
  if (n > 0) exec_.messages().noteText(message.substr(0, n));
}

void RunDriver::modelFault(std::string_view routine, std::string_view what) {
  RunBlocks& r = exec_.run();
  if (r.stfl) *r.stfl = kTrue;
  if (modelFailed_) return;
  modelFailed_ = true;
  // The text is the model's own: one line, without control characters, of a sensible length.
  constexpr std::size_t kLongestText = 200;
  std::string text(routine);
  text += " threw \"";
  for (const char c : what.substr(0, kLongestText)) {
    text += static_cast<unsigned char>(c) < 32 || c == 127 ? ' ' : c;
  }
  text += '"';
  TableSpace& tables = exec_.tables();
  ScopedHandle name(tables, tables.newText(text));
  exec_.messages().error("Run stopped: %s at T = %r", name,
                         realBits(static_cast<float>(r.t ? *r.t : 0.0)));
}

// ---------------------------------------------------------------- REINIT, ANALYZE

void RunDriver::reinit() {
  RunBlocks& r = exec_.run();
  // Makes the present states and T the new starting point, so that initializeRun, which copies the
  // initial values back, goes on from here. The flag raised last keeps setUpRun from starting
  // before that has been done.
  if (r.states && r.initial) std::copy(r.states, r.states + r.stateCount, r.initial);
  if (r.ticg && r.t) *r.ticg = *r.t;
  if (r.rnfl) *r.rnfl = kTrue;
}

void RunDriver::ensureInitialized() {
  if (statesInitialized_) return;
  RunBlocks& r = exec_.run();
  if (r.states && r.initial) std::copy(r.initial, r.initial + r.stateCount, r.states);
  exec_.messages().note("States not initialized. Moving IC vector to STATE vector");
  exec_.messages().note("Executing INITIAL section only");
  if (Model* model = exec_.model()) model->mainRoutine(exec_);
  statesInitialized_ = true;
}

void reinitCommand(Executive& exec) {
  RunDriver& driver = exec.runDriver();
  if (!driver.statesInitialized()) {
    // Before any run the states hold no values yet; copying them would make every later
    // run start from the not-computed markers.
    const std::int32_t request = exec.runRequestCode();
    // With code 3 the main routine executes its INITIAL section without logging a point. The
    // caller's request is put back afterwards.
    exec.setRunRequest(3);
    driver.ensureInitialized();
    exec.setRunRequest(request);
  }
  driver.reinit();
}

// ---------------------------------------------------------------- state events

void RunDriver::declareStateEvents(int count) {
  // Releases the old nodes while eventNodes_ still matches them. The count must be known before
  // setUpRun, which reserves the areas for taking a step back according to it.
  releaseStateEvents();
  stateEventCount_ = std::max(count, 0);
  eventNodes_.assign(static_cast<std::size_t>(stateEventCount_), 0);
}

void RunDriver::releaseStateEvents() {
  TableSpace& tables = exec_.tables();
  std::int32_t& head = exec_.listHeads[kStateEventListHead];
  // Each node owns a record, which is freed here because clearList is given just the list and not
  // the handles kept in its nodes.
  for (std::int32_t at = head; at != 0; at = tables.recordWord(at, kNodeNext)) {
    std::int32_t record = tables.recordWord(at, kNodeField4);
    tables.handleFree(record);
  }
  clearList(tables, head);
  std::fill(eventNodes_.begin(), eventNodes_.end(), 0);
}

void RunDriver::updateStateEvent(int number, double value, int serviceBlock) {
  if (number < 1 || number > stateEventCount_) {
    exec_.messages().error("State event number %i is not declared", number);
    return;
  }
  TableSpace& tables = exec_.tables();
  std::int32_t node = eventNodes_[static_cast<std::size_t>(number - 1)];
  // The node is made at the first update of an event, and the service block is stored then; later
  // calls change the value alone, whatever block they pass. Nodes are appended in the order of
  // their first update, not sorted.
  if (node == 0) {
    const std::int32_t record = tables.handleAllocate(kEventRecordWords);
    node = allocateNode(tables);
    tables.recordWord(node, kNodeStatus) = -1;
    tables.recordWord(node, kNodeField4) = record;
    tables.recordWord(node, kNodeBlock) = serviceBlock;
    tables.handleStore(record, kEventServiceBlock, serviceBlock);
    tables.handleStore(record, kEventNumber, number);
    appendNode(tables, exec_.listHeads[kStateEventListHead], node);
    eventNodes_[static_cast<std::size_t>(number - 1)] = node;
  }
  // In this list the node's time field holds the value of the event function, not a time.
  setNodeTime(tables, node, value);
}

}  // namespace torv
