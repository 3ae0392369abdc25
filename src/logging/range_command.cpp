// range_command.cpp - RANGE: the smallest and largest logged values of PREPARE entries, with
// the independent variable's value where each occurred when asked.
#include "logging/range_command.h"

#include <string>
#include <vector>

#include "exec/executive.h"
#include "logging/command_items.h"
#include "logging/run_data_file.h"
#include "logging/run_log.h"
#include "runtime/format.h"

namespace torv {

namespace {

enum RangeSwitch : int {
  kRangeAll = 1,
  kRangeIvar = 2,
  kRangeIlo = 3,
  kRangeIhi = 4,
  kRangeTimes = 5,
  kRangeRun = 6,
};

class RangeCommand {
 public:
  explicit RangeCommand(Executive& exec)
      : exec_(exec),
        scanner_(exec.scanner()),
        messages_(exec.messages()),
        tables_(exec.tables()),
        window_(exec.runLog().range) {}

  void run() {
    exec_.runLog().rangesValid = false;
    // RANGE refuses a stray item with its own message.
    forEachItem(
        scanner_, messages_, exec_.commandLoop().commandWord(),
        [&](int index, const Token& token) { rangeSwitch(index, token); },
        [&](int index, const Token& token) { selectPreparedName(exec_, index, token, listed_); },
        [&](int index, const Token& token) { selectPreparedPattern(exec_, index, token, listed_); },
        "Error after %s");
    if (listed_.empty()) return;
    // Limits given the wrong way round hold no point; the scan would swap them.
    const float low = window_.lo == kUnsetLimit ? -kUnsetLimit : window_.lo;
    const bool limited = window_.lo != kUnsetLimit || window_.hi != kUnsetLimit;
    if (low > window_.hi) {
      noData(limited);
      return;
    }
    // A file that cannot be read has said why; "No logged data" would not be true.
    if (!rangeScan(exec_, window_.variable, window_.lo, window_.hi, run_, times_)) return;
    if (!scanFoundSamples()) {
      noData(limited);
      return;
    }
    for (int entry : listed_) writeLine(entry);
  }

 private:
  void rangeSwitch(int index, const Token& token) {
    switch (switchNumber(exec_, WordSet::Range, index, token)) {
      case kRangeAll:
        if (noValueGiven(exec_, token)) {
          const int n = preparedCount(tables_);
          for (int entry = 1; entry <= n; ++entry) listed_.push_back(entry);
        }
        break;
      case kRangeIvar:
        independentVariableSwitch(exec_, token, window_);
        break;
      case kRangeIlo:
        realSwitchValue(exec_, token, window_.lo);
        break;
      case kRangeIhi:
        realSwitchValue(exec_, token, window_.hi);
        break;
      case kRangeTimes:
        if (noValueGiven(exec_, token)) times_ = true;
        break;
      case kRangeRun:
        integerSwitchValue(exec_, token, run_);
        break;
      default:
        break;
    }
  }

  // Every entry sees the same samples: none counted leaves the first one at its start values.
  bool scanFoundSamples() {
    const int entry = listed_.front();
    return !(bitsReal(preparedWord(tables_, entry, kPreparedMinimum)) == kUnsetLimit &&
             bitsReal(preparedWord(tables_, entry, kPreparedMaximum)) == -kUnsetLimit);
  }

  // Start values are no logged values: say there are none rather than list them.
  void noData(bool limited) {
    std::string text = run_ != 0 ? "No logged data for run %i" : "No logged data";
    if (limited) text += " within the /ILO and /IHI limits";
    messages_.error(text, run_);
  }

  // Name, smallest value [at its time], largest value [at its time], and the type when it
  // is not a real one.
  void writeLine(int entry) {
    const ListElement e = preparedElement(tables_, entry);
    line_ = elementName(exec_.dictionary(), e.reference, e.offset);
    if (line_.size() < 12) line_.resize(12, ' ');
    appendReal(line_, bitsReal(preparedWord(tables_, entry, kPreparedMinimum)), 12, 5);
    if (times_) {
      line_ += "at";
      appendReal(line_, bitsReal(preparedWord(tables_, entry, kPreparedTimeOfMinimum)), 10, 3);
      line_ += ' ';
    }
    appendReal(line_, bitsReal(preparedWord(tables_, entry, kPreparedMaximum)), 12, 5);
    if (times_) {
      line_ += "at";
      appendReal(line_, bitsReal(preparedWord(tables_, entry, kPreparedTimeOfMaximum)), 10, 3);
    }
    if (e.type == kIntegerType) line_ += " (integer)";
    if (e.type == kLogicalType) line_ += " (logical)";
    messages_.line(line_, true);
  }

  Executive& exec_;
  Scanner& scanner_;
  MessageLayer& messages_;
  TableSpace& tables_;
  SampleWindow& window_;
  std::int32_t run_ = 0;
  bool times_ = false;
  std::vector<int> listed_;
  std::string line_;
};

}  // namespace

void rangeCommand(Executive& exec) {
  RangeCommand(exec).run();
}

}  // namespace torv
