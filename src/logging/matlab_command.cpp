// matlab_command.cpp - MATLAB: collecting the names and patterns, writing the exchange file
// (ZZPIDR, one matrix per variable, the logged run data), the workspace hand-over, and the
// read-back into the variables.
//
// The logged run data go as "rrr", one row a sample (every run of the file in order) and one
// column a PREPARE entry, and "prepare", a text matrix of the entries' names, one row each.
// They are streamed from the run-data file: one pass counts the samples, a second writes
// them a block of rows at a time, so memory does not grow with the run.
#include "logging/matlab_command.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command/name_lookup.h"
#include "exec/executive.h"
#include "logging/command_items.h"
#include "logging/mat_file.h"
#include "logging/run_data_file.h"
#include "logging/run_log.h"

namespace torv {

namespace {

enum MatlabSwitch : int { kWritePrepare = 1, kNoWritePrepare = 2 };

// Rows of the run data written at one time (fewer when the rows are wide).
constexpr std::size_t kRunDataBlockValues = 65536;

bool isVariable(const Dictionary& dictionary, int reference) {
  if (reference == 0) return false;
  const int type = dictionary.dataType(reference);
  return type >= kRealType && type <= kCharacterType && dictionary.location(reference) != nullptr;
}

// A variable as written: the name it went under and its matrix shape.
struct Exported {
  int reference = 0;
  std::string name;
  std::int32_t rows = 0;
  std::int32_t columns = 0;
  bool readBack = false;  // a matrix of the file has been matched to it
};

enum class Shape { Ok, TooManyDimensions, NonstandardRange };

// Scalars are 1 x 1, one-dimensional arrays one column, two-dimensional arrays their
// extents. A character variable is a text matrix: one row per element, its length wide.
Shape matrixShape(const Dictionary& dictionary, int reference, std::int32_t& rows,
                  std::int32_t& columns) {
  const std::vector<Dimension> dims = dictionary.arrayDimensions(reference);
  const bool text = dictionary.dataType(reference) == kCharacterType;
  if (dims.size() > (text ? 1U : 2U)) return Shape::TooManyDimensions;
  for (const Dimension& d : dims) {
    if (d.offset != 0) return Shape::NonstandardRange;
  }
  rows = dims.empty() ? 1 : dims[0].extent;
  if (text) {
    columns = dictionary.elementSize(reference);
  } else {
    columns = dims.size() == 2 ? dims[1].extent : 1;
  }
  return Shape::Ok;
}

double elementAsDouble(int type, const unsigned char* address) {
  switch (type) {
    case kRealType: {
      float v;
      std::memcpy(&v, address, sizeof v);
      return v;
    }
    case kIntegerType: {
      std::int32_t v;
      std::memcpy(&v, address, sizeof v);
      return v;
    }
    case kLogicalType: {
      std::int32_t v;
      std::memcpy(&v, address, sizeof v);
      return (v & 1) != 0 ? 1.0 : 0.0;
    }
    default: {
      double v;
      std::memcpy(&v, address, sizeof v);
      return v;
    }
  }
}

// A workspace value into the variable's type: reals narrowed as SET narrows them, integers
// truncated and held to their range, logicals true for anything but zero.
void storeAsType(int type, double v, unsigned char* address) {
  switch (type) {
    case kRealType: {
      float f;
      if (!std::isfinite(v) || v > 1.0e37) {
        f = 1.0e37f;
      } else if (v < -1.0e37) {
        f = -1.0e37f;
      } else {
        f = static_cast<float>(v);
      }
      std::memcpy(address, &f, sizeof f);
      break;
    }
    case kIntegerType: {
      std::int32_t i = 0;
      if (std::isnan(v)) {
        i = 0;
      } else if (v >= 2147483647.0) {
        i = 2147483647;
      } else if (v <= -2147483648.0) {
        i = -2147483647 - 1;
      } else {
        i = static_cast<std::int32_t>(std::trunc(v));
      }
      std::memcpy(address, &i, sizeof i);
      break;
    }
    case kLogicalType: {
      const std::int32_t w = (v != 0.0 && !std::isnan(v)) ? -1 : 0;
      std::memcpy(address, &w, sizeof w);
      break;
    }
    default:
      std::memcpy(address, &v, sizeof v);
      break;
  }
}

char characterOf(double code) {
  if (!std::isfinite(code) || code < 0.0 || code > 255.0) return ' ';
  return static_cast<char>(static_cast<unsigned char>(code));
}

class MatlabCommand {
 public:
  explicit MatlabCommand(Executive& exec)
      : exec_(exec),
        scanner_(exec.scanner()),
        messages_(exec.messages()),
        tables_(exec.tables()),
        dictionary_(exec.dictionary()),
        state_(exec.runLog().matlab) {}

  void run() {
    if (!collect()) return;
    if (!named_) everyVisibleVariable();
    // The exchange file is replaced: never a file that the log, the run data or a command
    // source is using.
    if (exec_.units().refuseIfOpen(kMatlabExchangeFile) != 0) return;
    if (!writeExchangeFile()) return;
    const bool exchanged = handOver();
    state_.used = true;
    if (exchanged) {
      readBack();
    } else {
      std::remove(kMatlabExchangeFile);
    }
  }

 private:
  // ---- collecting ----

  bool collect() {
    while (auto token = scanner_.peek()) {
      const int index = scanner_.cursor();
      switch (tokenClass(token->type)) {
        case kSwitchClass:
          scanner_.next();
          switchItem(index, *token);
          continue;
        case kNameClass:
          scanner_.next();
          name(index, *token);
          continue;
        case kWildcardClass:
          scanner_.next();
          pattern(index, *token);
          continue;
        default:
          messages_.error("Cannot interface to MATLAB");
          return false;
      }
    }
    return true;
  }

  void add(int reference) {
    if (std::find(references_.begin(), references_.end(), reference) == references_.end())
      references_.push_back(reference);
  }

  void wholeArray(const Token& token) {
    skipSubscripts(scanner_);
    messages_.error("Saving entire array for %s", token.value);
  }

  void name(int index, const Token& token) {
    named_ = true;
    const int reference = dictionary_.find(scanner_.tokenText(index));
    if (!isVariable(dictionary_, reference)) {
      messages_.error("Can-t find %s", token.value);
      skipSubscripts(scanner_);
      return;
    }
    if (token.type == kSubscriptedName) wholeArray(token);
    add(reference);
  }

  void pattern(int index, const Token& token) {
    named_ = true;
    if (token.type == kSubscriptedWildcard) wholeArray(token);
    bool any = false;
    for (int reference : matchWildcard(dictionary_, scanner_.tokenText(index))) {
      if (!isVariable(dictionary_, reference)) continue;
      add(reference);
      any = true;
    }
    if (!any) messages_.error("Can-t find %s", token.value);
  }

  void switchItem(int index, const Token& token) {
    switch (switchNumber(exec_, WordSet::Matlab, index, token)) {
      case kWritePrepare:
        if (token.type == kSwitchAssign) {
          ValueItem value;
          if (switchValue(exec_, token, kLogicalType, value))
            state_.writePrepare = (value.word & 1) != 0;
        } else {
          state_.writePrepare = true;
        }
        break;
      case kNoWritePrepare:
        if (noValueGiven(exec_, token)) state_.writePrepare = false;
        break;
      default:
        break;  // reported by the lookup
    }
  }

  void everyVisibleVariable() {
    for (int row = 1; row <= dictionary_.modelRowCount(); ++row) {
      const int reference = 3 * row;
      if (isVariable(dictionary_, reference) && !dictionary_.flags(reference).hidden)
        references_.push_back(reference);
    }
  }

  // ---- writing ----

  void fileError(const char* what, int code) {
    messages_.errorText(std::string(what) + " matrix file " + kMatlabExchangeFile +
                        " (IOSTAT = " + std::to_string(code != 0 ? code : EIO) + ")");
  }

  bool writeExchangeFile() {
    MatFile file;
    if (!file.create(kMatlabExchangeFile)) {
      fileError("Open failure on", file.error());
      return false;
    }
    const double zero = 0.0;
    bool ok = file.writeDoubles("ZZPIDR", 1, 1, &zero);
    for (std::size_t k = 0; k < references_.size() && ok; ++k) ok = writeVariable(file, k);
    if (ok && state_.writePrepare) ok = writeRunData(file);
    const bool closed = file.close();
    if (!ok || !closed) {
      fileError("Error writing to", file.error());
      std::remove(kMatlabExchangeFile);
      return false;
    }
    return true;
  }

  bool writeVariable(MatFile& file, std::size_t k) {
    const int reference = references_[k];
    const std::string_view fullName = dictionary_.name(reference);
    Exported out;
    out.reference = reference;
    const Shape shape = matrixShape(dictionary_, reference, out.rows, out.columns);
    if (shape != Shape::Ok) {
      ScopedHandle nameText(tables_, tables_.newText(fullName));
      ScopedHandle bounds(tables_,
                          dimensionHandle(tables_, dictionary_.arrayDimensions(reference)));
      messages_.error(shape == Shape::TooManyDimensions
                          ? "Skipping array %s%b with more than two dimensions"
                          : "Array %s%b has nonstandard range dimensions and cannot be sent to "
                            "MATLAB",
                      nameText, bounds);
      return true;
    }
    out.name = std::string(fullName);
    if (out.name.size() > static_cast<std::size_t>(kMatlabNameLimit)) {
      ScopedHandle nameText(tables_, tables_.newText(fullName));
      messages_.error("Truncating %s. Exceeds matlab max name length of %i", nameText,
                      kMatlabNameLimit);
      out.name.resize(static_cast<std::size_t>(kMatlabNameLimit));
    }
    const int type = dictionary_.dataType(reference);
    const int size = dictionary_.elementSize(reference);
    const unsigned char* base = dictionary_.location(reference);
    const auto count = static_cast<std::size_t>(dictionary_.elementCount(reference));
    bool ok = true;
    if (type == kCharacterType) {
      std::vector<std::string> lines(count);
      for (std::size_t e = 0; e < count; ++e)
        lines[e].assign(reinterpret_cast<const char*>(base) + e * static_cast<std::size_t>(size),
                        static_cast<std::size_t>(size));
      ok = file.writeText(out.name, lines);
    } else {
      values_.resize(count);
      for (std::size_t e = 0; e < count; ++e)
        values_[e] = elementAsDouble(type, base + e * static_cast<std::size_t>(size));
      ok = file.writeDoubles(out.name, out.rows, out.columns, values_.data());
    }
    exported_.push_back(std::move(out));
    return ok;
  }

  // rrr and prepare. A read failure of the run-data file is reported by the reader; what was
  // read before it is written.
  bool writeRunData(MatFile& file) {
    const int n = preparedCount(tables_);
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(n));
    for (int entry = 1; entry <= n; ++entry) {
      const ListElement element = preparedElement(tables_, entry);
      names.push_back(elementName(dictionary_, element.reference, element.offset));
    }
    // Counting first: a failure of the file is reported there, and the second pass stops
    // before it.
    std::int32_t samples = 0;
    if (n > 0) {
      RunDataReader counter(exec_, false);
      while (samples < 2147483647 && counter.next()) ++samples;
    }
    if (!file.beginRows("rrr", samples, n)) return false;
    if (samples > 0) {
      const auto width = static_cast<std::size_t>(n);
      const std::size_t blockRows = std::max<std::size_t>(1, kRunDataBlockValues / width);
      values_.resize(blockRows * width);
      RunDataReader reader(exec_, false);
      std::size_t filled = 0;
      for (std::int32_t s = 0; s < samples; ++s) {
        // The file cannot shrink between the passes; should it, the record is refused whole.
        if (!reader.next()) return false;
        for (int entry = 1; entry <= n; ++entry)
          values_[filled * width + static_cast<std::size_t>(entry - 1)] = reader.value(entry);
        if (++filled == blockRows) {
          if (!file.putRows(values_.data(), static_cast<std::int32_t>(filled))) return false;
          filled = 0;
        }
      }
      if (filled > 0 && !file.putRows(values_.data(), static_cast<std::int32_t>(filled)))
        return false;
    }
    return file.endRows() && file.writeText("prepare", names);
  }

  // ---- the workspace ----

  // Without a workspace interface the values come back as they went.
  bool handOver() {
    if (!state_.workspace) {
      messages_.error("No interface to matlab");
      return true;
    }
    return state_.workspace(kMatlabExchangeFile);
  }

  // ---- reading back ----

  void readBack() {
    MatFile file;
    if (!file.open(kMatlabExchangeFile)) {
      fileError("Open failure on", file.error());
      std::remove(kMatlabExchangeFile);
      return;
    }
    MatMatrix matrix;
    bool first = true;
    for (;;) {
      const MatRead result = file.read(matrix);
      if (result == MatRead::EndOfFile) break;
      if (result == MatRead::Damaged) {
        messages_.errorText(std::string("Damaged record in matrix file ") + kMatlabExchangeFile +
                            ": the rest of the file is not read back");
        break;
      }
      // The leading ZZPIDR record is the exchange's own, never a variable's.
      if (first) {
        first = false;
        if (matrix.name == "ZZPIDR") continue;
      }
      store(matrix);
    }
    if (!file.closeAndDelete()) {
      messages_.errorText(std::string("Matrix file ") + kMatlabExchangeFile +
                          " could not be deleted (IOSTAT = " +
                          std::to_string(file.error() != 0 ? file.error() : EIO) + ")");
    }
  }

  void store(const MatMatrix& matrix) {
    // Variables cut to the same name come back in the order they went.
    auto it = std::find_if(exported_.begin(), exported_.end(),
                           [&](const Exported& e) { return !e.readBack && e.name == matrix.name; });
    if (it == exported_.end()) return;
    Exported& target = *it;
    target.readBack = true;
    if (matrix.rows != target.rows || matrix.columns != target.columns) {
      ScopedHandle nameText(tables_, tables_.newText(matrix.name));
      SubscriptList shape;
      shape.value[0] = matrix.rows;
      shape.value[1] = matrix.columns;
      shape.count = 2;
      ScopedHandle dims(tables_, subscriptHandle(tables_, shape));
      messages_.error("Incorrect dimensions for MATLAB variable %s%a", nameText, dims);
      return;
    }
    if (matrix.imaginary) {
      messages_.errorText("MATLAB variable " + matrix.name + " has imaginary part");
      return;
    }
    const int type = dictionary_.dataType(target.reference);
    const auto size = static_cast<std::size_t>(dictionary_.elementSize(target.reference));
    unsigned char* base = dictionary_.location(target.reference);
    const std::size_t count = matrix.count();
    if (type == kCharacterType) {
      const auto rows = static_cast<std::size_t>(matrix.rows);
      for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < size; ++c)
          base[r * size + c] = static_cast<unsigned char>(characterOf(matrix.realAt(c * rows + r)));
      return;
    }
    for (std::size_t e = 0; e < count; ++e) storeAsType(type, matrix.realAt(e), base + e * size);
  }

  Executive& exec_;
  Scanner& scanner_;
  MessageLayer& messages_;
  TableSpace& tables_;
  const Dictionary& dictionary_;
  MatlabExchange& state_;
  bool named_ = false;           // any name or pattern was given
  std::vector<int> references_;  // in the order given, each once
  std::vector<Exported> exported_;
  std::vector<double> values_;  // one variable's elements, or a block of run-data rows
};

}  // namespace

void matlabCommand(Executive& exec) {
  MatlabCommand(exec).run();
}

void removeMatlabWorkFile(Executive& exec) {
  if (!exec.runLog().matlab.used) return;
  if (exec.units().files().unitOpenOn(kMatlabWorkFile) != 0) return;
  std::remove(kMatlabWorkFile);
}

}  // namespace torv
