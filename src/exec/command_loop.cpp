// command_loop.cpp - the resumable command loop: taking command text, recognising the
// command word, dispatching to the handler, and suspending for the next line.
#include "exec/command_loop.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "analysis/analysis.h"
#include "command/keywords.h"
#include "command/name_lookup.h"
#include "command/procedures.h"
#include "command/scanner.h"
#include "exec/commands.h"
#include "exec/executive.h"
#include "runtime/format.h"

namespace torv {

namespace {

constexpr const char* kNoteAbove = " .......... Note above message";

// Record words of a command unit frame.
constexpr int kFrameUnit = 1;
constexpr int kFrameQuiet = 2;
constexpr int kFrameLink = 8;

}  // namespace

// ---------------------------------------------------------------- command units

void CommandLoop::pushCommandUnit(int unit, bool quiet) {
  TableSpace& tables = exec_.tables();
  std::int32_t& head = exec_.listHeads[kCommandUnitStackHead];
  const std::int32_t frame = tables.recordAllocate();
  tables.recordWord(frame, kFrameUnit) = unit;
  tables.recordWord(frame, kFrameQuiet) = quiet ? -1 : 0;
  tables.recordWord(frame, kFrameLink) = head;
  head = frame;
  exec_.sys().setInteger(CMD, unit);
}

int CommandLoop::commandUnitDepth() const {
  int depth = 0;
  for (std::int32_t f = exec_.listHeads[kCommandUnitStackHead]; f != 0;
       f = exec_.tables().recordWord(f, kFrameLink)) {
    ++depth;
  }
  return depth;
}

void CommandLoop::readCommandLine() {
  CommandBuffer& buffer = exec_.buffer();
  if (buffer.length > 0) {
    exec_.messages().plainLine("Buffer is not empty on call to zzrcsb: system error");
    exec_.abort();
  }
  const int unit = exec_.sys().integer(CMD);
  LogicalUnits& units = exec_.units();
  units.ensureOpen(unit, UnitForm::Formatted, "command");
  std::string& record = exec_.lineScratch();
  if (!units.isOpen(unit) || units.files().readRecord(unit, record) != IoResult::Ok) {
    buffer.length = -1;
    return;
  }
  std::size_t n = record.size();
  if (n > static_cast<std::size_t>(CommandBuffer::kCapacity)) n = CommandBuffer::kCapacity;
  while (n > 0 && (record[n - 1] == ' ' || record[n - 1] == '\t')) --n;
  record.copy(buffer.text, n);
  buffer.length = static_cast<int>(n);
  if (exec_.sys().logical(HVDPRN)) {
    exec_.messages().plainLine(buffer.view());
  } else {
    exec_.messages().printRecord(buffer.view());
  }
}

void CommandLoop::checkCommandBuffer() {
  if (exec_.buffer().length == 0) {
    exec_.messages().plainLine("Buffer empty on math call to zzrcsb: system error");
    exec_.abort();
  }
}

// ---------------------------------------------------------------- the loop

void CommandLoop::suspendIn(ResumePoint point, DefinitionReader* reader) {
  resume_ = point;
  reader_ = reader;
}

void CommandLoop::abandonOpenDefinition() {
  if (resume_ == ResumePoint::CommandLine || reader_ == nullptr) return;
  DefinitionReader* reader = reader_;
  resume_ = ResumePoint::CommandLine;
  reader_ = nullptr;
  reader->abandonDefinition();
}

void CommandLoop::endOfInput() {
  abandonOpenDefinition();
}

void CommandLoop::run(int* status) {
  Step step = Step::Top;
  if (needInput_) {
    needInput_ = false;
    step = Step::TakeText;  // the resume point
  } else {
    exec_.setRunRequest(0);
  }
  for (;;) {
    switch (step) {
      case Step::Top:
        step = topOfCommand();
        break;
      case Step::TakeText:
        if (resume_ != ResumePoint::CommandLine && reader_ != nullptr) {
          // A definition body: its reader takes the buffer until the definition ends.
          if (reader_->continueDefinition()) {
            step = Step::Suspend;
            break;
          }
          resume_ = ResumePoint::CommandLine;
          reader_ = nullptr;
          step = Step::Top;
          break;
        }
        step = takeCommandText();
        if (step == Step::Top) step = processCommand(status);
        break;
      case Step::Suspend:
        if (suspend(status)) return;
        // A failure met while changing sources (an abandoned definition, a unit that would
        // not open) gets its note before the next command runs.
        step = exec_.messages().errorFlag() ? Step::Top : Step::TakeText;
        break;
      case Step::Leave:
        return;
    }
  }
}

CommandLoop::Step CommandLoop::topOfCommand() {
  TableSpace& tables = exec_.tables();
  tables.handleFree(commandWord_);
  MessageLayer& messages = exec_.messages();
  while (messages.errorFlag()) {
    messages.setErrorFlag(false);
    messages.note(kNoteAbove);
  }
  exec_.scanner().clearTokens();
  // What the last command wrote reaches its files now: a session that is killed loses at
  // most the command it was running.
  exec_.units().flushAll();
  return Step::TakeText;
}

CommandLoop::Step CommandLoop::takeCommandText() {
  exec_.interruptWord = 0;
  Scanner& scanner = exec_.scanner();
  Procedures& procedures = exec_.procedures();
  for (;;) {
    if (scanner.lineRemaining()) return Step::Top;  // Top here means: go on with this text
    std::string& line = exec_.lineScratch();
    if (procedures.running()) {
      if (scanner.continuationPending() && procedures.linesExhausted()) {
        // The procedure's last line asks for a next one it does not have: the command stands
        // as assembled, rather than being dropped when the caller's line comes back.
        ScopedHandle name(exec_.tables(), exec_.tables().newText(procedures.innermostName()));
        exec_.messages().note("Continuation mark on the last line of procedure %s ignored", name);
        scanner.endContinuation();
        continue;
      }
      if (procedures.nextLine(line)) {
        scanner.addPhysicalLine(line);  // a continued line takes the next stored line too
        continue;
      }
      continue;  // back in the caller: its line may have text left
    }
    CommandBuffer& buffer = exec_.buffer();
    if (buffer.length > 0) {
      line.assign(buffer.view());
      buffer.length = 0;
      scanner.addPhysicalLine(line);
      if (scanner.continuationPending()) return Step::Suspend;
      continue;
    }
    return Step::Suspend;
  }
}

CommandLoop::Step CommandLoop::processCommand(int* status) {
  Scanner& scanner = exec_.scanner();
  TableSpace& tables = exec_.tables();
  MessageLayer& messages = exec_.messages();
  exec_.interruptWord = 0;
  exec_.runDriver().clearModelFault();
  const int before = scanner.tokenCount();
  if (scanner.scan(ScanMode::LineStart)) return Step::Top;
  if (scanner.tokenCount() == before) return Step::TakeText;  // empty command
  const std::string word = scanner.tokenText(before);
  scanner.setCursor(before + 1);
  commandWord_ = tables.newText(word);

  Procedures& procedures = exec_.procedures();
  if (const std::int32_t proc = procedures.find(word)) {
    if (procedures.isActive(proc)) {
      messages.error("Procedure %s is called recursively - ignored-", commandWord_);
      scanner.scan(ScanMode::Skip);
      return Step::Top;
    }
    if (scanner.scan(ScanMode::Argument)) return Step::Top;
    scanner.setCursor(before + 1);
    procedures.call(proc);
    return Step::Top;
  }

  const KeywordMatch match = lookupKeyword(WordSet::Command, word);
  if (match.status != LookupStatus::Found) {
    if (match.status == LookupStatus::Ambiguous) {
      messages.error("Insufficient characters given to identify %s", commandWord_);
    } else {
      messages.error("Illegal command word %s", commandWord_);
    }
    scanner.scan(ScanMode::Skip);
    return Step::Top;
  }
  const CommandRow& row = *commandRow(match.number);  // every command word has its row
  if (scanner.scan(row.mode)) return Step::Top;
  scanner.setCursor(before + 1);
  return dispatch(row, status);
}

CommandLoop::Step CommandLoop::dispatch(const CommandRow& row, int* status) {
  lastDispatched_ = row.number;
  switch (row.handler(exec_)) {
    case CommandOutcome::Next:
      return Step::Top;
    case CommandOutcome::AwaitBody:
      return Step::Suspend;
    case CommandOutcome::Run:
      *status = 0;
      return Step::Leave;
    case CommandOutcome::Finish:
      finished_ = true;
      *status = -1;
      return Step::Leave;
  }
  return Step::Top;
}

bool CommandLoop::suspend(int* status) {
  *status = 1;
  SystemVariables& sys = exec_.sys();
  MessageLayer& messages = exec_.messages();
  TableSpace& tables = exec_.tables();
  if (finished_) {
    *status = -1;
    return true;
  }
  const int cmd = sys.integer(CMD);
  if (cmd == LogicalUnits::kHostUnit5) {
    needInput_ = true;
    return true;
  }
  readCommandLine();
  std::int32_t& head = exec_.listHeads[kCommandUnitStackHead];
  if (head == 0 || tables.recordWord(head, kFrameUnit) != cmd) pushCommandUnit(cmd, false);
  if (exec_.buffer().length >= 0) return false;  // continue at the resume point

  // A definition cannot go on into the next source: its lines would be taken from a file
  // (or the host) that never meant them as its body.
  abandonOpenDefinition();
  const bool quiet = tables.recordWord(head, kFrameQuiet) == -1;
  if (!quiet) messages.note("End of file found on unit %i", cmd);
  exec_.units().close(cmd);
  std::int32_t top = head;
  head = tables.recordWord(top, kFrameLink);
  tables.recordFree(top);
  if (head == 0) {
    messages.error("End of input.  No file to return to, stopping");
    exec_.closeDown();
    finished_ = true;
    *status = -1;
    return true;
  }
  sys.setInteger(CMD, tables.recordWord(head, kFrameUnit));
  if (!quiet) messages.note("Reverting to logical unit number %i", sys.integer(CMD));
  return false;
}

// ---------------------------------------------------------------- SYSTEM and SPARE

void CommandLoop::systemCommand() {
  Scanner& scanner = exec_.scanner();
  std::string text;
  if (auto token = scanner.peek(); token && token->type == kRawText) {
    text = scanner.tokenText(scanner.cursor());
    scanner.next();
  }
  constexpr int kSystemBuffer = 255;
  if (text.size() > kSystemBuffer) {
    exec_.messages().error("The command length of %i exceeds the length allowed",
                           static_cast<Word>(text.size()));
    exec_.messages().error("for the system buffer of %i characters", kSystemBuffer);
    return;
  }
  exec_.units().files().flushAll();
  // Running the text is the command's purpose; its exit status is of no interest.
  // What this process has written so far must come before the command's own output.
  std::fflush(nullptr);
  const int ignored = std::system(text.c_str());
  (void)ignored;
}

void CommandLoop::spareCommand() {
  const double used = static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
  double elapsed = used - lastSpareTime_;
  if (elapsed < 0) elapsed = 0;
  exec_.messages().note("Accumulated cp time%9.3r. Elapsed cp time%9.3r",
                        realBits(static_cast<float>(used)), realBits(static_cast<float>(elapsed)));
  lastSpareTime_ = used;
}

// ---------------------------------------------------------------- reset on re-entry

void CommandLoop::resetOnReentry() {
  TableSpace& tables = exec_.tables();
  if (!tables.initialized()) return;
  abandonUnfinishedRun(exec_);
  for (int list : {kStateListHead, kDerivativeListHead, kObservableListHead, kControlListHead,
                   kIntegrationListHead, kTimeEventListHead, kStateEventListHead}) {
    tables.chainFree(exec_.listHeads[static_cast<std::size_t>(list)]);
  }
  exec_.analysis().clearLists();
  exec_.procedures().reset();
  exec_.scanner().clearTokens();
  exec_.scanner().clearAllLines();
  tables.zoneTruncate(kWorkZone, 0);
  tables.resetStack();
  needInput_ = false;
  resume_ = ResumePoint::CommandLine;
  reader_ = nullptr;
  exec_.messages().error("Debug on PRN unit");
  exec_.debugDump(false);
}

}  // namespace torv
