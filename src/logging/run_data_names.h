// run_data_names.h - the names file beside a run-data file: the PREPARE list its samples were
// logged with, so that any reader can tell which value is which without the session.
//
// A run-data file holds values only. The session writes FILE.names beside FILE whenever it
// writes a run record, complete under a temporary name and then renamed over the old one, so a
// reader sees either the old list or the new one. Every run of one run-data file is logged
// with the same list: a session does not append to a file logged with another list (it keeps
// that file under the next free name FILE.1, FILE.2, ... and starts afresh).
//
// The format, version 1: plain text lines, fields separated by one blank.
//
//   TORV run-data names 1
//   variables N blocksize B
//   entry NAME SUBSCRIPT TYPE          (N lines, in PREPARE-list order, one per element)
//   run NUMBER                         (one line per run record, in file order)
//   end
//
// NAME is the variable's name; SUBSCRIPT its element's subscripts as "2" or "1,3", or "-" for
// a scalar; TYPE one of real, integer, logical, double (how the sample word reads: a 32-bit
// real for real and double, the raw word for integer and logical). B is the block size the
// run records hold. A reader refuses a first line with another version and a file without its
// "end" line.
#ifndef TORV_LOGGING_RUN_DATA_NAMES_H
#define TORV_LOGGING_RUN_DATA_NAMES_H

#include <string>
#include <string_view>
#include <vector>

namespace torv {

struct RecordedEntry {
  std::string name;
  std::string subscript;  // "" for a scalar
  int type = 0;           // 1 real, 2 integer, 3 logical, 4 double precision

  // The element as listings name it: NAME or NAME(SUBSCRIPT).
  std::string text() const { return subscript.empty() ? name : name + "(" + subscript + ")"; }
  bool operator==(const RecordedEntry&) const = default;
};

struct RecordedList {
  int nvars = 0;
  int blockSize = 0;
  std::vector<RecordedEntry> entries;
  std::vector<int> runs;  // run numbers of the file's run records, in file order

  // Same layout and same elements (the runs aside).
  bool sameList(const RecordedList& other) const {
    return nvars == other.nvars && blockSize == other.blockSize && entries == other.entries;
  }
};

inline constexpr std::string_view kNamesSuffix = ".names";
inline constexpr std::string_view kNamesHeader = "TORV run-data names 1";

// FILE.names for the run-data file FILE.
std::string namesFileFor(std::string_view runDataFile);

// An element text of a listing, "NAME" or "NAME(2,3)", split into name and subscript.
RecordedEntry recordedEntry(std::string_view elementText, int type);

std::string formatRecordedList(const RecordedList& list);
// False with a one-line reason when the text is not a complete names file of version 1.
bool parseRecordedList(std::string_view text, RecordedList& list, std::string& reason);

// Writes the list to path: complete to a temporary name beside it, then renamed over path.
// Returns 0, or the error code of the step that failed (nothing is left but the old file).
int writeRecordedList(const std::string& path, const RecordedList& list);
// 0 and the list; ENOENT when there is no such file; another error code when it cannot be
// read; EINVAL with the reason when it is not a names file.
int readRecordedList(const std::string& path, RecordedList& list, std::string& reason);

// Moves the run-data file and its names file (when there is one) to FILE.K and FILE.K.names,
// K the first number from 1 with neither name taken. Nothing is ever replaced: a name taken
// meanwhile moves on to the next. Returns the new run-data file's name, or "" with the error
// code (everything is left where it was).
std::string keepAside(const std::string& runDataFile, int& errorCode);

}  // namespace torv

#endif
