// genrect_cvode_bench.cpp - the whole-process counterpart of a torv session that STARTs the
// model's default run, for timing from outside (/usr/bin/time, or alternated runs of both).
//
// From process start to exit: the model's equations (the derivative routine of src/model, with
// its defaults and INITIAL section) integrated by SUNDIALS CVODE (BDF, dense Newton, rtol = atol
// = 1e-4, maximum step 0.0005, as the run's MAXT and bounds), stopping at every communication
// point 0.001 to 7.999 as the run does, with the dynamic section's termination test there; then
// the final states and CVODE's counts printed, as the run ends with its statistics.
//
// The model's storage code brings the executive's objects into the link, and with them the
// system's libblas.so.3, which this program never calls. Time it with the reference BLAS on the
// library path (LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu/blas), or at least with
// OPENBLAS_NUM_THREADS=1: loaded unlimited, OpenBLAS starts a spinning thread per core (about
// 0.26 s of CPU in a 37 ms run on 15 cores), which no CVODE program would pay.
#include <cvode/cvode.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <cstdio>
#include <string_view>

#include "model/genrect_equations.h"

namespace {

constexpr int kStates = torv::genrect::kStateCount;

class Services final : public torv::genrect::ModelServices {
 public:
  void requestStop(std::string_view) override { stop = true; }
  int debugDumpsLeft() override { return 0; }
  void setDebugDumpsLeft(int) override {}
  void writeBlockDump(int) override {}
  bool stop = false;
};

struct Problem {
  torv::genrect::Equations equations;
  Services services;
};

int rightHandSide(sunrealtype t, N_Vector y, N_Vector ydot, void* data) {
  auto& p = *static_cast<Problem*>(data);
  torv::genrect::Storage& s = p.equations.storage();
  s.zzcomi.T = t;
  const sunrealtype* in = N_VGetArrayPointer(y);
  for (int i = 0; i < kStates; ++i) s.zzcoms.value[i] = in[i];
  p.equations.evaluate();  // the derivative routine without its debug dump (NDBUG is 0)
  sunrealtype* out = N_VGetArrayPointer(ydot);
  for (int i = 0; i < kStates; ++i) out[i] = s.zzcomd.value[i];
  return 0;
}

}  // namespace

int main() {
  Problem problem;
  torv::genrect::Storage& s = problem.equations.storage();
  problem.equations.initialSection();
  SUNContext context = nullptr;
  if (SUNContext_Create(nullptr, &context) < 0) return 1;
  N_Vector y = N_VNew_Serial(kStates, context);
  for (int i = 0; i < kStates; ++i) N_VGetArrayPointer(y)[i] = s.zzcomz.value[i];
  void* cvode = CVodeCreate(CV_BDF, context);
  SUNMatrix a = SUNDenseMatrix(kStates, kStates, context);
  SUNLinearSolver ls = SUNLinSol_Dense(y, a, context);
  if (cvode == nullptr || CVodeInit(cvode, rightHandSide, 0.0, y) < 0 ||
      CVodeSetUserData(cvode, &problem) < 0 || CVodeSStolerances(cvode, 1e-4, 1e-4) < 0 ||
      CVodeSetMaxNumSteps(cvode, 10000000) < 0 || CVodeSetMaxStep(cvode, 0.0005) < 0 ||
      CVodeSetLinearSolver(cvode, ls, a) < 0) {
    std::fprintf(stderr, "CVODE set-up failed\n");
    return 1;
  }
  // The run's communication interval (the model's storage alone leaves it to the executive).
  s.zzcomi.CINT = 0.001;
  const double cint = s.zzcomi.CINT;
  N_Vector derivatives = N_VClone(y);
  int status = 0;
  for (int k = 1; !problem.services.stop && k <= 100000000; ++k) {
    sunrealtype reached = 0.0;
    if (CVode(cvode, cint * k, y, &reached, CV_NORMAL) < 0) {
      std::fprintf(stderr, "CVODE failed at %g\n", reached);
      status = 1;
      break;
    }
    // The communication point: the derivatives there, then the termination test.
    s.zzcomi.T = reached;
    rightHandSide(reached, y, derivatives, &problem);
    problem.equations.dynamicSection(problem.services);
  }
  long steps = 0, evaluations = 0, linearEvaluations = 0, jacobians = 0, setups = 0;
  CVodeGetNumSteps(cvode, &steps);
  CVodeGetNumRhsEvals(cvode, &evaluations);
  CVodeGetNumLinRhsEvals(cvode, &linearEvaluations);
  CVodeGetNumJacEvals(cvode, &jacobians);
  CVodeGetNumLinSolvSetups(cvode, &setups);
  std::printf("T = %.6g\n", s.zzcomi.T);
  for (int i = 0; i < kStates; ++i) std::printf("x[%d] = %.10g\n", i, N_VGetArrayPointer(y)[i]);
  std::printf("steps %ld, evaluations %ld, Jacobians %ld, LU factorisations %ld\n", steps,
              evaluations + linearEvaluations, jacobians, setups);
  CVodeFree(&cvode);
  SUNLinSolFree(ls);
  SUNMatDestroy(a);
  N_VDestroy(derivatives);
  N_VDestroy(y);
  SUNContext_Free(&context);
  return status;
}
