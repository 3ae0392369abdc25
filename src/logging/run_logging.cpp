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
#include <string>

#include "command/name_lookup.h"
#include "exec/executive.h"
#include "logging/run_data_names.h"
#include "logging/run_log.h"
#include "runtime/format.h"
#include "runtime/markers.h"

namespace torv {

namespace {

constexpr int kRecordHead = 2;  // words in front of a record's data: count and ident
constexpr float kNotFinite = kUnset;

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

// The list as one text per element (name, subscript, type), to tell lists apart.
std::vector<std::string> listText(const RecordedList& list) {
  std::vector<std::string> out;
  out.reserve(list.entries.size() + 1);
  out.push_back(std::to_string(list.nvars) + " " + std::to_string(list.blockSize));
  for (const RecordedEntry& e : list.entries)
    out.push_back(e.text() + " " + std::to_string(e.type));
  return out;
}

// Whether a record is the run record of a file logged with nvars elements a sample.
bool runRecordFor(const std::string& record, const RecordedList& list) {
  if (record.size() != 5 * sizeof(Word)) return false;
  Word words[5];
  std::memcpy(words, record.data(), sizeof words);
  return words[0] == 3 && words[1] == 0 && words[3] == list.nvars && words[4] == list.blockSize;
}

// With NRWITG the runs go after those already in the file, but only into a file logged with
// this same PREPARE list: its readers take every run of it by one list. Any other file (another
// list, one whose list was never recorded, a damaged one) is kept under the next free name and
// a new one begun; when it cannot be kept, nothing is logged and the file stays as it was.
// False when the run is not to be logged.
bool appendOrBeginAfresh(Executive& exec, int unit) {
  RunLog& log = exec.runLog();
  LogicalUnits& units = exec.units();
  UnitFiles& files = units.files();
  const std::string name = files.name(unit);
  files.rewind(unit);
  std::string record;
  const IoResult first = files.readRecord(unit, record);
  if (first == IoResult::EndOfFile) {
    log.runNumber = 0;
    log.fileRuns.clear();
    return true;
  }
  const RecordedList now = preparedListRecord(exec);
  const char* why = "is not a run-data file of this PREPARE list";
  if (first == IoResult::Ok && runRecordFor(record, now)) {
    RecordedList stored;
    std::string reason;
    const int code = readRecordedList(namesFileFor(name), stored, reason);
    if (code == 0 && stored.sameList(now)) {
      log.fileRuns = stored.runs;
      log.runNumber = stored.runs.empty() ? 0 : stored.runs.back();
      return true;
    }
    if (code != 0 && name == log.loggedFile && log.loggedList == listText(now)) {
      return true;  // this session's own file; the next run record writes its names again
    }
    why = code == ENOENT ? "holds runs whose PREPARE list was not recorded"
                         : "holds runs of another PREPARE list";
  } else if (first == IoResult::Ok) {
    Word head[2] = {0, 0};
    if (record.size() >= sizeof head) std::memcpy(head, record.data(), sizeof head);
    if (head[0] == 3 && head[1] == 0) why = "holds runs of another PREPARE list";
  }
  units.close(unit);
  int code = 0;
  const std::string kept = keepAside(name, code);
  const bool reopenFailed =
      units.openUnit(unit, name, UnitForm::Unformatted, UnitStatus::Unknown, "RRR");
  if (kept.empty()) {
    exec.messages().errorText("Run-data file " + name + " " + why +
                              " and cannot be kept under another name (" + std::strerror(code) +
                              "): this run is not logged");
    return false;
  }
  exec.messages().noteText("Run-data file " + name + " " + why + ": kept as " + kept + ", a new " +
                           name + " begun");
  log.runNumber = 0;
  log.fileRuns.clear();
  return !reopenFailed;
}

// The names file beside the run-data file, kept current at every run record.
void writeNamesFile(Executive& exec) {
  RunLog& log = exec.runLog();
  RecordedList list = preparedListRecord(exec);
  list.runs = log.fileRuns;
  log.loggedFile = exec.units().files().name(rrrUnit(exec));
  log.loggedList = listText(list);
  const std::string path = namesFileFor(log.loggedFile);
  const int code = writeRecordedList(path, list);
  if (code != 0) {
    exec.messages().errorText("Error writing names file " + path +
                              " (IOSTAT = " + std::to_string(code) + ")");
  }
}

}  // namespace

RecordedList preparedListRecord(Executive& exec) {
  const TableSpace& tables = exec.tables();
  const Dictionary& dictionary = exec.dictionary();
  RecordedList list;
  list.nvars = preparedCount(tables);
  list.blockSize = blockSizeFor(list.nvars);
  list.entries.reserve(static_cast<std::size_t>(list.nvars));
  for (int entry = 1; entry <= list.nvars; ++entry) {
    const ListElement e = preparedElement(tables, entry);
    list.entries.push_back(recordedEntry(elementName(dictionary, e.reference, e.offset), e.type));
  }
  return list;
}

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
    if (!appendOrBeginAfresh(exec, unit)) {
      releaseBuffer(exec);
      log.logged.clear();
      return;
    }
    // Runs accumulate after everything in the file, wherever a reader left the unit.
    units.files().seekEnd(unit);
    return;
  }
  log.runNumber = 0;
  log.fileRuns.clear();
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
  } else {
    log.fileRuns.push_back(log.runNumber);
    writeNamesFile(exec);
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
  // The run record heads the run's samples, whether or not the set-up prepared every block.
  void runSetUp(Executive& exec, bool) const override { writeRunRecord(exec); }
  void communicationPoint(Executive& exec) const override { logPoint(exec); }
  void beforeFinalPoint(Executive& exec) const override { markFinalLogPoint(exec); }
  void runEnds(Executive& exec) const override { endRunLogging(exec); }
  void runAbandoned(Executive& exec) const override { finishInterruptedRunLogging(exec); }
};

constexpr LoggingObserver kLoggingObserver;

}  // namespace

const RunObserver& loggingRunObserver() {
  return kLoggingObserver;
}

}  // namespace torv
