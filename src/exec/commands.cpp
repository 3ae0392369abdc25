// commands.cpp - the command table (number, words, scan mode, handler) and the keyword table
// of the command words built from it at compile time.
#include "exec/commands.h"

#include "analysis/analysis.h"
#include "command/data_blocks.h"
#include "command/help.h"
#include "command/keywords.h"
#include "command/name_lookup.h"
#include "command/procedures.h"
#include "engine/run_driver.h"
#include "exec/command_loop.h"
#include "exec/executive.h"
#include "logging/matlab_command.h"
#include "logging/prepare_output.h"
#include "logging/print_command.h"
#include "logging/range_command.h"
#include "logging/run_log.h"
#include "logging/run_logging.h"
#include "logging/run_switches.h"
#include "logging/save_restore.h"
#include "plot/plot_command.h"

namespace torv {

namespace {

using enum CommandOutcome;

// ---- handlers that need more than the subsystem's own command

CommandOutcome procedureCommand(Executive& exec) {
  exec.procedures().define();
  return exec.procedures().defining() ? AwaitBody : Next;
}

CommandOutcome systemCommand(Executive& exec) {
  exec.commandLoop().systemCommand();
  return Next;
}

CommandOutcome dataBlockCommand(Executive& exec) {
  dataCommand(exec);
  return exec.commandLoop().resumePoint() == ResumePoint::DataBody ? AwaitBody : Next;
}

CommandOutcome startCommand(Executive& exec) {
  if (!parseRunSwitches(exec, false)) return Next;
  exec.setRunRequest(1);
  return Run;
}

CommandOutcome continueCommand(Executive& exec) {
  if (!parseRunSwitches(exec, true)) return Next;
  exec.setRunRequest(2);
  return Run;
}

CommandOutcome exitCommand(Executive& exec) {
  exec.closeDown();
  return Finish;
}

CommandOutcome spareCommand(Executive& exec) {
  exec.commandLoop().spareCommand();
  return Next;
}

CommandOutcome endCommand(Executive& exec) {
  exec.messages().error("Not in procedure definition - use quit to finish");
  return Next;
}

CommandOutcome pauseCommand(Executive& exec) {
  exec.messages().note("Pause ignored");
  return Next;
}

CommandOutcome analyzeRequest(Executive& exec) {
  // The analysis runs the model in its INITIAL-only mode.
  exec.setRunRequest(3);
  analyzeCommand(exec);
  return Next;
}

CommandOutcome illegalCommand(Executive& exec) {
  exec.messages().error("Illegal command word %s", exec.commandLoop().commandWord());
  return Next;
}

CommandOutcome controlCLinkage(Executive& exec) {
  exec.messages().error("CTRL-C linkage not implemented");
  return Next;
}

CommandOutcome nothing(Executive&) {
  return Next;
}

// A subsystem's command that reads its own tokens and stays in the loop.
template <void (*Command)(Executive&)>
CommandOutcome plain(Executive& exec) {
  Command(exec);
  return Next;
}

template <bool Relative>
CommandOutcome errorBounds(Executive& exec) {
  errorBoundCommand(exec, Relative);
  return Next;
}

using enum ScanMode;

constexpr std::array<CommandWord, 3> kNoWord{};
constexpr std::array<CommandWord, 3> one(std::string_view word, std::string_view from) {
  return {CommandWord{word, from}, CommandWord{}, CommandWord{}};
}

constexpr CommandRow kCommands[kCommandCount] = {
    {1, one("PROCEDURE", "PRO"), ProcedureHeader, procedureCommand},
    {2, one("SYSTEM", "SY"), RawText, systemCommand},
    {3, one("DATA", "DA"), DataHeader, dataBlockCommand},
    {4, one("START", "ST"), General, startCommand},
    {5, one("CONTINUE", "CO"), General, continueCommand},
    {6, {{{"EXIT", "EX"}, {"QUIT", "Q"}, {"STOP", "STO"}}}, General, exitCommand},
    {7, one("OUTPUT", "OU"), General, plain<outputCommand>},
    {8, one("SAVE", "SA"), General, plain<saveCommand>},
    {9, one("RESTORE", "RES"), General, plain<restoreCommand>},
    {10, one("PLOT", "PL"), General, plain<plotCommand>},
    {11, one("PREPARE", "PRE"), General, plain<prepareCommand>},
    {12, one("REINIT", "REI"), General, plain<reinitCommand>},
    {13, one("SET", "S"), General, plain<setCommand>},
    {14, {{{"DISPLAY", "D"}, {"DISPLY", "D"}, {}}}, General, plain<displayCommand>},
    {15, one("ACTION", "ACT"), General, plain<actionCommand>},
    {16, one("FILE", "F"), General, plain<fileCommand>},
    {17, one("PRINT", "PRI"), General, plain<printCommand>},
    {18, one("RANGE", "RA"), General, plain<rangeCommand>},
    {19, one("MERROR", "ME"), General, errorBounds<true>},
    {20, one("XERROR", "X"), General, errorBounds<false>},
    {21, one("SPARE", "SP"), General, spareCommand},
    {22, one("END", "EN"), General, endCommand},
    {23, one("PAUSE", "PA"), General, pauseCommand},
    {24, kNoWord, General, illegalCommand},
    {25, one("ANALYZE", "AN"), General, analyzeRequest},
    {26, one("HELP", "H"), General, plain<helpCommand>},
    {27, kNoWord, General, illegalCommand},
    {28, one("MATLAB", "MA"), General, plain<matlabCommand>},
    {29, one("OPTDES", "OP"), General, illegalCommand},
    {30, one("ACLIST", "ACL"), General, controlCLinkage},
    {31, one("CALIST", "CA"), General, controlCLinkage},
    {32, kNoWord, General, nothing},
    {33, kNoWord, General, nothing},
    {34, kNoWord, General, nothing},
    {35, kNoWord, General, nothing},
    {36, kNoWord, General, nothing},
    {37, kNoWord, General, nothing},
    {38, kNoWord, General, nothing},
    {39, kNoWord, General, nothing},
};

// Prefixes shared by several command words and given to none (they give the "Insufficient
// characters" error).
constexpr std::string_view kCommandAmbiguous[] = {"A", "AC", "C",  "E", "M",
                                                  "O", "P",  "PR", "R", "RE"};

constexpr bool rowsInNumberOrder() {
  for (int i = 0; i < kCommandCount; ++i) {
    if (kCommands[i].number != i + 1) return false;
  }
  return true;
}
static_assert(rowsInNumberOrder(), "row i of the command table must be command i + 1");

// ---- the command words as a keyword list

using namespace keyword_tables;

constexpr std::size_t countCommandWords() {
  std::size_t count = 0;
  for (const CommandRow& row : kCommands) {
    for (const CommandWord& w : row.words) count += w.word.empty() ? 0 : 1;
  }
  return count;
}

consteval std::array<WordEntry, countCommandWords()> commandWordEntries() {
  std::array<WordEntry, countCommandWords()> entries{};
  std::size_t at = 0;
  for (const CommandRow& row : kCommands) {
    for (const CommandWord& w : row.words) {
      if (!w.word.empty()) entries[at++] = WordEntry{row.number, w.word, w.from};
    }
  }
  return entries;
}

constexpr auto kCommandWordEntries = commandWordEntries();
constexpr WordList kCommandList{kCommandWordEntries, kCommandAmbiguous};
constexpr auto kCommandTable = makeTable<kCommandList>();
static_assert(tableIsSound(viewOf(kCommandTable), kCommandList));

}  // namespace

TableView commandWordTable() {
  return viewOf(kCommandTable);
}

const CommandRow* commandRow(int number) {
  if (number < 1 || number > kCommandCount) return nullptr;
  return &kCommands[number - 1];
}

std::span<const CommandRow> commandRows() {
  return kCommands;
}

void abandonUnfinishedRun(Executive& exec) {
  exec.runObservers().runAbandoned(exec);
}

}  // namespace torv
