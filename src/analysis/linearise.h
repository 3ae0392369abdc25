// linearise.h - the linearisation with its outputs (the JACOBIAN and EIGEN actions) and the
// run's Jacobian hand-over.
#ifndef TORV_ANALYSIS_LINEARISE_H
#define TORV_ANALYSIS_LINEARISE_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine/sparse_jacobian.h"

namespace torv {

class Executive;

// Below this many inputs (states, controls and algebraic variables together) the
// linearisation keeps its dense (m + nz) x (n + nz) matrix; from it on, only the entries the
// perturbations moved. Both give the same values. On a tridiagonal line the two cost the same
// up to about 400 inputs and the sparse form is ahead from 800 (8.7 against 8.8 ms, at 1600
// 31 against 33 ms); above that the dense matrix is what fills the memory (2.4 GB at 10,000).
inline constexpr int kSparseLinearisationFrom = 800;

// From this many algebraic variables on, their matrix J22 is factorised sparse (KLU) on the
// pattern path instead of dense (LINPACK): a dense LU of nz = 10,000 is 800 MB and minutes.
inline constexpr int kSparseAlgebraicFrom = 200;

// The linear model L (m x n) in compressed columns: the rows each input's perturbation moved,
// with their values.
struct SparseLinearModel {
  SparsePattern pattern;
  std::vector<double> values;

  int rows() const { return pattern.rows; }
  int columns() const { return pattern.columns; }
  // L(row, column), 0 outside the pattern.
  double at(int row, int column) const;
  // Rows firstRow .. firstRow + count - 1 of one column into out (count values).
  void column(int column, int firstRow, int count, double* out) const;
};

// The analysis's model evaluation: the derivative routine of every active block other than
// `block`, in order, then `block` itself when > 0. `first` sets ZZFRFL around each call.
void evaluateAllBlocks(Executive& exec, int block, bool first = false);
// True when at most one block is evaluated: every perturbed entry then sees the same
// evaluation, whichever block it names, so entries may be perturbed together.
bool oneBlockEvaluated(Executive& exec);

// The linear model over the state list (and, withControls, the control list) and the
// derivative list (and the observable list), algebraic variables solved out. On success
// `out` holds the (nd + no) x (ns + nc) matrix column by column. False after "Singular
// matrix for algebraic variables".
bool linearise(Executive& exec, bool withControls, std::vector<double>& out);
// The same linear model in compressed columns, without an n x n matrix anywhere on the way
// when the model is large (the entries are those linearise gives).
bool lineariseSparse(Executive& exec, bool withControls, SparseLinearModel& out);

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

}  // namespace torv

#endif
