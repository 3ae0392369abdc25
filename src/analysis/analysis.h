// analysis.h - the linear analysis as the rest of the executive sees it: the ANALYZE command,
// its options and lists, the linearisation with its outputs, the run's Jacobian hand-over and
// the steady-state finder. Each is declared in the header beside the file that defines it; this
// header gathers them.
//
// The executive holds one AnalysisState (like the plot state); everything else here works on
// it through the executive.
#ifndef TORV_ANALYSIS_ANALYSIS_H
#define TORV_ANALYSIS_ANALYSIS_H

#include "analysis/analysis_state.h"
#include "analysis/analyze_command.h"
#include "analysis/linearise.h"
#include "analysis/trim.h"

#endif
