// executive.cpp - the entry operations: modelInit, execSimCommand, the loop driver,
// the simulation arguments and the size query.
#include "exec/executive.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "analysis/analysis.h"
#include "analysis/run_hand_over.h"
#include "command/name_lookup.h"
#include "engine/blas.h"
#include "engine/block_layout.h"
#include "engine/model_main.h"
#include "exec/table_sizing.h"
#include "logging/run_logging.h"
#include "plot/plot_state.h"
#include "plot/run_plot.h"

namespace torv {

Executive::Executive(std::unique_ptr<Model> model)
    : model_(std::move(model)),
      tables_(*this),
      messages_(tables_, sys_, units_, host_),
      units_(messages_, host_),
      dictionary_(sys_),
      scanner_(tables_, messages_),
      loop_(*this),
      procedures_(*this),
      runDriver_(*this),
      plot_(std::make_unique<PlotState>()),
      analysis_(std::make_unique<AnalysisState>(analysisSettings.data())) {
  host_.setInterruptWord(&interruptWord);
  keepBlasSingleThreaded();
  // The hand-over comes first: its opening call has always preceded the run record.
  runObservers_.add(runHandOverObserver());
  runObservers_.add(loggingRunObserver());
  runObservers_.add(runPlotObserver());
}

Executive::~Executive() = default;

void Executive::tableError(std::string_view line) {
  messages_.errorText(line);
  messages_.abort();
}

void Executive::tablePlain(std::string_view line) {
  messages_.plainLine(line);
  messages_.abort();
}

void Executive::tableExhausted(std::string_view line, std::int64_t neededWords) {
  messages_.plainLine(line);
  // The user can only mend this by starting again with a larger table: say how large.
  const std::int64_t words = suggestedTableWords(neededWords);
  const std::int64_t most = std::min(TableSpace::kMaxWords, tables_.reservedWords());
  if (words <= most) {
    const std::string n = std::to_string(words);
    messages_.plainLine("Start again with -Nl " + n + " or more (torv -- -Nl " + n +
                        ") to make room for this");
  } else {
    messages_.plainLine("This needs more than the " + std::to_string(most) +
                        " words the table space can hold (-Nl)");
  }
  messages_.abort();
}

// ---------------------------------------------------------------- arguments

void Executive::storeArguments(const char* firstArgument, char* argumentText) {
  arguments_ = SimulationArguments{};
  arguments_.entries[0] = firstArgument ? firstArgument : "";
  arguments_.stored = 1;
  if (!argumentText) return;
  // Split in place at blanks and tabs.
  char* p = argumentText;
  while (*p) {
    while (*p == ' ' || *p == '\t') *p++ = '\0';
    if (!*p) break;
    char* word = p;
    while (*p && *p != ' ' && *p != '\t') ++p;
    if (*p) *p++ = '\0';
    if (arguments_.stored == SimulationArguments::kMaxEntries) {
      char text[80];
      std::snprintf(text, sizeof text, "Number of simulation arguments exceeds maximum of %d",
                    SimulationArguments::kMaxEntries);
      host_.pluginMessage(text);
      break;  // this word and all later ones are dropped
    }
    arguments_.entries[static_cast<std::size_t>(arguments_.stored++)] = word;
  }
}

int Executive::argumentCount() const {
  // Outside plug-in mode the process's own arguments would count; the executive only
  // ever runs as a plug-in, where argument 0 is not counted.
  return arguments_.stored - 1;
}

std::string Executive::argument(int n, int fieldLength) const {
  std::string field(static_cast<std::size_t>(std::max(fieldLength, 0)), ' ');
  if (!pluginMode_) return field;
  if (n < 0 || n > argumentCount()) {
    char text[96];
    std::snprintf(text, sizeof text, "Request for argument %d exceeds number supplied of %d", n,
                  arguments_.stored);
    host_.pluginMessage(text);
    return field;
  }
  const std::string& a = arguments_.entries[static_cast<std::size_t>(n)];
  std::copy_n(a.begin(), std::min(a.size(), field.size()), field.begin());
  return field;
}

// ---------------------------------------------------------------- entries

void Executive::modelInit(const char* firstArgument, char* argumentText,
                          TorvRegisterFn registerFunction) {
  host_.registerWith(registerFunction);
  storeArguments(firstArgument, argumentText);
  buffer_.length = 0;
  pluginMode_ = true;
  startUp();
  setUpDictionary();
  runRequest = 0;
  if (model_) model_->mainRoutine(*this);
}

int Executive::execSimCommand(const char* text, int length, int* status) {
  int n = std::clamp(length, 0, CommandBuffer::kCapacity);
  if (!text) n = 0;
  if (n > 0) std::memcpy(buffer_.text, text, static_cast<std::size_t>(n));
  buffer_.length = n;
  messages_.printRecord(buffer_.view());
  const int result = loopDriver(status);
  // Everything written so far is in the files while the host waits for the next line.
  units_.flushAll();
  return result;
}

int Executive::loopDriver(int* status) {
  int local = 0;
  if (!status) status = &local;
  if (*status != 0) loop_.resetOnReentry();
  for (;;) {
    loop_.run(status);
    if (*status != 0) return 0;
    const std::int32_t request = runRequestCode();
    if (model_) model_->mainRoutine(*this);
    if ((request == 1 || request == 2) && interruptWord != 0) noteInterruptedRun();
  }
}

// A run the user stopped (Ctrl-C, or a signal the host turned into the interrupt word) says
// where it stopped, so the logged points up to there can be trusted as the whole run.
void Executive::noteInterruptedRun() {
  if (!run_.t) return;
  char at[32];
  std::snprintf(at, sizeof at, "%.6g", *run_.t);
  messages_.noteText(std::string("Run interrupted at T = ") + at +
                     "; the points up to there are kept");
}

void Executive::registerBlock(std::string_view blockName, void* storage) {
  if (!dictionary_.registerBlock(blockName, storage)) {
    messages_.errorText("Out of sequence setup for common block " + std::string(blockName));
    abort();
  }
}

namespace {

template <typename T>
T* locate(const Dictionary& d, std::string_view name) {
  const int ref = d.find(name);
  return ref > 0 ? reinterpret_cast<T*>(d.location(ref)) : nullptr;
}

}  // namespace

void Executive::setUpDictionary() {
  buffer_.length = 0;
  tables_.resetHeap();
  tables_.markStackBase();
  if (model_) {
    if (const std::string problem = model_->declarationProblem(); !problem.empty()) {
      messages_.errorText("Model declaration refused: " + problem);
      abort();
    }
  }
  if (model_ && model_->dictionary().rows) {
    dictionary_.attach(model_->dictionary());
    const char* headers[] = {"ZZCOMS", "ZZCOMD", "ZZCOMZ", "ZZCOMX", "ZZCOMM", "ZZCOMU"};
    for (std::size_t k = 0; k < workBlock.size(); ++k) {
      workBlock[k] = 3 * dictionary_.findBlockHeader(headers[k]);
    }
    if (dictionary_.modelRowCount() >= 2 && dictionary_.dataType(6) == kRealType) {
      messages_.error("The model translated as single precision cannot be used with the double");
      messages_.error("precision runtime system. Use \" -nx \" switch");
      abort();
    }
    for (const char* block : {"ZZCOMI", "ZZCOMJ", "ZZCOMV", "ZZCOMA", "ZZCOMN", "ZZCOMH", "ZZCOMG",
                              "ZZCOMS", "ZZCOMD", "ZZCOMZ", "ZZCOMX", "ZZCOMM"}) {
      registerBlock("/" + std::string(block) + "/", model_->runtimeBlock(block));
    }
    bindRunBlocks();
    if (run_.ierr) *run_.ierr = 0;
    if (run_.rnfl) *run_.rnfl = 0;
    if (run_.jefl) *run_.jefl = 0;
    // Per-block storage of the implicit algebraic solver, on the stack.
    for (int b = 0; b < run_.blocks; ++b) {
      const std::int64_t doubles = implicitStorageDoubles(run_.navr ? run_.navr[b] : 0);
      // A count too large for 32-bit positions goes to the exhaustion path, not around it.
      if (doubles > 0) {
        tables_.zoneAllocate(kStackZone, static_cast<std::int32_t>(std::min<std::int64_t>(
                                             doubles, std::numeric_limits<std::int32_t>::max())));
      }
    }
    tables_.markStackBase();
    if (run_.t && run_.ticg && *run_.t != 0.0) *run_.ticg = *run_.t;
  }
  // The command sources, read innermost first: the initialisation file (silently), the
  // start-up command file, then the host.
  loop_.pushCommandUnit(LogicalUnits::kHostUnit5, false);
  if (units_.isOpen(4)) loop_.pushCommandUnit(4, false);
  if (units_.isOpen(3)) loop_.pushCommandUnit(3, true);
}

void Executive::bindRunBlocks() {
  const Dictionary& d = dictionary_;
  run_.t = locate<double>(d, "T");
  run_.ticg = locate<double>(d, "ZZTICG");
  run_.cint = locate<double>(d, "CINT");
  run_.ierr = locate<std::int32_t>(d, "ZZIERR");
  run_.nblk = locate<std::int32_t>(d, "ZZNBLK");
  run_.icon = locate<std::int32_t>(d, "ZZICON");
  run_.stfl = locate<std::int32_t>(d, "ZZSTFL");
  run_.frfl = locate<std::int32_t>(d, "ZZFRFL");
  run_.icfl = locate<std::int32_t>(d, "ZZICFL");
  run_.rnfl = locate<std::int32_t>(d, "ZZRNFL");
  run_.jefl = locate<std::int32_t>(d, "ZZJEFL");
  run_.seed = locate<std::int32_t>(d, "ZZSEED");
  run_.nist = locate<std::int32_t>(d, "ZZNIST");
  run_.ndst = locate<std::int32_t>(d, "ZZNDST");
  run_.navr = locate<std::int32_t>(d, "ZZNAVR");
  run_.ialg = locate<std::int32_t>(d, "IALG");
  run_.nstp = locate<std::int32_t>(d, "NSTP");
  run_.maxt = locate<double>(d, "MAXT");
  run_.mint = locate<double>(d, "MINT");
  run_.xerr = locate<float>(d, "ZZXERR");
  run_.merr = locate<float>(d, "ZZMERR");
  run_.states = static_cast<double*>(d.blockStorage("ZZCOMS"));
  run_.derivatives = static_cast<double*>(d.blockStorage("ZZCOMD"));
  run_.initial = static_cast<double*>(d.blockStorage("ZZCOMZ"));
  run_.blocks = run_.nblk ? *run_.nblk : 0;
  // The states are the rows between the headers of ZZCOMS and ZZCOMD.
  run_.stateCount = 0;
  const int s = workBlock[0] / 3;
  const int e = workBlock[1] / 3;
  for (int row = s + 1; s > 0 && row < e; ++row) {
    run_.stateCount += static_cast<int>(d.elementCount(3 * row));
  }
}

void Executive::blockDump(int block) {
  writeDebugDump(*this, true, block);
}

void Executive::requestStop(std::string_view message) {
  runDriver_.requestStop(message);
}

void Executive::modelFault(std::string_view routine, std::string_view what) {
  runDriver_.modelFault(routine, what);
}

void Executive::runModel(const std::function<void()>& initialSection,
                         const std::function<void()>& dynamicSection) {
  runModelMain(*this, initialSection, dynamicSection);
}

void Executive::quitSimModel() {
  // The host has no more lines: a definition still open ends here, with its message.
  if (!closedDown_) loop_.endOfInput();
  closeDown();
}

void Executive::testSize(int* result) const {
  if (!result) return;
  const std::int64_t states = BlockLayout(run_).total();
  *result = (dictionary_.modelRowCount() > 261 || states > 12) ? -1 : 0;
}

}  // namespace torv
