// run_data_file.cpp - reading the run-data (RRR) file back: the block reader with its record
// checks, and the range scan that PLOT and RANGE rely on.
//
// Every record is [n, ident, n data words]: a run record (ident <= 0) holds the run number,
// nvars and the block size; a data block (ident = nvars) holds whole samples.
#include "logging/run_data_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "exec/executive.h"
#include "logging/run_log.h"
#include "runtime/format.h"

namespace torv {

namespace {

constexpr std::size_t kHeadBytes = 2 * sizeof(Word);

Word recordWord(const std::string& record, std::size_t k) {
  Word w;
  std::memcpy(&w, record.data() + k * sizeof(Word), sizeof w);
  return w;
}

// The record's word count and ident when its shape is sound: at least the two head words,
// whole words, and a count that matches its length.
bool recordShape(const std::string& record, Word& count, Word& ident) {
  if (record.size() < kHeadBytes || record.size() % sizeof(Word) != 0) return false;
  count = recordWord(record, 0);
  ident = recordWord(record, 1);
  return count >= 0 && static_cast<std::size_t>(count) == record.size() / sizeof(Word) - 2;
}

}  // namespace

RunDataReader::RunDataReader(Executive& exec, bool stopsAtInterrupt)
    : exec_(exec), stopsAtInterrupt_(stopsAtInterrupt) {
  const TableSpace& tables = exec.tables();
  nvars_ = preparedCount(tables);
  // After an interrupt a plot of many curves makes its remaining readers at no cost.
  if (stopAtInterrupt(nvars_)) {
    finish();
    return;
  }
  blockSize_ = blockSizeFor(nvars_);
  types_.resize(static_cast<std::size_t>(nvars_));
  for (int entry = 1; entry <= nvars_; ++entry) {
    types_[static_cast<std::size_t>(entry - 1)] = preparedWord(tables, entry, kPreparedType);
  }
  record_.reserve(kHeadBytes + sizeof(Word) * static_cast<std::size_t>(blockSize_));
  unit_ = exec.sys().integer(RRR);
}

bool RunDataReader::stopAtInterrupt(int words) {
  if (!stopsAtInterrupt_) return false;
  std::int64_t& work = exec_.runLog().readWork;
  work += std::max(words, 1);
  if (work >= kPollWords) {
    work = 0;
    exec_.host().eatMessages();
  }
  if (exec_.interruptWord == 0) return false;
  interrupted_ = true;
  return true;
}

Word RunDataReader::word(int entry) const {
  const std::size_t k = 2 + static_cast<std::size_t>(position_ + entry - 1);
  return recordWord(record_, k);
}

RunDataReader::Read RunDataReader::readRecord() {
  UnitFiles& files = exec_.units().files();
  errno = 0;
  switch (files.readRecord(unit_, record_)) {
    case IoResult::Ok:
      return Read::Ok;
    case IoResult::EndOfFile:
      // Step back over the end mark so that a run logged later goes on from here.
      files.backspace(unit_);
      return Read::End;
    default:
      failed_ = true;
      exec_.messages().error("Error reading from binary file number %i (IOSTAT = %i)", unit_,
                             errno != 0 ? errno : EIO);
      return Read::Failed;
  }
}

bool RunDataReader::structureError() {
  failed_ = true;
  exec_.messages().error("Unknown record structure on \"RRR\" file");
  return finish();
}

bool RunDataReader::sizeError(Word fileVariables) {
  failed_ = true;
  exec_.messages().error("Incompatible \"PREPARE\" list size");
  exec_.messages().error("Data file written with %i variables. Current list has %i", fileVariables,
                         nvars_);
  return finish();
}

bool RunDataReader::finish() {
  done_ = true;
  record_.clear();
  record_.shrink_to_fit();
  return false;
}

bool RunDataReader::next() {
  if (done_) return false;
  if (stopAtInterrupt(nvars_)) return finish();
  Word count = 0;
  Word ident = 0;
  if (!started_) {
    started_ = true;
    LogicalUnits& units = exec_.units();
    // A unit out of range or holding another role's file has no run data (reported).
    if (!units.ensureOpen(unit_, UnitForm::Unformatted, "RRR")) return finish();
    units.files().rewind(unit_);
    const Read first = readRecord();
    if (first != Read::Ok) return finish();
    if (!recordShape(record_, count, ident) || count != 3 || ident != 0) return structureError();
    if (recordWord(record_, 3) != nvars_) return sizeError(recordWord(record_, 3));
    if (recordWord(record_, 4) != blockSize_) return structureError();
    runNumber_ = recordWord(record_, 2);
    blockWords_ = 0;
    position_ = 0;
  } else {
    position_ += nvars_;
    if (position_ < blockWords_) return true;
  }
  for (;;) {
    const Read r = readRecord();
    if (r != Read::Ok) return finish();
    if (!recordShape(record_, count, ident)) return structureError();
    if (ident <= 0) {
      if (count < 1) return structureError();
      runNumber_ = recordWord(record_, 2);
      continue;
    }
    if (ident != nvars_) return sizeError(ident);
    if (count == 0 || count % nvars_ != 0 || count > blockSize_) return structureError();
    blockWords_ = count;
    position_ = 0;
    return true;
  }
}

bool rangeScan(Executive& exec, int variable, float lo, float hi, int run, bool times) {
  RunLog& log = exec.runLog();
  TableSpace& tables = exec.tables();
  log.rangesValid = true;
  ++log.rangeScans;
  const int n = preparedCount(tables);
  if (n == 0) return true;
  if (variable < 1 || variable > n) variable = 1;
  float low = lo == kUnsetLimit ? -kUnsetLimit : lo;
  float high = hi;
  if (low >= high) std::swap(low, high);

  const auto size = static_cast<std::size_t>(n);
  std::vector<float> minimum(size, kUnsetLimit);
  std::vector<float> maximum(size, -kUnsetLimit);
  std::vector<float> atMinimum(size, 0.0f);
  std::vector<float> atMaximum(size, 0.0f);
  RunDataReader reader(exec);
  bool sampled = false;  // a file that fails after whole samples still gives their ranges
  while (reader.next()) {
    sampled = true;
    if (run != 0 && reader.runNumber() != run) continue;
    const float x = reader.value(variable);
    if (x < low || x > high) continue;
    for (std::size_t k = 0; k < size; ++k) {
      const float v = reader.value(static_cast<int>(k) + 1);
      if (times) {
        if (v > maximum[k]) atMaximum[k] = x;
        if (v < minimum[k]) atMinimum[k] = x;
      }
      if (v > maximum[k]) maximum[k] = v;
      if (v < minimum[k]) minimum[k] = v;
    }
  }
  for (int entry = 1; entry <= n; ++entry) {
    const auto k = static_cast<std::size_t>(entry - 1);
    setPreparedWord(tables, entry, kPreparedMinimum, realBits(minimum[k]));
    setPreparedWord(tables, entry, kPreparedMaximum, realBits(maximum[k]));
    setPreparedWord(tables, entry, kPreparedTimeOfMinimum, realBits(atMinimum[k]));
    setPreparedWord(tables, entry, kPreparedTimeOfMaximum, realBits(atMaximum[k]));
  }
  // Ranges of part of the file stand for nothing: the next plot scans again.
  if (reader.interrupted() || reader.failed()) log.rangesValid = false;
  return !reader.failed() || sampled;
}

}  // namespace torv
