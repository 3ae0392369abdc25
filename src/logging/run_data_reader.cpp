// run_data_reader.cpp - walking the samples of a run-data file record by record.
#include "logging/run_data_reader.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace torv {

float recordedValue(std::int32_t word, int type) {
  switch (type) {
    case 2:
      return static_cast<float>(word);
    case 3:
      return (word & 1) != 0 ? 1.0F : 0.0F;
    default: {
      float f;
      std::memcpy(&f, &word, sizeof f);
      return f;
    }
  }
}

RunDataRecords::RunDataRecords(const std::string& path, const RecordedList& list) : list_(list) {
  const int code = files_.open(kUnit, path, UnitForm::Unformatted, UnitStatus::Old);
  if (code != 0) {
    stop_ = Stop::NotRunData;
    why_ = std::strerror(code);
  }
}

bool RunDataRecords::next() {
  if (stop_ != Stop::None) return false;
  if (started_) {
    position_ += list_.nvars;
    if (position_ < blockWords_) {
      ++samples_;
      return true;
    }
  }
  for (;;) {
    const IoResult r = files_.readRecord(kUnit, record_);
    if (r == IoResult::EndOfFile) return stopAt(Stop::End, "");
    if (r != IoResult::Ok) {
      return stopAt(started_ ? Stop::Damaged : Stop::NotRunData,
                    "a record cut short or badly framed");
    }
    std::int32_t count = 0;
    std::int32_t ident = 0;
    const bool shaped = shape(count, ident);
    if (!started_) {
      started_ = true;
      if (!shaped || count != 3 || ident != 0) return stopAt(Stop::NotRunData, "");
      fileVariables_ = word(1);
      if (fileVariables_ != list_.nvars) return stopAt(Stop::OtherList, "");
      if (word(2) != list_.blockSize) return stopAt(Stop::NotRunData, "");
      runNumber_ = word(0);
      offset_ += static_cast<std::int64_t>(record_.size()) + 8;
      continue;
    }
    if (!shaped) return stopAt(Stop::Damaged, "a record of the wrong shape");
    if (ident <= 0) {
      if (count < 1) return stopAt(Stop::Damaged, "a run record of the wrong shape");
      runNumber_ = word(0);
      offset_ += static_cast<std::int64_t>(record_.size()) + 8;
      continue;
    }
    if (ident != list_.nvars) {
      return stopAt(Stop::Damaged, "a data block of " + std::to_string(ident) +
                                       " values a sample (another PREPARE list)");
    }
    if (count == 0 || count % list_.nvars != 0 || count > list_.blockSize) {
      return stopAt(Stop::Damaged, "a data block of the wrong size");
    }
    offset_ += static_cast<std::int64_t>(record_.size()) + 8;
    blockWords_ = count;
    position_ = 0;
    ++samples_;
    return true;
  }
}

bool RunDataRecords::shape(std::int32_t& count, std::int32_t& ident) const {
  if (record_.size() < 8 || record_.size() % 4 != 0) return false;
  std::memcpy(&count, record_.data(), 4);
  std::memcpy(&ident, record_.data() + 4, 4);
  return count >= 0 && static_cast<std::size_t>(count) == record_.size() / 4 - 2;
}

bool RunDataRecords::stopAt(Stop stop, std::string why) {
  stop_ = stop;
  why_ = std::move(why);
  return false;
}

}  // namespace torv
