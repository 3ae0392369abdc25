// analysis_state.h - the analysis's state the executive holds: the options in their settings block
// and the lists the analyses work on.
//
// The options live in the 28-word settings block that zzwnit hands to a window host, so a value
// the host writes there is the value the next analysis uses.
#ifndef TORV_ANALYSIS_ANALYSIS_STATE_H
#define TORV_ANALYSIS_ANALYSIS_STATE_H

#include <cstdint>
#include <vector>

#include "analysis/analysis_options.h"
#include "engine/jacobian.h"

namespace torv {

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

  // Sizes from which the linearisation keeps only its non-zero pattern (and solves out the
  // algebraic variables with sparse factors) and the eigen analysis of a state matrix uses
  // LAPACK; tests lower them to check the two ways agree.
  int sparseLinearisationFrom;
  int sparseAlgebraicFrom;
  int lapackEigenFrom;
  int slowEigenFrom;

  // The run's JACOBIAN switch: the host's mode word from the opening call and the count.
  std::int32_t handOverMode = 0;
  std::int32_t handOverCount = 0;

  // What the last EIGEN and ZEROS listings showed, in full precision and listing order, for a
  // host that wants the numbers rather than the text.
  std::vector<double> eigenRe, eigenIm;
  std::vector<double> zeroRe, zeroIm, poleRe, poleIm;
  double gain = 0.0;

 private:
  std::int32_t* settings_;
};

}  // namespace torv

#endif
