// algorithms.h - the table of integration algorithms: one row per IALG number.
//
// Every phase of a run that depends on a block's algorithm reads it from the block's row: the
// work sizes and the set-up when the run is set up, the step-size rule and the step in the
// interval loop, the statistics at the end. Set-up resolves the number to its row once and
// keeps the pointer in the block's work record, so the interval loop never looks anything up.
// A new integrator joins by adding its row here and nowhere else.
#ifndef TORV_ENGINE_ALGORITHMS_H
#define TORV_ENGINE_ALGORITHMS_H

#include <cstdint>
#include <span>

namespace torv {

class Executive;
struct StepBlock;
struct StepContext;
struct WorkRecord;

// How the interval loop chooses a block's next step.
enum class StepRule {
  PerInterval,     // min(CINT / NSTP, MAXT, distance to the next event)
  LargerOfMinMax,  // max(MINT, MAXT), whatever the distance
  EqualSpread,     // the method's own step, limited by MAXT, spread evenly over the distance
};

// What a set-up hands the algorithm's preparation. The driver fills the view (states,
// derivatives, error limits, work arrays) and the record; the preparation may change the
// record's step.
struct AlgorithmSetUp {
  StepContext& context;
  WorkRecord& record;
  StepBlock& view;
  int maxOrder;  // MXOITG
  double mint;   // MINT of the block
  double maxt;   // MAXT of the block
  // For a CONTINUE: the unknowns the last run left for this block, else null.
  const double* carried;
};

enum class SetUpOutcome {
  Prepared,    // the block integrates with this algorithm
  Unprepared,  // a message was written and the run stops; the block keeps its record
  Abandon,     // the whole set-up ends here
};

struct AlgorithmRow {
  int number;        // IALG
  const char* name;  // the method, and the published work it follows where it has one
  int order;         // the CIOITG its set-up sets; 0 leaves CIOITG alone
  StepRule stepRule;
  // Whether the block solves its algebraic variables with its states (no separate implicit
  // loop, and its unknowns are carried from one run to the CONTINUE after it).
  bool solvesAlgebraic;
  // Whether the derivatives are evaluated once more when a step lands on an output point.
  bool evaluatesAtOutput;
  // Work sizes for n states and m = n + algebraic variables under MXOITG = maxOrder.
  std::int32_t (*realWork)(int n, int m, int maxOrder);
  std::int32_t (*intWork)(int n, int m);
  SetUpOutcome (*setUp)(AlgorithmSetUp& s);
  // One step of length h; a variable-step method may set stepChanged and leave in h the
  // step it proposes next.
  void (*step)(StepContext& ctx, StepBlock& b, double& h, bool force, bool& stepChanged);
  // The end-of-run report from the integer work array; null for a method that keeps none.
  void (*statistics)(Executive& exec, const WorkRecord& record, const std::int32_t* iwork);

  bool keepsStatistics() const { return statistics != nullptr; }
};

// A work size that does not fit the pools' 32-bit offsets: the run is refused.
inline constexpr std::int32_t kWorkTooLarge = 2147483647;

// The IALG numbers the table holds, 1 to kAlgorithmCount (0 is a discrete block, which has
// no integrator and so no row).
inline constexpr int kAlgorithmCount = 11;

// The row of an algorithm number, or null when the number has none.
const AlgorithmRow* algorithmRow(int number);
// Every row, in IALG order.
std::span<const AlgorithmRow> algorithmRows();

// The message of an algorithm that cannot run here, and the stop.
void algorithmUnavailable(StepContext& ctx, int number);

}  // namespace torv

#endif
