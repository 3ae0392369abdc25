// statistics.cpp - the end-of-run statistics lines of the multistep and variable-step
// Runge-Kutta methods and of the differential-algebraic solver.
#include "engine/statistics.h"

#include <algorithm>
#include <limits>
#include <string>

#include "command/name_lookup.h"
#include "engine/algorithms.h"
#include "engine/dassl.h"
#include "engine/jacobian.h"
#include "engine/multistep.h"
#include "engine/run_driver.h"
#include "engine/runge_kutta.h"
#include "exec/executive.h"

namespace torv {

std::string stateName(Executive& exec, int index) {
  int reference = 0;
  std::int32_t offset = 0;
  if (slotElement(exec, exec.workBlock[0], index, reference, offset)) {
    return elementName(exec.dictionary(), reference, offset);
  }
  return std::to_string(index + 1);
}

namespace {

void heading(Executive& exec) {
  exec.messages().note("Count of times state controlled step size");
  exec.messages().note("Minus (-) means relative error always below absolute error");
}

}  // namespace

void writeMultistepStatistics(Executive& exec, int algorithm, int first, int n,
                              const std::int32_t* iwork) {
  MessageLayer& messages = exec.messages();
  heading(exec);
  const std::int32_t* control = multistepControlCounters(iwork, n);
  const std::int32_t* failures = multistepConvergenceFailures(iwork, n);
  const std::int32_t* flags = multistepRelativeErrorFlags(iwork, n);
  std::string line;
  for (int i = 0; i < n; ++i) {
    line = stateName(exec, first + i);
    messages.format(line, " pc fail %6i err control %6i", failures[i], control[i]);
    if (flags[i] == 0) line += '-';
    messages.noteText(line);
  }
  if (algorithm == 2) {
    messages.note("  Number of Jacobian evaluations was %i", iwork[kMultistepJacobians]);
    messages.note("     Number of LU decompositions was %i", iwork[kMultistepFactorisations]);
  }
}

void writeFehlbergStatistics(Executive& exec, int first, int n, const std::int32_t* iwork) {
  MessageLayer& messages = exec.messages();
  heading(exec);
  // The layout of runge_kutta.h: the offset table, then the counters, then the flags.
  const std::int32_t* counters = iwork + kFehlbergOffsets;
  const std::int32_t* flags = iwork + kFehlbergOffsets + n;
  std::string line;
  for (int i = 0; i < n; ++i) {
    line = stateName(exec, first + i);
    messages.format(line, " err control %6i", counters[i], 0);
    if (flags[i] == 0) line += '-';
    messages.noteText(line);
  }
}

void writeBlockStatistics(Executive& exec, const WorkRecord& record) {
  if (!exec.sys().logical(WESITG) || record.intWork < 0 || record.intWorkSize <= 0) return;
  if (!record.method || !record.method->keepsStatistics()) return;
  record.method->statistics(exec, record, exec.runDriver().intPool() + record.intWork);
}

void writeDaeStatistics(Executive& exec, int first, int m, const std::int32_t* iwork,
                        std::int64_t evaluations) {
  MessageLayer& messages = exec.messages();
  messages.note("List of state variables");
  messages.note("Minus (-) means relative error always below absolute error");
  const std::int32_t* flags = iwork + kDaeIntHeader + m;
  std::string line;
  for (int i = 0; i < m; ++i) {
    line = stateName(exec, first + i);
    line += flags[i] == 0 ? '-' : '*';
    messages.noteText(line);
  }
  messages.noteText("");
  messages.note("              Total number of steps %6i", iwork[kDaeSteps]);
  // Every residual the run evaluated: the corrector's, the iteration matrices' columns and
  // the evaluations at output points alike, for they all cost a call of the model (the
  // corrector's own count is iwork[kDaeResiduals]).
  const std::int64_t shown =
      std::min<std::int64_t>(evaluations, std::numeric_limits<std::int32_t>::max());
  messages.note("     Number of residual evaluations %6i", static_cast<std::int32_t>(shown));
  messages.note("     Number of Jacobian evaluations %6i", iwork[kDaeJacobians]);
  messages.note("      Number of error test failures %6i", iwork[kDaeErrorFailures]);
  messages.note("Number of convergence test failures %6i", iwork[kDaeConvergenceFailures]);
}

}  // namespace torv
