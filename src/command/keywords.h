// keywords.h - command and switch word recognition.
//
// One lookup over prepared keyword tables, one per word set. Each table maps
// every accepted spelling (a whole word or one of its allowed abbreviations) to
// the word's number; a prefix shared by several words that was not given to one
// of them is ambiguous.
//
// Each word set is written once as a short list (number, word, shortest accepted spelling) plus
// the prefixes deliberately left ambiguous; a consteval builder (below, in keyword_tables) turns
// the list into the node and transition arrays that the lookup walks, and refuses to compile a
// self-contradicting list. The switch word sets are listed in keywords.cpp; the command words
// are a column of the command table (exec/commands.cpp), and ANALYZE's option words a column of
// the analysis option table (analysis/analysis_options.h); each builds its keyword table with
// the same builder.
#ifndef TORV_COMMAND_KEYWORDS_H
#define TORV_COMMAND_KEYWORDS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace torv {

enum class WordSet {
  Command,
  Matlab,
  Run,  // START and CONTINUE
  Output,
  Save,
  Restore,
  Plot,
  Prepare,
  Display,
  Action,
  File,
  Print,
  Range,
  Analyze,
};

// PLOT's switch words by number (their spellings are in keywords.cpp).
namespace plot_switch {
enum PlotSwitch : int {
  kXaxis = 1,
  kXhi = 2,
  kXlo = 3,
  kXtag = 4,
  kXlog = 5,
  kNoxlog = 6,
  kSame = 7,
  kOver = 8,
  kAll = 9,
  kData = 10,
  kHi = 11,
  kLo = 12,
  kCharacter = 13,
  kRun = 14,
  kType = 15,
  kTag = 16,
  kLog = 17,
  kNolog = 18,
  kColor = 19,
  kWidth = 20,
  kStyle = 21,
  kClose = 22,
};
}  // namespace plot_switch

enum class LookupStatus { Found, NotFound, Ambiguous };

struct KeywordMatch {
  LookupStatus status;
  int number;  // the word's number when found, else 0
};

// word holds upper-case characters as typed (letters, possibly digits or ".").
KeywordMatch lookupKeyword(WordSet set, std::string_view word);

// The whole word of a switch word set that an accepted spelling stands for (ANALYZE's V is
// VECTORS); empty when the spelling is not accepted, and for the command words.
std::string_view keywordWord(WordSet set, std::string_view word);

// Never defined: reaching a call while a table is being built stops the compilation, and the
// compiler's note shows the reason passed in.
void keywordListError(const char* reason);

namespace keyword_tables {

// Node values. A positive value is the word number reached when the input ends at that node.
// 0 marks a listed ambiguous prefix ("Insufficient characters"). kPathOnly marks a node that is
// only a step towards longer spellings (the root, or a prefix below the one word it can lead to
// that was not listed as ambiguous): input ending there is simply not a word of the set.
constexpr int kAmbiguous = 0;
constexpr int kPathOnly = -1;

// Node fields, four int16 per node; nodes and transitions are numbered from 1.
constexpr int kLowest = 0;
constexpr int kHighest = 1;
constexpr int kBase = 2;
constexpr int kValue = 3;
constexpr int kNodeWidth = 4;

constexpr int kLetterCount = 26;
constexpr int kLetterOffset = 64;  // 'A' is letter code 1

// "from" value of a word that is accepted only in full.
constexpr std::string_view kWholeWord{};

struct WordEntry {
  int number;
  std::string_view word;
  std::string_view from;  // shortest accepted spelling; kWholeWord: the full word only
};

struct WordList {
  std::span<const WordEntry> words;
  std::span<const std::string_view> ambiguous;
};

constexpr std::size_t minimumLength(const WordEntry& entry) {
  return entry.from.empty() ? entry.word.size() : entry.from.size();
}

constexpr bool isLetterWord(std::string_view text) {
  for (char ch : text) {
    if (ch < 'A' || ch > 'Z') return false;
  }
  return !text.empty();
}

// True when prefix length k of word i is not also a prefix of an earlier word, so that word i is
// the one that introduces this trie node.
constexpr bool introducesPrefix(const WordList& list, std::size_t i, std::size_t k) {
  const std::string_view prefix = list.words[i].word.substr(0, k);
  for (std::size_t j = 0; j < i; ++j) {
    if (list.words[j].word.starts_with(prefix)) return false;
  }
  return true;
}

constexpr std::size_t longestWord(const WordList& list) {
  std::size_t longest = 0;
  for (const WordEntry& entry : list.words) {
    if (entry.word.size() > longest) longest = entry.word.size();
  }
  return longest;
}

// Calls visit(prefix) for every distinct prefix of the set's words (the empty one first), shorter
// prefixes before longer ones; the visiting order is the node numbering.
template <typename Visit>
constexpr void forEachPrefix(const WordList& list, Visit visit) {
  const std::size_t longest = longestWord(list);
  for (std::size_t k = 0; k <= longest; ++k) {
    for (std::size_t i = 0; i < list.words.size(); ++i) {
      if (list.words[i].word.size() >= k && introducesPrefix(list, i, k)) {
        visit(list.words[i].word.substr(0, k));
      }
    }
  }
}

// Lowest and highest letter code that follows prefix in some word; lowest > highest when none.
struct LetterRange {
  int lowest = kLetterCount + 1;
  int highest = 0;
};

constexpr LetterRange continuations(const WordList& list, std::string_view prefix) {
  LetterRange range;
  for (const WordEntry& entry : list.words) {
    if (entry.word.size() > prefix.size() && entry.word.starts_with(prefix)) {
      const int code = entry.word[prefix.size()] - kLetterOffset;
      if (code < range.lowest) range.lowest = code;
      if (code > range.highest) range.highest = code;
    }
  }
  return range;
}

constexpr std::size_t countNodes(const WordList& list) {
  std::size_t count = 0;
  forEachPrefix(list, [&count](std::string_view) { ++count; });
  return count;
}

constexpr std::size_t countTransitions(const WordList& list) {
  std::size_t count = 0;
  forEachPrefix(list, [&list, &count](std::string_view prefix) {
    const LetterRange range = continuations(list, prefix);
    if (range.lowest <= range.highest) count += range.highest - range.lowest + 1;
  });
  return count;
}

constexpr bool isListedAmbiguous(const WordList& list, std::string_view prefix) {
  for (std::string_view listed : list.ambiguous) {
    if (listed == prefix) return true;
  }
  return false;
}

// The value of the node for prefix: the one word number that accepts this spelling; 0 for a listed
// ambiguous prefix; kPathOnly otherwise. A prefix that leads to words of different numbers,
// accepts none of them and is missing from the ambiguous list means the list is incomplete.
constexpr int nodeValue(const WordList& list, std::string_view prefix) {
  int accepted = 0;
  int leadsTo = 0;
  bool shared = false;
  for (const WordEntry& entry : list.words) {
    if (!entry.word.starts_with(prefix)) continue;
    if (leadsTo == 0) {
      leadsTo = entry.number;
    } else if (leadsTo != entry.number) {
      shared = true;
    }
    if (prefix.size() >= minimumLength(entry)) {
      if (accepted != 0 && accepted != entry.number) {
        keywordListError("one spelling is accepted for two different word numbers");
      }
      accepted = entry.number;
    }
  }
  const bool listed = isListedAmbiguous(list, prefix);
  if (accepted != 0) {
    if (listed) keywordListError("a listed ambiguous prefix is an accepted spelling");
    return accepted;
  }
  if (listed) return kAmbiguous;
  if (shared && !prefix.empty()) {
    keywordListError("a shared prefix that no word accepts is missing from the ambiguous list");
  }
  return kPathOnly;
}

constexpr void checkList(const WordList& list) {
  for (const WordEntry& entry : list.words) {
    if (!isLetterWord(entry.word)) keywordListError("a word is not all letters A-Z");
    if (entry.number <= 0 || entry.number > INT16_MAX) keywordListError("word number out of range");
    if (!entry.from.empty() && !entry.word.starts_with(entry.from)) {
      keywordListError("a shortest spelling is not a prefix of its word");
    }
  }
  for (std::size_t i = 0; i < list.ambiguous.size(); ++i) {
    const std::string_view prefix = list.ambiguous[i];
    if (!isLetterWord(prefix)) keywordListError("an ambiguous prefix is not all letters A-Z");
    bool isPrefix = false;
    for (const WordEntry& entry : list.words) isPrefix = isPrefix || entry.word.starts_with(prefix);
    if (!isPrefix) keywordListError("an ambiguous prefix is the prefix of no word");
    for (std::size_t j = 0; j < i; ++j) {
      if (list.ambiguous[j] == prefix) keywordListError("an ambiguous prefix is listed twice");
    }
  }
}

template <std::size_t NodeCount, std::size_t TransitionCount>
struct KeywordTable {
  std::array<std::int16_t, kNodeWidth * NodeCount> nodes{};
  std::array<std::int16_t, TransitionCount> transitions{};
};

template <std::size_t NodeCount, std::size_t TransitionCount>
consteval KeywordTable<NodeCount, TransitionCount> buildTable(const WordList& list) {
  static_assert(NodeCount <= INT16_MAX && TransitionCount <= INT16_MAX);
  checkList(list);

  std::array<std::string_view, NodeCount> prefixes{};  // node n holds prefixes[n - 1]
  std::size_t filled = 0;
  forEachPrefix(list, [&](std::string_view prefix) { prefixes[filled++] = prefix; });

  KeywordTable<NodeCount, TransitionCount> table;
  int nextBase = 1;
  for (std::size_t n = 0; n < NodeCount; ++n) {
    const std::string_view prefix = prefixes[n];
    const LetterRange range = continuations(list, prefix);
    std::int16_t* node = &table.nodes[kNodeWidth * n];
    node[kLowest] = static_cast<std::int16_t>(range.lowest);
    node[kHighest] = static_cast<std::int16_t>(range.highest);
    node[kBase] = 0;
    node[kValue] = static_cast<std::int16_t>(nodeValue(list, prefix));
    if (range.lowest > range.highest) continue;
    node[kBase] = static_cast<std::int16_t>(nextBase);
    for (int code = range.lowest; code <= range.highest; ++code) {
      std::int16_t child = 0;
      for (std::size_t m = n + 1; m < NodeCount; ++m) {
        const std::string_view candidate = prefixes[m];
        if (candidate.size() == prefix.size() + 1 && candidate.starts_with(prefix) &&
            candidate.back() - kLetterOffset == code) {
          child = static_cast<std::int16_t>(m + 1);
          break;
        }
      }
      table.transitions[nextBase + code - range.lowest - 1] = child;
    }
    nextBase += range.highest - range.lowest + 1;
  }
  return table;
}

template <const WordList& List>
consteval auto makeTable() {
  return buildTable<countNodes(List), countTransitions(List)>(List);
}

// The arrays as the lookup sees them, whatever the set's size.
struct TableView {
  std::span<const std::int16_t> nodes;
  std::span<const std::int16_t> transitions;
};

template <std::size_t NodeCount, std::size_t TransitionCount>
constexpr TableView viewOf(const KeywordTable<NodeCount, TransitionCount>& table) {
  return {table.nodes, table.transitions};
}

constexpr KeywordMatch walk(TableView table, std::string_view word) {
  constexpr KeywordMatch kNotFound{LookupStatus::NotFound, 0};
  std::size_t node = 1;
  for (char ch : word) {
    const int code = static_cast<unsigned char>(ch) - kLetterOffset;
    if (code < 1 || code > kLetterCount) return kNotFound;  // digits, ".", lower case, ...
    const std::int16_t* fields = &table.nodes[kNodeWidth * (node - 1)];
    if (code < fields[kLowest] || code > fields[kHighest]) return kNotFound;
    const int child = table.transitions[fields[kBase] + code - fields[kLowest] - 1];
    if (child == 0) return kNotFound;
    node = static_cast<std::size_t>(child);
  }
  const int value = table.nodes[kNodeWidth * (node - 1) + kValue];
  if (value > 0) return {LookupStatus::Found, value};
  if (value == kAmbiguous) return {LookupStatus::Ambiguous, 0};
  return kNotFound;
}

// Every base range and child number stays inside the arrays, so walk never reads out of bounds.
constexpr bool isWellFormed(TableView table) {
  const std::size_t nodeCount = table.nodes.size() / kNodeWidth;
  for (std::size_t n = 0; n < nodeCount; ++n) {
    const std::int16_t* fields = &table.nodes[kNodeWidth * n];
    if (fields[kLowest] > fields[kHighest]) continue;
    if (fields[kLowest] < 1 || fields[kHighest] > kLetterCount || fields[kBase] < 1) return false;
    const std::size_t last = fields[kBase] + fields[kHighest] - fields[kLowest];
    if (last > table.transitions.size()) return false;
  }
  for (std::int16_t child : table.transitions) {
    if (child < 0 || static_cast<std::size_t>(child) > nodeCount) return false;
  }
  return true;
}

// Cross-check of the built arrays against the list: each listed ambiguous prefix walks to an
// ambiguous node, and there are no other ambiguous nodes (listed prefixes are distinct, so they
// reach distinct nodes).
constexpr bool ambiguousNodesMatchList(TableView table, const WordList& list) {
  for (std::string_view prefix : list.ambiguous) {
    if (walk(table, prefix).status != LookupStatus::Ambiguous) return false;
  }
  std::size_t ambiguousNodes = 0;
  for (std::size_t n = 0; n < table.nodes.size() / kNodeWidth; ++n) {
    if (table.nodes[kNodeWidth * n + kValue] == kAmbiguous) ++ambiguousNodes;
  }
  return ambiguousNodes == list.ambiguous.size();
}

// Every spelling of every word from its shortest accepted form on gives the word's number, and a
// whole-word entry is not reached through a shorter spelling.
constexpr bool everySpellingFound(TableView table, const WordList& list) {
  for (const WordEntry& entry : list.words) {
    for (std::size_t k = 1; k <= entry.word.size(); ++k) {
      const KeywordMatch match = walk(table, entry.word.substr(0, k));
      const bool accepted = k >= minimumLength(entry);
      if (accepted && (match.status != LookupStatus::Found || match.number != entry.number)) {
        return false;
      }
      if (!accepted && match.number == entry.number) return false;
    }
  }
  return true;
}

// The lists as written leave no prefix below a single word's shortest form unlisted, so the root
// is the only path-only node. A new one more likely means a mistyped shortest form than an intended
// gap; relax this check if such a gap is ever wanted.
constexpr bool onlyRootIsPathOnly(TableView table) {
  std::size_t pathOnlyNodes = 0;
  for (std::size_t n = 0; n < table.nodes.size() / kNodeWidth; ++n) {
    if (table.nodes[kNodeWidth * n + kValue] == kPathOnly) ++pathOnlyNodes;
  }
  return pathOnlyNodes == 1 && table.nodes[kValue] == kPathOnly;
}

constexpr bool tableIsSound(TableView table, const WordList& list) {
  return isWellFormed(table) && ambiguousNodesMatchList(table, list) &&
         everySpellingFound(table, list) && onlyRootIsPathOnly(table);
}

}  // namespace keyword_tables

// The keyword table of the command words, built from the command table (exec/commands.cpp).
keyword_tables::TableView commandWordTable();

// ANALYZE's word set, whose option words are a column of the analysis option table
// (analysis/analyze_command.cpp builds it with the same builder).
keyword_tables::TableView analyzeWordTable();
const keyword_tables::WordList& analyzeWordList();

}  // namespace torv

#endif
