// analyze_command.h - the ANALYZE command, its default lists and the names of list entries.
#ifndef TORV_ANALYSIS_ANALYZE_COMMAND_H
#define TORV_ANALYSIS_ANALYZE_COMMAND_H

#include <string>

#include "analysis/analysis_state.h"

namespace torv {

class Executive;

// The ANALYZE command (the command loop has put ZZICON = 3).
void analyzeCommand(Executive& exec);
// Fills the default lists exactly as ANALYZE does at its start: the algebraic variables
// when they and the controls are empty, all states when the states and controls are empty.
void fillDefaultLists(Executive& exec);
// "X", "X(3)": the name of a list entry as listings show it.
std::string entryName(Executive& exec, const AnalysisEntry& entry);

}  // namespace torv

#endif
