// run_driver.h - the run driver: turns a run request into a simulation.
//
// The model main calls these operations in a fixed order: resetRun, the INITIAL section,
// initializeRun, setUpRun, then communicationPoint and advanceInterval alternately until
// the stop flag ZZSTFL is set, then endRun (model_main.h runs that sequence). The driver
// owns the communication clock, the per-block work records and the three event lists.
#ifndef TORV_ENGINE_RUN_DRIVER_H
#define TORV_ENGINE_RUN_DRIVER_H

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/dae_matrix.h"
#include "engine/iteration_matrix.h"
#include "engine/runge_kutta.h"
#include "engine/step_context.h"

namespace torv {

class BlockLayout;
class Executive;
struct AlgorithmRow;
struct BlockSlice;

// Communication times as exact multiples of CINT: a power-of-ten scale S, the scaled
// interval I = round(CINT * S) and a counter C, so the next time is C / S and never drifts
// by repeated addition. S is held as an exact power of ten: single precision holds powers
// of ten only up to 1.0E10, and a rounded S would make the interval test succeed on the
// rounding (CINT = 1/3 would stop at 1.0E12 instead of growing to 1.0E16).
struct CommunicationClock {
  double scale = 1.0;
  double interval = 0.0;
  double counter = 0.0;
  double forInterval = 0.0;  // the CINT the clock was computed for
  bool valid = false;

  void compute(double cint, double t);
  // Adds one interval and returns the next communication time.
  double advance() {
    counter += interval;
    return counter / scale;
  }
};

// What set-up prepares for one integrated block. The arrays live in the driver's pools
// (sized once per set-up); the fields hold their offsets, -1 when absent.
struct WorkRecord {
  int block = 0;                         // 1-based
  int algorithm = 0;                     // IALG at set-up
  const AlgorithmRow* method = nullptr;  // its row of the algorithm table (algorithms.h)
  int n = 0;                             // states integrated (delay states included)
  int navr = 0;                          // algebraic variables
  int first = 0;                         // 0-based index of the block's first state
  double step = 0.0;
  double timeCompensation = 0.0;
  double spread = 0.0;  // the equal step last handed to a variable-step method
  // Evaluations of the block's model while it was the current block of this run: every one
  // its integrator and the interval loop made, not those of a JACOBIAN hand-over (the DAE
  // statistics report them).
  std::int64_t evaluations = 0;
  // The point saved before a step when the model declares state events.
  double savedTime = 0.0;
  double savedStep = 0.0;
  double savedTimeCompensation = 0.0;
  std::int32_t saved = -1;              // states and algebraic variables (n + navr)
  std::int32_t compensation = -1;       // per-state compensation terms (n), DPSITG
  std::int32_t savedCompensation = -1;  // their copy before a step (n), with state events
  std::int32_t implicitMatrix = -1;     // 2 navr (navr + 1) reals, navr > 0
  std::int32_t realWork = -1;
  std::int32_t realWorkSize = 0;
  std::int32_t intWork = -1;
  std::int32_t intWorkSize = 0;
  // IALG 10 from kDaeDenseFrom unknowns: the iteration matrix, made at set-up.
  std::shared_ptr<DaeMatrix> daeMatrix;
  IterationMatrix* matrix = nullptr;  // a large stiff block's iteration matrix, else null
};

// What shapes a run's work pools beyond each block's algorithm: state events (a saved point
// per block), DPSITG (compensation terms) and MXOITG (the multistep methods' arrays).
struct PoolShape {
  bool events = false;
  bool compensated = false;
  int maxOrder = 0;
};

// The pool words one integrated block takes, worked out once for sizing the pools and again,
// by the same rule, for laying the block out in them.
struct WorkSizes {
  std::int32_t saved = 0;              // states and algebraic variables, with state events
  std::int32_t compensation = 0;       // per-state compensation terms, DPSITG
  std::int32_t savedCompensation = 0;  // their copy, with both
  std::int32_t implicitMatrix = 0;     // 2 navr (navr + 1), navr > 0
  std::int32_t realWork = 0;           // the algorithm's real work
  std::int32_t intWork = 0;            // its integer work

  std::int32_t real() const {
    return saved + compensation + savedCompensation + implicitMatrix + realWork;
  }
  static WorkSizes of(const AlgorithmRow& row, int n, int navr, const PoolShape& shape);
};

// Sizes of an algorithm's work arrays (n states, m = n + algebraic variables) as a run set up
// under MXOITG = maxOrder takes them; 0 for a number without a row.
std::int32_t realWorkSize(int algorithm, int n, int m, int maxOrder);
std::int32_t intWorkSize(int algorithm, int n, int m);

// The default algorithm that an illegal IALG falls back to.
constexpr int kDefaultAlgorithm = 5;
// The value every derivative holds until the derivative routine sets it.
inline constexpr double kDerivativeNotSet = static_cast<double>(3.333333E-33f);

// A discrete block runs at most this many times per communication interval; a sampling
// interval shorter than CINT / kMostDiscreteRunsPerInterval stops the run at its set-up.
inline constexpr double kMostDiscreteRunsPerInterval = 1.0E6;

class RunDriver {
 public:
  explicit RunDriver(Executive& exec) : exec_(exec) {}
  virtual ~RunDriver() = default;
  RunDriver(const RunDriver&) = delete;
  RunDriver& operator=(const RunDriver&) = delete;

  // ---- the run sequence ----
  // Clears pending time events, copies the initial conditions to the states, T = ZZTICG.
  void resetRun();
  // After the INITIAL section: first derivative evaluation of every block.
  void initializeRun();
  // For every START and CONTINUE: checks and prepares each block's algorithm, then tells the
  // run observers.
  void setUpRun();
  // Output at a communication point (the log-point hook).
  void communicationPoint();
  // Integrates and services time events up to the next output point.
  void advanceInterval();
  // Final output, statistics, and the release of the run's work.
  void endRun();
  // Sets ZZSTFL unless already set; a non-blank message is written.
  void requestStop(std::string_view message);
  // A routine of the model failed (a model-kit routine threw): the run stops as for a state
  // that is not finite, at the next check, with the failure reported once per command.
  void modelFault(std::string_view routine, std::string_view what);
  bool modelFailed() const { return modelFailed_; }
  // A new command: a failure of the model is reported again.
  void clearModelFault() { modelFailed_ = false; }

  // ---- commands and the analysis ----
  // REINIT: the present states become the initial conditions, ZZTICG = T, ZZRNFL set.
  void reinit();
  // Runs the INITIAL section once (model main in mode 3) unless the states are
  // initialised already. The caller puts ZZICON = 3.
  void ensureInitialized();
  bool statesInitialized() const { return statesInitialized_; }

  // ---- the derivative routine ----
  // Evaluates the derivative routine for one block (1-based); with `first`, ZZFRFL is true
  // around the call. The implicit loop of a block with algebraic variables comes first.
  void evaluateDerivatives(int block, bool first = false);
  // The derivative routine alone, without the implicit loop: the Jacobians perturb the
  // algebraic variables themselves. With `first`, ZZFRFL is true around the call.
  void evaluateModel(int block, bool first = false) { callModel(block, first); }
  // The block the derivative routine is being evaluated for (models with several blocks
  // read it; 0 outside an evaluation started here).
  int derivativeBlock() const { return derivativeBlock_; }
  // Whether the evaluations made now count as the current block's (false while an observer
  // evaluates the model for its own ends, as the Jacobian hand-over does).
  void countBlockEvaluations(bool on) { countingBlockEvaluations_ = on; }
  std::int64_t derivativeEvaluations() const { return evaluations_; }

  // ---- state events (zero-crossing functions) ----
  // The number of state events the model declares (0: none; the default).
  void declareStateEvents(int count);
  int stateEventCount() const { return stateEventCount_; }
  // Called by the model's derivative routine for each declared event number (1-based):
  // keeps the expression value current; the first call after the list was cleared
  // declares the event with its service block (0 = none).
  void updateStateEvent(int number, double value, int serviceBlock = 0);
  // True while the derivative routine runs to service an event the run located: a located
  // state event, or a time event the model scheduled itself.
  bool servicingEvent() const { return servicingEvent_; }
  // The model's own next time event: a single-shot node due at `time` (not before T) that
  // replaces the one it scheduled before.
  void scheduleModelTimeEvent(double time);

  // ---- the DATA switch of START and CONTINUE ----
  // The times of the selected data block, taken by the next set-up; with `smooth` they
  // add to the regular communication points instead of replacing them.
  void setDataDrive(const float* times, int count, bool smooth);
  void clearDataDrive();

  // ---- the integrators ----
  // The step context every integrator of this executive sees, bound to its run words and
  // settings. Each set-up binds it once; a test that steps an integrator by hand takes it
  // from here.
  StepContext& stepContext();
  // The sizes from which IALG 10 takes its dense and sparse paths; a test lowers them to try
  // those paths on a small model.
  DaeMatrixSizes& daeMatrixSizes() { return daeSizes_; }

  // Tests and benchmarks only: the block sizes from which the stiff method's iteration matrix
  // goes to LAPACK (at most its built-in size, so that a work record never lacks the room a
  // small block's matrix takes there) and to KLU, and whether the large paths keep their
  // factors. Taken at the next set-up.
  void setMatrixThresholds(const MatrixThresholds& thresholds);
  const MatrixThresholds& matrixThresholds() const { return matrixThresholds_; }
  // The iteration matrix of block b (1-based) as the last set-up left it (kept after the
  // run), or null when the block never had one.
  IterationMatrix* iterationMatrix(int block);

  // ---- inspection ----
  const CommunicationClock& clock() const { return clock_; }
  std::int64_t communicationPoints() const { return communicationPoints_; }
  int traceValuesPerLine() const { return traceValuesPerLine_; }
  int workRecordCount() const { return static_cast<int>(records_.size()); }
  // The work record named by an integration node's word 4 (1-based), or null.
  WorkRecord* workRecord(std::int32_t handle);
  // The real and integer pools that work record offsets refer to.
  double* realPool() { return realPool_.data(); }
  std::int32_t* intPool() { return intPool_.data(); }

 private:
  // The set-up proper; true when it reached its end.
  bool prepareRun();
  bool blockCountsFit(const BlockLayout& layout);
  const AlgorithmRow* blockMethod(int block) const;
  bool sizePools(const BlockLayout& layout, const PoolShape& shape);
  bool prepareBlock(StepContext& context, int block, const BlockSlice& slice,
                    const PoolShape& shape, std::int32_t& realTop, std::int32_t& intTop);
  bool finishSetUp();
  void makeCurrent(std::int32_t node);
  bool stopRequested();
  // The derivative routine for one block, without the implicit loop.
  void callModel(int block, bool first);
  // One step of the current block's integrator; returns the step-changed flag of the
  // variable-step methods (h then holds their proposal).
  bool integrate(double& h, bool force);
  void saveStepStart();
  void restoreStepStart();
  void scheduleDataTimes();
  // Whether an output point (block 0) is still due in the time-event list.
  bool outputPending() const;
  // Stops the run when a discrete block's sampling interval cannot advance time.
  bool checkSamplingIntervals();
  // At a communication point: stops the run, naming the state, when a state is not finite.
  bool statesFinite();
  void releaseStateEvents();
  // IALG 10: whether block b solves its algebraic variables with its states; the
  // unknowns a run leaves for the next CONTINUE to compare with; after an event changed
  // states, the unknowns become the solver's present point.
  bool isAlgebraicBlock(int block) const;
  void carryUnknowns(const WorkRecord& wr);
  void adoptEventChanges();
  // events.cpp: a due time event (the first node of the time-event list, already removed).
  // Returns true for an output point (block 0).
  bool serviceTimeEvent(std::int32_t node, double due);
  // events.cpp: after a step, tests the block's state events and locates a crossing.
  void testStateEvents();
  // The derivative routine of `block` as an event service.
  void serviceEvent(int block);
  // Every initialised state event's search starts afresh from its present value at T: the
  // model may have changed it between steps (at a communication point, at an event).
  void restartStateEvents();

  // The model as the integrators reach it.
  class StepCalls final : public StepModel {
   public:
    explicit StepCalls(RunDriver& driver) : driver_(driver) {}
    void derivatives(int block, bool first) override { driver_.evaluateDerivatives(block, first); }
    void residuals(int block) override { driver_.evaluateModel(block); }
    void solveAlgebraic(int block) override;
    bool jacobian(const JacobianRequest& request) override;

   private:
    RunDriver& driver_;
  };

  Executive& exec_;
  StepCalls stepCalls_{*this};
  StepContext stepContext_;
  DaeMatrixSizes daeSizes_;
  CommunicationClock clock_;
  std::vector<WorkRecord> records_;
  std::vector<double> realPool_;
  std::vector<std::int32_t> intPool_;
  // Per block: the iteration matrix of a large stiff block, kept from run to run.
  std::vector<std::unique_ptr<IterationMatrix>> matrices_;
  MatrixThresholds matrixThresholds_;
  std::vector<int> blockFirst_;           // 0-based first state of each block
  std::vector<char> algebraicBlock_;      // per block: integrated by IALG 10 in this run
  std::vector<double> carried_;           // IALG 10 unknowns at the end of the last run
  std::vector<int> carriedCount_;         // per block: how many were carried (0: none)
  std::vector<std::int32_t> eventNodes_;  // state-event node of each declared number
  std::vector<float> dataTimes_;
  StepBlock step_;                // the current block's view for the integrators
  std::int32_t currentNode_ = 0;  // integration node of the current block
  WorkRecord* current_ = nullptr;
  int integratedBlocks_ = 0;
  int stateEventCount_ = 0;
  bool servicingEvent_ = false;
  int derivativeBlock_ = 0;
  int traceValuesPerLine_ = 5;
  std::int64_t evaluations_ = 0;
  std::int64_t communicationPoints_ = 0;
  bool statesInitialized_ = false;
  bool countingBlockEvaluations_ = true;  // false while an observer evaluates the model
  bool dataDriven_ = false;
  bool smooth_ = false;
  bool nonFiniteReported_ = false;  // the non-finite state message of this run is out
  bool finalPoint_ = false;         // endRun's communication point
  bool modelFailed_ = false;        // a model routine failed during this command
};

// The REINIT command (command 12).
void reinitCommand(Executive& exec);

// Due ACTION entries (timed variable settings) are applied at each loop check of the run.
void applyDueActions(Executive& exec);
// The run set-up moves the ACTION cursor to the first entry not earlier than T.
void positionActionCursor(Executive& exec);
// The implicit algebraic loop of a block, solved before its derivatives are evaluated.
void solveImplicitLoop(Executive& exec, int block);

// Copies n doubles into n single-precision values; n <= 0 copies nothing.
void narrowingCopy(const double* from, float* to, int n);

}  // namespace torv

#endif
