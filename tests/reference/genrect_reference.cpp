// genrect_reference.cpp - the model's equations under CVODE.
#include "reference/genrect_reference.h"

#include <cvode/cvode.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <stdexcept>
#include <string>

#include "model/genrect_equations.h"
#include "reference/genrect_reference_equations.h"

namespace torv::reference {

namespace {

// The termination test and the debug dumps play no part in the reference solution.
class QuietServices final : public genrect::ModelServices {
 public:
  void requestStop(std::string_view) override {}
  int debugDumpsLeft() override { return 0; }
  void setDebugDumpsLeft(int) override {}
  void writeBlockDump(int) override {}
};

struct Problem {
  genrect::Equations equations;  // its storage holds the constants; its routine if chosen
  QuietServices services;
  GenrectEquations independent{equations.storage()};
};

int independentRightHandSide(sunrealtype, N_Vector y, N_Vector ydot, void* data) {
  const auto& p = *static_cast<const Problem*>(data);
  p.independent.derivatives(N_VGetArrayPointer(y), N_VGetArrayPointer(ydot));
  return 0;
}

int modelRightHandSide(sunrealtype t, N_Vector y, N_Vector ydot, void* data) {
  auto& p = *static_cast<Problem*>(data);
  genrect::Storage& s = p.equations.storage();
  s.zzcomi.T = t;
  const sunrealtype* in = N_VGetArrayPointer(y);
  for (int i = 0; i < kStates; ++i) s.zzcoms.value[i] = in[i];
  p.equations.derivatives(p.services, 1);
  sunrealtype* out = N_VGetArrayPointer(ydot);
  for (int i = 0; i < kStates; ++i) out[i] = s.zzcomd.value[i];
  return 0;
}

void check(int flag, const char* what) {
  if (flag < 0) throw std::runtime_error(std::string(what) + " failed: " + std::to_string(flag));
}

}  // namespace

std::vector<StateVector> genrectReference(const std::vector<double>& times,
                                          const ReferenceOptions& options,
                                          ReferenceStatistics* statistics) {
  Problem problem;
  const bool own = options.rightHandSide == RightHandSide::kIndependent;
  StateVector start = problem.independent.initialStates();
  if (!own) {
    genrect::Storage& s = problem.equations.storage();
    problem.equations.initialSection();
    for (int i = 0; i < kStates; ++i) s.zzcoms.value[i] = s.zzcomz.value[i];
    for (int i = 0; i < kStates; ++i) start[static_cast<std::size_t>(i)] = s.zzcomz.value[i];
  }

  SUNContext context = nullptr;
  check(SUNContext_Create(nullptr, &context), "SUNContext_Create");
  N_Vector y = N_VNew_Serial(kStates, context);
  for (int i = 0; i < kStates; ++i) N_VGetArrayPointer(y)[i] = start[static_cast<std::size_t>(i)];
  void* cvode = CVodeCreate(CV_BDF, context);
  check(CVodeInit(cvode, own ? independentRightHandSide : modelRightHandSide, 0.0, y), "CVodeInit");
  check(CVodeSetUserData(cvode, &problem), "CVodeSetUserData");
  check(CVodeSStolerances(cvode, options.relativeTolerance, options.absoluteTolerance),
        "CVodeSStolerances");
  check(CVodeSetMaxNumSteps(cvode, 10000000), "CVodeSetMaxNumSteps");
  if (options.maximumStep > 0)
    check(CVodeSetMaxStep(cvode, options.maximumStep), "CVodeSetMaxStep");
  SUNMatrix a = SUNDenseMatrix(kStates, kStates, context);
  SUNLinearSolver ls = SUNLinSol_Dense(y, a, context);
  check(CVodeSetLinearSolver(cvode, ls, a), "CVodeSetLinearSolver");

  std::vector<StateVector> result;
  for (double target : times) {
    StateVector x{};
    if (target > 0.0) {
      sunrealtype reached = 0.0;
      check(CVode(cvode, target, y, &reached, CV_NORMAL), "CVode");
    }
    for (int i = 0; i < kStates; ++i) x[static_cast<std::size_t>(i)] = N_VGetArrayPointer(y)[i];
    result.push_back(x);
  }
  if (statistics) {
    long steps = 0, evaluations = 0, jacobians = 0, lsEvaluations = 0;
    CVodeGetNumSteps(cvode, &steps);
    CVodeGetNumRhsEvals(cvode, &evaluations);
    CVodeGetNumJacEvals(cvode, &jacobians);
    CVodeGetNumLinRhsEvals(cvode, &lsEvaluations);
    statistics->steps = steps;
    statistics->derivativeEvaluations = evaluations + lsEvaluations;
    statistics->jacobianEvaluations = jacobians;
  }
  CVodeFree(&cvode);
  SUNLinSolFree(ls);
  SUNMatDestroy(a);
  N_VDestroy(y);
  SUNContext_Free(&context);
  return result;
}

}  // namespace torv::reference
