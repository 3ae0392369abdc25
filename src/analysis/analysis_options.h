// analysis_options.h - the ANALYZE options: one row per option with its keyword, its word in
// the settings block, its type, its default and its STATUS line.
//
// Everything else about an option derives from its row: the option words of ANALYZE's keyword
// table, the value a keyword sets, the defaults and the STATUS listing (in the rows' order). The
// checks below refuse to compile a row that contradicts another or its own STATUS line.
#ifndef TORV_ANALYSIS_ANALYSIS_OPTIONS_H
#define TORV_ANALYSIS_ANALYSIS_OPTIONS_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/system_variables.h"

namespace torv {

// Word positions of the options in the settings block that zzwnit hands to a window host.
enum AnalysisOption : int {
  kOptDegree = 0,
  kOptDisplay,
  kOptVectors,
  kOptFlogsc,
  kOptFracdl,
  kOptFracpm,
  kOptFreqmn,
  kOptFreqmx,
  kOptGaindb,
  kOptGainmn,
  kOptGainmx,
  kOptGlogsc,
  kOptHertz,
  kOptImagmn,
  kOptImagmx,
  kOptList,
  kOptMinc,
  kOptMumax,
  kOptNitrmx,
  kOptPhasmn,
  kOptPhasmx,
  kOptRealmn,
  kOptRealmx,
  kOptRmsemx,
  kOptDelay,
  kOptCindex,
  kOptXinc,
  kOptOindex,
  kAnalysisOptionCount
};

// A real option at this value is not set (the plot ranges find their own limits).
inline constexpr float kOptionUnset = 1.0E37f;
inline constexpr std::int32_t kOptionTrue = -1;  // a logical word: true is -1, false 0

struct AnalysisOptionRow {
  int number;             // keyword number in ANALYZE's word set
  std::string_view word;  // the keyword
  std::string_view from;  // its shortest accepted spelling; empty: the whole word only
  AnalysisOption slot;    // its word in the settings block
  int type;               // kLogicalType, kIntegerType or kRealType
  float real;             // default of a real option
  std::int32_t integer;   // default word of a logical or integer option
  const char* status;     // its STATUS line (a note with the option's word)
};

// In the order STATUS lists them.
inline constexpr AnalysisOptionRow kAnalysisOptions[] = {
    {32, "CINDEX", "CI", kOptCindex, kIntegerType, 0.0f, 1,
     "            Control index (CINDEX ) %i"},
    {44, "DEGREE", "DEG", kOptDegree, kLogicalType, 0.0f, kOptionTrue,
     "  Degrees instead of rads (DEGREE ) %l"},
    {21, "DELAY", "DEL", kOptDelay, kRealType, 0.0f, 0, "      Value of pure delay (DELAY  ) %r"},
    {22, "DISPLAY", "DISPLA", kOptDisplay, kLogicalType, 0.0f, 0,
     "     Display results flag (DISPLAY) %l"},
    {47, "FLOGSC", "FL", kOptFlogsc, kLogicalType, 0.0f, kOptionTrue,
     "   Freq logarithmic scale (FLOGSC ) %l"},
    {27, "FRACDL", "FRACD", kOptFracdl, kRealType, 1.0f, 0,
     " Fractn change multiplier (FRACDL ) %r"},
    {26, "FRACPM", "FRACP", kOptFracpm, kRealType, 1.0f, 0,
     "Min fractional multiplier (FRACPM ) %r"},
    {34, "FREQMN", "", kOptFreqmn, kRealType, 1.0f, 0, "        Minimum frequency (FREQMN ) %r"},
    {35, "FREQMX", "", kOptFreqmx, kRealType, 1000.0f, 0, "        Maximum frequency (FREQMX ) %r"},
    {46, "GAINDB", "GAIND", kOptGaindb, kLogicalType, 0.0f, kOptionTrue,
     "           Use gain in db (GAINDB ) %l"},
    {38, "GAINMN", "", kOptGainmn, kRealType, kOptionUnset, 0,
     "             Minimum gain (GAINMN ) %r"},
    {39, "GAINMX", "", kOptGainmx, kRealType, kOptionUnset, 0,
     "             Maximum gain (GAINMX ) %r"},
    {48, "GLOGSC", "GL", kOptGlogsc, kLogicalType, 0.0f, kOptionTrue,
     "   Gain logarithmic scale (GLOGSC ) %l"},
    {45, "HERTZ", "H", kOptHertz, kLogicalType, 0.0f, kOptionTrue,
     " Hertz instead of rad/sec (HERTZ  ) %l"},
    {42, "IMAGMN", "", kOptImagmn, kRealType, kOptionUnset, 0,
     "Min imag on complex plane (IMAGMN ) %r"},
    {43, "IMAGMX", "", kOptImagmx, kRealType, kOptionUnset, 0,
     "Max imag on complex plane (IMAGMX ) %r"},
    {23, "LIST", "L", kOptList, kLogicalType, 0.0f, 0, "    List internal working (LIST   ) %l"},
    {29, "MINC", "MI", kOptMinc, kRealType, 1.0E-4f, 0, " Rel increment of control (MINC   ) %r"},
    {31, "MUMAX", "MU", kOptMumax, kIntegerType, 0.0f, 1000,
     "          Max value of mu (MUMAX  ) %i"},
    {25, "NITRMX", "NIT", kOptNitrmx, kIntegerType, 0.0f, 50,
     "Max number of interations (NITRMX ) %i"},
    {33, "OINDEX", "OI", kOptOindex, kIntegerType, 0.0f, 1,
     "           Observer index (OINDEX ) %i"},
    {36, "PHASMN", "", kOptPhasmn, kRealType, kOptionUnset, 0,
     "            Minimum phase (PHASMN ) %r"},
    {37, "PHASMX", "", kOptPhasmx, kRealType, kOptionUnset, 0,
     "            Maximum phase (PHASMX ) %r"},
    {40, "REALMN", "", kOptRealmn, kRealType, kOptionUnset, 0,
     "Min real on complex plane (REALMN ) %r"},
    {41, "REALMX", "", kOptRealmx, kRealType, kOptionUnset, 0,
     "Max real on complex plane (REALMX ) %r"},
    {24, "RMSEMX", "RM", kOptRmsemx, kRealType, 1.0E-4f, 0,
     "            Rms error max (RMSEMX ) %r"},
    {20, "VECTORS", "V", kOptVectors, kLogicalType, 0.0f, 0,
     "        Eigen vector flag (VECTORS) %l"},
    {28, "XINC", "X", kOptXinc, kRealType, 1.0E-4f, 0, " Abs increment of control (XINC   ) %r"},
};

// The option a keyword number sets; nullptr for a number that is not an option's.
constexpr const AnalysisOptionRow* analysisOptionFor(int number) {
  for (const AnalysisOptionRow& row : kAnalysisOptions) {
    if (row.number == number) return &row;
  }
  return nullptr;
}

// The keyword number of an option's word; 0 for a word that is not an option's.
constexpr int analysisOptionNumber(std::string_view word) {
  for (const AnalysisOptionRow& row : kAnalysisOptions) {
    if (row.word == word) return row.number;
  }
  return 0;
}

namespace analysis_option_checks {

// Each settings word belongs to exactly one row and each keyword number to at most one.
constexpr bool everySlotOnce() {
  if (std::size(kAnalysisOptions) != static_cast<std::size_t>(kAnalysisOptionCount)) return false;
  for (int slot = 0; slot < kAnalysisOptionCount; ++slot) {
    int rows = 0;
    for (const AnalysisOptionRow& row : kAnalysisOptions) rows += row.slot == slot ? 1 : 0;
    if (rows != 1) return false;
  }
  for (const AnalysisOptionRow& a : kAnalysisOptions) {
    int same = 0;
    for (const AnalysisOptionRow& b : kAnalysisOptions) same += a.number == b.number ? 1 : 0;
    if (same != 1) return false;
  }
  return true;
}

// A STATUS line is a 25-column meaning, " (", the keyword padded to 7, ") " and the placeholder
// of the option's type; the rows go in alphabetical order of their keywords.
constexpr bool statusLinesMatchRows() {
  std::string_view previous;
  for (const AnalysisOptionRow& row : kAnalysisOptions) {
    const std::string_view line = row.status;
    if (line.size() != 38 || line.substr(25, 2) != " (" || line.substr(34, 2) != ") ") {
      return false;
    }
    const std::string_view name = line.substr(27, 7);
    if (name.substr(0, row.word.size()) != row.word) return false;
    for (char ch : name.substr(row.word.size())) {
      if (ch != ' ') return false;
    }
    const char placeholder = row.type == kRealType ? 'r' : row.type == kIntegerType ? 'i' : 'l';
    if (line[36] != '%' || line[37] != placeholder) return false;
    if (!(previous < row.word)) return false;
    previous = row.word;
  }
  return true;
}

// A real option's default is a real and the others' defaults are words: never both.
constexpr bool defaultsFitTypes() {
  for (const AnalysisOptionRow& row : kAnalysisOptions) {
    if (row.type != kRealType && row.type != kIntegerType && row.type != kLogicalType) return false;
    if (row.type == kRealType && row.integer != 0) return false;
    if (row.type != kRealType && row.real != 0.0f) return false;
    if (row.type == kLogicalType && row.integer != 0 && row.integer != kOptionTrue) return false;
    if (!row.from.empty() && !row.word.starts_with(row.from)) return false;
  }
  return true;
}

static_assert(everySlotOnce(), "an ANALYZE option row repeats a settings word or keyword number");
static_assert(statusLinesMatchRows(), "an ANALYZE STATUS line does not match its row");
static_assert(defaultsFitTypes(), "an ANALYZE option's default or spelling does not fit its row");

}  // namespace analysis_option_checks

}  // namespace torv

#endif
