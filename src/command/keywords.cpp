// keywords.cpp - the switch word sets of the commands, their keyword tables built at compile
// time, and the lookup over any word set (the command words come from the command table).

#include "command/keywords.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace torv {

namespace {

using namespace keyword_tables;

// ---- The word sets ----

constexpr WordEntry kMatlabWords[] = {{1, "WRITEPREPARE", "W"}, {2, "NOWRITEPREPARE", "N"}};

constexpr WordEntry kRunWords[] = {
    {1, "PLOT", "P"},      {2, "HI", "H"},     {3, "LO", "L"},
    {4, "CHARACTER", "C"}, {5, "TYPE", "T"},   {6, "RESCALE", "R"},
    {7, "DATA", "D"},      {8, "SMOOTH", "S"}, {9, "JACOBIAN", "J"},
};

constexpr WordEntry kOutputWords[] = {
    {1, "NCIOUT", "N"}, {2, "CLEAR", "CL"},     {3, "ALL", "A"},  {4, "HI", "H"},
    {5, "LO", "L"},     {6, "CHARACTER", "CH"}, {7, "TYPE", "T"},
};
constexpr std::string_view kOutputAmbiguous[] = {"C"};

constexpr WordEntry kSaveWords[] = {
    {1, "BINARY", "B"}, {2, "NOBINARY", "N"}, {3, "FILE", "F"},
    {4, "STATES", "S"}, {5, "ICS", "I"},      {6, "EVENTS", "E"},
};

constexpr WordEntry kRestoreWords[] = {
    {1, "FILE", "F"}, {2, "STATES", "S"}, {3, "EVENTS", "E"}, {4, "NOEVENTS", "N"}};

constexpr WordEntry kPlotWords[] = {
    {plot_switch::kXaxis, "XAXIS", "XA"},
    {plot_switch::kXhi, "XHI", "XH"},
    {plot_switch::kXlo, "XLO", kWholeWord},
    {plot_switch::kXtag, "XTAG", "XT"},
    {plot_switch::kXlog, "XLOG", kWholeWord},
    {plot_switch::kNoxlog, "NOXLOG", "NOX"},
    {plot_switch::kSame, "SAME", "SA"},
    {plot_switch::kOver, "OVER", "O"},
    {plot_switch::kAll, "ALL", "A"},
    {plot_switch::kData, "DATA", "D"},
    {plot_switch::kHi, "HI", "H"},
    {plot_switch::kLo, "LO", kWholeWord},
    {plot_switch::kCharacter, "CHARACTER", "CH"},
    {plot_switch::kRun, "RUN", "R"},
    {plot_switch::kType, "TYPE", "TY"},
    {plot_switch::kTag, "TAG", "TA"},
    {plot_switch::kLog, "LOG", kWholeWord},
    {plot_switch::kNolog, "NOLOG", "NOL"},
    {plot_switch::kColor, "COLOR", "CO"},
    {plot_switch::kWidth, "WIDTH", "W"},
    {plot_switch::kStyle, "STYLE", "ST"},
    {plot_switch::kClose, "CLOSE", "CL"},
};
constexpr std::string_view kPlotAmbiguous[] = {"C", "L", "N", "NO", "S", "T", "X", "XL"};

constexpr WordEntry kPrepareWords[] = {{1, "CLEAR", "C"}, {2, "ALL", "A"}};

constexpr WordEntry kDisplayWords[] = {
    {1, "ALL", "A"},        {2, "PROCEDURE", "P"}, {3, "CONSTANTS", "C"},
    {4, "VARIABLES", "VA"}, {5, "VERSION", "VE"},
};
constexpr std::string_view kDisplayAmbiguous[] = {"V"};

constexpr WordEntry kActionWords[] = {
    {1, "VARIABLE", "VAR"}, {2, "VALUE", "VAL"}, {3, "LOCATION", "L"}, {4, "CLEAR", "C"}};
constexpr std::string_view kActionAmbiguous[] = {"V", "VA"};

constexpr WordEntry kFileWords[] = {
    {1, "CMDFILE", "CM"}, {2, "DISFILE", "D"},  {3, "RRRFILE", "R"},
    {4, "PRNFILE", "PR"}, {5, "PLTFILE", "PL"}, {6, "CLOSE", "CL"},
};
constexpr std::string_view kFileAmbiguous[] = {"C", "P"};

constexpr WordEntry kPrintWords[] = {
    {1, "ALL", "A"}, {2, "IVAR", "IV"},   {3, "ILO", "IL"}, {4, "IHI", "IH"},
    {5, "RUN", "R"}, {6, "NCIPRN", "NC"}, {7, "FILE", "F"}, {8, "NOHEADER", "NO"},
};
constexpr std::string_view kPrintAmbiguous[] = {"I", "N"};

constexpr WordEntry kRangeWords[] = {
    {1, "ALL", "A"},  {2, "IVAR", "IV"}, {3, "ILO", "IL"},
    {4, "IHI", "IH"}, {5, "TIMES", "T"}, {6, "RUN", "R"},
};
constexpr std::string_view kRangeAmbiguous[] = {"I"};

constexpr WordList kMatlabList{kMatlabWords, {}};
constexpr WordList kRunList{kRunWords, {}};
constexpr WordList kOutputList{kOutputWords, kOutputAmbiguous};
constexpr WordList kSaveList{kSaveWords, {}};
constexpr WordList kRestoreList{kRestoreWords, {}};
constexpr WordList kPlotList{kPlotWords, kPlotAmbiguous};
constexpr WordList kPrepareList{kPrepareWords, {}};
constexpr WordList kDisplayList{kDisplayWords, kDisplayAmbiguous};
constexpr WordList kActionList{kActionWords, kActionAmbiguous};
constexpr WordList kFileList{kFileWords, kFileAmbiguous};
constexpr WordList kPrintList{kPrintWords, kPrintAmbiguous};
constexpr WordList kRangeList{kRangeWords, kRangeAmbiguous};

constexpr auto kMatlabTable = makeTable<kMatlabList>();
constexpr auto kRunTable = makeTable<kRunList>();
constexpr auto kOutputTable = makeTable<kOutputList>();
constexpr auto kSaveTable = makeTable<kSaveList>();
constexpr auto kRestoreTable = makeTable<kRestoreList>();
constexpr auto kPlotTable = makeTable<kPlotList>();
constexpr auto kPrepareTable = makeTable<kPrepareList>();
constexpr auto kDisplayTable = makeTable<kDisplayList>();
constexpr auto kActionTable = makeTable<kActionList>();
constexpr auto kFileTable = makeTable<kFileList>();
constexpr auto kPrintTable = makeTable<kPrintList>();
constexpr auto kRangeTable = makeTable<kRangeList>();

static_assert(tableIsSound(viewOf(kMatlabTable), kMatlabList));
static_assert(tableIsSound(viewOf(kRunTable), kRunList));
static_assert(tableIsSound(viewOf(kOutputTable), kOutputList));
static_assert(tableIsSound(viewOf(kSaveTable), kSaveList));
static_assert(tableIsSound(viewOf(kRestoreTable), kRestoreList));
static_assert(tableIsSound(viewOf(kPlotTable), kPlotList));
static_assert(tableIsSound(viewOf(kPrepareTable), kPrepareList));
static_assert(tableIsSound(viewOf(kDisplayTable), kDisplayList));
static_assert(tableIsSound(viewOf(kActionTable), kActionList));
static_assert(tableIsSound(viewOf(kFileTable), kFileList));
static_assert(tableIsSound(viewOf(kPrintTable), kPrintList));
static_assert(tableIsSound(viewOf(kRangeTable), kRangeList));

TableView tableFor(WordSet set) {
  switch (set) {
    case WordSet::Command:
      return commandWordTable();
    case WordSet::Matlab:
      return viewOf(kMatlabTable);
    case WordSet::Run:
      return viewOf(kRunTable);
    case WordSet::Output:
      return viewOf(kOutputTable);
    case WordSet::Save:
      return viewOf(kSaveTable);
    case WordSet::Restore:
      return viewOf(kRestoreTable);
    case WordSet::Plot:
      return viewOf(kPlotTable);
    case WordSet::Prepare:
      return viewOf(kPrepareTable);
    case WordSet::Display:
      return viewOf(kDisplayTable);
    case WordSet::Action:
      return viewOf(kActionTable);
    case WordSet::File:
      return viewOf(kFileTable);
    case WordSet::Print:
      return viewOf(kPrintTable);
    case WordSet::Range:
      return viewOf(kRangeTable);
    case WordSet::Analyze:
      return analyzeWordTable();
  }
  return {};  // not a word set: an empty table finds nothing
}

const WordList* listFor(WordSet set) {
  switch (set) {
    case WordSet::Command:
      return nullptr;
    case WordSet::Matlab:
      return &kMatlabList;
    case WordSet::Run:
      return &kRunList;
    case WordSet::Output:
      return &kOutputList;
    case WordSet::Save:
      return &kSaveList;
    case WordSet::Restore:
      return &kRestoreList;
    case WordSet::Plot:
      return &kPlotList;
    case WordSet::Prepare:
      return &kPrepareList;
    case WordSet::Display:
      return &kDisplayList;
    case WordSet::Action:
      return &kActionList;
    case WordSet::File:
      return &kFileList;
    case WordSet::Print:
      return &kPrintList;
    case WordSet::Range:
      return &kRangeList;
    case WordSet::Analyze:
      return &analyzeWordList();
  }
  return nullptr;
}

}  // namespace

std::string_view keywordWord(WordSet set, std::string_view word) {
  const WordList* list = listFor(set);
  const KeywordMatch match = lookupKeyword(set, word);
  if (!list || match.status != LookupStatus::Found) return {};
  for (const WordEntry& entry : list->words) {
    if (entry.number == match.number && entry.word.substr(0, word.size()) == word) {
      return entry.word;
    }
  }
  return {};
}

KeywordMatch lookupKeyword(WordSet set, std::string_view word) {
  const TableView table = tableFor(set);
  if (table.nodes.empty()) return {LookupStatus::NotFound, 0};
  return walk(table, word);
}

}  // namespace torv
