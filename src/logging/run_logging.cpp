// run_logging.cpp - the run's logging hooks: setting up the run-data file, the run record,
// the log point (OUTPUT display, one PREPARE sample, the host's sample count) and the end.
//
// The block buffer sits in zone 11 with two words in front of its data, so a data block is
// written straight from the table space as one record: [word count, ident, data...].
#include "logging/run_logging.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include "command/name_lookup.h"
#include "exec/executive.h"
#include "logging/run_log.h"
#include "runtime/format.h"

namespace torv {

namespace {

constexpr int kRecordHead = 2;  // words in front of a record's data: count and ident
constexpr float kNotFinite = 1.0e37f;

int rrrUnit(Executive& exec) {
  return exec.sys().integer(RRR);
}

// Once per run: after a failure the unit refuses further writes, and the file ends after
// its last complete record.
void writeFailed(Executive& exec) {
  const int unit = rrrUnit(exec);
  LogicalUnits& units = exec.units();
  if (!units.claimFailureReport(unit)) return;
  const int code = units.files().error(unit);
  exec.messages().error("Error writing to binary file number %i (IOSTAT = %i)", unit,
                        code != 0 ? code : EIO);
}

// Writes the buffer's samples as one data block and empties it.
void flushBlock(Executive& exec) {
  RunLog& log = exec.runLog();
  if (!log.bufferExists || log.fill <= 1) return;
  TableSpace& tables = exec.tables();
  const int words = log.fill - 1;
  tables.zoneStore(kLogZone, 1, words);
  tables.zoneStore(kLogZone, 2, log.nvars);
  const Word* record = tables.data() + tables.zonePosition(kLogZone, 1) - 1;
  if (exec.units().files().writeRecord(
          rrrUnit(exec), record, sizeof(Word) * static_cast<std::size_t>(words + kRecordHead)) !=
      IoResult::Ok) {
    writeFailed(exec);
  } else if (const auto now = std::chrono::steady_clock::now();
             now - log.lastFileFlush >= std::chrono::seconds(1)) {
    // A block holds many samples: one clock reading each costs nothing, and a session that is
    // killed mid-run leaves the blocks of all but its last second readable.
    log.lastFileFlush = now;
    if (!exec.units().files().flush(rrrUnit(exec))) writeFailed(exec);
  }
  log.fill = 1;
}

void releaseBuffer(Executive& exec) {
  RunLog& log = exec.runLog();
  if (log.bufferExists) exec.tables().zoneTruncate(kLogZone, 0);
  log.bufferExists = false;
  log.fill = 1;
}

// The addresses of the prepared elements, fixed for the run.
void cacheLoggedElements(Executive& exec) {
  RunLog& log = exec.runLog();
  const TableSpace& tables = exec.tables();
  const Dictionary& dictionary = exec.dictionary();
  log.logged.clear();
  log.logged.reserve(static_cast<std::size_t>(log.nvars));
  for (int entry = 1; entry <= log.nvars; ++entry) {
    const ListElement e = preparedElement(tables, entry);
    const unsigned char* base = dictionary.location(e.reference);
    log.logged.push_back({base ? base + e.byteOffset : nullptr, e.type});
  }
}

// The names and addresses of the OUTPUT elements, laid out once for the run's display.
void cacheDisplayedElements(Executive& exec) {
  RunLog& log = exec.runLog();
  const TableSpace& tables = exec.tables();
  const Dictionary& dictionary = exec.dictionary();
  const int n = outputCount(tables);
  log.displayed.resize(static_cast<std::size_t>(n));
  for (int entry = 1; entry <= n; ++entry) {
    const ListElement e = outputElement(tables, entry);
    DisplayedElement& d = log.displayed[static_cast<std::size_t>(entry - 1)];
    d.name = elementName(dictionary, e.reference, e.offset);
    if (d.name.size() < 12) d.name.resize(12, ' ');
    const unsigned char* base = dictionary.location(e.reference);
    d.address = base ? base + e.byteOffset : nullptr;
    d.type = e.type;
    d.size = dictionary.elementSize(e.reference);
  }
  log.displayLine.reserve(256);
  log.displayEntry.reserve(64);
}

// The OUTPUT variables as name and value items, in the listing layout of DISPLAY.
void displayOutput(Executive& exec) {
  RunLog& log = exec.runLog();
  if (log.displayed.empty()) return;
  int perLine = (exec.sys().integer(TCWPRN) - 1) / 23;
  if (perLine < 1) perLine = 1;
  std::string& line = log.displayLine;
  std::string& item = log.displayEntry;
  line.clear();
  int slots = 0;
  int lines = 0;
  auto flush = [&] {
    exec.messages().line(line, true);
    line.clear();
    slots = 0;
    ++lines;
  };
  for (const DisplayedElement& d : log.displayed) {
    item.assign(d.name);
    appendValueField(item, d.type, d.address, d.size);
    const std::size_t width = (item.size() + 23) / 24 * 24;
    item.resize(width, ' ');
    const int itemSlots = static_cast<int>(width / 24);
    if (slots > 0 && slots + itemSlots > perLine) flush();
    line.append(item);
    slots += itemSlots;
    if (slots >= perLine) flush();
    // Each line asks the host: a long OUTPUT list stops at an interrupt, as the run does.
    if (exec.interruptWord != 0) return;
  }
  if (slots > 0) flush();
  if (lines > 1) exec.messages().line("", true);
}

// One sample of the prepared elements into the buffer.
void storeSample(Executive& exec) {
  RunLog& log = exec.runLog();
  TableSpace& tables = exec.tables();
  Word* data = tables.data() + tables.zonePosition(kLogZone, kRecordHead + log.fill) - 1;
  for (const LoggedElement& e : log.logged) {
    Word w = 0;
    if (e.address) {
      switch (e.type) {
        case kDoubleType: {
          double v;
          std::memcpy(&v, e.address, sizeof v);
          const auto f = static_cast<float>(v);
          w = realBits(std::isfinite(f) ? f : kNotFinite);
          break;
        }
        case kRealType: {
          float f;
          std::memcpy(&f, e.address, sizeof f);
          w = realBits(std::isfinite(f) ? f : kNotFinite);
          break;
        }
        default:
          std::memcpy(&w, e.address, sizeof w);
          break;
      }
    }
    *data++ = w;
  }
  log.fill += log.nvars;
}

}  // namespace

void beginRunLogging(Executive& exec) {
  RunLog& log = exec.runLog();
  TableSpace& tables = exec.tables();
  SystemVariables& sys = exec.sys();
  const int request = exec.runRequestCode();
  log.active = request == 1 || request == 2;
  log.outputPoints = 0;
  log.plotted = log.active && log.options.plot;
  if (log.plotted) {
    // No point of this run has been drawn yet; the run plot observer draws the axes next.
    const int n = outputCount(tables);
    for (int entry = 1; entry <= n; ++entry) {
      setOutputWord(tables, entry, kOutputPrevious, realBits(kNotGiven));
    }
  }
  if (log.active) cacheDisplayedElements(exec);

  // A buffer left by an INITIAL-only pass goes; each run starts its own.
  releaseBuffer(exec);
  const bool accumulate = sys.logical(NRWITG);
  if (!accumulate) log.sampleIndex = 0;
  log.nvars = preparedCount(tables);
  log.blockSize = blockSizeFor(log.nvars);
  if (log.nvars == 0) {
    log.logged.clear();
    return;
  }
  const int unit = rrrUnit(exec);
  LogicalUnits& units = exec.units();
  // A unit out of range, or one holding another role's file, logs nothing (reported).
  if (!units.ensureOpen(unit, UnitForm::Unformatted, "RRR")) {
    log.logged.clear();
    return;
  }
  tables.zoneTruncate(kLogZone, 0);
  tables.zoneAllocate(kLogZone, log.blockSize + kRecordHead);
  log.bufferExists = true;
  log.fill = 1;
  cacheLoggedElements(exec);
  units.clearFailure(unit);
  if (accumulate) {
    // Runs accumulate after everything in the file, wherever a reader left the unit.
    units.files().seekEnd(unit);
    return;
  }
  log.runNumber = 0;
  if (log.firstUse) {
    // The first logged run since start-up starts from an empty file of the same name.
    log.firstUse = false;
    if (units.isOpen(unit)) {
      const std::string name = units.files().name(unit);
      units.close(unit, true);
      if (!units.openUnit(unit, name, UnitForm::Unformatted, UnitStatus::Unknown, "RRR") &&
          !exec.holdSessionFile(unit)) {
        // Another session took the name in the moment it was free: its file is left alone,
        // and this run logs nothing.
        units.close(unit);
        tables.zoneTruncate(kLogZone, 0);
        log.bufferExists = false;
        log.logged.clear();
        return;
      }
    }
  }
  units.files().rewind(unit);
}

void writeRunRecord(Executive& exec) {
  RunLog& log = exec.runLog();
  if (!log.bufferExists) return;
  flushBlock(exec);
  ++log.runNumber;
  const Word record[] = {3, 0, log.runNumber, log.nvars, log.blockSize};
  if (exec.units().files().writeRecord(rrrUnit(exec), record, sizeof record) != IoResult::Ok) {
    writeFailed(exec);
  }
  log.rangesValid = false;
}

void logPoint(Executive& exec) {
  if (exec.runRequestCode() == 3) return;
  exec.host().eatMessages();
  RunLog& log = exec.runLog();
  // A plotted run draws its points instead (the run plot observer).
  if (!log.plotted) {
    const int every = exec.sys().integer(NCIOUT);
    // NCIOUT below 1 shows only the first and the last point.
    if (every >= 1 ? log.outputPoints % every == 0 : log.outputPoints == 0) displayOutput(exec);
  }
  ++log.outputPoints;
  const RunBlocks& r = exec.run();
  if (r.jefl && (*r.jefl & 1)) return;
  if (log.nvars > 0 && log.bufferExists) {
    if (r.icfl && (*r.icfl & 1)) return;
    if (log.fill > log.blockSize) flushBlock(exec);
    storeSample(exec);
  }
  exec.host().recordData(log.sampleIndex);
  ++log.sampleIndex;
}

void markFinalLogPoint(Executive& exec) {
  exec.runLog().outputPoints = 0;
}

void endRunLogging(Executive& exec) {
  RunLog& log = exec.runLog();
  // The run plot observer, called after this, finishes a plot drawn during the run.
  log.plotted = false;
  if (log.bufferExists) {
    flushBlock(exec);
    if (!exec.units().files().flush(rrrUnit(exec))) writeFailed(exec);
    releaseBuffer(exec);
  }
  exec.host().recordData(-1);
  log.active = false;
}

void finishInterruptedRunLogging(Executive& exec) {
  if (exec.runLog().active) endRunLogging(exec);
}

namespace {

class LoggingObserver final : public RunObserver {
 public:
  void runBegins(Executive& exec) const override { beginRunLogging(exec); }
  void communicationPoint(Executive& exec) const override { logPoint(exec); }
  void runEnds(Executive& exec) const override { endRunLogging(exec); }
  void runAbandoned(Executive& exec) const override { finishInterruptedRunLogging(exec); }
};

constexpr LoggingObserver kLoggingObserver;

}  // namespace

const RunObserver& loggingRunObserver() {
  return kLoggingObserver;
}

}  // namespace torv
