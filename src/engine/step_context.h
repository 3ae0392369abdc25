// step_context.h - everything an integrator sees of the run: T and CINT, the run flags and the
// interrupt word, the model behind four callbacks, a message and trace sink, and the settings
// the methods read. The run driver builds one per run set-up and hands it to every step; a
// test or a benchmark builds its own around a plain function, as CVODE is driven by f(t, y, y').
//
// Flags and settings are pointers to the words themselves, not copies: an ACTION or the model
// may change a setting during a run, and the step reads it where it always has. A null flag or
// setting reads as false (0 for MXOITG); a null CIOITG is not written.
#ifndef TORV_ENGINE_STEP_CONTEXT_H
#define TORV_ENGINE_STEP_CONTEXT_H

#include <cstdint>

#include "runtime/markers.h"

namespace torv {

class MessageSink;
struct DaeMatrixSizes;
struct SparseJacobian;

// The integrator Jacobian of one block, as the multistep method asks for it: column j of
// `jacobian` (leading dimension ld) receives the derivatives of the m derivative slots with
// respect to unknown j of x; column m the derivatives at the unperturbed point. `offset` is
// the 0-based index of x[0] among all states (it names them in warnings), `minimumPerturbation`
// the least perturbation of each unknown, work1 and work2 m values of scratch. On return x and
// dx hold the unperturbed point and its derivatives.
struct JacobianRequest {
  int block = 1;
  int m = 0;
  int offset = 0;
  double* x = nullptr;
  double* dx = nullptr;
  const double* minimumPerturbation = nullptr;
  double* jacobian = nullptr;
  int ld = 0;
  double* work1 = nullptr;
  double* work2 = nullptr;
  // A large block's Jacobian kept on its pattern (then `jacobian` is unused and work1 holds
  // the derivatives at the unperturbed point).
  SparseJacobian* sparse = nullptr;
};

// The model as the integrators call it. Each call reads T and the block's states where the
// context and the block view point, and writes the block's derivative slots.
class StepModel {
 public:
  // The derivatives of a block (with `first`, ZZFRFL true around the call); a block whose
  // algebraic variables are solved by a separate implicit loop has that loop solved first.
  virtual void derivatives(int block, bool first) = 0;
  // The derivative routine alone: the residuals of a differential-algebraic block.
  virtual void residuals(int block) = 0;
  // Consistent algebraic variables of a block at the present T and states.
  virtual void solveAlgebraic(int block) = 0;
  // The Jacobian of the request; true when the model asked for a stop meanwhile.
  virtual bool jacobian(const JacobianRequest& request) = 0;

 protected:
  ~StepModel() = default;
};

// The time resolution of a run at T: a distance to the next event at or below it counts as
// reached, so it is also the smallest step that still advances the run.
inline double timeResolution(double t, double cint) {
  const double scale = t < 0.0 ? -t : t;
  return (scale > cint ? scale : cint) * static_cast<double>(1.0E-15f);
}

struct StepContext {
  // The run: T, CINT, and the run flags (null when a model lacks one).
  double* t = nullptr;
  const double* cint = nullptr;
  std::int32_t* stfl = nullptr;  // stop
  std::int32_t* ierr = nullptr;  // error (the model's last word at the minimum step)
  std::int32_t* frfl = nullptr;  // first evaluation of a step
  std::int32_t* jefl = nullptr;  // a Jacobian is being evaluated
  // The host's interrupt word: non-zero once the user asked the run to stop.
  const std::int32_t* interrupt = nullptr;

  StepModel* model = nullptr;
  MessageSink* messages = nullptr;
  // Values per line of the WNDITG and WXDITG traces.
  int traceValuesPerLine = 5;

  // The settings the methods read.
  const std::int32_t* ecsitg = nullptr;  // the error weight follows the present relative bound
  const std::int32_t* dpsitg = nullptr;  // compensated summation
  const std::int32_t* wnditg = nullptr;  // step traces
  const std::int32_t* wxditg = nullptr;  // iteration-matrix traces
  const std::int32_t* mxoitg = nullptr;  // the highest order of a multistep method
  const std::int32_t* nxeitg = nullptr;  // Euler evaluates after the update
  const std::int32_t* fdeitg = nullptr;  // the multistep step evaluates at its start
  // The sizes from which IALG 10 leaves LINPACK (null: the measured defaults).
  const DaeMatrixSizes* daeSizes = nullptr;
  // Output: the order of the step last accepted.
  std::int32_t* cioitg = nullptr;

  static bool on(const std::int32_t* word) { return isSet(word); }
  double time() const { return *t; }
  double interval(double otherwise) const { return cint ? *cint : otherwise; }
  bool stopped() const { return isSet(stfl); }
  void stop() const {
    if (stfl) *stfl = kTrue;
  }
  bool interrupted() const { return interrupt != nullptr && *interrupt != 0; }
  int maxOrder() const { return mxoitg ? *mxoitg : 0; }
  void setOrder(int q) const {
    if (cioitg) *cioitg = q;
  }
};

}  // namespace torv

#endif
