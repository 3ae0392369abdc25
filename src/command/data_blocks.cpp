// data_blocks.cpp - the DATA command: header checks, reading the body lines, storing the block
// row by row with its column limits, and the lookups used by runs and plots.
#include "command/data_blocks.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

#include "command/name_lookup.h"
#include "command/procedures.h"
#include "command/scanner.h"
#include "exec/executive.h"
#include "runtime/format.h"
#include "runtime/markers.h"

namespace torv {

namespace {

// Record words of a data block.
constexpr int kBlockName = 1;
constexpr int kBlockColumns = 2;
constexpr int kBlockRows = 3;
constexpr int kBlockColumnCount = 4;
constexpr int kBlockValues = 5;
constexpr int kBlockLimits = 6;
constexpr int kBlockLink = 8;

constexpr float kNoLimit = kUnset;
constexpr std::int32_t kIntegerLimit = 2147483647;
constexpr std::size_t kPieceWidth = 70;  // as the scanner shows a failing line

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}
bool isDigit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}
bool isWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
}
// What may follow a number: a separator, a marking "?", a comment or the end of the line.
bool endsNumber(std::string_view line, std::size_t i) {
  return i >= line.size() || isBlank(line[i]) || line[i] == ',' || line[i] == '?' || line[i] == '!';
}

// END in any case.
bool isEndWord(std::string_view word) {
  if (word.size() != 3) return false;
  for (std::size_t k = 0; k < 3; ++k) {
    if (std::toupper(static_cast<unsigned char>(word[k])) != "END"[k]) return false;
  }
  return true;
}

// A double as a single real, clamped to +-1.0E37 (infinities and not-a-number become 1.0E37).
float narrowToReal(double v) {
  if (!(v == v) || v > 1.0e37) return kNoLimit;
  if (v < -1.0e37) return -kNoLimit;
  return static_cast<float>(v);
}

// The decimal exponent of the leading digit of a mantissa ("123.4" -> 3, "0.001" -> -2), used
// to tell overflow from underflow when a literal does not fit a double.
long leadingExponent(std::string_view mantissa) {
  const std::size_t point = mantissa.find('.');
  const std::size_t whole = point == std::string_view::npos ? mantissa.size() : point;
  for (std::size_t i = 0; i < whole; ++i) {
    if (mantissa[i] != '0') return static_cast<long>(whole - i);
  }
  long zeros = 0;
  for (std::size_t i = whole + 1; i < mantissa.size(); ++i, ++zeros) {
    if (mantissa[i] != '0') return -zeros;
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- the header

void dataCommand(Executive& exec) {
  exec.dataBlocks().define();
}

void DataBlocks::define() {
  Scanner& scanner = exec_.scanner();
  TableSpace& tables = exec_.tables();
  // A body left unfinished by a reset on re-entry never completes: drop it first.
  if (defining_ != 0) dropNewest();

  auto nameToken = scanner.peek();
  if (!nameToken || nameToken->type != kName) {
    exec_.messages().error("Should have a symbol for argument");
    return;
  }
  const std::string blockName = scanner.tokenText(scanner.cursor());
  scanner.next();
  std::vector<DataColumn> columns;
  if (!readColumns(columns)) return;

  const std::int32_t nameHandle = tables.newText(blockName);
  const auto count = static_cast<std::int32_t>(columns.size());
  const std::int32_t columnHandle = tables.handleAllocate(2 * count);
  for (std::int32_t c = 0; c < count; ++c) {
    tables.handleStore(columnHandle, 2 * c + 1, columns[static_cast<std::size_t>(c)].reference);
    tables.handleStore(columnHandle, 2 * c + 2, columns[static_cast<std::size_t>(c)].offset);
  }
  const std::int32_t record = tables.recordAllocate();
  for (int k = 1; k <= TableSpace::kRecordWords; ++k) tables.recordWord(record, k) = 0;
  tables.recordWord(record, kBlockName) = nameHandle;
  tables.recordWord(record, kBlockColumns) = columnHandle;
  tables.recordWord(record, kBlockColumnCount) = count;
  tables.recordWord(record, kBlockLink) = head_;
  head_ = record;

  defining_ = record;
  columns_ = count;
  bodyFailed_ = false;
  endMisplaced_ = false;
  pending_.clear();
  if (readBody(false)) exec_.commandLoop().suspendIn(ResumePoint::DataBody, this);
}

bool DataBlocks::readColumns(std::vector<DataColumn>& columns) {
  Scanner& scanner = exec_.scanner();
  MessageLayer& messages = exec_.messages();
  TableSpace& tables = exec_.tables();
  const Dictionary& dictionary = exec_.dictionary();
  bool ok = true;
  while (auto token = scanner.peek()) {
    const int index = scanner.cursor();
    scanner.next();
    if (token->type != kName && token->type != kSubscriptedName) {
      messages.error("Should have a symbol for argument");
      ok = false;
      continue;
    }
    const bool subscripted = token->type == kSubscriptedName;
    const int reference = dictionary.find(scanner.tokenText(index));
    if (reference == 0 || dictionary.location(reference) == nullptr) {
      messages.error("Can-t find %s", token->value);
      skipSubscripts(scanner);
      ok = false;
      continue;
    }
    if (dictionary.dataType(reference) == kCharacterType) {
      messages.error("Can-t use a character variable %s in list", token->value);
      skipSubscripts(scanner);
      ok = false;
      continue;
    }
    const std::vector<Dimension> dims = dictionary.arrayDimensions(reference);
    DataColumn column{reference, 0};
    if (subscripted) {
      const SubscriptList subscripts = readSubscripts(exec_);
      if (dims.empty()) {
        messages.error("%s is a scalar, not an array", token->value);
        ok = false;
        continue;
      }
      if (!subscripts.ok || !elementOffset(exec_, dims, &subscripts, column.offset)) {
        ScopedHandle bounds(tables, dimensionHandle(tables, dims));
        messages.error("Reference out of limit of array %s%b", token->value, bounds);
        ok = false;
        continue;
      }
    } else if (!dims.empty()) {
      ScopedHandle bounds(tables, dimensionHandle(tables, dims));
      messages.error("%s%b is an array and must be accessed by specific element", token->value,
                     bounds);
      ok = false;
      continue;
    }
    columns.push_back(column);
  }
  if (ok && columns.empty()) {
    messages.error("Should have a symbol for argument");
    ok = false;
  }
  return ok;
}

// ---------------------------------------------------------------- the body

bool DataBlocks::continueDefinition() {
  if (defining_ == 0) return false;
  return readBody(true);
}

bool DataBlocks::readBody(bool fromBuffer) {
  Scanner& scanner = exec_.scanner();
  Procedures& procedures = exec_.procedures();
  // Body lines come from where command text would: the rest of the current line, the
  // lines of a running procedure, then the command buffer.
  for (;;) {
    if (scanner.lineRemaining()) {
      line_ = scanner.restOfLine();
      scanner.skipRestOfLine();
    } else if (procedures.running()) {
      if (!procedures.nextLine(line_)) continue;  // back in the caller's line
    } else if (!fromBuffer) {
      return true;
    } else {
      CommandBuffer& buffer = exec_.buffer();
      if (buffer.length < 0) {
        abandonDefinition();
        return false;
      }
      if (buffer.length == 0) return true;
      line_.assign(buffer.view());
      buffer.length = 0;
    }
    if (bodyLine(line_) == LineResult::End) {
      finishDefinition();
      return false;
    }
  }
}

DataBlocks::LineResult DataBlocks::bodyLine(std::string_view line) {
  MessageLayer& messages = exec_.messages();
  const std::size_t n = line.size();
  bool afterBlank = true;  // the start of a line counts as a blank before a "?"
  std::size_t i = 0;
  while (i < n) {
    const char c = line[i];
    if (isBlank(c)) {
      afterBlank = true;
      ++i;
      continue;
    }
    if (c == '!') break;
    if (c == ',') {
      afterBlank = false;
      ++i;
      continue;
    }
    if (c == '?') {
      if (afterBlank) {
        pending_.push_back(DataPoint{kMissingValue, 0.0f});
      } else if (!pending_.empty() && pending_.back().flag != kMissingValue) {
        // A missing value has nothing to mark; it stays missing.
        pending_.back().flag = kMarkedValue;
      }
      afterBlank = false;
      ++i;
      continue;
    }
    afterBlank = false;
    const std::size_t start = i;
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      while (i < n && isWordChar(line[i])) ++i;
      const std::string_view word = line.substr(start, i - start);
      if (!isEndWord(word)) {
        syntaxError(line, start);
        return LineResult::More;
      }
      // Only blanks, separators and a comment may follow END on its line.
      while (i < n && (isBlank(line[i]) || line[i] == ',')) ++i;
      if (i < n && line[i] != '!') {
        messages.error("Data list must terminate with \"END\"");
        endMisplaced_ = true;
      }
      return LineResult::End;
    }
    if (!(isDigit(c) || c == '+' || c == '-' || c == '.')) {
      syntaxError(line, start);
      return LineResult::More;
    }
    // A number: optional sign, digits with an optional "." (digits on at least one side),
    // optional E or D exponent.
    bool negative = false;
    if (c == '+' || c == '-') {
      negative = c == '-';
      ++i;
    }
    const std::size_t mantissaStart = i;
    std::size_t digits = 0;
    while (i < n && isDigit(line[i])) {
      ++i;
      ++digits;
    }
    bool real = false;
    if (i < n && line[i] == '.') {
      real = true;
      ++i;
      while (i < n && isDigit(line[i])) {
        ++i;
        ++digits;
      }
    }
    const std::size_t mantissaEnd = i;
    long exponent = 0;
    if (digits > 0 && i < n && std::strchr("EeDd", line[i]) != nullptr) {
      real = true;
      std::size_t j = i + 1;
      bool negativeExponent = false;
      if (j < n && (line[j] == '+' || line[j] == '-')) negativeExponent = line[j++] == '-';
      const std::size_t exponentStart = j;
      while (j < n && isDigit(line[j])) {
        if (exponent < 100000) exponent = exponent * 10 + (line[j] - '0');
        ++j;
      }
      if (j == exponentStart) {
        syntaxError(line, start);
        return LineResult::More;
      }
      if (negativeExponent) exponent = -exponent;
      i = j;
    }
    if (digits == 0 || !endsNumber(line, i)) {
      syntaxError(line, digits == 0 ? start : i);
      return LineResult::More;
    }
    float value = 0.0f;
    const std::string_view mantissa = line.substr(mantissaStart, mantissaEnd - mantissaStart);
    if (!real) {
      std::int64_t accumulated = 0;
      bool tooBig = false;
      for (const char d : mantissa) {
        accumulated = accumulated * 10 + (d - '0');
        if (accumulated > kIntegerLimit) {
          tooBig = true;
          accumulated = kIntegerLimit;
          break;
        }
      }
      if (negative) accumulated = -accumulated;
      if (tooBig) {
        messages.error("Integer is too big for machine. Using %i", static_cast<Word>(accumulated));
      }
      value = static_cast<float>(accumulated);
    } else {
      // from_chars does not know the D exponent or a leading "+": give it "mantissa e exp".
      number_.assign(mantissa);
      number_ += 'e';
      number_ += std::to_string(exponent);
      double parsed = 0.0;
      const auto result = std::from_chars(number_.data(), number_.data() + number_.size(), parsed);
      if (result.ec == std::errc::result_out_of_range) {
        parsed = leadingExponent(mantissa) + exponent > 0 ? 1.0e300 : 0.0;
      }
      value = narrowToReal(negative ? -parsed : parsed);
    }
    pending_.push_back(DataPoint{kPlainValue, value});
    // A list that can never fit the table space goes to its exhaustion path now rather than
    // after every line has been read.
    TableSpace& tables = exec_.tables();
    if (pending_.size() > static_cast<std::size_t>(tables.sizeWords() / 2)) {
      // Asking for the words the values read so far take (two each) makes the exhaustion
      // message suggest a size that holds at least those.
      const std::size_t words = std::min<std::size_t>(
          2 * pending_.size(), static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()));
      std::int32_t h = tables.handleAllocate(static_cast<std::int32_t>(words));
      tables.handleFree(h);
    }
  }
  return LineResult::More;
}

void DataBlocks::syntaxError(std::string_view line, std::size_t position) {
  MessageLayer& messages = exec_.messages();
  messages.error("Syntax error....");
  for (std::size_t start = 0; start < line.size(); start += kPieceWidth) {
    messages.line(line.substr(start, kPieceWidth), true);
    std::size_t count = 0;
    if (position >= start + kPieceWidth) {
      count = kPieceWidth;
    } else if (position >= start) {
      count = position - start + 1;
    }
    if (count > 0) messages.line(std::string(count, '*'), true);
  }
  bodyFailed_ = true;
}

void DataBlocks::finishDefinition() {
  MessageLayer& messages = exec_.messages();
  TableSpace& tables = exec_.tables();
  const std::size_t items = pending_.size();
  const auto columns = static_cast<std::size_t>(columns_);
  if (endMisplaced_ || bodyFailed_) {
    dropNewest();
    return;
  }
  if (items % columns != 0) {
    messages.error("Data list has %i items and must be an integer multiple of argument count %i",
                   static_cast<Word>(items), columns_);
    dropNewest();
    return;
  }
  const auto rows = static_cast<std::int32_t>(items / columns);
  const std::int32_t values = tables.handleAllocate(static_cast<std::int32_t>(2 * items));
  const std::int32_t limits = tables.handleAllocate(2 * columns_);
  for (std::size_t c = 0; c < columns; ++c) {
    float low = kNoLimit;
    float high = -kNoLimit;
    for (std::size_t r = 0; r < static_cast<std::size_t>(rows); ++r) {
      const DataPoint& p = pending_[r * columns + c];
      if (p.flag != kPlainValue) continue;
      if (p.value < low) low = p.value;
      if (p.value > high) high = p.value;
    }
    tables.handleStore(limits, static_cast<std::int32_t>(2 * c + 1), realBits(low));
    tables.handleStore(limits, static_cast<std::int32_t>(2 * c + 2), realBits(high));
  }
  for (std::size_t k = 0; k < items; ++k) {
    tables.handleStore(values, static_cast<std::int32_t>(2 * k + 1), pending_[k].flag);
    tables.handleStore(values, static_cast<std::int32_t>(2 * k + 2), realBits(pending_[k].value));
  }
  tables.recordWord(defining_, kBlockRows) = rows;
  tables.recordWord(defining_, kBlockValues) = values;
  tables.recordWord(defining_, kBlockLimits) = limits;
  defining_ = 0;
  pending_.clear();
}

void DataBlocks::abandonDefinition() {
  if (defining_ == 0) return;
  exec_.messages().error(
      "Data definition not terminated prior to end of information on input stream");
  dropNewest();
}

void DataBlocks::dropNewest() {
  TableSpace& tables = exec_.tables();
  const std::int32_t block = head_;
  if (block != 0) {
    head_ = tables.recordWord(block, kBlockLink);
    freeBlock(block);
  }
  defining_ = 0;
  pending_.clear();
}

void DataBlocks::freeBlock(std::int32_t block) {
  TableSpace& tables = exec_.tables();
  for (int k : {kBlockName, kBlockColumns, kBlockValues, kBlockLimits}) {
    std::int32_t h = tables.recordWord(block, k);
    tables.handleFree(h);
  }
  tables.recordFree(block);
}

// ---------------------------------------------------------------- lookup and access

std::int32_t DataBlocks::findDataBlock(std::string_view name) const {
  for (std::int32_t b = firstBlock(); b != 0; b = nextBlock(b)) {
    if (exec_.tables().text(exec_.tables().recordWord(b, kBlockName)) == name) return b;
  }
  return 0;
}

std::int32_t DataBlocks::firstBlock() const {
  // The block whose body is still being read is not a block yet.
  return head_ != 0 && head_ == defining_ ? nextBlock(head_) : head_;
}

std::int32_t DataBlocks::nextBlock(std::int32_t block) const {
  return block == 0 ? 0 : exec_.tables().recordWord(block, kBlockLink);
}

std::string DataBlocks::name(std::int32_t block) const {
  return exec_.tables().text(nameHandle(block));
}

std::int32_t DataBlocks::nameHandle(std::int32_t block) const {
  return block == 0 ? 0 : exec_.tables().recordWord(block, kBlockName);
}

int DataBlocks::rowCount(std::int32_t block) const {
  return block == 0 ? 0 : exec_.tables().recordWord(block, kBlockRows);
}

int DataBlocks::columnCount(std::int32_t block) const {
  return block == 0 ? 0 : exec_.tables().recordWord(block, kBlockColumnCount);
}

DataColumn DataBlocks::column(std::int32_t block, int column) const {
  if (column < 0 || column >= columnCount(block)) return {};
  const TableSpace& tables = exec_.tables();
  const std::int32_t h = tables.recordWord(block, kBlockColumns);
  return DataColumn{tables.handleGet(h, 2 * column + 1), tables.handleGet(h, 2 * column + 2)};
}

int DataBlocks::findColumn(std::int32_t block, int reference, std::int32_t offset) const {
  const int columns = columnCount(block);
  for (int c = 0; c < columns; ++c) {
    const DataColumn dc = column(block, c);
    if (dc.reference == reference && dc.offset == offset) return c;
  }
  return -1;
}

DataPoint DataBlocks::point(std::int32_t block, int row, int column) const {
  const int columns = columnCount(block);
  if (row < 0 || row >= rowCount(block) || column < 0 || column >= columns) return {};
  const TableSpace& tables = exec_.tables();
  const std::int32_t h = tables.recordWord(block, kBlockValues);
  const std::int32_t k = row * columns + column;
  return DataPoint{tables.handleGet(h, 2 * k + 1), bitsReal(tables.handleGet(h, 2 * k + 2))};
}

float DataBlocks::columnMinimum(std::int32_t block, int column) const {
  if (column < 0 || column >= columnCount(block)) return kNoLimit;
  const TableSpace& tables = exec_.tables();
  return bitsReal(tables.handleGet(tables.recordWord(block, kBlockLimits), 2 * column + 1));
}

float DataBlocks::columnMaximum(std::int32_t block, int column) const {
  if (column < 0 || column >= columnCount(block)) return -kNoLimit;
  const TableSpace& tables = exec_.tables();
  return bitsReal(tables.handleGet(tables.recordWord(block, kBlockLimits), 2 * column + 2));
}

void DataBlocks::columnValues(std::int32_t block, int column, std::vector<float>& out) const {
  out.clear();
  if (column < 0 || column >= columnCount(block)) return;
  const int rows = rowCount(block);
  out.reserve(static_cast<std::size_t>(rows));
  for (int r = 0; r < rows; ++r) out.push_back(point(block, r, column).value);
}

}  // namespace torv
