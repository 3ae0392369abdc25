// run_log.h - the PREPARE and OUTPUT lists (log_lists.cpp) and the state of run logging. The
// run-data file's reader and range scan are in run_data_file.h, the commands in the headers of
// the files that define them (prepare_output.h, print_command.h, range_command.h,
// run_switches.h).
//
// Both lists live in the table space as fixed-size entries, one per scalar element: zone 3
// holds the PREPARE list (8 words an entry), zone 4 the OUTPUT list (11 words). The block
// buffer of a logged run lives in zone 11. Everything else a run or a command keeps between
// calls is in the RunLog the executive owns.
#ifndef TORV_LOGGING_RUN_LOG_H
#define TORV_LOGGING_RUN_LOG_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/markers.h"
#include "runtime/table_space.h"

namespace torv {

class Executive;
class WildcardMatcher;
struct SubscriptList;

// ---------------------------------------------------------------- list entries

constexpr int kPrepareEntryWords = 8;
constexpr int kOutputEntryWords = 11;

// Words of a PREPARE entry (0-based within the entry).
enum PrepareWord : int {
  kPreparedMinimum = 0,  // the last range scan's results (reals)
  kPreparedMaximum = 1,
  kPreparedTimeOfMinimum = 2,
  kPreparedTimeOfMaximum = 3,
  kPreparedType = 4,        // data type 1-4
  kPreparedOffset = 5,      // element offset within the variable
  kPreparedByteOffset = 6,  // element size x offset: the element lies this far past the
                            // variable's location (a word cannot hold an address)
  kPreparedReference = 7,   // dictionary reference (negative for system variables)
};

// Words of an OUTPUT entry.
enum OutputWord : int {
  kOutputPen = 0,       // TYPE: style x 100 + width x 10 + colour
  kOutputPrevious = 1,  // previous plotted value; kNotGiven before the first point
  kOutputSymbol = 2,    // CHARACTER code
  kOutputLowest = 3,    // range seen in the last plotted run (reals)
  kOutputHighest = 4,
  kOutputLo = 5,  // plot scale (reals)
  kOutputHi = 6,
  kOutputType = 7,  // the element words, as words 4-7 of a PREPARE entry (type 5 allowed)
  kOutputOffset = 8,
  kOutputByteOffset = 9,
  kOutputReference = 10,
};

// 1.0E37 marks an unset limit; 1.0E-37 a HI or LO not given while a command is parsed.
inline constexpr float kUnsetLimit = kUnset;
inline constexpr float kNotGiven = 1.0e-37f;
inline constexpr int kBlankSymbol = 32;

// The element words shared by both kinds of entry.
struct ListElement {
  int type = 0;
  std::int32_t offset = 0;
  std::int32_t byteOffset = 0;
  int reference = 0;
};

int preparedCount(const TableSpace& tables);
int outputCount(const TableSpace& tables);
// Entries are numbered from 1.
ListElement preparedElement(const TableSpace& tables, int entry);
ListElement outputElement(const TableSpace& tables, int entry);
Word preparedWord(const TableSpace& tables, int entry, PrepareWord word);
void setPreparedWord(TableSpace& tables, int entry, PrepareWord word, Word value);
Word outputWord(const TableSpace& tables, int entry, OutputWord word);
void setOutputWord(TableSpace& tables, int entry, OutputWord word, Word value);

// The first PREPARE entry of the variable (and of the element, unless offset is -1), or 0.
int findPrepared(const TableSpace& tables, int reference, std::int32_t offset);
// As findPrepared; when there is none writes "Name or element %s%a not on PREPARE list" with
// the name handle and the subscripts given (null for none).
int findPreparedOrReport(Executive& exec, int reference, std::int32_t offset, Word nameHandle,
                         const SubscriptList* subscripts);
// Whether the entry's variable name matches the pattern (model or system name by the sign of
// the reference).
bool preparedNameMatches(Executive& exec, int entry, WildcardMatcher& matcher);

// A stored sample word as a real by the entry's type: reals (types 1 and 4) as their bits,
// integers by value, logicals 1.0 or 0.0 by bit 0.
float sampleValue(Word word, int type);

// Words per data block for nvars prepared elements: a whole number of samples filling at
// most 512 words, or a single sample when one is larger.
int blockSizeFor(int nvars);

// The CHARACTER successor: the next symbol in the runs 1-13, 0-9 A-Z a-z 0 (code mod 128);
// every other code stays.
int nextSymbol(int code);

// ---------------------------------------------------------------- state

// The per-run options of START and CONTINUE, cleared at the start of each such command.
struct RunOptions {
  bool plot = false;           // plot during the run
  std::int32_t dataBlock = 0;  // the selected DATA block's record, 0 for none
  bool smooth = false;
  bool jacobian = false;
  std::string jacobianSymbol;  // empty: none given
};

// PLOT's x-axis selection, kept between PLOT commands; PREPARE /CLEAR resets it.
struct PlotAxisSelection {
  int variable = 1;  // PREPARE entry number
  float xlo = kUnsetLimit;
  float xhi = kUnsetLimit;
  bool logarithmic = false;
  std::string tag;
};

// The independent-variable window of PRINT and of RANGE, kept between commands.
struct SampleWindow {
  int variable = 1;  // PREPARE entry number
  float lo = kUnsetLimit;
  float hi = kUnsetLimit;
};

// One prepared element as the log point reads it, fixed when the run begins.
struct LoggedElement {
  const unsigned char* address = nullptr;
  int type = 0;
};

// One OUTPUT element as the display writes it: its name padded to the listing layout.
struct DisplayedElement {
  std::string name;
  const unsigned char* address = nullptr;
  int type = 0;
  int size = 0;
};

// The MATLAB command's settings kept between commands.
struct MatlabExchange {
  bool writePrepare = false;  // the logged run data go with the variables
  bool used = false;          // the command ran: close-down deletes the work file
  // The workspace interface: given the exchange file's name, it lets the workspace read and
  // rewrite it, and answers whether the exchange took place. Empty in this build (the
  // command then says there is no interface); tests stand in for a workspace here.
  std::function<bool(const char* exchangeFile)> workspace;
};

struct RunLog {
  RunOptions options;
  MatlabExchange matlab;
  PlotAxisSelection plotAxis;
  SampleWindow print;
  SampleWindow range;

  // Logging of the current (or last) run.
  int nvars = 0;
  int blockSize = 0;
  bool bufferExists = false;  // zone 11 holds the block buffer
  int fill = 1;               // next free data word of the buffer, 1-based
  int runNumber = 0;          // run records written to the current file
  std::vector<int> fileRuns;  // the run numbers of the file's run records (its names file)
  // The file this session last wrote a run record to, and the list it logged there: a names
  // file that could not be written does not make the session's own file a stranger to it.
  std::string loggedFile;
  std::vector<std::string> loggedList;
  int sampleIndex = 0;       // points reported to the host
  bool firstUse = true;      // no logged run since start-up
  bool rangesValid = false;  // the PREPARE entries hold a range scan of the file
  // Range scans made so far: a reader of the ranges can tell whether the last one was its own
  // (RANGE scans within its own window, which says nothing about a plot's scales).
  std::uint64_t rangeScans = 0;
  bool active = false;   // a START or CONTINUE is logging
  bool plotted = false;  // the current run is plotted while it runs
  int outputPoints = 0;  // communication points since the run started (OUTPUT display)
  // When the run-data file was last flushed during a run: a long run's blocks reach the file
  // about once a second, not only when the stream's buffer is full.
  std::chrono::steady_clock::time_point lastFileFlush{};
  std::vector<LoggedElement> logged;
  std::vector<DisplayedElement> displayed;
  std::string displayLine;  // reused by the OUTPUT display
  std::string displayEntry;
  // Words the readers of listings and plots have gone through since the host was last asked
  // about an interrupt (shared, as a plot of many curves makes many short-lived readers).
  std::int64_t readWork = 0;
};

}  // namespace torv

#endif
