// genrect_reference.h - an independent solution of the model's equations.
//
// The generator-rectifier equations integrated by SUNDIALS CVODE (BDF, dense Newton) at
// tight tolerances, outside the executive's own integrators: the yardstick that the runs of
// every integration algorithm are measured against. The right-hand side is the separate
// evaluation of genrect_reference_equations.h, so that neither the integrators nor the model's
// derivative routine judge themselves; the model's own routine can be chosen instead, to
// compare the two evaluations over a whole run.
#ifndef TORV_TESTS_REFERENCE_GENRECT_REFERENCE_H
#define TORV_TESTS_REFERENCE_GENRECT_REFERENCE_H

#include <array>
#include <vector>

namespace torv::reference {

constexpr int kStates = 13;
using StateVector = std::array<double, kStates>;

enum class RightHandSide {
  kIndependent,  // the reference's own evaluation of the equations
  kModel,        // the model's derivative routine
};

struct ReferenceOptions {
  double relativeTolerance = 1e-10;
  double absoluteTolerance = 1e-10;
  double maximumStep = 0.0;  // 0: no limit
  RightHandSide rightHandSide = RightHandSide::kIndependent;
};

struct ReferenceStatistics {
  long steps = 0;
  long derivativeEvaluations = 0;
  long jacobianEvaluations = 0;
};

// The states at each of the given times (ascending, from 0), starting from the model's
// defaults after its INITIAL section.
std::vector<StateVector> genrectReference(const std::vector<double>& times,
                                          const ReferenceOptions& options = {},
                                          ReferenceStatistics* statistics = nullptr);

}  // namespace torv::reference

#endif
