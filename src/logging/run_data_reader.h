// run_data_reader.h - the samples of a run-data file, read back under the PREPARE list they were
// logged with (the names file beside it, logging/run_data_names.h).
//
// The records are read with the record layer that wrote them. Every reader of run-data files
// (torv-export, the Python module) walks a file through this one class, so that they agree on
// what a damaged or cut-short file still holds.
#ifndef TORV_LOGGING_RUN_DATA_READER_H
#define TORV_LOGGING_RUN_DATA_READER_H

#include <cstdint>
#include <cstring>
#include <string>

#include "command/unit_files.h"
#include "logging/run_data_names.h"

namespace torv {

// A stored sample word as a real by its type: reals (types 1 and 4) as their bits, integers by
// value, logicals 1.0 or 0.0 by bit 0, as the executive's readers convert them.
float recordedValue(std::int32_t word, int type);

// Walks the samples of a run-data file under a recorded list, record by record, and says where
// and why it stopped.
class RunDataRecords {
 public:
  enum class Stop { None, End, NotRunData, OtherList, Damaged };

  RunDataRecords(const std::string& path, const RecordedList& list);

  // The next sample; false at the end of the file or where it cannot be read on (stop() says).
  bool next();

  int runNumber() const { return runNumber_; }
  // Entry `entry` (from 1) of the current sample.
  float value(int entry) const {
    return recordedValue(word(position_ + entry - 1),
                         list_.entries[static_cast<std::size_t>(entry - 1)].type);
  }
  Stop stop() const { return stop_; }
  const std::string& why() const { return why_; }
  std::int64_t samples() const { return samples_; }
  // Bytes of the file in whole records read (where a damaged file stops being readable).
  std::int64_t offset() const { return offset_; }
  int fileVariables() const { return fileVariables_; }

 private:
  static constexpr int kUnit = 1;

  // Data word k (from 0) of the current record, after its count and ident.
  std::int32_t word(int k) const {
    std::int32_t w;
    std::memcpy(&w, record_.data() + 8 + 4 * static_cast<std::size_t>(k), sizeof w);
    return w;
  }

  bool shape(std::int32_t& count, std::int32_t& ident) const;
  bool stopAt(Stop stop, std::string why);

  const RecordedList& list_;
  UnitFiles files_;
  std::string record_;
  int blockWords_ = 0;
  int position_ = 0;
  int runNumber_ = 0;
  int fileVariables_ = 0;
  bool started_ = false;
  Stop stop_ = Stop::None;
  std::string why_;
  std::int64_t samples_ = 0;
  std::int64_t offset_ = 0;
};

}  // namespace torv

#endif
