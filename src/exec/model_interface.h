// model_interface.h - what the executive needs from a model.
//
// A model provides its part of the dictionary, the storage of the run-time blocks the
// executive registers (ZZCOMI .. ZZCOMM), and two routines: the main routine (called with
// the run request code ZZICON: 0 registers the model's own blocks, 1 START, 2 CONTINUE,
// 3 INITIAL only for ANALYZE) and the derivative routine. Tests link small models of other
// shapes through the same interface.
#ifndef TORV_EXEC_MODEL_INTERFACE_H
#define TORV_EXEC_MODEL_INTERFACE_H

#include <span>
#include <string>
#include <string_view>

#include "runtime/dictionary.h"

namespace torv {

class Executive;

class Model {
 public:
  virtual ~Model() = default;
  // The model dictionary: rows, name list, descriptors. Must stay valid while the model lives.
  virtual DictionaryData dictionary() const = 0;
  // Storage of one of the run-time blocks (name without slashes, e.g. "ZZCOMI"), or null.
  virtual void* runtimeBlock(std::string_view name) = 0;
  // The model's main routine; the run request code is the executive's ZZICON.
  virtual void mainRoutine(Executive& exec) = 0;
  // Evaluates the derivatives at the current states and time.
  virtual void derivatives(Executive& exec) = 0;
  // While the steady-state finder runs, the model's limiters keep a small slope beyond their
  // limits so that a saturated one still tells the finder which way to go.
  virtual void setLimiterLeak(bool on) { (void)on; }
  // Why the model's declaration breaks the dictionary format, or empty; a model that has a
  // reason is refused when it is loaded.
  virtual std::string declarationProblem() const { return {}; }
  // After SAVE wrote `file` and after RESTORE read it: a model with a state of its own beyond
  // its variables (an FMU's) keeps it beside the file, and takes it back.
  virtual void stateSaved(Executive& exec, const std::string& file) {
    (void)exec;
    (void)file;
  }
  virtual void stateRestored(Executive& exec, const std::string& file) {
    (void)exec;
    (void)file;
  }
  // An analytic Jacobian for the linearisation: at the present T, states and inputs, the
  // partial derivatives of the `unknowns` by the `knowns` (each the address of a double
  // element of the model's blocks) into `j`, column by column, `ld` apart. False where the
  // model has none for these variables: the linearisation then takes differences.
  virtual bool analyticJacobian(Executive& exec, std::span<const double* const> knowns,
                                std::span<const double* const> unknowns, double* j, int ld) {
    (void)exec;
    (void)knowns;
    (void)unknowns;
    (void)j;
    (void)ld;
    return false;
  }
};

}  // namespace torv

#endif
