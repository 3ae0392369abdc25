// analyze_command_test.cpp - the ANALYZE command: items left to right, the list modes and
// their carry-over, the increments fixed when an entry is made, FREEZE/RELEASE/CLEAR/INC,
// the options and their settings block, keyword abbreviations and every message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/analysis_fixture.h"

namespace torv::testing {
namespace {

class AnalyzeCommand : public ::testing::Test {
 protected:
  void SetUp() override { KnownLinearModel::make(h); }
  AnalysisHarness h;
};

using Names = std::vector<std::string>;

TEST_F(AnalyzeCommand, FirstCommandInitialisesOnceAndFillsTheDefaultLists) {
  const auto first = h.command("ANALYZE");
  ASSERT_GE(first.size(), 2u);
  EXPECT_EQ(first[0], "States not initialized. Moving IC vector to STATE vector");
  EXPECT_EQ(first[1], "Executing INITIAL section only");
  EXPECT_EQ(h.exec->run().states[1], -2.0);  // the initial conditions were moved in
  EXPECT_EQ(*h.exec->run().icon, 3);
  EXPECT_EQ(h.names(h.analysis().states), (Names{"X(1)", "X(2)", "Z"}));
  EXPECT_EQ(h.analysis().derivatives.size(), 3u);
  EXPECT_EQ(h.analysis().derivatives[2].stateIndex, 2);
  // State entries take the state's error bounds as their increments.
  EXPECT_FLOAT_EQ(h.analysis().states[0].relative, 1.0e-4f);
  EXPECT_FLOAT_EQ(h.analysis().states[0].absolute, 1.0e-4f);
  EXPECT_TRUE(h.command("ANALYZE").empty());  // the second one says nothing
}

TEST_F(AnalyzeCommand, ModeCarriesOverAndControlsTakeTheIncrementsOfTheirMoment) {
  h.command("ANALYZE XINC=1E-3 CONTROL U1 XINC=0.5 U2 OBSERVE Y1");
  h.command("ANALYZE Y2");  // OBSERVE carries over
  const AnalysisState& a = h.analysis();
  EXPECT_EQ(h.names(a.controls), (Names{"U1", "U2"}));
  EXPECT_EQ(h.names(a.observables), (Names{"Y1", "Y2"}));
  EXPECT_FLOAT_EQ(a.controls[0].absolute, 1.0e-3f);
  EXPECT_FLOAT_EQ(a.controls[1].absolute, 0.5f);
  EXPECT_FLOAT_EQ(a.controls[0].relative, 1.0e-4f);  // max(MINC, 1e-6)
  h.command("ANALYZE MINC=1E-9 CONTROL U1");
  EXPECT_FLOAT_EQ(a.controls.back().relative, 1.0e-6f);
  // A variable named twice is in the list twice.
  EXPECT_EQ(a.controls.size(), 3u);
  EXPECT_EQ(a.mode, ListMode::Control);
}

TEST_F(AnalyzeCommand, IncSetsTheLastControlAndIsRefusedElsewhere) {
  h.command("ANALYZE CONTROL U1 INC 0.5");
  EXPECT_FLOAT_EQ(h.analysis().controls[0].absolute, 0.5f);
  EXPECT_EQ(h.analysis().controls[0].relative, 0.0f);
  const auto refused = h.command("ANALYZE FREEZE INC 0.5");
  EXPECT_EQ(refused, (Names{"Error in using or specifying increment after INC", kNote}));
  const auto empty = h.command("ANALYZE CLEAR CONTROL INC=2");
  EXPECT_EQ(empty, (Names{"Error in using or specifying increment after INC", kNote}));
}

TEST_F(AnalyzeCommand, FreezeReleaseAndClear) {
  h.command("ANALYZE");
  h.command("ANALYZE FREEZE X");  // the whole array, consecutive in the list
  EXPECT_EQ(h.names(h.analysis().states), (Names{"Z"}));
  EXPECT_EQ(h.names(h.analysis().derivatives), (Names{"DZ"}));
  const std::string xNote = "X is taken as a variable, not as the keyword XINC";
  EXPECT_EQ(h.command("ANALYZE FREEZE X"), (Names{xNote, "List doesn-t contain X", kNote}));
  h.command("ANALYZE RELEASE X(2) X(1)");
  EXPECT_EQ(h.names(h.analysis().states), (Names{"Z", "X(2)", "X(1)"}));
  EXPECT_EQ(h.names(h.analysis().derivatives), (Names{"DZ", "DX(2)", "DX(1)"}));
  EXPECT_EQ(h.command("ANALYZE RELEASE X(2)"),
            (Names{"Variable already released. Name is X", kNote}));
  EXPECT_EQ(h.command("ANALYZE RELEASE X"),
            (Names{xNote, "Variable already released. Name is X", kNote}));
  h.command("ANALYZE FREEZE X(1)");
  EXPECT_EQ(h.names(h.analysis().states), (Names{"Z", "X(2)"}));
  EXPECT_EQ(h.command("ANALYZE FREEZE X(1)"), (Names{"Can-t find array element in X", kNote}));
  EXPECT_EQ(h.command("ANALYZE RELEASE U1"),
            (Names{"Can only release state. Variable is U1", kNote}));

  // CLEAR empties the lists and puts the ranges back to "not set"; within the command the
  // lists stay empty, the next command refills the states.
  h.command("ANALYZE GAINMN=3 REALMX=-1 FREQMN=2");
  h.command("ANALYZE CLEAR");
  EXPECT_TRUE(h.analysis().states.empty());
  EXPECT_EQ(h.analysis().mode, ListMode::Freeze);
  EXPECT_EQ(h.analysis().real(kOptGainmn), 1.0e37f);
  EXPECT_EQ(h.analysis().real(kOptRealmx), 1.0e37f);
  EXPECT_EQ(h.analysis().real(kOptFreqmn), 2.0f);  // not a range option
  h.command("ANALYZE");
  EXPECT_EQ(h.analysis().states.size(), 3u);
  // Controls keep the state list empty after a CLEAR.
  h.command("ANALYZE CLEAR CONTROL U1");
  h.command("ANALYZE");
  EXPECT_TRUE(h.analysis().states.empty());
}

TEST_F(AnalyzeCommand, NameAndKeywordMessages) {
  const Names kNoLists = {"Control index of 1 is outside control vector size of 0",
                          "You must define at least one control variable",
                          "Observable index of 1 is outside observable vector size of 0",
                          "You must define at least one observable variable", kNote};
  const struct {
    const char* line;
    Names expected;
  } cases[] = {
      {"ANALYZE DISPL",
       {"Insufficient characters given to identify DISPL", "Can-t find DISPL", kNote}},
      {"ANALYZE CONTR",
       {"Insufficient characters given to identify CONTR", "Can-t find CONTR", kNote}},
      {"ANALYZE NOSUCH", {"Can-t find NOSUCH", kNote}},
      {"ANALYZE CONTROL R", {"The variable R must have the same type as the state vector", kNote}},
      {"ANALYZE CONTROL X(3)", {"Reference out of limit of array X(2)", kNote}},
      {"ANALYZE CONTROL U1(2)", {"Model variable U1 has no dimensions", kNote}},
      {"ANALYZE 3", {"Error after ANALYZE", kNote}},
      {"ANALYZE STATUS 3", {}},  // checked below: the error follows the listing
      {"ANALYZE NITRMX=2.5", {"Type conflict", "Error after NITRMX", kNote}},
      {"ANALYZE NITRMX", {"Data item missing on command line", "Error after NITRMX", kNote}},
      {"ANALYZE CLEAR JACOBIAN=3", {"File name must be quoted now", kNote}},
      // The transfer-function actions by their short forms, on the lists CLEAR emptied.
      {"ANALYZE B", kNoLists},
      {"ANALYZE NIC", kNoLists},
      {"ANALYZE NY", kNoLists},
      {"ANALYZE INV", kNoLists},
      {"ANALYZE RO", kNoLists},
      {"ANALYZE ZE", kNoLists},  // Z alone names the state Z
  };
  h.command("ANALYZE CLEAR");  // first-command messages out of the way; no states listed
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto lines = h.command(c.line);
    if (c.expected.empty()) {
      ASSERT_GE(lines.size(), 2u);
      EXPECT_EQ(lines[lines.size() - 2], "Error after STATUS");
    } else {
      EXPECT_EQ(lines, c.expected);
    }
  }
  // A failing item does not stop the items after it, nor does an option keep a bad value.
  h.command("ANALYZE NITRMX=2.5 MUMAX=7 CONTROL NOSUCH U1");
  EXPECT_EQ(h.analysis().integer(kOptNitrmx), 50);
  EXPECT_EQ(h.analysis().integer(kOptMumax), 7);
  EXPECT_EQ(h.names(h.analysis().controls), (Names{"U1"}));
}

// A name that is both a variable and a keyword's accepted spelling is taken as the variable
// and says so; a name that is only one of them, a subscripted name and a keyword given a
// value with "=" pass without a note.
TEST_F(AnalyzeCommand, AVariableThatSpellsAKeywordIsTakenWithANote) {
  h.command("ANALYZE");  // first-command messages out of the way
  const struct {
    const char* line;
    Names expected;
  } cases[] = {
      {"ANALYZE Z", {"Z is taken as a variable, not as the keyword ZEROS"}},
      {"ANALYZE RELEASE Z FREEZE X(1)", {"Z is taken as a variable, not as the keyword ZEROS"}},
      {"ANALYZE CONTROL U1 X OBSERVE Y1", {"X is taken as a variable, not as the keyword XINC"}},
      {"ANALYZE X=0.25 MINC=1E-3", {}},
      {"ANALYZE FREEZE", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(h.command(c.line), c.expected);
  }
  // The documented readings are kept: Z frozen then released, X(1) frozen,
  // X's two elements added as controls, X= the option XINC.
  EXPECT_EQ(h.names(h.analysis().states), (Names{"X(2)", "Z"}));
  EXPECT_EQ(h.names(h.analysis().controls), (Names{"U1", "X(1)", "X(2)"}));
  EXPECT_EQ(h.names(h.analysis().observables), (Names{"Y1"}));
  EXPECT_EQ(h.analysis().real(kOptXinc), 0.25f);
  EXPECT_EQ(h.analysis().mode, ListMode::Freeze);
}

TEST_F(AnalyzeCommand, OptionsLiveInTheSettingsBlockInTheirDocumentedOrder) {
  const std::int32_t* block = h.exec->analysisSettings.data();
  auto real = [&](int word) {
    float v;
    std::memcpy(&v, &block[word], sizeof v);
    return v;
  };
  // The defaults, word by word.
  EXPECT_EQ(block[0], -1);  // DEGREE
  EXPECT_EQ(block[1], 0);   // DISPLAY
  EXPECT_EQ(block[2], 0);   // VECTORS
  EXPECT_EQ(block[3], -1);  // FLOGSC
  EXPECT_EQ(real(4), 1.0f);
  EXPECT_EQ(real(5), 1.0f);
  EXPECT_EQ(real(6), 1.0f);
  EXPECT_EQ(real(7), 1000.0f);
  EXPECT_EQ(block[8], -1);
  EXPECT_EQ(real(9), 1.0e37f);
  EXPECT_EQ(real(10), 1.0e37f);
  EXPECT_EQ(block[11], -1);
  EXPECT_EQ(block[12], -1);
  EXPECT_EQ(real(13), 1.0e37f);
  EXPECT_EQ(real(14), 1.0e37f);
  EXPECT_EQ(block[15], 0);
  EXPECT_EQ(real(16), 1.0e-4f);
  EXPECT_EQ(block[17], 1000);
  EXPECT_EQ(block[18], 50);
  for (int w : {19, 20, 21, 22}) EXPECT_EQ(real(w), 1.0e37f) << w;
  EXPECT_EQ(real(23), 1.0e-4f);
  EXPECT_EQ(real(24), 0.0f);
  EXPECT_EQ(block[25], 1);
  EXPECT_EQ(real(26), 1.0e-4f);
  EXPECT_EQ(block[27], 1);

  // Each keyword, abbreviated as far as it may be, lands in its own word.
  h.command("ANALYZE CLEAR");
  const struct {
    const char* item;
    int word;
    std::int32_t bits;  // expected word, for integers and logicals
    float value;        // expected real when bits is 0
  } cases[] = {
      {"DEG=.F.", 0, 0, 0},     {"DISPLY=.T.", 1, -1, 0},  {"V=.T.", 2, -1, 0},
      {"FL=.F.", 3, 0, 0},      {"FRACD=0.5", 4, 0, 0.5f}, {"FRACP 0.25", 5, 0, 0.25f},
      {"FREQMN=2", 6, 0, 2},    {"FREQMX=3", 7, 0, 3},     {"GAIND=.F.", 8, 0, 0},
      {"GAINMN=4", 9, 0, 4},    {"GAINMX=5", 10, 0, 5},    {"GL=.F.", 11, 0, 0},
      {"H=.F.", 12, 0, 0},      {"IMAGMN=6", 13, 0, 6},    {"IMAGMX=7", 14, 0, 7},
      {"L=.T.", 15, -1, 0},     {"MI=8", 16, 0, 8},        {"MU=9", 17, 9, 0},
      {"NIT=10", 18, 10, 0},    {"PHASMN=11", 19, 0, 11},  {"PHASMX=12", 20, 0, 12},
      {"REALMN=13", 21, 0, 13}, {"REALMX=14", 22, 0, 14},  {"RM=15", 23, 0, 15},
      {"DEL=16", 24, 0, 16},    {"CI=17", 25, 17, 0},      {"X=18", 26, 0, 18},
      {"OI=19", 27, 19, 0},     {"DISPLA=.T.", 1, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    EXPECT_TRUE(h.command(std::string("ANALYZE ") + c.item).empty());
    if (c.bits != 0 || c.value == 0) {
      EXPECT_EQ(block[c.word], c.bits);
    } else {
      EXPECT_EQ(real(c.word), c.value);
    }
  }
  // An option given as a variable's value.
  h.command("SET U1=42");
  h.command("ANALYZE FREQMX=U1");
  EXPECT_EQ(real(7), 42.0f);
}

TEST_F(AnalyzeCommand, StatusListsTheTwentyEightOptions) {
  h.command("ANALYZE CLEAR");
  h.command("ANALYZE NIT=7 DISPLAY=.TRUE. DELAY=0.5");
  const auto lines = h.command("ANALYZE STATUS");
  const struct {
    const char* head;
    char kind;
    double value;
  } expected[] = {
      {"            Control index (CINDEX ) ", 'i', 1},
      {"  Degrees instead of rads (DEGREE ) ", 'l', 1},
      {"      Value of pure delay (DELAY  ) ", 'r', 0.5},
      {"     Display results flag (DISPLAY) ", 'l', 1},
      {"   Freq logarithmic scale (FLOGSC ) ", 'l', 1},
      {" Fractn change multiplier (FRACDL ) ", 'r', 1},
      {"Min fractional multiplier (FRACPM ) ", 'r', 1},
      {"        Minimum frequency (FREQMN ) ", 'r', 1},
      {"        Maximum frequency (FREQMX ) ", 'r', 1000},
      {"           Use gain in db (GAINDB ) ", 'l', 1},
      {"             Minimum gain (GAINMN ) ", 'r', 1.0e37},
      {"             Maximum gain (GAINMX ) ", 'r', 1.0e37},
      {"   Gain logarithmic scale (GLOGSC ) ", 'l', 1},
      {" Hertz instead of rad/sec (HERTZ  ) ", 'l', 1},
      {"Min imag on complex plane (IMAGMN ) ", 'r', 1.0e37},
      {"Max imag on complex plane (IMAGMX ) ", 'r', 1.0e37},
      {"    List internal working (LIST   ) ", 'l', 0},
      {" Rel increment of control (MINC   ) ", 'r', 1.0e-4},
      {"          Max value of mu (MUMAX  ) ", 'i', 1000},
      {"Max number of interations (NITRMX ) ", 'i', 7},
      {"           Observer index (OINDEX ) ", 'i', 1},
      {"            Minimum phase (PHASMN ) ", 'r', 1.0e37},
      {"            Maximum phase (PHASMX ) ", 'r', 1.0e37},
      {"Min real on complex plane (REALMN ) ", 'r', 1.0e37},
      {"Max real on complex plane (REALMX ) ", 'r', 1.0e37},
      {"            Rms error max (RMSEMX ) ", 'r', 1.0e-4},
      {"        Eigen vector flag (VECTORS) ", 'l', 0},
      {" Abs increment of control (XINC   ) ", 'r', 1.0e-4},
  };
  ASSERT_EQ(lines.size(), std::size(expected));
  for (std::size_t k = 0; k < lines.size(); ++k) {
    SCOPED_TRACE(lines[k]);
    const std::string head = expected[k].head;
    ASSERT_EQ(lines[k].substr(0, 36), head);
    ASSERT_GT(lines[k].size(), head.size());
    const std::string value = lines[k].substr(36);
    switch (expected[k].kind) {
      case 'l':
        EXPECT_EQ(value, expected[k].value != 0 ? ".TRUE." : ".FALSE.");
        break;
      case 'i':
        EXPECT_EQ(std::atoi(value.c_str()), static_cast<int>(expected[k].value));
        break;
      default:
        EXPECT_FLOAT_EQ(std::strtof(value.c_str(), nullptr), static_cast<float>(expected[k].value));
    }
  }
}

TEST_F(AnalyzeCommand, ResetOnReentryEmptiesTheLists) {
  h.command("ANALYZE CONTROL U1 OBSERVE Y1");
  h.exec->commandLoop().resetOnReentry();
  EXPECT_TRUE(h.analysis().controls.empty());
  EXPECT_TRUE(h.analysis().observables.empty());
  EXPECT_TRUE(h.analysis().states.empty());
  EXPECT_EQ(h.analysis().mode, ListMode::Freeze);
}

}  // namespace
}  // namespace torv::testing
