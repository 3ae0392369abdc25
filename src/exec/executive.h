// executive.h - the executive: the one object that owns all run-time state.
//
// The plug-in entry layer holds a single instance; tests make fresh ones. Subsystems
// are members and reach each other through it.
#ifndef TORV_EXEC_EXECUTIVE_H
#define TORV_EXEC_EXECUTIVE_H

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "command/data_blocks.h"
#include "command/logical_units.h"
#include "command/procedures.h"
#include "command/scanner.h"
#include "engine/run_driver.h"
#include "engine/run_observer.h"
#include "exec/command_loop.h"
#include "exec/model_interface.h"
#include "host/host_callbacks.h"
#include "logging/run_log.h"
#include "runtime/dictionary.h"
#include "runtime/messages.h"
#include "runtime/system_variables.h"
#include "runtime/table_space.h"

namespace torv {

struct PlotState;
class AnalysisState;

// Slots of the list-head block.
enum ListHead : int {
  kStateListHead = 0,
  kDerivativeListHead,
  kObservableListHead,
  kControlListHead,
  kIntegrationListHead,
  kTimeEventListHead,
  kStateEventListHead,
  kCommandUnitStackHead,
  kProcedureChainHead,
  kProcedureFrameHead,
  kActionListHead = 20,  // ACTION records, in time order
  kActionCursorHead,     // the next ACTION record due in the run
};

// The simulation arguments: entry 0 is the first argument of modelInit, entries 1-4 the
// words of its argument text.
struct SimulationArguments {
  static constexpr int kMaxEntries = 5;
  std::array<std::string, kMaxEntries> entries;
  int stored = 0;  // entries in use, argument 0 included
};

// The only way a command line enters the executive.
struct CommandBuffer {
  static constexpr int kCapacity = 132;
  char text[kCapacity] = {};
  int length = 0;  // 0 empty, -1 end of input
  std::string_view view() const {
    return {text, static_cast<std::size_t>(length > 0 ? length : 0)};
  }
};

// Start-up settings taken from the switches.
struct StartupFiles {
  static constexpr int kNameLength = 128;
  std::string commandFile;  // start-up command file ("-..." means none)
  std::string logFile;
  std::string rrrFile;
  std::int64_t tableSize = 128000;
  bool tableSizeGiven = false;  // -Nl: the size is the user's, not the model's
};

// Direct views of the run-control variables, taken once their blocks are registered, so
// the run never looks a name up.
struct RunBlocks {
  double* t = nullptr;
  double* ticg = nullptr;
  double* cint = nullptr;
  std::int32_t* ierr = nullptr;
  std::int32_t* nblk = nullptr;
  std::int32_t* icon = nullptr;
  std::int32_t* stfl = nullptr;
  std::int32_t* frfl = nullptr;
  std::int32_t* icfl = nullptr;
  std::int32_t* rnfl = nullptr;
  std::int32_t* jefl = nullptr;
  std::int32_t* seed = nullptr;
  std::int32_t* nist = nullptr;  // per block
  std::int32_t* ndst = nullptr;
  std::int32_t* navr = nullptr;
  std::int32_t* ialg = nullptr;
  std::int32_t* nstp = nullptr;
  double* maxt = nullptr;
  double* mint = nullptr;
  double* states = nullptr;
  double* derivatives = nullptr;
  double* initial = nullptr;
  float* xerr = nullptr;
  float* merr = nullptr;
  int blocks = 0;
  int stateCount = 0;  // elements of ZZCOMS
};

class Executive : private TableFaultSink {
 public:
  explicit Executive(std::unique_ptr<Model> model = nullptr);
  ~Executive() override;
  Executive(const Executive&) = delete;
  Executive& operator=(const Executive&) = delete;

  // ---- entry points (the plug-in layer forwards to these) ----
  void modelInit(const char* firstArgument, char* argumentText, TorvRegisterFn registerFunction);
  int execSimCommand(const char* text, int length, int* status);
  void quitSimModel();
  void testSize(int* result) const;

  // ---- the loop driver ----
  int loopDriver(int* status);

  // ---- simulation arguments ----
  void storeArguments(const char* firstArgument, char* argumentText);
  int argumentCount() const;
  // Copies argument n into a blank-padded field of the given length (all blank when invalid).
  std::string argument(int n, int fieldLength) const;

  // ---- start-up and close-down ----
  void startUp();
  void closeDown();
  // Parses the start-up switches; returns false after writing the failure line.
  bool parseSwitches();
  // Dictionary set-up: the heap, the stack base, the run-time blocks, the command sources.
  void setUpDictionary();
  // A session holds its log and run-data files (an advisory lock), so that a second session
  // started on the same files is refused before it changes them. Off for an executive that
  // only reads another session's run data (torv-export); set before modelInit.
  void setHoldSessionFiles(bool on) { holdSessionFiles_ = on; }
  // Takes the session's lock on the file of an open unit. False, with the messages written,
  // when another process holds the file.
  bool holdSessionFile(int unit);
  // The messages for a file another process holds (holder -1: the process is not known).
  void reportFileInUse(const std::string& name, long holder);

  // ---- subsystems ----
  TableSpace& tables() { return tables_; }
  SystemVariables& sys() { return sys_; }
  HostCallbacks& host() { return host_; }
  LogicalUnits& units() { return units_; }
  MessageLayer& messages() { return messages_; }
  CommandBuffer& buffer() { return buffer_; }
  StartupFiles& startupFiles() { return startup_; }
  Model* model() { return model_.get(); }
  CommandLoop& commandLoop() { return loop_; }
  Scanner& scanner() { return scanner_; }
  Procedures& procedures() { return procedures_; }
  DataBlocks& dataBlocks() { return dataBlocks_; }
  Dictionary& dictionary() { return dictionary_; }
  RunDriver& runDriver() { return runDriver_; }
  // The PREPARE/OUTPUT logging state, the run options and the PRINT, RANGE and PLOT selections.
  RunLog& runLog() { return runLog_; }
  // The plotting subsystem's state between primitive calls.
  PlotState& plot() { return *plot_; }
  // The subsystems that follow every run: the logging, then the plot drawn during the run.
  const RunObservers& runObservers() const { return runObservers_; }
  // A subsystem attaches its observer here, before the first run.
  RunObservers& runObservers() { return runObservers_; }
  // The linear analysis: its options (in analysisSettings), lists and work arrays.
  AnalysisState& analysis() { return *analysis_; }
  // A line buffer for the command loop's text, reused so reading lines allocates nothing.
  std::string& lineScratch() { return lineScratch_; }

  // The run request code ZZICON.
  void setRunRequest(std::int32_t code) {
    runRequest = code;
    if (run_.icon) *run_.icon = code;
  }
  std::int32_t runRequestCode() const { return run_.icon ? *run_.icon : runRequest; }
  RunBlocks& run() { return run_; }
  // Registers one storage block with the model dictionary; out of sequence aborts.
  void registerBlock(std::string_view blockName, void* storage);
  // References of the header rows of ZZCOMS, ZZCOMD, ZZCOMZ, ZZCOMX, ZZCOMM, ZZCOMU.
  std::array<std::int32_t, 6> workBlock{};

  // The debug dump of the system variables and storage blocks.
  void debugDump(bool display);
  // The dump written by the derivative routine under NDBUG for one integration block.
  void blockDump(int block);
  // The run driver's stop request: sets ZZSTFL; a non-blank message is written.
  void requestStop(std::string_view message);
  // A model routine failed (threw); the run stops as for a state that is not finite.
  void modelFault(std::string_view routine, std::string_view what);
  // The model main's run request (ZZICON 1, 2 or 3), given the model's INITIAL and dynamic
  // sections.
  void runModel(const std::function<void()>& initialSection,
                const std::function<void()>& dynamicSection);

  bool pluginMode() const { return pluginMode_; }
  void setPluginMode(bool on) { pluginMode_ = on; }
  bool interactive() const { return interactive_; }

  // ---- run-time words the host may reach ----
  std::int32_t interruptWord = 0;
  std::int32_t runRequest = 0;                  // ZZICON until the dictionary holds it
  std::array<std::int32_t, 32> listHeads{};     // heads of the executive's linked lists
  std::array<std::int32_t, 64> controlWords{};  // plot, print and range control words
  std::array<std::int32_t, 64> analysisSettings{};
  std::array<std::int32_t, 64> scratchBlock{};
  std::int32_t quitFlag = 0;

  // The 20-character start-up date and the 40-character plot-label field.
  std::string startDate;
  std::string plotDate;

  [[noreturn]] void abort() { messages_.abort(); }

 private:
  [[noreturn]] void tableError(std::string_view line) override;
  void noteInterruptedRun();
  [[noreturn]] void tablePlain(std::string_view line) override;
  [[noreturn]] void tableExhausted(std::string_view line, std::int64_t neededWords) override;
  void stampHeader();
  void bindRunBlocks();

  std::unique_ptr<Model> model_;
  HostCallbacks host_;
  SystemVariables sys_;
  TableSpace tables_;
  MessageLayer messages_;
  LogicalUnits units_;
  Dictionary dictionary_;
  RunBlocks run_;
  Scanner scanner_;
  CommandLoop loop_;
  Procedures procedures_;
  DataBlocks dataBlocks_{*this};
  RunDriver runDriver_;
  RunLog runLog_;
  std::unique_ptr<PlotState> plot_;
  RunObservers runObservers_;
  std::unique_ptr<AnalysisState> analysis_;
  std::string lineScratch_;
  SimulationArguments arguments_;
  CommandBuffer buffer_;
  StartupFiles startup_;
  bool pluginMode_ = false;
  bool interactive_ = false;
  bool closedDown_ = false;
  bool holdSessionFiles_ = true;
};

}  // namespace torv

#endif
