// runge_kutta.h - the explicit one-step integrators: Euler, the second- and fourth-order
// Runge-Kutta methods, and the Fehlberg 1(2) and 4(5) pairs with error control.
//
// Each call advances T and one block's states by one step, in place in the block's slices,
// with the work arrays of the block's work record; nothing is allocated per step. The
// derivative routine is reached through the step context (step_context.h).
#ifndef TORV_ENGINE_RUNGE_KUTTA_H
#define TORV_ENGINE_RUNGE_KUTTA_H

#include <cstdint>

namespace torv {

class DaeMatrix;
class IterationMatrix;

struct StepContext;

// One block as the integrators see it.
struct StepBlock {
  int block = 1;  // 1-based
  int n = 0;      // states integrated
  int navr = 0;   // algebraic variables
  int first = 0;  // 0-based index of x[0] among all states (names them in messages)
  double* x = nullptr;
  double* dx = nullptr;
  const float* xerr = nullptr;
  const float* merr = nullptr;
  double* work = nullptr;
  std::int32_t* iwork = nullptr;
  double* stateCompensation = nullptr;  // per-state terms when DPSITG is true, else null
  double* timeCompensation = nullptr;   // the term of T when DPSITG is true, else null
  double mint = 0.0;
  const double* maxt = nullptr;  // MAXT of the block as the run goes, null for none
  // IALG 10 from kDaeDenseFrom unknowns: the iteration matrix the run keeps for the block.
  DaeMatrix* daeMatrix = nullptr;
  // The iteration matrix of a large stiff block (iteration_matrix.h); null when the method
  // keeps its matrix in the work record.
  IterationMatrix* matrix = nullptr;
};

// Layout of the Fehlberg integer work: a table of offsets into the real work (error
// estimates, weights, saved states, k1 .. k5), then the control counter and the
// relative-error flag of each state.
enum FehlbergOffset : int {
  kErrorOffset = 0,
  kWeightOffset,
  kSavedStateOffset,
  kStage1Offset,
  kStage2Offset,
  kStage3Offset,
  kStage4Offset,
  kStage5Offset,
  kFehlbergOffsets,
};
inline std::int32_t* controlCounters(std::int32_t* iwork) {
  return iwork + kFehlbergOffsets;
}
inline std::int32_t* relativeErrorFlags(std::int32_t* iwork, int n) {
  return iwork + kFehlbergOffsets + n;
}

// Set-up of a Fehlberg block: offsets, counters and flags cleared, weights = ZZXERR.
void prepareFehlberg(StepBlock& b);

// IALG 3 and 6. With NXEITG the derivatives are evaluated after the update.
void eulerStep(StepContext& ctx, StepBlock& b, double h);
// IALG 4.
void secondOrderStep(StepContext& ctx, StepBlock& b, double h);
// IALG 5.
void rungeKutta4Step(StepContext& ctx, StepBlock& b, double h);
// IALG 8 and 9. h is the step in and the proposed next step out; `force` takes the step
// without an error test; stepChanged tells whether the proposal differs from h.
void fehlberg12Step(StepContext& ctx, StepBlock& b, double& h, bool force, bool& stepChanged);
void fehlberg45Step(StepContext& ctx, StepBlock& b, double& h, bool force, bool& stepChanged);

// Compensated (Kahan) summation shared by the integrators: x += increment, and with a
// compensation term c the rounding lost is carried to the next step.
inline void addCompensated(double& x, double increment, double* c) {
  if (c == nullptr) {
    x += increment;
    return;
  }
  const double x0 = x;
  const double s = increment + *c;
  x = x0 + s;
  *c = s - (x - x0);
}

// T = T0 + h at the end of a step, compensated the same way when c is given.
inline void finishTime(double& t, double t0, double h, double* c) {
  if (c == nullptr) {
    t = t0 + h;
    return;
  }
  const double s = h + *c;
  t = t0 + s;
  *c = s - (t - t0);
}

}  // namespace torv

#endif
