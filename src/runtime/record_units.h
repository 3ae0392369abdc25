// record_units.h - the numbered units as the message layer writes to them. The logical units
// (command/logical_units.h) implement it, so that the line writer at the bottom of the
// executive does not reach up into the unit layer that FILE drives.
#ifndef TORV_RUNTIME_RECORD_UNITS_H
#define TORV_RUNTIME_RECORD_UNITS_H

#include <string_view>

namespace torv {

class RecordUnits {
 public:
  // One formatted record, opening the unit first when needed. Returns false on failure.
  virtual bool writeText(int unit, std::string_view text) = 0;
  // The abort path: writes out what every file holds buffered, without reporting.
  virtual void flushFilesQuietly() = 0;

 protected:
  ~RecordUnits() = default;
};

}  // namespace torv

#endif
