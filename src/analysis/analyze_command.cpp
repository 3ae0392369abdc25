// analyze_command.cpp - the ANALYZE command: its items left to right, the options, the
// maintenance of the four analysis lists and the STATUS listing.
#include "analysis/analyze_command.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "analysis/linearise.h"
#include "analysis/transfer_analysis.h"
#include "analysis/trim.h"
#include "command/keywords.h"
#include "command/name_lookup.h"
#include "engine/block_layout.h"
#include "engine/jacobian.h"
#include "exec/executive.h"
#include "runtime/format.h"

namespace torv {

namespace {

enum AnalyzeWord : int {
  kFreeze = 1,
  kControl = 2,
  kObserve = 3,
  kRelease = 4,
  kClear = 5,
  kEigen = 6,
  kTrim = 7,
  kJacobian = 8,
  kBode = 9,
  kNichols = 10,
  kNyquist = 11,
  kInvnyq = 12,
  kRootlocus = 13,
  kZeros = 14,
  kStatus = 15,
  kInc = 30,
};

// ---- ANALYZE's word set: its action words, then the options' words from their rows ----

using keyword_tables::kWholeWord;
using keyword_tables::WordEntry;
using keyword_tables::WordList;

constexpr WordEntry kActionWords[] = {
    {kFreeze, "FREEZE", "FREE"},     {kControl, "CONTRL", kWholeWord},
    {kControl, "CONTROL", "CONTRO"}, {kObserve, "OBSERVE", "OB"},
    {kRelease, "RELEASE", "REL"},    {kClear, "CLEAR", "CL"},
    {kEigen, "EIGEN", "E"},          {kTrim, "TRIM", "T"},
    {kJacobian, "JACOBIAN", "J"},    {kBode, "BODE", "B"},
    {kNichols, "NICHOLS", "NIC"},    {kNyquist, "NYQUIST", "NY"},
    {kInvnyq, "INVNYQ", "INV"},      {kRootlocus, "ROOTLOCUS", "RO"},
    {kZeros, "ZEROS", "Z"},          {kStatus, "STATUS", "S"},
};

// Words that are not an option's own: DISPLAY's old spelling, and INC (both increments at once).
constexpr WordEntry kOtherWords[] = {{analysisOptionNumber("DISPLAY"), "DISPLY", kWholeWord},
                                     {kInc, "INC", kWholeWord}};

constexpr std::string_view kAnalyzeAmbiguous[] = {
    "C",     "CO", "CON", "CONT", "CONTR", "D",     "DE",    "DI",  "DIS",  "DISP",  "DISPL",
    "F",     "FR", "FRA", "FRAC", "FRE",   "FREQ",  "FREQM", "G",   "GA",   "GAI",   "GAIN",
    "GAINM", "I",  "IM",  "IMA",  "IMAG",  "IMAGM", "IN",    "M",   "N",    "NI",    "O",
    "P",     "PH", "PHA", "PHAS", "PHASM", "R",     "RE",    "REA", "REAL", "REALM",
};

constexpr int kLastOptionNumber = [] {
  int last = 0;
  for (const AnalysisOptionRow& row : kAnalysisOptions) last = std::max(last, row.number);
  return last;
}();

constexpr std::size_t kAnalyzeWordCount =
    std::size(kActionWords) + std::size(kAnalysisOptions) + std::size(kOtherWords);

// The action words, then by keyword number each option's word followed by the other words of
// that number.
constexpr std::array<WordEntry, kAnalyzeWordCount> analyzeWordEntries() {
  std::array<WordEntry, kAnalyzeWordCount> entries{};
  std::size_t n = 0;
  for (const WordEntry& e : kActionWords) entries[n++] = e;
  for (int number = kStatus + 1; number <= kLastOptionNumber; ++number) {
    for (const AnalysisOptionRow& row : kAnalysisOptions) {
      if (row.number == number) entries[n++] = {row.number, row.word, row.from};
    }
    for (const WordEntry& e : kOtherWords) {
      if (e.number == number) entries[n++] = e;
    }
  }
  if (n != kAnalyzeWordCount) keywordListError("an ANALYZE word numbered outside the option rows");
  return entries;
}

constexpr auto kAnalyzeWordEntries = analyzeWordEntries();
constexpr WordList kAnalyzeList{kAnalyzeWordEntries, kAnalyzeAmbiguous};
constexpr auto kAnalyzeTable = keyword_tables::makeTable<kAnalyzeList>();
static_assert(keyword_tables::tableIsSound(keyword_tables::viewOf(kAnalyzeTable), kAnalyzeList));

// The blocks the analysis knows: ZZNBLK, bounded by the per-block arrays.
int blockCount(const RunBlocks& r) {
  if (!r.nblk) return 0;
  return std::clamp(*r.nblk, 0, r.blocks);
}

// The state slots of each block, 0-based: its integrated states from `first`, then its delay
// states, then its algebraic variables from `algebraicFirst` (block_layout.h), every slice held
// within the model's state vector (slots past its end are none).
struct BlockSlots {
  int first = 0;
  int integrated = 0;
  int algebraicFirst = 0;
  int algebraic = 0;
};

std::vector<BlockSlots> blockSlots(const RunBlocks& r) {
  const int n = blockCount(r);
  const std::int64_t end = std::max(r.stateCount, 0);
  std::vector<BlockSlots> slots(static_cast<std::size_t>(n));
  const BlockLayout layout(r);
  BlockSlice slice;
  for (int b = 1; b <= n; ++b) {
    slice = layout.next(slice, b);
    const std::int64_t at = slice.first;
    const std::int64_t delayAt = at + slice.integrated;
    const std::int64_t algebraicAt = slice.algebraicFirst();
    const std::int64_t next = slice.end();
    BlockSlots& s = slots[static_cast<std::size_t>(b - 1)];
    s.first = static_cast<int>(std::min(at, end));
    s.integrated = static_cast<int>(std::min(delayAt, end)) - s.first;
    s.algebraicFirst = static_cast<int>(std::min(algebraicAt, end));
    s.algebraic = static_cast<int>(std::min(next, end)) - s.algebraicFirst;
  }
  return slots;
}

// The entry of state slot i (header 0) or derivative slot i (header 1) of block b, with the
// state's error bounds as its increments; false when the dictionary does not name the slot.
bool slotEntry(Executive& exec, int which, int index, int block, AnalysisEntry& entry) {
  RunBlocks& r = exec.run();
  if (index < 0 || index >= r.stateCount) return false;
  int reference = 0;
  std::int32_t offset = 0;
  if (!slotElement(exec, exec.workBlock[static_cast<std::size_t>(which)], index, reference,
                   offset)) {
    return false;
  }
  entry = AnalysisEntry{};
  entry.reference = reference;
  entry.offset = offset;
  entry.block = block;
  entry.stateIndex = index;
  entry.relative = std::max(r.merr ? r.merr[index] : 0.0f, 1.0E-6f);
  entry.absolute = r.xerr ? r.xerr[index] : 0.0f;
  return true;
}

// Appends the state and derivative entries of slot i, both or neither.
void addState(Executive& exec, std::vector<AnalysisEntry>& states,
              std::vector<AnalysisEntry>& derivatives, int index, int block) {
  AnalysisEntry state;
  AnalysisEntry derivative;
  if (!slotEntry(exec, 0, index, block, state) || !slotEntry(exec, 1, index, block, derivative)) {
    return;
  }
  states.push_back(state);
  derivatives.push_back(derivative);
}

class AnalyzeItems {
 public:
  // `zoneBase`: zone 11's use count at the start of the command, behind which the first
  // frequency action of the line leaves its points.
  AnalyzeItems(Executive& exec, std::int32_t zoneBase)
      : exec_(exec),
        zoneBase_(zoneBase),
        state_(exec.analysis()),
        scanner_(exec.scanner()),
        messages_(exec.messages()),
        tables_(exec.tables()),
        dictionary_(exec.dictionary()) {}

  void run() {
    Word previous = exec_.commandLoop().commandWord();
    while (auto token = scanner_.peek()) {
      const int index = scanner_.cursor();
      const int cls = tokenClass(token->type);
      if (cls == kNameClass) {
        scanner_.next();
        if (token->type == kName && !isVariable(scanner_.tokenText(index))) {
          keyword(index, *token, false);
        } else {
          if (token->type == kName) noteVariableTaken(index, *token);
          variable(index, *token);
        }
        previous = token->value;
        continue;
      }
      if (token->type == kNameAssign) {
        scanner_.next();
        keyword(index, *token, true);
        previous = token->value;
        continue;
      }
      messages_.error("Error after %s", previous);
      skipItem(scanner_);
    }
  }

 private:
  bool isVariable(const std::string& name) const {
    const int reference = dictionary_.find(name);
    return reference != 0 && !dictionary_.isBlockHeader(reference);
  }

  // A word that names a variable and also spells a keyword (V: the state V, or VECTORS) is
  // taken as the variable; the note says so, so that a slip such as V .T. for VECTORS=.T.,
  // which freezes the state V, does not pass unseen. (Followed by "=" a word is always the
  // keyword: there is no other reading to note.)
  void noteVariableTaken(int index, const Token& token) {
    const std::string_view word = keywordWord(WordSet::Analyze, scanner_.tokenText(index));
    if (word.empty()) return;
    std::string text = "%s is taken as a variable, not as the keyword ";
    text += word;
    messages_.note(text, token.value);
  }

  // ---- keywords ----

  void keyword(int index, const Token& token, bool assigned) {
    const KeywordMatch match = lookupKeyword(WordSet::Analyze, scanner_.tokenText(index));
    if (match.status != LookupStatus::Found) {
      if (match.status == LookupStatus::Ambiguous) {
        messages_.error("Insufficient characters given to identify %s", token.value);
      }
      messages_.error("Can-t find %s", token.value);
      return;
    }
    const int number = match.number;
    switch (number) {
      case kFreeze:
        state_.mode = ListMode::Freeze;
        return;
      case kControl:
        state_.mode = ListMode::Control;
        return;
      case kObserve:
        state_.mode = ListMode::Observe;
        return;
      case kRelease:
        state_.mode = ListMode::Release;
        return;
      case kClear:
        state_.states.clear();
        state_.derivatives.clear();
        state_.controls.clear();
        state_.observables.clear();
        state_.mode = ListMode::Freeze;
        // The range options, whose default is "not set", go back to it.
        for (const AnalysisOptionRow& row : kAnalysisOptions) {
          if (row.type == kRealType && row.real == kOptionUnset) state_.setReal(row.slot, row.real);
        }
        return;
      case kEigen:
        eigenAction(exec_);
        return;
      case kTrim:
        trimAction(exec_);
        return;
      case kJacobian:
        jacobian(assigned);
        return;
      case kBode:
        frequencyAction(exec_, FrequencyPlotKind::Bode, zoneBase_);
        return;
      case kNichols:
        frequencyAction(exec_, FrequencyPlotKind::Nichols, zoneBase_);
        return;
      case kNyquist:
        frequencyAction(exec_, FrequencyPlotKind::Nyquist, zoneBase_);
        return;
      case kInvnyq:
        frequencyAction(exec_, FrequencyPlotKind::InverseNyquist, zoneBase_);
        return;
      case kRootlocus:
        rootLocusAction(exec_);
        return;
      case kZeros:
        zerosAction(exec_);
        return;
      case kStatus:
        for (const AnalysisOptionRow& row : kAnalysisOptions) {
          messages_.note(row.status, state_.word(row.slot));
        }
        return;
      case kInc:
        increment(token);
        return;
      default:
        break;
    }
    if (const AnalysisOptionRow* row = analysisOptionFor(number)) {
      ValueItem item;
      if (getValueOfType(exec_, row->type, item)) {
        state_.setWord(row->slot, item.word);
      } else {
        messages_.error("Error after %s", token.value);
      }
    }
  }

  void jacobian(bool assigned) {
    if (!assigned) {
      jacobianAction(exec_, nullptr);
      return;
    }
    auto value = scanner_.peek();
    if (value && value->type == kString) {
      const int index = scanner_.cursor();
      scanner_.next();
      const std::string name = scanner_.tokenText(index);
      jacobianAction(exec_, &name);
      return;
    }
    messages_.error("File name must be quoted now");
    // The value given in the wrong form goes with the message.
    if (value &&
        (tokenClass(value->type) == kConstantClass || tokenClass(value->type) == kNameClass)) {
      skipItem(scanner_);
    }
    jacobianAction(exec_, nullptr);
  }

  void increment(const Token& token) {
    if (state_.mode != ListMode::Control || state_.controls.empty()) {
      messages_.error("Error in using or specifying increment after %s", token.value);
      if (auto value = scanner_.peek(); value && tokenClass(value->type) == kConstantClass) {
        skipItem(scanner_);
      }
      return;
    }
    ValueItem item;
    if (!getValueOfType(exec_, kRealType, item)) {
      messages_.error("Error in using or specifying increment after %s", token.value);
      return;
    }
    AnalysisEntry& last = state_.controls.back();
    last.absolute = bitsReal(item.word);
    last.relative = 0.0f;
  }

  // ---- variable names ----

  void variable(int index, const Token& token) {
    const int reference = dictionary_.find(scanner_.tokenText(index));
    if (reference == 0 || dictionary_.isBlockHeader(reference) ||
        !dictionary_.location(reference)) {
      messages_.error("Can-t find %s", token.value);
      skipSubscripts(scanner_);
      return;
    }
    if (dictionary_.dataType(reference) != kDoubleType) {
      messages_.error("The variable %s must have the same type as the state vector", token.value);
      skipSubscripts(scanner_);
      return;
    }
    std::optional<std::int32_t> element;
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
        ScopedHandle bounds(tables_, dimensionHandle(tables_, dims));
        messages_.error("Reference out of limit of array %s%b", token.value, bounds);
        return;
      }
      element = offset;
    }
    switch (state_.mode) {
      case ListMode::Control:
        addNamed(state_.controls, reference, element);
        break;
      case ListMode::Observe:
        addNamed(state_.observables, reference, element);
        break;
      case ListMode::Release:
        release(token, reference, element);
        break;
      case ListMode::Freeze:
        freeze(token, reference, element);
        break;
    }
  }

  // A control or observable: the element, or every element of an array in storage order,
  // with the increments as they stand now.
  void addNamed(std::vector<AnalysisEntry>& list, int reference,
                std::optional<std::int32_t> element) {
    AnalysisEntry entry;
    entry.reference = reference;
    entry.relative = std::max(state_.real(kOptMinc), 1.0E-6f);
    entry.absolute = state_.real(kOptXinc);
    if (element) {
      entry.offset = *element;
      list.push_back(entry);
      return;
    }
    const std::int64_t n = dictionary_.elementCount(reference);
    for (std::int64_t k = 0; k < n; ++k) {
      entry.offset = static_cast<std::int32_t>(k);
      list.push_back(entry);
    }
  }

  void release(const Token& token, int reference, std::optional<std::int32_t> element) {
    RunBlocks& r = exec_.run();
    // A state is a variable stored in the state vector.
    const unsigned char* at = dictionary_.location(reference);
    const auto* states = reinterpret_cast<const unsigned char*>(r.states);
    const std::ptrdiff_t bytes = r.states ? at - states : -1;
    if (!r.states || bytes < 0 || bytes % 8 != 0 || bytes / 8 >= r.stateCount) {
      messages_.error("Can only release state. Variable is %s", token.value);
      return;
    }
    const int base = static_cast<int>(bytes / 8);
    const auto held =
        std::find_if(state_.states.begin(), state_.states.end(), [&](const AnalysisEntry& e) {
          return e.reference == reference && (!element || e.offset == *element);
        });
    if (held != state_.states.end()) {
      messages_.error("Variable already released. Name is %s", token.value);
      return;
    }
    const std::int64_t count = dictionary_.elementCount(reference);
    const std::vector<BlockSlots> slots = blockSlots(r);
    for (int b = 1; b <= static_cast<int>(slots.size()); ++b) {
      const BlockSlots& s = slots[static_cast<std::size_t>(b - 1)];
      for (int k = 0; k < s.integrated; ++k) {
        const int i = s.first + k;
        if (i < base || i >= base + count) continue;
        if (element && i != base + *element) continue;
        addState(exec_, state_.states, state_.derivatives, i, b);
      }
    }
  }

  void freeze(const Token& token, int reference, std::optional<std::int32_t> element) {
    std::vector<AnalysisEntry>& states = state_.states;
    std::size_t first = 0;
    while (first < states.size() && states[first].reference != reference) ++first;
    if (first == states.size()) {
      messages_.error("List doesn-t contain %s", token.value);
      return;
    }
    std::size_t end = first;
    while (end < states.size() && states[end].reference == reference) ++end;
    auto erase = [&](std::size_t from, std::size_t to) {
      const auto f = static_cast<std::ptrdiff_t>(from);
      const auto t = static_cast<std::ptrdiff_t>(to);
      states.erase(states.begin() + f, states.begin() + t);
      state_.derivatives.erase(state_.derivatives.begin() + f, state_.derivatives.begin() + t);
    };
    if (!element) {
      erase(first, end);
      return;
    }
    for (std::size_t k = first; k < end; ++k) {
      if (states[k].offset == *element) {
        erase(k, k + 1);
        return;
      }
    }
    messages_.error("Can-t find array element in %s", token.value);
  }

  Executive& exec_;
  std::int32_t zoneBase_;
  AnalysisState& state_;
  Scanner& scanner_;
  MessageLayer& messages_;
  TableSpace& tables_;
  const Dictionary& dictionary_;
};

}  // namespace

std::string entryName(Executive& exec, const AnalysisEntry& entry) {
  return elementName(exec.dictionary(), entry.reference, entry.offset);
}

void fillDefaultLists(Executive& exec) {
  AnalysisState& state = exec.analysis();
  RunBlocks& r = exec.run();
  const std::vector<BlockSlots> slots = blockSlots(r);
  if (state.algebraic.empty() && state.controls.empty()) {
    state.residuals.clear();
    for (int b = 1; b <= static_cast<int>(slots.size()); ++b) {
      const BlockSlots& s = slots[static_cast<std::size_t>(b - 1)];
      for (int k = 0; k < s.algebraic; ++k) {
        addState(exec, state.algebraic, state.residuals, s.algebraicFirst + k, b);
      }
    }
  }
  if (state.states.empty() && state.controls.empty()) {
    state.derivatives.clear();
    for (int b = 1; b <= static_cast<int>(slots.size()); ++b) {
      const BlockSlots& s = slots[static_cast<std::size_t>(b - 1)];
      for (int k = 0; k < s.integrated; ++k) {
        addState(exec, state.states, state.derivatives, s.first + k, b);
      }
    }
  }
}

void analyzeCommand(Executive& exec) {
  exec.runDriver().ensureInitialized();
  TableSpace& tables = exec.tables();
  // Frequency-response and root-locus points live in zone 11 for this command only.
  const std::int32_t zoneCount = tables.initialized() ? tables.used(kLogZone) : 0;
  fillDefaultLists(exec);
  AnalyzeItems(exec, zoneCount).run();
  if (tables.initialized() && tables.used(kLogZone) > zoneCount) {
    tables.zoneTruncate(kLogZone, zoneCount);
  }
}

keyword_tables::TableView analyzeWordTable() {
  return keyword_tables::viewOf(kAnalyzeTable);
}

const keyword_tables::WordList& analyzeWordList() {
  return kAnalyzeList;
}

}  // namespace torv
