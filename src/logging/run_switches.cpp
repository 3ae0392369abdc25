// run_switches.cpp - the items of START and CONTINUE: OUTPUT entries made active and
// changed, rescaling, plotting during the run, the DATA block that drives the run, and the
// JACOBIAN hand-over switch.
#include "logging/run_switches.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include "command/data_blocks.h"
#include "engine/run_driver.h"
#include "exec/executive.h"
#include "logging/command_items.h"
#include "logging/run_log.h"
#include "runtime/format.h"

namespace torv {

namespace {

enum RunSwitch : int {
  kRunPlot = 1,
  kRunHi = 2,
  kRunLo = 3,
  kRunCharacter = 4,
  kRunType = 5,
  kRunRescale = 6,
  kRunData = 7,
  kRunSmooth = 8,
  kRunJacobian = 9,
};

// The round scale of the plot layout that covers lo..hi. Ranges narrow and far from zero,
// which the step table cannot reach, get the covering multiples of the decade instead.
void niceScale(float lo, float hi, float& outLo, float& outHi) {
  static constexpr double kSteps[16] = {0, 1, 2, 4, 4, 5, 10, 10, 10, 10, 10, 20, 20, 20, 20, 20};
  if (!std::isfinite(lo) || !std::isfinite(hi) || hi < lo) {
    outLo = 0.0f;
    outHi = 1.0f;
    return;
  }
  double top;
  double bottom;
  bool flip;
  if (hi == lo) {
    top = std::fabs(static_cast<double>(hi)) + 1.0;
    bottom = 0.0;
    flip = hi < 0;
  } else if (std::fabs(lo) < std::fabs(hi)) {
    top = hi;
    bottom = lo;
    flip = false;
  } else {
    top = -static_cast<double>(lo);
    bottom = -static_cast<double>(hi);
    flip = true;
  }
  const double p = std::pow(10.0, std::trunc(std::log10(top - bottom) + 1000.0) - 1000.0);
  const auto m1 = static_cast<long>(std::trunc(top / p + 0.999));
  double newTop = p * kSteps[std::clamp(m1, 0L, 15L)];
  const auto m2 = static_cast<long>(std::trunc((newTop - bottom) / p + 0.999));
  double newBottom;
  if (m2 >= 1) {
    newBottom = newTop - p * kSteps[std::min(m2, 15L)];
  } else {
    newBottom = std::floor(bottom / p) * p;
    newTop = std::ceil(top / p) * p;
    if (newTop <= newBottom) newTop = newBottom + p;
  }
  outLo = static_cast<float>(flip ? -newTop : newBottom);
  outHi = static_cast<float>(flip ? -newBottom : newTop);
}

bool validSymbol(const std::string& name) {
  if (name.empty()) return false;
  auto letter = [](unsigned char c) { return std::isalpha(c) || c == '_'; };
  if (!letter(static_cast<unsigned char>(name[0]))) return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (!letter(u) && !std::isdigit(u)) return false;
  }
  return true;
}

class RunSwitches {
 public:
  explicit RunSwitches(Executive& exec)
      : exec_(exec),
        scanner_(exec.scanner()),
        messages_(exec.messages()),
        tables_(exec.tables()),
        dictionary_(exec.dictionary()),
        options_(exec.runLog().options) {}

  void run() {
    options_ = RunOptions{};
    exec_.runDriver().clearDataDrive();
    forEachItem(
        scanner_, messages_, exec_.commandLoop().commandWord(),
        [&](int index, const Token& token) { runSwitch(index, token); },
        [&](int index, const Token& token) { activate(index, token); }, NoPatterns{});
    if (options_.dataBlock != 0) driveFromData();
  }

 private:
  // A name makes its OUTPUT entry the one the value switches change.
  void activate(int index, const Token& token) {
    active_ = 0;
    const int reference = dictionary_.find(scanner_.tokenText(index));
    if (reference == 0 || dictionary_.isBlockHeader(reference) ||
        !dictionary_.location(reference)) {
      messages_.error("Can-t find %s", token.value);
      skipSubscripts(scanner_);
      return;
    }
    std::int32_t offset = -1;
    SubscriptList subscripts;
    const bool subscripted = token.type == kSubscriptedName;
    if (subscripted) {
      subscripts = readSubscripts(exec_);
      if (!subscripts.ok) {
        messages_.error("Error after %s", token.value);
        return;
      }
      const std::vector<Dimension> dims = dictionary_.arrayDimensions(reference);
      const OffsetStatus status = computeOffset(dims, subscripts, offset);
      if (status == OffsetStatus::Scalar) {
        messages_.error("Model variable %s has no dimensions", token.value);
        return;
      }
      if (status != OffsetStatus::Ok) {
        ScopedHandle bounds(tables_, dimensionHandle(tables_, dims));
        messages_.error("Reference out of limit of array %s%b", token.value, bounds);
        return;
      }
    }
    const int n = outputCount(tables_);
    for (int entry = 1; entry <= n; ++entry) {
      const ListElement e = outputElement(tables_, entry);
      if (e.reference == reference && (offset < 0 || e.offset == offset)) {
        active_ = entry;
        return;
      }
    }
    ScopedHandle given(tables_, subscripted ? subscriptHandle(tables_, subscripts) : 0);
    messages_.error("Name or element %s%a not on OUTPUT list", token.value, given);
  }

  // The value switches change the active entry.
  bool haveActive(const Token& token) {
    if (active_ != 0) return true;
    messages_.error("No active block to modify with %s", token.value);
    return false;
  }

  void runSwitch(int index, const Token& token) {
    const int number = switchNumber(exec_, WordSet::Run, index, token);
    switch (number) {
      case kRunPlot:
        if (!noValueGiven(exec_, token)) break;
        if (outputCount(tables_) > 1) {
          options_.plot = true;
        } else {
          messages_.error("At least two output variables are needed in order to plot during run");
        }
        break;
      case kRunHi:
      case kRunLo: {
        const bool hi = number == kRunHi;
        float v = 0.0f;
        if (realSwitchValue(exec_, token, v) && haveActive(token)) {
          setOutputWord(tables_, active_, hi ? kOutputHi : kOutputLo, realBits(v));
        }
        break;
      }
      case kRunCharacter: {
        int code = 0;
        if (symbolValue(exec_, token, code) && haveActive(token)) {
          setOutputWord(tables_, active_, kOutputSymbol, code);
        }
        break;
      }
      case kRunType: {
        std::int32_t pen = 0;
        if (integerSwitchValue(exec_, token, pen) && haveActive(token)) {
          setOutputWord(tables_, active_, kOutputPen, pen);
        }
        break;
      }
      case kRunRescale:
        if (noValueGiven(exec_, token)) rescale();
        break;
      case kRunData:
        dataSwitch(token);
        break;
      case kRunSmooth:
        if (!noValueGiven(exec_, token)) break;
        if (options_.dataBlock != 0) {
          options_.smooth = true;
        } else {
          messages_.error("Switch smooth can only be applied to switch data");
        }
        break;
      case kRunJacobian:
        jacobianSwitch(token);
        break;
      default:
        break;
    }
  }

  // Every entry's plot scale becomes the round scale of the range its last plotted run saw.
  void rescale() {
    const int n = outputCount(tables_);
    for (int entry = 1; entry <= n; ++entry) {
      float lo = 0.0f;
      float hi = 0.0f;
      niceScale(bitsReal(outputWord(tables_, entry, kOutputLowest)),
                bitsReal(outputWord(tables_, entry, kOutputHighest)), lo, hi);
      setOutputWord(tables_, entry, kOutputLo, realBits(lo));
      setOutputWord(tables_, entry, kOutputHi, realBits(hi));
    }
  }

  void dataSwitch(const Token& token) {
    options_.dataBlock = 0;
    options_.smooth = false;
    auto value = scanner_.peek();
    if (token.type != kSwitchAssign || !value || value->type != kName) {
      messages_.error("No data block follows switch %s", token.value);
      skipSwitchValue(scanner_, token);
      return;
    }
    const int index = scanner_.cursor();
    scanner_.next();
    DataBlocks& blocks = exec_.dataBlocks();
    const std::int32_t block = blocks.findDataBlock(scanner_.tokenText(index));
    if (block == 0) {
      messages_.error("Can-t find data block name %s", value->value);
      return;
    }
    const int t = independentVariable();
    if (t == 0 || blocks.findColumn(block, t, 0) < 0) {
      ScopedHandle name(tables_, tables_.newText(t != 0 ? dictionary_.name(t) : "T"));
      messages_.error("Independent variable %s is not in data block %s", name,
                      blocks.nameHandle(block));
      return;
    }
    options_.dataBlock = block;
  }

  // The model's independent variable, T.
  int independentVariable() const { return dictionary_.find("T"); }

  // The run's communication times come from the independent variable's column.
  void driveFromData() {
    DataBlocks& blocks = exec_.dataBlocks();
    const int column = blocks.findColumn(options_.dataBlock, independentVariable(), 0);
    std::vector<float> times;
    const int rows = blocks.rowCount(options_.dataBlock);
    times.reserve(static_cast<std::size_t>(rows > 0 ? rows : 0));
    for (int row = 0; row < rows; ++row) {
      const DataPoint p = blocks.point(options_.dataBlock, row, column);
      if (p.flag != kMissingValue) times.push_back(p.value);
    }
    exec_.runDriver().setDataDrive(times.data(), static_cast<int>(times.size()), options_.smooth);
  }

  void jacobianSwitch(const Token& token) {
    if (token.type != kSwitchAssign) {
      options_.jacobian = true;
      return;
    }
    auto value = scanner_.peek();
    if (!value || value->type != kString) {
      messages_.error("The jacobian symbol name must be quoted");
      if (value && tokenClass(value->type) != kSwitchClass) skipItem(scanner_);
      return;
    }
    const int index = scanner_.cursor();
    scanner_.next();
    const std::string name = scanner_.tokenText(index);
    if (!validSymbol(name)) {
      messages_.error("The jacobian symbol name %s is invalid", value->value);
      return;
    }
    options_.jacobian = true;
    options_.jacobianSymbol = name;
  }

  Executive& exec_;
  Scanner& scanner_;
  MessageLayer& messages_;
  TableSpace& tables_;
  const Dictionary& dictionary_;
  RunOptions& options_;
  int active_ = 0;  // the OUTPUT entry the value switches change
};

}  // namespace

bool parseRunSwitches(Executive& exec, bool isContinue) {
  // START and CONTINUE take the same items.
  (void)isContinue;
  RunSwitches(exec).run();
  return true;
}

}  // namespace torv
