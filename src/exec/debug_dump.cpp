// debug_dump.cpp - the debug dump: system variables, the state table, the algebraic
// variables and every storage block, as name and value pairs.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "command/name_lookup.h"
#include "engine/block_layout.h"
#include "exec/executive.h"

namespace torv {

namespace {

// The elements of the variable rows between two header rows, in storage order.
std::vector<std::pair<int, std::int32_t>> blockElements(const Dictionary& dictionary,
                                                        int headerReference,
                                                        int nextHeaderReference) {
  std::vector<std::pair<int, std::int32_t>> elements;
  if (headerReference <= 0 || nextHeaderReference <= headerReference) return elements;
  for (int row = headerReference / 3 + 1; row < nextHeaderReference / 3; ++row) {
    const std::int64_t count = dictionary.elementCount(3 * row);
    for (std::int64_t k = 0; k < count; ++k) {
      elements.emplace_back(3 * row, static_cast<std::int32_t>(k));
    }
  }
  return elements;
}

class DebugDump {
 public:
  DebugDump(Executive& exec, bool display)
      : exec_(exec), messages_(exec.messages()), dictionary_(exec.dictionary()), display_(display) {
    const SystemVariables& sys = exec.sys();
    // The narrow display width whenever the dump is also seen on the display.
    const bool seen = display || sys.logical(HVDPRN) || sys.integer(PRN) == sys.integer(DIS);
    perLine_ = std::max(1, (seen ? sys.integer(TCWPRN) : sys.integer(PCWPRN)) / 24);
    limit_ = std::max(0, sys.integer(MALPRN));
  }

  void write(int block) {
    std::string header;
    if (block > 0) {
      messages_.format(header, "....Debug dump - System Variables. NDBUG is %i, block number %i",
                       exec_.sys().integer(NDBUG), block);
    } else {
      messages_.format(header, "....Debug dump - System Variables. NDBUG is %i",
                       exec_.sys().integer(NDBUG), 0);
    }
    if (!line(header)) return;
    ListingWriter writer(exec_, display_, perLine_, true);
    for (int row = 1; row <= SystemVariables::kRows; ++row) {
      if (!writer.add({-3 * row, -1}, limit_)) return;
    }
    if (!writer.flush()) return;
    if (!stateTable()) return;
    storageBlocks();
  }

 private:
  bool line(const std::string& text) {
    if (exec_.interruptWord != 0) return false;
    messages_.line(text, display_);
    return true;
  }

  // The states with their derivatives and initial conditions (and error bounds when five
  // columns fit), then the implicit algebraic variables with their error bounds.
  bool stateTable() {
    const auto& work = exec_.workBlock;
    if (work[0] <= 0 || work[1] <= 0 || work[2] <= 0 || work[3] <= 0) return true;
    const auto states = blockElements(dictionary_, work[0], work[1]);
    const auto derivatives = blockElements(dictionary_, work[1], work[2]);
    const auto initial = blockElements(dictionary_, work[2], work[3]);
    const std::size_t n = std::min({states.size(), derivatives.size(), initial.size()});
    if (n == 0) return true;
    // Which elements of the state vector are algebraic: per block, after the integrated
    // and delay states.
    const RunBlocks& run = exec_.run();
    std::vector<bool> algebraic(n, false);
    std::size_t integrated = n;
    if (run.nist && run.blocks > 0) {
      integrated = 0;
      const BlockLayout layout(run);
      BlockSlice slice;
      for (int b = 1; b <= layout.blocks(); ++b) {
        slice = layout.next(slice, b);
        integrated += static_cast<std::size_t>(slice.integrated);
        for (std::int64_t i = slice.algebraicFirst(); i < slice.end() && i < std::int64_t(n); ++i) {
          algebraic[static_cast<std::size_t>(i)] = true;
        }
      }
    }
    if (integrated == 0) return true;
    const bool five = perLine_ >= 5;
    std::string heading = "  State Variables            Derivatives        Initial Conditions   ";
    if (five) heading += "        Xerror                 Merror";
    if (!line(heading)) return false;
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
      if (algebraic[i] || !shown(states[i])) continue;
      text.clear();
      appendListingEntry(text, dictionary_, states[i].first, states[i].second);
      appendListingEntry(text, dictionary_, derivatives[i].first, derivatives[i].second);
      appendListingEntry(text, dictionary_, initial[i].first, initial[i].second);
      if (five) appendBounds(text, i);
      if (!line(text)) return false;
    }
    if (std::find(algebraic.begin(), algebraic.end(), true) == algebraic.end()) return true;
    if (!line(" Algebraic Variables")) return false;
    for (std::size_t i = 0; i < n; ++i) {
      if (!algebraic[i] || !shown(states[i])) continue;
      text.clear();
      appendListingEntry(text, dictionary_, states[i].first, states[i].second);
      appendBounds(text, i);
      if (!line(text)) return false;
    }
    return true;
  }

  // The MALPRN rule: of an array with more elements than that, only the first is shown.
  bool shown(const std::pair<int, std::int32_t>& element) const {
    return element.second == 0 || dictionary_.elementCount(element.first) <= limit_;
  }

  void appendBounds(std::string& text, std::size_t i) const {
    const RunBlocks& run = exec_.run();
    const std::size_t count = static_cast<std::size_t>(std::max(0, run.stateCount));
    for (const float* bounds : {run.xerr, run.merr}) {
      const std::size_t start = text.size();
      if (bounds && i < count) {
        appendValueField(text, kRealType, reinterpret_cast<const unsigned char*>(bounds + i), 4);
      }
      if (text.size() < start + 24) text.append(start + 24 - text.size(), ' ');
    }
  }

  void storageBlocks() {
    ListingWriter writer(exec_, display_, perLine_, true);
    TableSpace& tables = exec_.tables();
    for (int row = 1; row <= dictionary_.modelRowCount(); ++row) {
      const int reference = 3 * row;
      if (dictionary_.isBlockHeader(reference)) {
        if (!writer.flush()) return;
        std::string_view name = dictionary_.name(reference);
        if (name.size() >= 2 && name.front() == '/' && name.back() == '/') {
          name = name.substr(1, name.size() - 2);
        }
        std::string heading;
        {
          ScopedHandle text(tables, tables.newText(name));
          messages_.format(heading, "Common Block %s", text, 0);
        }
        if (!line(heading)) return;
        continue;
      }
      if (!dictionary_.location(reference)) continue;
      if (!writer.add({reference, -1}, limit_)) return;
    }
    writer.flush();
  }

  Executive& exec_;
  MessageLayer& messages_;
  const Dictionary& dictionary_;
  bool display_;
  int perLine_ = 3;
  std::int64_t limit_ = 10;
};

}  // namespace

void writeDebugDump(Executive& exec, bool display, int block) {
  DebugDump(exec, display).write(block);
}

void Executive::debugDump(bool display) {
  writeDebugDump(*this, display, 0);
}

}  // namespace torv
