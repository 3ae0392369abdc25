// algorithms.cpp - the rows of the integration algorithm table and the small adapters that
// give every method the same set-up, step and statistics signatures.
#include "engine/algorithms.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "engine/dassl.h"
#include "engine/iteration_matrix.h"
#include "engine/multistep.h"
#include "engine/run_driver.h"
#include "engine/runge_kutta.h"
#include "engine/statistics.h"
#include "engine/step_context.h"
#include "runtime/message_sink.h"

namespace torv {

namespace {

// ---- work sizes

// The multistep methods keep MXOITG within their coefficient tables.
std::int32_t adamsRealWork(int n, int m, int maxOrder) {
  const std::int64_t order = multistepOrderLimit(1, maxOrder);
  const std::int64_t size = 4 * std::int64_t{m} + (2 * order + 6) * n + 1;
  return static_cast<std::int32_t>(std::min<std::int64_t>(size, kWorkTooLarge));
}
// The m x (m + 1) Jacobian and the n x n iteration matrix stay in the work record only for
// the small blocks that factor them there; a larger block keeps them in its iteration matrix
// object (iteration_matrix.h). Sizes are taken in 64 bits and saturate at kWorkTooLarge.
std::int32_t bdfRealWork(int n, int m, int maxOrder) {
  const std::int64_t order = multistepOrderLimit(2, maxOrder);
  const std::int64_t mm = m;
  std::int64_t size = 4 * mm + (2 * order + 6) * n + 1;
  if (chooseMatrixBackend(n, m, MatrixThresholds{}) == MatrixBackend::Linpack) {
    size += 2 * mm * mm;
  }
  return static_cast<std::int32_t>(std::min<std::int64_t>(size, kWorkTooLarge));
}
std::int32_t multistepIntWork(int n, int) {
  return 4 * n + 22;
}
std::int32_t fixedStepRealWork(int n, int, int) {
  return 2 * n;
}
std::int32_t fehlbergRealWork(int n, int, int) {
  return 9 * n;
}
std::int32_t fehlbergIntWork(int n, int) {
  return 2 * n + 8;
}
// The differential-algebraic solver has its own maximum order, whatever MXOITG says. A size
// past the pools' 32-bit offsets reads as the largest, which the pool sizing refuses.
std::int32_t fitted(std::int64_t size) {
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(size, std::numeric_limits<std::int32_t>::max()));
}
std::int32_t daeRealWork(int, int m, int) {
  return fitted(daeRealWorkSize(m));
}
std::int32_t daeIntWork(int, int m) {
  return fitted(daeIntWorkSize(m));
}
std::int32_t noRealWork(int, int, int) {
  return 0;
}
std::int32_t noIntWork(int, int) {
  return 0;
}

// ---- set-up

// A large block whose linear algebra (LAPACK, KLU) could not be loaded cannot be integrated.
void largeLibrariesMissing(StepContext& context, int block, const std::string& why) {
  std::string text = "Block ";
  text += std::to_string(block);
  text += " needs LAPACK and KLU for its size: ";
  text += why;
  context.messages->errorText(text);
  context.stop();
}

SetUpOutcome prepareNothing(AlgorithmSetUp&) {
  return SetUpOutcome::Prepared;
}

SetUpOutcome prepareMultistepBlock(AlgorithmSetUp& s) {
  s.view.mint = s.mint;
  if (!s.view.xerr || !s.view.merr || !s.view.dx) {
    algorithmUnavailable(s.context, s.record.algorithm);
    return SetUpOutcome::Unprepared;
  }
  if (s.view.matrix && !s.view.matrix->loadError().empty()) {
    largeLibrariesMissing(s.context, s.record.block, s.view.matrix->loadError());
    return SetUpOutcome::Unprepared;
  }
  prepareMultistep(s.context, s.view, s.record.algorithm, s.maxOrder);
  return SetUpOutcome::Prepared;
}

SetUpOutcome prepareLargerOfMinMax(AlgorithmSetUp& s) {
  s.record.step = std::max(s.mint, s.maxt);
  return SetUpOutcome::Prepared;
}

SetUpOutcome refuseUserIntegrator(AlgorithmSetUp& s) {
  s.context.messages->error("No user supplied integration subroutine");
  s.context.stop();
  return SetUpOutcome::Unprepared;
}

SetUpOutcome prepareFehlbergBlock(AlgorithmSetUp& s) {
  if (!s.view.xerr) {
    algorithmUnavailable(s.context, s.record.algorithm);
    return SetUpOutcome::Unprepared;
  }
  prepareFehlberg(s.view);
  return SetUpOutcome::Prepared;
}

SetUpOutcome prepareDaeBlock(AlgorithmSetUp& s) {
  if (!s.view.xerr || !s.view.merr || !s.view.dx) {
    algorithmUnavailable(s.context, s.record.algorithm);
    return SetUpOutcome::Unprepared;
  }
  // A large block's iteration matrix: made here, once per run, so that no step allocates it.
  const int m = s.record.n + s.record.navr;
  const DaeMatrixSizes sizes = s.context.daeSizes ? *s.context.daeSizes : DaeMatrixSizes{};
  const DaeMatrixKind kind = daeMatrixKind(m, sizes);
  s.record.daeMatrix.reset();
  if (kind != DaeMatrixKind::Linpack) {
    if (kind == DaeMatrixKind::Dense && m > kDaeDenseLargest) {
      s.context.messages->error("Iteration matrix of block %i too large: %i unknowns",
                                s.record.block, m);
      s.context.stop();
      return SetUpOutcome::Unprepared;
    }
    try {
      s.record.daeMatrix = std::make_shared<DaeMatrix>(m, kind);
      s.record.daeMatrix->setPatternFromGroups(sizes.patternFromGroups);
    } catch (const std::bad_alloc&) {
      s.context.messages->error("Not enough memory for the iteration matrix of block %i",
                                s.record.block);
      s.context.stop();
      return SetUpOutcome::Unprepared;
    }
  }
  if (s.record.daeMatrix && !s.record.daeMatrix->loadError().empty()) {
    largeLibrariesMissing(s.context, s.record.block, s.record.daeMatrix->loadError());
    return SetUpOutcome::Unprepared;
  }
  s.view.daeMatrix = s.record.daeMatrix.get();
  s.record.step = prepareDae(s.context, s.view);
  // A CONTINUE compares the unknowns with where the last run left them, so that the first
  // step reports what a SET changed in between.
  if (s.carried) {
    std::copy(s.carried, s.carried + m, s.view.work + daePhiOffset(m));
  }
  return SetUpOutcome::Prepared;
}

SetUpOutcome refuseRadau(AlgorithmSetUp& s) {
  s.context.messages->error("RADAU5 integrator not implemented at present");
  s.context.stop();
  return SetUpOutcome::Abandon;
}

// ---- steps

void euler(StepContext& ctx, StepBlock& b, double& h, bool, bool&) {
  eulerStep(ctx, b, h);
}
void secondOrder(StepContext& ctx, StepBlock& b, double& h, bool, bool&) {
  secondOrderStep(ctx, b, h);
}
void rungeKutta4(StepContext& ctx, StepBlock& b, double& h, bool, bool&) {
  rungeKutta4Step(ctx, b, h);
}
void userIntegrator(StepContext& ctx, StepBlock&, double&, bool, bool&) {
  ctx.messages->error("No user supplied integration subroutine");
  ctx.stop();
}
// Set-up abandons the run before a RADAU5 block could step; should one ever get here, it
// stops the run like any algorithm this build lacks.
void radau(StepContext& ctx, StepBlock&, double&, bool, bool&) {
  algorithmUnavailable(ctx, 11);
}

// ---- statistics

void multistepReport(Executive& exec, const WorkRecord& r, const std::int32_t* iwork) {
  writeMultistepStatistics(exec, r.algorithm, r.first, r.n, iwork);
}
void fehlbergReport(Executive& exec, const WorkRecord& r, const std::int32_t* iwork) {
  writeFehlbergStatistics(exec, r.first, r.n, iwork);
}
void daeReport(Executive& exec, const WorkRecord& r, const std::int32_t* iwork) {
  writeDaeStatistics(exec, r.first, r.n + r.navr, iwork, r.evaluations);
}

using enum StepRule;

// clang-format off
constexpr AlgorithmRow kAlgorithms[kAlgorithmCount] = {
  {1, "Adams, variable step and order, in Nordsieck form (Gear 1971)", 1, EqualSpread, false,
   true, adamsRealWork, multistepIntWork, prepareMultistepBlock, multistepStep, multistepReport},
  {2, "BDF, variable step and order, in Nordsieck form (Gear 1971), stiff", 1, EqualSpread,
   false, true, bdfRealWork, multistepIntWork, prepareMultistepBlock, multistepStep,
   multistepReport},
  {3, "Euler", 1, PerInterval, false, true, fixedStepRealWork, noIntWork, prepareNothing, euler,
   nullptr},
  {4, "second-order Runge-Kutta (Ralston 1962)", 2, PerInterval, false, true, fixedStepRealWork,
   noIntWork, prepareNothing, secondOrder, nullptr},
  {5, "classical fourth-order Runge-Kutta", 4, PerInterval, false, true, fixedStepRealWork,
   noIntWork, prepareNothing, rungeKutta4, nullptr},
  {6, "Euler with the step max(MINT, MAXT)", 1, LargerOfMinMax, false, false, fixedStepRealWork,
   noIntWork, prepareLargerOfMinMax, euler, nullptr},
  {7, "user-supplied integrator (none in this build)", 999, PerInterval, false, true,
   fixedStepRealWork, noIntWork, refuseUserIntegrator, userIntegrator, nullptr},
  {8, "Runge-Kutta-Fehlberg 1(2), second-order result (Fehlberg 1969)", 2, EqualSpread, false,
   true, fehlbergRealWork, fehlbergIntWork, prepareFehlbergBlock, fehlberg12Step,
   fehlbergReport},
  {9, "Runge-Kutta-Fehlberg 4(5), fifth-order result (Fehlberg 1969)", 5, EqualSpread, false,
   true, fehlbergRealWork, fehlbergIntWork, prepareFehlbergBlock, fehlberg45Step,
   fehlbergReport},
  {10, "DASSL, differential-algebraic (Petzold 1982)", 0, EqualSpread, true, true, daeRealWork,
   daeIntWork, prepareDaeBlock, daeStep, daeReport},
  {11, "RADAU5 (Hairer and Wanner 1996), not in this build", 0, EqualSpread, false, true,
   noRealWork, noIntWork, refuseRadau, radau, nullptr},
};
// clang-format on

constexpr bool rowsInNumberOrder() {
  for (int i = 0; i < kAlgorithmCount; ++i) {
    if (kAlgorithms[i].number != i + 1) return false;
  }
  return true;
}
static_assert(rowsInNumberOrder(), "row i of the algorithm table must be IALG i + 1");

}  // namespace

const AlgorithmRow* algorithmRow(int number) {
  if (number < 1 || number > kAlgorithmCount) return nullptr;
  return &kAlgorithms[number - 1];
}

std::span<const AlgorithmRow> algorithmRows() {
  return kAlgorithms;
}

void algorithmUnavailable(StepContext& ctx, int number) {
  ctx.messages->error("Integration algorithm %i is not available in this version", number);
  ctx.stop();
}

}  // namespace torv
