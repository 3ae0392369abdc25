// statistics.h - the end-of-run integration statistics of one block: how often each state
// controlled the step, its corrector failures, and the Jacobian and LU counts of the stiff
// method. Written only while WESITG is true; the run driver calls writeBlockStatistics for
// every block whose row of the algorithm table (algorithms.h) names a statistics writer.
#ifndef TORV_ENGINE_STATISTICS_H
#define TORV_ENGINE_STATISTICS_H

#include <cstdint>
#include <string>

namespace torv {

class Executive;
struct WorkRecord;

// The name of state `index` (0-based) as listings show it ("X", "X(3)"); its number when the
// dictionary has none.
std::string stateName(Executive& exec, int index);

// The report of a multistep block (IALG 1 or 2) from its integer work array; `first` is the
// 0-based index of its first state among all states.
void writeMultistepStatistics(Executive& exec, int algorithm, int first, int n,
                              const std::int32_t* iwork);
// The report of a variable-step Runge-Kutta block (IALG 8 or 9).
void writeFehlbergStatistics(Executive& exec, int first, int n, const std::int32_t* iwork);

// The report of a differential-algebraic block (IALG 10): each unknown with its relative-error
// mark, then the five counters. `first` is the 0-based index of its first unknown among all
// states. `evaluations`: every evaluation of the block's model in the run (the residual line).
void writeDaeStatistics(Executive& exec, int first, int m, const std::int32_t* iwork,
                        std::int64_t evaluations);

// The end-of-run statistics of one block, written by its algorithm row's writer.
void writeBlockStatistics(Executive& exec, const WorkRecord& record);

}  // namespace torv

#endif
