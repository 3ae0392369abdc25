// dassl.h - the differential-algebraic integrator (IALG 10): Petzold's DASSL, the
// variable-order (1 to 5), variable-step backward differentiation method in fixed-leading-
// coefficient form on modified divided differences, with a Newton corrector on the dense
// finite-difference iteration matrix dG/dy + cj dG/dy'.
//
// A block's unknowns y are its states followed by its algebraic variables, in place in the
// state vector; the residual G(t, y, y') is the model derivative minus y' for a state and the
// model's implicit residual for an algebraic variable. Everything the method keeps lives in
// the block's work record (real and integer arrays laid out below, sized at set-up); nothing
// is allocated and no name is looked up per step.
#ifndef TORV_ENGINE_DASSL_H
#define TORV_ENGINE_DASSL_H

#include <cstdint>

#include "engine/dae_matrix.h"
#include "engine/runge_kutta.h"

namespace torv {

struct StepContext;

// The highest order of the method.
constexpr int kDaeMaxOrder = 5;
// Columns of the divided-difference array and entries of each coefficient vector.
constexpr int kDaeColumns = kDaeMaxOrder + 1;

// Scalars at the head of the real work, then the five coefficient vectors (kDaeColumns each),
// then the arrays of m entries: y', the weights, the divided differences phi (kDaeColumns
// columns), the error vector e, delta, and (on the LINPACK path) the m x m iteration matrix.
enum DaeReal : int {
  kDaeStep = 0,     // h of the step routine: the step to try next
  kDaeOldStep,      // the step last accepted (DASSL's hold)
  kDaeCj,           // iteration coefficient cj = -alphas / h
  kDaeCjOld,        // cj the iteration matrix was formed with
  kDaeConvergence,  // the convergence-rate factor s
  kDaeUround,       // unit roundoff, 2^-53
  kDaeMinimumStep,  // hmin
  kDaeTime,         // the time phi and psi refer to (the end of the last accepted step)
  kDaeRate,         // the last convergence rate (traces)
  kDaeAlpha = 15,
  kDaeBeta = kDaeAlpha + kDaeColumns,
  kDaeGamma = kDaeBeta + kDaeColumns,
  kDaePsi = kDaeGamma + kDaeColumns,
  kDaeSigma = kDaePsi + kDaeColumns,
  kDaeRealHeader = kDaeSigma + kDaeColumns,  // 45
};

// The integer work: these words, then the pivots (m), then the relative-error flag of each
// unknown (m; set once |ZZMERR y| exceeded its weight).
enum DaeWord : int {
  kDaeMaxOrderWord = 0,     // maximum order (5)
  kDaeOrder,                // k
  kDaeOldOrder,             // kold
  kDaePhase,                // iphase: 0 while the order rises and the step doubles each step
  kDaeJacobianState,        // jcalc: -1 a new matrix is due, 0 current for this step, 1 older
  kDaeConstantSteps,        // ns: steps taken at the present step size and order
  kDaeStart,                // 0 until the first step after set-up or a restart, then 1
  kDaeSteps,                // statistics: accepted steps,
  kDaeResiduals,            //   residual evaluations,
  kDaeJacobians,            //   iteration matrices,
  kDaeErrorFailures,        //   error test failures,
  kDaeConvergenceFailures,  // convergence test failures
  kDaeStatus,               // idid of the last step
  kDaeIntHeader = 21,
};

// Sizes of the work arrays of a block of m unknowns, in 64 bits so that no size can wrap. The
// m x m iteration matrix is part of the real work only on the LINPACK path (below
// kDaeDenseFrom); a larger block keeps it in its DaeMatrix (dae_matrix.h).
constexpr std::int64_t daeRealWorkSize(std::int64_t m) {
  const std::int64_t matrix = m < kDaeDenseFrom ? m * m : 0;
  return (kDaeColumns + 4) * m + matrix + kDaeRealHeader;
}
constexpr std::int64_t daeIntWorkSize(std::int64_t m) {
  return 2 * m + kDaeIntHeader;
}

// Offsets of the arrays of the real work.
constexpr std::int32_t daeDerivativeOffset(int) {
  return kDaeRealHeader;
}
constexpr std::int32_t daeWeightOffset(int m) {
  return kDaeRealHeader + m;
}
constexpr std::int32_t daePhiOffset(int m) {
  return kDaeRealHeader + 2 * m;
}
constexpr std::int32_t daeErrorOffset(int m) {
  return kDaeRealHeader + (2 + kDaeColumns) * m;
}
constexpr std::int32_t daeDeltaOffset(int m) {
  return kDaeRealHeader + (3 + kDaeColumns) * m;
}
constexpr std::int32_t daeMatrixOffset(int m) {
  return kDaeRealHeader + (4 + kDaeColumns) * m;
}

// Set-up of a block for IALG 10 (the state vector, derivatives and error bounds of the view
// as the run stands): counters cleared, weights = ZZXERR, y' = the present derivatives (0 for
// the algebraic variables), phi(:,1) = y, phi(:,2) = h0 y'. Returns the initial step h0:
// 0.001 CINT, or 0.5 / ||y'|| when the derivatives are large.
double prepareDae(StepContext& ctx, StepBlock& b);

// One step of the driver: the first-step handling, hmin, the weights, then one accepted step
// of DASSL's step routine. On return T and the block's unknowns are at the new point and h
// holds the step to try next; stepChanged tells whether it differs from the step given. A
// failure writes "Error return from DASSL integrator: idid = %i" and sets ZZSTFL, leaving the
// block at its last accepted point. With `force` the block is moved to T + h inside the last
// step by interpolation (a located state event) and restarts from there.
void daeStep(StepContext& ctx, StepBlock& b, double& h, bool force, bool& stepChanged);

// After an event changed the unknowns at the present point: they become phi(:,1), so the
// step that follows neither warns about them nor loses its history.
void daeTakeUnknowns(StepBlock& b);

// The interpolating polynomial of the last step at time `at` (DASSL's interpolation from phi
// and psi): y and y' (m entries each) from the divided differences of a step ending at `time`
// of order k.
void daeInterpolate(double time, double at, int m, int k, const double* phi, const double* psi,
                    double* y, double* yprime);

}  // namespace torv

#endif
