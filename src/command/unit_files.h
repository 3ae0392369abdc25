// unit_files.h - numbered record-oriented file units.
//
// Units 1..999 open on real files, formatted (text records, one per line) or
// unformatted (binary records framed by their byte length before and after, so a
// record can be stepped over backwards). Sequential access only: read, write,
// rewind, backspace, end-file. Messages are the caller's business: every call
// reports by its result.
//
// A write that fails (full device, size limit, I/O error) leaves the unit in error: the
// file is cut back to the end of its last complete record, buffered data is dropped, and
// every later write fails at once until the unit is rewound, reopened or cleared. The
// failure's code stays readable by error().
#ifndef TORV_COMMAND_UNIT_FILES_H
#define TORV_COMMAND_UNIT_FILES_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace torv {

enum class UnitForm { Formatted, Unformatted };
enum class UnitStatus { Old, New, Unknown, Scratch };
enum class IoResult { Ok, EndOfFile, Error };

class UnitFiles {
 public:
  static constexpr int kMaxUnit = 999;

  UnitFiles();
  ~UnitFiles();
  UnitFiles(const UnitFiles&) = delete;
  UnitFiles& operator=(const UnitFiles&) = delete;

  // Opens unit on name. Returns 0 on success, else a positive I/O error code (errno-like).
  // Old: the file must exist, opened for reading and writing where allowed, else reading.
  // New: the file must not exist. Unknown: opened or created. Scratch: a temporary file
  // deleted at close. A unit already open is closed first.
  int open(int unit, std::string_view name, UnitForm form, UnitStatus status);
  // Closes the unit (no-op when not open); deleteFile removes the file. Returns false when
  // the unit was in error, the last buffered data could not be written or the deletion
  // failed; closeError() then holds the code.
  bool close(int unit, bool deleteFile = false);
  int closeError() const { return closeError_; }
  void closeAll();

  bool isOpen(int unit) const;
  const std::string& name(int unit) const;  // file name of an open unit ("" otherwise)
  UnitForm form(int unit) const;
  int unitOpenOn(std::string_view name) const;  // inquiry by name: the unit, or 0
  static bool fileExists(std::string_view name);
  static std::string defaultName(int unit);  // "fort." + two digits

  // Records. Formatted records are text lines without the newline.
  IoResult writeRecord(int unit, std::string_view text);
  IoResult writeRecord(int unit, const void* data, std::size_t bytes);
  IoResult readRecord(int unit, std::string& out);  // bytes of one record
  bool rewind(int unit);
  bool backspace(int unit);
  bool endFile(int unit);  // truncates the file at the current position
  bool seekEnd(int unit);  // moves after the last record, for appending
  bool flush(int unit);    // false when buffered data could not be written
  void flushAll();
  // An advisory lock on the whole of the unit's file (a write lock, or a read lock when the
  // file is open for reading only), held until the unit is closed; it dies with the process,
  // so a session that crashed never blocks the next one. Returns 0 when held (and for a file
  // that is not a regular one, or on a file system that keeps no locks), else the process
  // that holds a conflicting lock, or -1 when the file's name no longer leads to it.
  pid_t lock(int unit);
  // The process that holds a lock on the existing regular file name, or 0.
  static pid_t lockHolder(std::string_view name);
  // The code of the write failure the unit is in, or 0.
  int error(int unit) const;
  // Lets writes go on after a failure (the file stays cut at its last complete record).
  void clearError(int unit);

 private:
  struct Unit;
  Unit* slot(int unit) const;
  Unit* units_;  // kMaxUnit + 1 slots
  int closeError_ = 0;
};

}  // namespace torv

#endif
