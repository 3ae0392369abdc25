// linearise.h - the linearisation with its outputs (the JACOBIAN and EIGEN actions) and the
// run's Jacobian hand-over.
#ifndef TORV_ANALYSIS_LINEARISE_H
#define TORV_ANALYSIS_LINEARISE_H

#include <cstdint>
#include <string>
#include <vector>

namespace torv {

class Executive;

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

}  // namespace torv

#endif
