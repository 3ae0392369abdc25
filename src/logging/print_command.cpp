// print_command.cpp - PRINT: logged samples read back from the run-data file and listed in
// columns, one table per group of selected PREPARE entries, to the output channels or to a
// file of the command's own.
#include "logging/print_command.h"

#include <cstdint>
#include <string>
#include <vector>

#include "exec/executive.h"
#include "logging/command_items.h"
#include "logging/run_data_file.h"
#include "logging/run_log.h"
#include "runtime/format.h"

namespace torv {

namespace {

// Turns the items of a PRINT command into tables of logged samples. Names, patterns and /ALL all
// feed select(), which gathers entries into group_ and prints a table as soon as the group is
// full; run() prints the remainder at the end. Because tables can go out while the command is
// still being read, a switch affects just the tables printed after it. printTable() makes a pass
// through the run data, filters by run and limits, and passes lines to the message layer or, when
// fileUnit_ is nonzero, to the open file.
enum PrintSwitch : int {
  kPrintAll = 1,
  kPrintIvar = 2,
  kPrintIlo = 3,
  kPrintIhi = 4,
  kPrintRun = 5,
  kPrintNciprn = 6,
  kPrintFile = 7,
  kPrintNoheader = 8,
};

constexpr int kFileColumns = 999;
// Keeps the sample counter within the four digits its field has room for.
constexpr int kCounterModulus = 10000;
constexpr int kContinuationLines = 3;

// The integer field with d digit positions (w - 1 above 999999): the magnitude right-aligned
// in the last positions of the w-character field, its sign just before the first digit.
// Digits that do not fit leave the lowest ones behind a "*".
void appendIntegerField(std::string& out, std::int32_t v, int w, int d) {
  const std::int64_t wide = v;
  // Negating in 64 bits keeps the lowest 32-bit value, -2147483648, from overflowing.
  std::uint64_t magnitude = static_cast<std::uint64_t>(wide < 0 ? -wide : wide);
  char digits[24];
  int n = 0;
  // Digits come out lowest first, and the loop runs once even for zero, so 0 is shown as "0".
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude > 0);
  int area = (wide > 999999 || wide < -999999) ? w - 1 : d;
  if (area > w) area = w;
  const std::size_t start = out.size();
  out.append(static_cast<std::size_t>(w), ' ');
  char* field = out.data() + start;
  int shown = n;
  // The star takes one position of the area: 12345 with w 6 and d 4 becomes two blanks, "*" and
  // "345".
  if (n > area) {
    shown = area - 1;
    field[w - area] = '*';
  }
  for (int k = 0; k < shown; ++k) field[w - 1 - k] = digits[k];
  // For -42 in a 12-character field the digits stand at 10 and 11 and the sign at 9. The test
  // below keeps the write inside the field when digits fill it.
  const int signAt = w - (n > area ? area : n) - 1;
  if (signAt >= 0 && wide < 0) field[signAt] = '-';
}

class PrintCommand {
 public:
  explicit PrintCommand(Executive& exec)
      : exec_(exec),
        scanner_(exec.scanner()),
        messages_(exec.messages()),
        tables_(exec.tables()),
        sys_(exec.sys()),
        window_(exec.runLog().print) {}

  void run() {
    // Must precede the items, since select() compares the group size with columns_.
    columns_ = defaultColumns();
    forEachItem(
        scanner_, messages_, exec_.commandLoop().commandWord(),
        [&](int index, const Token& token) { printSwitch(index, token); },
        [&](int index, const Token& token) {
          named_ = true;
          // selected_ is scratch space for one item; emptying it keeps entries of an earlier name
          // from being selected again.
          selected_.clear();
          selectPreparedName(exec_, index, token, selected_);
          selectAll();
        },
        [&](int index, const Token& token) {
          named_ = true;
          selected_.clear();
          selectPreparedPattern(exec_, index, token, selected_);
          selectAll();
        });
    // The last, partly filled group has to be printed before the file is closed, because
    // closeFile() zeroes fileUnit_ and the table would then go to the display.
    if (!group_.empty()) printTable();
    if (fileUnit_ != 0) closeFile();
    if (!named_) messages_.note("No variables printed. Use \"PRINT/ALL\" for everything");
  }

 private:
  int defaultColumns() const {
    const bool toDisplay = sys_.integer(PRN) == sys_.integer(DIS) || sys_.logical(HVDPRN);
    const int width = sys_.integer(toDisplay ? TCWPRN : PCWPRN);
    // Five characters are set aside for the line counter and twelve for each column: a width of 80
    // gives 75 / 12 = 6 columns. A very narrow width still gets one.
    const int columns = (width - 5) / 12;
    return columns < 1 ? 1 : columns;
  }

  // ---- selection ----

  void selectAll() {
    for (int entry : selected_) select(entry);
  }

  // With six columns, eight entries give a table of six at once and leave two in group_. There is
  // no check for duplicates, so an entry passed twice gets two columns.
  void select(int entry) {
    choseVariable_ = true;
    group_.push_back(entry);
    if (static_cast<int>(group_.size()) >= columns_) {
      printTable();
      group_.clear();
    }
  }

  void printSwitch(int index, const Token& token) {
    switch (switchNumber(exec_, WordSet::Print, index, token)) {
      case kPrintAll: {
        if (!noValueGiven(exec_, token)) break;
        named_ = true;
        const int n = preparedCount(tables_);
        for (int entry = 1; entry <= n; ++entry) select(entry);
        break;
      }
      case kPrintIvar:
        independentVariableSwitch(exec_, token, window_);
        break;
      case kPrintIlo:
        realSwitchValue(exec_, token, window_.lo);
        break;
      case kPrintIhi:
        realSwitchValue(exec_, token, window_.hi);
        break;
      case kPrintRun:
        integerSwitchValue(exec_, token, run_);
        break;
      case kPrintNciprn: {
        std::int32_t n = 0;
        // Read into a local first, so NCIPRN keeps its value when the switch value is refused. The
        // new value stays in the system variable after the command ends.
        if (integerSwitchValue(exec_, token, n)) sys_.setInteger(NCIPRN, n);
        break;
      }
      case kPrintFile:
        fileSwitch(token);
        break;
      case kPrintNoheader:
        if (noValueGiven(exec_, token)) header_ = false;
        break;
      default:
        break;
    }
  }

  void fileSwitch(const Token& token) {
    auto value = scanner_.peek();
    const bool hasValue =
        token.type == kSwitchAssign && value && tokenClass(value->type) != kSwitchClass;
    // Tables may already have been printed by now, so the output can no longer be redirected. The
    // value is skipped too, or it would be read as the next item.
    if (choseVariable_) {
      messages_.error("The /file= switch must come before any variables have been specified");
      if (hasValue) skipItem(scanner_);
      return;
    }
    if (!hasValue) {
      messages_.error("Unknown operation at switch /%s", token.value);
      return;
    }
    if (value->type != kString) {
      messages_.error("The /FILE switch must be followed by a character string");
      skipItem(scanner_);
      return;
    }
    // The text is taken while the cursor is still on the string; next() then moves past it.
    const std::string name = scanner_.tokenText(scanner_.cursor());
    scanner_.next();
    if (fileUnit_ != 0) closeFile();
    LogicalUnits& units = exec_.units();
    const int unit = units.findFree();
    // A unit of 0 means none is free, and the test stops there without trying to open it.
    if (unit == 0 || units.openUnit(unit, name, UnitForm::Formatted, UnitStatus::New, "print")) {
      messages_.error("Unable to open print file");
      return;
    }
    messages_.note("Opening logical unit %i as new file %s for column print out", unit,
                   value->value);
    fileUnit_ = unit;
    columns_ = kFileColumns;
  }

  void closeFile() {
    messages_.note("Closing logical unit %i", fileUnit_);
    exec_.units().close(fileUnit_);
    fileUnit_ = 0;
  }

  // ---- one table ----

  // The header line: "Line", then each column's name right-aligned in 11 characters after a
  // blank. Longer names go on, 11 characters at a time, on continuation lines under their
  // column.
  void buildHeader() {
    const Dictionary& dictionary = exec_.dictionary();
    // Matches the header layout: column c starts at 5 + 12 * c, so the third column (c = 2) starts
    // at 29.
    const auto width = static_cast<std::size_t>(12 * group_.size() + 5);
    headerLine_ = "Line";
    continuationCount_ = 0;
    for (std::size_t c = 0; c < group_.size(); ++c) {
      const ListElement e = preparedElement(tables_, group_[c]);
      const std::string name = elementName(dictionary, e.reference, e.offset);
      headerLine_ += ' ';
      if (name.size() <= 11) {
        headerLine_.append(11 - name.size(), ' ');
        headerLine_ += name;
        continue;
      }
      headerLine_.append(name, 0, 11);
      // A 25-character name puts 11 characters in the header, 11 on the first continuation line
      // and 3 on the second. Characters beyond 44 are dropped.
      for (std::size_t from = 11, k = 0; from < name.size() && k < kContinuationLines;
           from += 11, ++k) {
        // A continuation line is blanked when a name first needs it in this table, which also
        // wipes text left from the previous one.
        if (k >= static_cast<std::size_t>(continuationCount_)) {
          continuation_[k].assign(width, ' ');
          continuationCount_ = static_cast<int>(k) + 1;
        }
        const std::string piece = name.substr(from, 11);
        continuation_[k].replace(5 + 12 * c, piece.size(), piece);
      }
    }
  }

  void writeHeader() {
    if (fileUnit_ == 0) {
      messages_.line("", false);
      messages_.line(headerLine_, false);
      for (int k = 0; k < continuationCount_; ++k) messages_.line(continuation_[k], false);
    } else {
      writeFileLine(headerLine_);
      for (int k = 0; k < continuationCount_; ++k) writeFileLine(continuation_[k]);
    }
  }

  void writeFileLine(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // A failure is reported once; the unit then refuses the rest of the table.
    exec_.units().writeRecord(fileUnit_, text.data(), text.size());
  }

  void writeSample(const RunDataReader& reader, int counter) {
    line_.clear();
    appendIntegerField(line_, counter, 6, 4);
    for (int entry : group_) {
      const Word w = reader.word(entry);
      switch (reader.type(entry)) {
        case kIntegerType:
          appendIntegerField(line_, w, 12, 9);
          break;
        case kLogicalType:
          // The lowest bit alone decides between T and F; both texts are 12 characters wide, like
          // the other columns.
          line_.append((w & 1) ? "     T      " : "    F       ");
          break;
        default:
          appendReal(line_, bitsReal(w), 12, 5);
          break;
      }
    }
    if (fileUnit_ == 0) {
      messages_.line(line_, false);
    } else {
      writeFileLine(line_);
    }
  }

  void printTable() {
    const int n = preparedCount(tables_);
    if (group_.empty() || n == 0) return;
    // An independent variable outside the PREPARE list falls back to the first entry.
    const int variable = window_.variable >= 1 && window_.variable <= n ? window_.variable : 1;
    const float hi = window_.hi;
    // Equal limits, as when both are unset, open the low end so that just the high limit counts.
    const float lo = window_.lo == window_.hi ? -kUnsetLimit : window_.lo;
    const bool toDisplay = fileUnit_ == 0;
    const int every = sys_.integer(NCIPRN) >= 1 ? sys_.integer(NCIPRN) : 1;
    buildHeader();
    if (header_ && toDisplay && MessageLayer::kLinesPerPage - messages_.lineCounter() <= 3) {
      messages_.resetPaging();
    }
    RunDataReader reader(exec_);
    bool headerShown = false;
    bool first = true;
    int previousRun = 0;
    int counter = 0;
    while (reader.next()) {
      if (run_ != 0 && reader.runNumber() != run_) continue;
      const float x = reader.value(variable);
      // Limits in reverse order select what lies outside them: with lo 8 and hi 2, samples at 1
      // and 9 pass and 5 does not.
      const bool inside = hi >= lo ? (lo <= x && x <= hi) : (x <= hi || x >= lo);
      if (!inside) continue;
      // Counting restarts with each run and covers accepted samples only, so a run's first
      // accepted sample is printed; with NCIPRN 5 the counters shown are 0, 5, 10.
      if (first || reader.runNumber() != previousRun) counter = 0;
      first = false;
      previousRun = reader.runNumber();
      if (counter % every == 0) {
        // The header leads the table, and on the display every page it runs onto.
        if (header_ && (!headerShown ||
                        (toDisplay && messages_.lineCounter() >= MessageLayer::kLinesPerPage))) {
          // Written just ahead of a sample, so a table without matching samples prints no header.
          writeHeader();
          headerShown = true;
        }
        writeSample(reader, counter);
      }
      counter = (counter + 1) % kCounterModulus;
    }
  }

  Executive& exec_;
  Scanner& scanner_;
  MessageLayer& messages_;
  TableSpace& tables_;
  SystemVariables& sys_;
  // Refers to the run log's own window, so limits set by switches outlive this object.
  SampleWindow& window_;
  int columns_ = 6;
  // Zero accepts samples of every run.
  std::int32_t run_ = 0;
  bool header_ = true;
  bool named_ = false;          // a name, a pattern or /ALL was given
  bool choseVariable_ = false;  // a variable has been selected
  int fileUnit_ = 0;
  std::vector<int> selected_;
  std::vector<int> group_;
  std::string headerLine_;
  std::string continuation_[kContinuationLines];
  int continuationCount_ = 0;
  std::string line_;
};

}  // namespace

void printCommand(Executive& exec) {
  PrintCommand(exec).run();
}

}  // namespace torv
