// multistep.h - the variable-step, variable-order multistep integrator in Nordsieck form:
// Adams-Moulton with functional iteration (IALG 1) and backward differentiation formulas with
// a Newton corrector on I - h l0 J (IALG 2).
//
// One call advances a block by one accepted step of at most the given h, retrying internally.
// Everything lives in the block's work record (real and integer work arrays laid out at
// set-up); nothing is allocated and no name is looked up per step.
#ifndef TORV_ENGINE_MULTISTEP_H
#define TORV_ENGINE_MULTISTEP_H

#include <cstdint>

#include "engine/runge_kutta.h"

namespace torv {

struct StepContext;

// The integer work array: a header of kMultistepHeader words, then four arrays of n entries:
// the LU pivots of the iteration matrix, the control counter of each state (times it had the
// largest error on the first try of a step), its corrector convergence failures and its
// relative-error flag (set once |ZZMERR x| exceeded the weight).
enum MultistepWord : int {
  kMultistepOrder = 0,                // current order q
  kMultistepCountdown,                // steps to the next order and step review; negative at set-up
  kMultistepErrorFailures,            // consecutive error-test failures
  kMultistepJacobians,                // Jacobian evaluations
  kMultistepFactorisations,           // LU factorisations of the iteration matrix
  kMultistepMaxOrder,                 // MXOITG kept within the coefficient tables
  kMultistepMethod,                   // 1 Adams, 2 BDF
  kMultistepJacobianFresh,            // the Jacobian was evaluated during the present step
  kMultistepArrayOffset,              // real work offsets: the Nordsieck array,
  kMultistepSavedOffset,              //   its copy at the last accepted step,
  kMultistepCorrectionOffset,         //   the accumulated correction e of the step,
  kMultistepPreviousOffset,           //   the correction of the step before the review,
  kMultistepCompensationOffset,       //   compensation of row 0 (DPSITG) and
  kMultistepSavedCompensationOffset,  // of the saved row 0,
  kMultistepWeightOffset,             //   the error weights (m),
  kMultistepWork1Offset,              //   two work vectors (m),
  kMultistepWork2Offset,
  kMultistepStepOffset,       //   the step hs the saved array is scaled to,
  kMultistepJacobianOffset,   //   the m x (m + 1) Jacobian (BDF),
  kMultistepIterationOffset,  //   the n x n iteration matrix and its LU factors (BDF)
  kMultistepFactoredOrder,    // the order the iteration matrix was factored for
  kMultistepHeader = 22,
};

inline std::int32_t* multistepPivots(std::int32_t* iwork) {
  return iwork + kMultistepHeader;
}
inline const std::int32_t* multistepControlCounters(const std::int32_t* iwork, int n) {
  return iwork + kMultistepHeader + n;
}
inline const std::int32_t* multistepConvergenceFailures(const std::int32_t* iwork, int n) {
  return iwork + kMultistepHeader + 2 * n;
}
inline const std::int32_t* multistepRelativeErrorFlags(const std::int32_t* iwork, int n) {
  return iwork + kMultistepHeader + 3 * n;
}

// The highest order the coefficient tables hold: 7 for Adams, 6 for BDF; MXOITG is kept
// within 1 and that.
int multistepOrderLimit(int algorithm, int maxOrder);

// Set-up of a block for IALG 1 or 2 (maxOrder as given by MXOITG): the work layout, z0 = x,
// z1 = x' with hs = 1, order 1, counters cleared, weights = ZZXERR. For BDF also the weights
// of the present point and the first Jacobian ("Stop flag set" and ZZSTFL when the model asks
// for a stop while it is evaluated).
void prepareMultistep(StepContext& ctx, StepBlock& b, int algorithm, int maxOrder);

// One accepted step of at most h. On return x holds the new states, T is advanced, h holds the
// proposed next step and stepChanged tells whether it differs from the step given. With
// `force` the block is moved to T + h by interpolating its array (a located state event),
// without error test or step change.
void multistepStep(StepContext& ctx, StepBlock& b, double& h, bool force, bool& stepChanged);

// Makes the next step start afresh from the present point (derivatives evaluated there,
// order 1, hs = 1).
void requestMultistepRestart(StepBlock& b);

}  // namespace torv

#endif
