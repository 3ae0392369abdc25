// prepare_output.cpp - the PREPARE and OUTPUT commands: adding variables to the lists one
// entry per element, the switches of both, and PREPARE's reports to a host.
#include "logging/prepare_output.h"

#include <vector>

#include "exec/executive.h"
#include "logging/command_items.h"
#include "logging/run_log.h"
#include "runtime/format.h"

namespace torv {

namespace {

enum class ListKind { Prepare, Output };

enum PrepareSwitch : int { kPrepareClear = 1, kPrepareAll = 2 };
enum OutputSwitch : int {
  kSwitchNciout = 1,
  kSwitchClear = 2,
  kSwitchAll = 3,
  kSwitchHi = 4,
  kSwitchLo = 5,
  kSwitchCharacter = 6,
  kSwitchType = 7,
};

class ListCommand {
 public:
  ListCommand(Executive& exec, ListKind kind)
      : exec_(exec),
        scanner_(exec.scanner()),
        messages_(exec.messages()),
        tables_(exec.tables()),
        dictionary_(exec.dictionary()),
        kind_(kind),
        zone_(kind == ListKind::Prepare ? kPrepareZone : kOutputZone),
        entryWords_(kind == ListKind::Prepare ? kPrepareEntryWords : kOutputEntryWords) {}

  void run() {
    forEachItem(
        scanner_, messages_, exec_.commandLoop().commandWord(),
        [&](int index, const Token& token) {
          if (kind_ == ListKind::Prepare) {
            prepareSwitch(index, token);
          } else {
            outputSwitch(index, token);
          }
        },
        [&](int index, const Token& token) { addName(index, token); },
        [&](int index, const Token& token) { addPattern(index, token); });
  }

 private:
  // ---- entries ----

  int count() const { return tables_.used(zone_) / entryWords_; }

  void beginItem() {
    itemFirst_ = count() + 1;
    itemCount_ = 0;
  }

  void appendElement(int reference, std::int32_t offset) {
    const int type = dictionary_.dataType(reference);
    const std::int32_t byteOffset = dictionary_.elementSize(reference) * offset;
    const std::int32_t first = tables_.zoneAllocate(zone_, entryWords_);
    auto put = [&](int word, Word value) { tables_.zoneStore(zone_, first + word, value); };
    if (kind_ == ListKind::Prepare) {
      for (int w = kPreparedMinimum; w <= kPreparedTimeOfMaximum; ++w) put(w, 0);
      put(kPreparedType, type);
      put(kPreparedOffset, offset);
      put(kPreparedByteOffset, byteOffset);
      put(kPreparedReference, reference);
      exec_.runLog().rangesValid = false;  // the new entry has no range yet
    } else {
      const Word lo = lo_ == realBits(kNotGiven) ? realBits(0.0f) : lo_;
      const Word hi = hi_ == realBits(kNotGiven) ? realBits(1.0f) : hi_;
      put(kOutputPen, pen_);
      put(kOutputPrevious, realBits(kNotGiven));
      put(kOutputSymbol, symbol_);
      put(kOutputLowest, lo);
      put(kOutputHighest, hi);
      put(kOutputLo, lo);
      put(kOutputHi, hi);
      put(kOutputType, type);
      put(kOutputOffset, offset);
      put(kOutputByteOffset, byteOffset);
      put(kOutputReference, reference);
      symbol_ = nextSymbol(symbol_);
    }
    ++itemCount_;
    added_ = true;
  }

  void appendVariable(int reference) {
    const std::int64_t n = dictionary_.elementCount(reference);
    for (std::int64_t k = 0; k < n; ++k) appendElement(reference, static_cast<std::int32_t>(k));
  }

  // PREPARE in host mode reports whole variables to the host's workspace. A system
  // variable cannot go there; the caller abandons the rest of its list after it. The name
  // for the message is the token's (nameHandle), or made from the dictionary when 0.
  bool reportToHost(int reference, Word nameHandle = 0) {
    if (kind_ != ListKind::Prepare || !exec_.pluginMode()) return true;
    if (reference < 0) {
      ScopedHandle made(tables_,
                        nameHandle == 0 ? tables_.newText(dictionary_.name(reference)) : 0);
      messages_.error("Can-t send system variable %s to math workspace: Ignored",
                      nameHandle != 0 ? nameHandle : made.get());
      return false;
    }
    exec_.host().addBlock(reference / 3 - 1);
    return true;
  }

  bool usable(int reference) const {
    return reference != 0 && !dictionary_.isBlockHeader(reference) &&
           dictionary_.location(reference) != nullptr;
  }

  // ---- items ----

  void addName(int index, const Token& token) {
    const int reference = dictionary_.find(scanner_.tokenText(index));
    if (!usable(reference)) {
      messages_.error("Can-t find %s", token.value);
      skipSubscripts(scanner_);
      return;
    }
    if (kind_ == ListKind::Prepare && dictionary_.dataType(reference) == kCharacterType) {
      messages_.error("Can-t use a character variable %s in list", token.value);
      skipSubscripts(scanner_);
      return;
    }
    if (token.type == kSubscriptedName) {
      const SubscriptList subscripts = readSubscripts(exec_);
      if (!subscripts.ok) {
        messages_.error("Error after %s", token.value);
        return;
      }
      const std::vector<Dimension> dims = dictionary_.arrayDimensions(reference);
      std::int32_t offset = 0;
      const OffsetStatus status = computeOffset(dims, subscripts, offset);
      if (status == OffsetStatus::Scalar) {
        messages_.error("Model variable %s has no dimensions", token.value);
        return;
      }
      if (status != OffsetStatus::Ok) {
        ScopedHandle given(tables_, subscriptHandle(tables_, subscripts));
        ScopedHandle bounds(tables_, dimensionHandle(tables_, dims));
        messages_.error("The dimension %a is not compatible with max model dimension(s) of %b",
                        given, bounds);
        return;
      }
      beginItem();
      appendElement(reference, offset);
      return;
    }
    beginItem();
    appendVariable(reference);
    reportToHost(reference, token.value);
  }

  void addPattern(int index, const Token& token) {
    const bool subscripted = token.type == kSubscriptedWildcard;
    SubscriptList subscripts;
    if (subscripted) {
      subscripts = readSubscripts(exec_);
      if (!subscripts.ok) {
        messages_.error("Error after %s", token.value);
        return;
      }
    }
    beginItem();
    for (int reference : matchWildcard(dictionary_, scanner_.tokenText(index))) {
      if (!usable(reference) || dictionary_.dataType(reference) == kCharacterType) continue;
      if (subscripted) {
        std::int32_t offset = 0;
        if (computeOffset(dictionary_.arrayDimensions(reference), subscripts, offset) !=
            OffsetStatus::Ok) {
          continue;
        }
        appendElement(reference, offset);
      } else {
        appendVariable(reference);
      }
      if (!reportToHost(reference)) return;
    }
  }

  void addAll() {
    beginItem();
    for (int row = 1; row <= dictionary_.modelRowCount(); ++row) {
      const int reference = 3 * row;
      const RowFlags flags = dictionary_.flags(reference);
      if (flags.dataType <= kBlockHeader || flags.hidden || flags.third) continue;
      if (kind_ == ListKind::Prepare && flags.dataType == kCharacterType) continue;
      if (!dictionary_.location(reference)) continue;
      appendVariable(reference);
      if (!reportToHost(reference)) return;
    }
  }

  // ---- switches ----

  void prepareSwitch(int index, const Token& token) {
    const int number = switchNumber(exec_, WordSet::Prepare, index, token);
    if (number == 0 || !noValueGiven(exec_, token)) return;
    if (number == kPrepareAll) {
      addAll();
      return;
    }
    // CLEAR: the plot's x axis goes back to the first entry with it.
    RunLog& log = exec_.runLog();
    if (log.plotAxis.variable != 1) {
      log.plotAxis.variable = 1;
      log.plotAxis.xlo = kUnsetLimit;
      log.plotAxis.xhi = kUnsetLimit;
      log.plotAxis.logarithmic = false;
    }
    tables_.zoneTruncate(kPrepareZone, 0);
    log.rangesValid = false;
    if (exec_.pluginMode()) exec_.host().addBlock(0);
  }

  void outputSwitch(int index, const Token& token) {
    const int number = switchNumber(exec_, WordSet::Output, index, token);
    switch (number) {
      case kSwitchNciout: {
        std::int32_t n = 0;
        if (integerSwitchValue(exec_, token, n)) exec_.sys().setInteger(NCIOUT, n);
        break;
      }
      case kSwitchClear:
        if (noValueGiven(exec_, token)) tables_.zoneTruncate(kOutputZone, 0);
        break;
      case kSwitchAll:
        if (noValueGiven(exec_, token)) addAll();
        break;
      case kSwitchHi:
      case kSwitchLo: {
        float v = 0.0f;
        if (!realSwitchValue(exec_, token, v)) break;
        const OutputWord word = number == kSwitchHi ? kOutputHi : kOutputLo;
        if (!added_) {
          (number == kSwitchHi ? hi_ : lo_) = realBits(v);
        } else {
          changeItem(word, realBits(v));
        }
        break;
      }
      case kSwitchCharacter: {
        int code = 0;
        if (!symbolValue(exec_, token, code)) break;
        if (added_) changeItem(kOutputSymbol, code);
        symbol_ = added_ ? nextSymbol(code) : code;
        break;
      }
      case kSwitchType: {
        std::int32_t pen = 0;
        if (!integerSwitchValue(exec_, token, pen)) break;
        if (!added_) {
          pen_ = pen;
        } else {
          changeItem(kOutputPen, pen);
        }
        break;
      }
      default:
        break;
    }
  }

  // Changes one word of every entry the most recent name or pattern added.
  void changeItem(OutputWord word, Word value) {
    for (int k = 0; k < itemCount_; ++k) setOutputWord(tables_, itemFirst_ + k, word, value);
  }

  Executive& exec_;
  Scanner& scanner_;
  MessageLayer& messages_;
  TableSpace& tables_;
  const Dictionary& dictionary_;
  const ListKind kind_;
  const int zone_;
  const int entryWords_;
  bool added_ = false;  // this command has added an entry
  int itemFirst_ = 0;   // entries of the most recent name or pattern
  int itemCount_ = 0;
  // OUTPUT's defaults for the entries that follow.
  Word pen_ = 0;
  int symbol_ = kBlankSymbol;
  Word lo_ = realBits(kNotGiven);
  Word hi_ = realBits(kNotGiven);
};

}  // namespace

void prepareCommand(Executive& exec) {
  ListCommand(exec, ListKind::Prepare).run();
}

void outputCommand(Executive& exec) {
  ListCommand(exec, ListKind::Output).run();
}

}  // namespace torv
