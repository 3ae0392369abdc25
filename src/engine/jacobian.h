// jacobian.h - numerical Jacobians: the integrator Jacobian of one block's derivatives and
// residuals, and the linearisation Jacobian of any dependent variables over any independents.
//
// Both set ZZJEFL while they run, so a communication point reached meanwhile records nothing,
// and both can check the model for nonlinearity and for evaluations that do not repeat
// (CJVITG, TJNITG); every finding is a warning, never a stop.
#ifndef TORV_ENGINE_JACOBIAN_H
#define TORV_ENGINE_JACOBIAN_H

#include <cstdint>
#include <functional>
#include <span>

namespace torv {

class Executive;
struct SparseJacobian;

// The base relative perturbation: the square root of 2^-53.
inline constexpr double kBaseRelativePerturbation = 1.0536712127723509e-08;

// The integrator Jacobian of block `block`: column j of `jacobian` (leading dimension ld >= m)
// receives the derivatives of the m derivative slots f (the block's derivatives, then its
// residuals) with respect to unknown j of x (its states, then its algebraic variables);
// column m receives the derivatives at the unperturbed point. `offset` is the 0-based index of
// x[0] among all states, which names the columns and rows in the warnings. Each unknown is
// perturbed by max(|x| * base, minimumPerturbation[j]). Central differences when CJVITG or
// TSMITG is true (CJVITG adds the checks), backward differences otherwise. work1 and work2
// hold m values each. The model is called directly (no implicit loop), so the caller's
// algebraic variables stay where the caller put them. On return x and f hold the
// unperturbed point and its derivatives and ZZSTFL is what it was on entry; the result is
// true when the model asked for a stop during the evaluations.
//
// With `alwaysCentral` the differences are central whatever CJVITG and TSMITG say, and the
// check only adds its evaluations and warnings: the matrix is then the same, bit for bit, with
// the check on or off, so a run that uses it cannot depend on the check.
bool integratorJacobian(Executive& exec, int block, int m, int offset, double* x, double* f,
                        const double* minimumPerturbation, double* jacobian, int ld, double* work1,
                        double* work2, bool alwaysCentral = false);

// The same Jacobian kept on its sparse pattern (sparse_jacobian.h): the first call, and any
// call after a group showed a row outside the pattern moving, finds the pattern column by
// column (the evaluations the dense Jacobian takes); the others take one central difference
// per column group. Differences are central, the CJVITG checks are made per entry in the same
// words as above, and f holds the derivatives at the unperturbed point on return. `base`
// holds m values.
bool integratorSparseJacobian(Executive& exec, int block, int m, int offset, double* x, double* f,
                              const double* minimumPerturbation, SparseJacobian& jacobian,
                              double* base);

// One variable of the linearisation lists: a model dictionary reference and an element
// offset (0 for a scalar). The variable must be of real or double type.
struct JacobianVariable {
  int reference = 0;
  std::int32_t offset = 0;
};

// An independent variable with its perturbation: max(|x| * max(base, relative), minimum),
// in single precision.
struct JacobianIndependent {
  JacobianVariable variable;
  float relative = 0.0f;
  float minimum = 0.0f;
  int block = 0;  // the derivative block that owns it (0 for none), handed to the evaluation
};

// The linearisation Jacobian: result(i, j) = d dependent(i) / d independent(j) by central
// differences, stored column by column with leading dimension ld >= dependents.size().
// `evaluate` is the analysis's model evaluation. The independents are restored on return;
// ZZSTFL is left as the evaluations left it.
void linearisationJacobian(Executive& exec, const std::function<void()>& evaluate,
                           std::span<const JacobianIndependent> independents,
                           std::span<const JacobianVariable> dependents, double* result, int ld);
// The same with an evaluation that is told the block of the perturbed independent (0 for
// the unperturbed point and for independents of no block), so that the analysis can
// evaluate that block last.
void linearisationJacobian(Executive& exec, const std::function<void(int)>& evaluate,
                           std::span<const JacobianIndependent> independents,
                           std::span<const JacobianVariable> dependents, double* result, int ld);

// The dictionary variable and element offset that hold slot `index` (0-based) of a storage
// block given by its header reference (exec.workBlock[0] for the states, [1] for the
// derivatives); false when the dictionary does not name that slot.
bool slotElement(Executive& exec, int header, int index, int& reference, std::int32_t& offset);

}  // namespace torv

#endif
