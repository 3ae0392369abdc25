// analysis.h - the linear analysis: the ANALYZE command, its options and lists, the
// linearisation with its outputs, the run's Jacobian hand-over and the steady-state finder.
//
// The executive holds one AnalysisState (like the plot state); everything else here works on
// it through the executive. The options live in the 28-word settings block that zzwnit hands
// to a window host, so a value the host writes there is the value the next analysis uses.
#ifndef TORV_ANALYSIS_ANALYSIS_H
#define TORV_ANALYSIS_ANALYSIS_H

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/analysis_options.h"
#include "engine/jacobian.h"

namespace torv {

class Executive;

// What a variable name item of ANALYZE does.
enum class ListMode { Freeze, Control, Observe, Release };

// One scalar element of a model variable in an analysis list, with the perturbation the
// Jacobian uses for it: max(|x| * max(base, relative), absolute).
struct AnalysisEntry {
  int reference = 0;        // dictionary reference
  std::int32_t offset = 0;  // element offset (0 for a scalar)
  int block = 0;            // state and derivative entries: the owning block; else 0
  int stateIndex = -1;      // state and derivative entries: 0-based index among all states
  float relative = 0.0f;
  float absolute = 0.0f;
};

class AnalysisState {
 public:
  // `settings` is the executive's settings block (at least 28 words); the defaults go there.
  explicit AnalysisState(std::int32_t* settings);
  AnalysisState(const AnalysisState&) = delete;
  AnalysisState& operator=(const AnalysisState&) = delete;

  float real(AnalysisOption option) const;
  std::int32_t integer(AnalysisOption option) const;
  bool logical(AnalysisOption option) const;
  std::int32_t word(AnalysisOption option) const { return settings_[option]; }
  void setWord(AnalysisOption option, std::int32_t value) { settings_[option] = value; }
  void setReal(AnalysisOption option, float value);
  void setDefaults();

  // The four lists (derivatives parallel to states) and the implicit algebraic variables
  // with their residuals.
  std::vector<AnalysisEntry> states;
  std::vector<AnalysisEntry> derivatives;
  std::vector<AnalysisEntry> controls;
  std::vector<AnalysisEntry> observables;
  std::vector<AnalysisEntry> algebraic;
  std::vector<AnalysisEntry> residuals;
  ListMode mode = ListMode::Freeze;

  // Empties every list (the command loop's reset on re-entry) and returns to FREEZE.
  void clearLists();

  // Work arrays of the linearisation, kept so that a run's hand-overs (every integration
  // step, when the host asks) do not allocate anew.
  std::vector<JacobianIndependent> inputs;
  std::vector<JacobianVariable> outputs;
  std::vector<double> handOverMatrix;
  std::vector<double> jacobian;
  std::vector<double> reduced;
  std::vector<double> algebraicMatrix;
  std::vector<int> pivots;

  // The run's JACOBIAN switch: the host's mode word from the opening call and the count.
  std::int32_t handOverMode = 0;
  std::int32_t handOverCount = 0;

 private:
  std::int32_t* settings_;
};

// ---- 8.1: the command ----

// The ANALYZE command (the command loop has put ZZICON = 3).
void analyzeCommand(Executive& exec);
// Fills the default lists exactly as ANALYZE does at its start: the algebraic variables
// when they and the controls are empty, all states when the states and controls are empty.
void fillDefaultLists(Executive& exec);
// "X", "X(3)": the name of a list entry as listings show it.
std::string entryName(Executive& exec, const AnalysisEntry& entry);

// ---- 8.2: linearisation and its outputs ----

// The analysis's model evaluation: the derivative routine of every active block other than
// `block`, in order, then `block` itself when > 0. `first` sets ZZFRFL around each call.
void evaluateAllBlocks(Executive& exec, int block, bool first = false);

// The linear model over the state list (and, withControls, the control list) and the
// derivative list (and the observable list), algebraic variables solved out. On success
// `out` holds the (nd + no) x (ns + nc) matrix column by column. False after "Singular
// matrix for algebraic variables".
bool linearise(Executive& exec, bool withControls, std::vector<double>& out);

// The JACOBIAN action: the listing (no name), the host's sendJacobian, or name.mat.
void jacobianAction(Executive& exec, const std::string* name);
// The EIGEN action: the state matrix to the eigen listing.
void eigenAction(Executive& exec);

// A valid jacobian symbol name for the host: a letter or underscore first, then no control
// character, blank or one of !"$;&'()*+,-./=?
bool validJacobianSymbol(const std::string& name);

// ---- the run's Jacobian hand-over (the JACOBIAN switch of START and CONTINUE) ----

// setUpRun: default lists, the opening call with T.
void openRunHandOver(Executive& exec);
// advanceInterval: one matrix call with the count and the loop iteration.
void runHandOverMatrix(Executive& exec, std::int32_t iteration);
// endRun: the closing call with the switch's symbol name.
void closeRunHandOver(Executive& exec);

// ---- 8.3: the steady-state finder ----

void trimAction(Executive& exec);

}  // namespace torv

#endif
