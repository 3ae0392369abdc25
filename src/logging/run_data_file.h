// run_data_file.h - the reader of the run-data (RRR) file and the range scan over it.
#ifndef TORV_LOGGING_RUN_DATA_FILE_H
#define TORV_LOGGING_RUN_DATA_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "logging/run_log.h"

namespace torv {

class Executive;

// Walks the samples of the run-data file from its start, block by block, for the current
// PREPARE list. The first next() opens and rewinds the unit RRR and checks the run record
// at the start of the file. Failures are reported; next() then returns false, as it does at
// the end of the file (where the unit is left for a later run to go on writing).
class RunDataReader {
 public:
  // A reader for a listing or a plot stops at an interrupt, as a run does: the readers ask
  // the host after every kPollWords words they have gone through (their set-up counts one a
  // PREPARE entry), and once the interrupt word is set a reader ends at its next sample, or
  // at once when it is made (interrupted() then tells). One that must read the whole file
  // (an exchange file being written) takes stopsAtInterrupt false.
  static constexpr std::int64_t kPollWords = 16384;
  explicit RunDataReader(Executive& exec, bool stopsAtInterrupt = true);
  RunDataReader(const RunDataReader&) = delete;
  RunDataReader& operator=(const RunDataReader&) = delete;

  // Moves to the next sample; false at the end of the file or after an error.
  bool next();
  // The run the current sample belongs to.
  int runNumber() const { return runNumber_; }
  // Words of the current sample, one per PREPARE entry (entry numbers from 1).
  Word word(int entry) const;
  float value(int entry) const { return sampleValue(word(entry), types_[entry - 1]); }
  int type(int entry) const { return types_[static_cast<std::size_t>(entry - 1)]; }
  bool interrupted() const { return interrupted_; }
  // The file could not be read to its end (a read error, a foreign or damaged structure, a
  // file of another PREPARE list): reported already.
  bool failed() const { return failed_; }

 private:
  enum class Read { Ok, End, Failed };
  Read readRecord();
  bool structureError();
  bool sizeError(Word fileVariables);
  bool finish();
  // Counts the words about to be gone through; true once the reader is to stop.
  bool stopAtInterrupt(int words);

  Executive& exec_;
  int unit_ = 0;
  int nvars_ = 0;
  int blockSize_ = 0;
  std::vector<int> types_;
  std::string record_;  // the current record's bytes
  int blockWords_ = 0;  // data words of the current block
  int position_ = -1;   // 0-based first word of the current sample, -1 before the first
  int runNumber_ = 0;
  bool failed_ = false;
  bool started_ = false;
  bool done_ = false;
  bool stopsAtInterrupt_ = true;
  bool interrupted_ = false;
};

// Fills words 0-3 of every PREPARE entry from the samples of the file (of one run unless run
// is 0) whose independent variable (entry `variable`) lies between lo and hi; with times the
// independent variable's value at each extreme too. Sets the ranges-valid flag.
// False when the file could not be read and gave no sample (the error is reported): a file of
// another PREPARE list, or one damaged before its first sample. A file cut short after whole
// samples (a session killed while it logged) gives the ranges of those.
bool rangeScan(Executive& exec, int variable, float lo, float hi, int run, bool times);

}  // namespace torv

#endif
