// prepare_output_test.cpp - the PREPARE and OUTPUT lists through their commands, and the
// items of START and CONTINUE.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/logging_fixture.h"
#include "logging/run_data_file.h"
#include "logging/run_log.h"

namespace torv::testing {
namespace {

class PrepareOutputTest : public LoggingTest {
 protected:
  int prepared() { return preparedCount(exec->tables()); }
  int outputs() { return outputCount(exec->tables()); }
  ListElement preparedAt(int entry) { return preparedElement(exec->tables(), entry); }
  Word out(int entry, OutputWord word) { return outputWord(exec->tables(), entry, word); }
  float outReal(int entry, OutputWord word) { return wordReal(out(entry, word)); }
};

// ---------------------------------------------------------------- PREPARE

TEST_F(PrepareOutputTest, EveryElementIsAnEntryOfItsOwn) {
  command("PREPARE T W M(1,2) X");
  ASSERT_EQ(prepared(), 16);
  const ListElement t = preparedAt(1);
  EXPECT_EQ(t.reference, reference("T"));
  EXPECT_EQ(t.type, kDoubleType);
  for (int k = 0; k < 13; ++k) {
    const ListElement w = preparedAt(2 + k);
    EXPECT_EQ(w.reference, reference("W"));
    EXPECT_EQ(w.offset, k);
    EXPECT_EQ(w.byteOffset, 8 * k);
  }
  // M is declared (0:1, 1:2): M(1,2) is the fourth element, first subscript fastest.
  const ListElement m = preparedAt(15);
  EXPECT_EQ(m.reference, reference("M"));
  EXPECT_EQ(m.offset, 3);
  EXPECT_EQ(m.byteOffset, 24);
  EXPECT_EQ(preparedAt(16).reference, reference("X"));
  // The host hears of whole variables only, as row - 1.
  EXPECT_EQ(hostRecord().addBlock, (std::vector<int>{reference("T") / 3 - 1, reference("W") / 3 - 1,
                                                     reference("X") / 3 - 1}));
}

TEST_F(PrepareOutputTest, RefusedItemsAreReportedAndTheRestOfTheLineIsKept) {
  struct Case {
    std::string line;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {"PREPARE NOPE T", {"Can-t find NOPE"}},
      {"PREPARE NAME T", {"Can-t use a character variable NAME in list"}},
      {"PREPARE W(14) T",
       {"The dimension (14) is not compatible with max model dimension(s) of (13)"}},
      {"PREPARE M(2,1) T",
       {"The dimension (2,1) is not compatible with max model dimension(s) of (0:1,2)"}},
      {"PREPARE N(1) T", {"Model variable N has no dimensions"}},
      {"PREPARE 5 T", {"Illegal data type following PREPARE"}},
      {"PREPARE /BOGUS T", {"Unknown operation at switch /BOGUS"}},
      {"PREPARE /CLEAR=1 T", {"Unknown operation at switch /CLEAR"}},
  };
  for (const Case& c : cases) {
    command("PREPARE /CLEAR");
    std::vector<std::string> expected = c.messages;
    expected.push_back(kNoteAbove);
    EXPECT_EQ(command(c.line), expected) << c.line;
    ASSERT_EQ(prepared(), 1) << c.line;
    EXPECT_EQ(preparedAt(1).reference, reference("T")) << c.line;
  }
}

TEST_F(PrepareOutputTest, PatternsAddMatchesInDictionaryOrderWithoutCharacters) {
  // "?" matches the one-letter names: T, X, N, R, W, M, A, B, V, K in row order.
  command("PREPARE ?");
  std::vector<int> references;
  for (int e = 1; e <= prepared(); ++e) {
    const int r = preparedAt(e).reference;
    if (references.empty() || references.back() != r) references.push_back(r);
  }
  std::vector<int> expected;
  for (const char* name : {"T", "X", "N", "R", "W", "A", "B", "M", "V", "K"}) {
    expected.push_back(reference(name));
  }
  EXPECT_EQ(references, expected);
  EXPECT_EQ(prepared(), 1 + 1 + 1 + 1 + 13 + 100 + 600 + 4 + 1 + 1);

  command("PREPARE /CLEAR");
  EXPECT_TRUE(command("PREPARE *AME").empty());  // NAME is a character variable
  EXPECT_EQ(prepared(), 0);
  command("PREPARE W*(2)");
  ASSERT_EQ(prepared(), 1);
  EXPECT_EQ(preparedAt(1).offset, 1);
}

TEST_F(PrepareOutputTest, HostModeRefusesToSendSystemVariables) {
  const auto lines = command("PREPARE NCI*");
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "Can-t send system variable NCIOUT to math workspace: Ignored", kNoteAbove}));
  // The pattern stops at the first system variable.
  ASSERT_EQ(prepared(), 1);
  EXPECT_EQ(preparedAt(1).reference, exec->dictionary().find("NCIOUT"));
  EXPECT_LT(preparedAt(1).reference, 0);
  EXPECT_TRUE(hostRecord().addBlock.empty());
}

TEST_F(PrepareOutputTest, AllTakesEveryVisibleNonCharacterVariable) {
  command("PREPARE /ALL");
  // T CINT IALG NSTP MAXT MINT X XIC FLAG N R W(13) A(100) B(600) M(4) ABCD... V BAD TSTOP K
  EXPECT_EQ(prepared(), 733);
  EXPECT_EQ(hostRecord().addBlock.size(), 20u);
  for (int e = 1; e <= prepared(); ++e) {
    EXPECT_FALSE(exec->dictionary().flags(preparedAt(e).reference).hidden);
  }
  command("OUTPUT /ALL");
  EXPECT_EQ(outputs(), 734);  // OUTPUT takes NAME too
}

TEST_F(PrepareOutputTest, ClearEmptiesTheListAndResetsAMovedPlotAxis) {
  command("PREPARE T X");
  PlotAxisSelection& axis = exec->runLog().plotAxis;
  axis.variable = 2;
  axis.xlo = 1.0f;
  axis.xhi = 2.0f;
  axis.logarithmic = true;
  hostRecord().addBlock.clear();
  command("PREPARE /CLEAR");
  EXPECT_EQ(prepared(), 0);
  EXPECT_EQ(hostRecord().addBlock, std::vector<int>{0});
  EXPECT_EQ(axis.variable, 1);
  EXPECT_EQ(axis.xlo, kUnsetLimit);
  EXPECT_EQ(axis.xhi, kUnsetLimit);
  EXPECT_FALSE(axis.logarithmic);

  // With the axis on the first entry its limits stay.
  axis.xlo = 3.0f;
  command("PREPARE T /C");
  EXPECT_EQ(axis.xlo, 3.0f);
}

// ---------------------------------------------------------------- OUTPUT

TEST_F(PrepareOutputTest, OutputEntriesStartFromTheDefaults) {
  command("OUTPUT T NAME");
  ASSERT_EQ(outputs(), 2);
  EXPECT_EQ(out(1, kOutputPen), 0);
  EXPECT_EQ(out(1, kOutputSymbol), ' ');
  EXPECT_EQ(outReal(1, kOutputLo), 0.0f);
  EXPECT_EQ(outReal(1, kOutputHi), 1.0f);
  EXPECT_EQ(outReal(1, kOutputLowest), 0.0f);
  EXPECT_EQ(outReal(1, kOutputHighest), 1.0f);
  EXPECT_EQ(out(2, kOutputType), kCharacterType);
  EXPECT_EQ(out(2, kOutputReference), reference("NAME"));
}

TEST_F(PrepareOutputTest, CharacterAdvancesThroughItsRuns) {
  const std::vector<std::pair<int, int>> successor = {
      {1, 2},     {12, 13},   {13, 1},    {'0', '1'},      {'8', '9'}, {'9', 'A'},
      {'A', 'B'}, {'Y', 'Z'}, {'Z', 'a'}, {'a', 'b'},      {'y', 'z'}, {'z', '0'},
      {' ', ' '}, {'*', '*'}, {0, 0},     {128 + 'A', 'B'}};
  for (auto [code, next] : successor) EXPECT_EQ(nextSymbol(code), next) << code;

  struct Case {
    std::string line;
    std::vector<int> symbols;
  };
  const std::vector<Case> cases = {
      {"OUTPUT /CHARACTER='A' T X N", {'A', 'B', 'C'}},
      {"OUTPUT T /CHARACTER='A' X N", {'A', 'B', 'C'}},
      {"OUTPUT /CHARACTER='Z' T X", {'Z', 'a'}},
      {"OUTPUT /CH='z' T X", {'z', '0'}},
      {"OUTPUT /CHARACTER=57 T X", {'9', 'A'}},
      {"OUTPUT T X", {' ', ' '}},
  };
  for (const Case& c : cases) {
    command("OUTPUT /CLEAR");
    EXPECT_TRUE(command(c.line).empty()) << c.line;
    ASSERT_EQ(outputs(), static_cast<int>(c.symbols.size())) << c.line;
    for (int e = 1; e <= outputs(); ++e) {
      EXPECT_EQ(out(e, kOutputSymbol), c.symbols[static_cast<std::size_t>(e - 1)]) << c.line;
    }
  }
}

TEST_F(PrepareOutputTest, ScaleAndPenSwitchesSetDefaultsBeforeNamesAndChangeTheLastItemAfter) {
  command("OUTPUT /LO=-2 /TYPE=123 T X /HI=5 /TYPE=7 W(2) W /LO=3");
  ASSERT_EQ(outputs(), 16);
  EXPECT_EQ(outReal(1, kOutputLo), -2.0f);
  EXPECT_EQ(outReal(1, kOutputHi), 1.0f);
  EXPECT_EQ(out(1, kOutputPen), 123);
  EXPECT_EQ(outReal(2, kOutputHi), 5.0f);  // only X
  EXPECT_EQ(out(2, kOutputPen), 7);
  EXPECT_EQ(outReal(3, kOutputHi), 1.0f);  // the defaults stayed
  EXPECT_EQ(out(3, kOutputPen), 123);
  for (int e = 4; e <= 16; ++e) EXPECT_EQ(outReal(e, kOutputLo), 3.0f) << e;  // all of W
  EXPECT_EQ(outReal(3, kOutputLo), -2.0f);
}

TEST_F(PrepareOutputTest, OutputSwitchValuesAreChecked) {
  struct Case {
    std::string line;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {"OUTPUT /NCIOUT T", {"Unknown operation at switch /NCIOUT"}},
      {"OUTPUT /NCIOUT=1.5 T", {"Type conflict", "Unknown operation at switch /NCIOUT"}},
      {"OUTPUT /HI='x' T", {"Type conflict", "Unknown operation at switch /HI"}},
      {"OUTPUT /CHARACTER=1.5 T", {"Illegal data type following CHARACTER"}},
      {"OUTPUT /C T", {"Insufficient characters given to identify C"}},
      {"OUTPUT /CLEAR=2 T", {"Unknown operation at switch /CLEAR"}},
  };
  for (const Case& c : cases) {
    tables().zoneTruncate(kOutputZone, 0);
    std::vector<std::string> expected = c.messages;
    expected.push_back(kNoteAbove);
    EXPECT_EQ(command(c.line), expected) << c.line;
    EXPECT_EQ(outputs(), 1) << c.line;
  }
  command("OUTPUT /NCIOUT=4");
  EXPECT_EQ(exec->sys().integer(NCIOUT), 4);
  command("OUTPUT /CLEAR");
  EXPECT_EQ(outputs(), 0);
}

// ---------------------------------------------------------------- START and CONTINUE

TEST_F(PrepareOutputTest, RunItemsChangeTheActiveOutputEntry) {
  command("OUTPUT T X W(1)");
  command("START X /HI=5 /LO=-1 /CHARACTER='Q' /TYPE=12 W(1) /HI=9");
  EXPECT_EQ(outReal(2, kOutputHi), 5.0f);
  EXPECT_EQ(outReal(2, kOutputLo), -1.0f);
  EXPECT_EQ(out(2, kOutputSymbol), 'Q');
  EXPECT_EQ(out(2, kOutputPen), 12);
  EXPECT_EQ(outReal(3, kOutputHi), 9.0f);
  EXPECT_EQ(outReal(1, kOutputHi), 1.0f);
}

TEST_F(PrepareOutputTest, RunItemsReportTheirFailuresAndTheRunStillStarts) {
  command("OUTPUT T W(1)");
  struct Case {
    std::string line;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"START /PLOT", ""},
      {"START /HI=5", "No active block to modify with HI"},
      {"START NOPE", "Can-t find NOPE"},
      {"START N(1)", "Model variable N has no dimensions"},
      {"START W(20)", "Reference out of limit of array W(13)"},
      {"START R", "Name or element R not on OUTPUT list"},
      {"START W(2)", "Name or element W(2) not on OUTPUT list"},
      {"START /SMOOTH", "Switch smooth can only be applied to switch data"},
      {"START /DATA=NOPE", "Can-t find data block name NOPE"},
      {"START /DATA", "No data block follows switch DATA"},
      {"START /JACOBIAN=NAME", "The jacobian symbol name must be quoted"},
      {"START /JACOBIAN='9x'", "The jacobian symbol name 9x is invalid"},
      {"CONTINUE /BOGUS", "Unknown operation at switch /BOGUS"},
  };
  for (const Case& c : cases) {
    hostRecord().recordData.clear();
    const auto lines = command(c.line);
    if (c.message.empty()) {
      EXPECT_FALSE(said(lines, kNoteAbove)) << c.line;
    } else {
      EXPECT_TRUE(said(lines, c.message)) << c.line;
      EXPECT_TRUE(said(lines, kNoteAbove)) << c.line;
    }
    ASSERT_FALSE(hostRecord().recordData.empty()) << c.line;
    EXPECT_EQ(hostRecord().recordData.back(), -1) << c.line;  // the run happened
  }
  // /PLOT needs two OUTPUT entries.
  command("OUTPUT /CLEAR T");
  EXPECT_TRUE(said(command("START /PLOT"),
                   "At least two output variables are needed in order to plot during run"));
  EXPECT_FALSE(exec->runLog().options.plot);
  EXPECT_EQ(hostRecord().recordData.back(), -1);
}

TEST_F(PrepareOutputTest, RunOptionsHoldForOneCommandOnly) {
  command("OUTPUT T X");
  command("START /PLOT /JACOBIAN='j_1'");
  RunOptions& options = exec->runLog().options;
  EXPECT_TRUE(options.plot);
  EXPECT_TRUE(options.jacobian);
  EXPECT_EQ(options.jacobianSymbol, "j_1");
  command("CONTINUE /J");
  EXPECT_FALSE(options.plot);
  EXPECT_TRUE(options.jacobian);
  EXPECT_EQ(options.jacobianSymbol, "");
  command("START");
  EXPECT_FALSE(options.jacobian);
}

TEST_F(PrepareOutputTest, ADataBlockDrivesTheRunByItsIndependentVariable) {
  command("PREPARE T");
  for (const char* line :
       {"DATA D (X, T)", "10 0", "20 2.5", "30 4", "END", "DATA E (X)", "1", "END"}) {
    command(line);
  }
  EXPECT_EQ(
      command("START /DATA=E"),
      (std::vector<std::string>{"Independent variable T is not in data block E", kNoteAbove}));
  EXPECT_EQ(exec->runLog().options.dataBlock, 0);
  EXPECT_TRUE(command("START /DATA=D /SMOOTH").empty());
  EXPECT_NE(exec->runLog().options.dataBlock, 0);
  EXPECT_TRUE(exec->runLog().options.smooth);
  // Without SMOOTH the block's times are the communication points.
  command("START /DATA=D");
  RunDataReader reader(*exec);
  std::vector<float> times;
  while (reader.next()) times.push_back(reader.value(1));
  EXPECT_EQ(times, (std::vector<float>{0.0f, 2.5f, 4.0f}));
}

TEST_F(PrepareOutputTest, RescaleRoundsTheLastPlottedRange) {
  command("OUTPUT T X");
  TableSpace& t = tables();
  setOutputWord(t, 1, kOutputLowest, realWord(0.0f));
  setOutputWord(t, 1, kOutputHighest, realWord(7.3f));
  setOutputWord(t, 2, kOutputLowest, realWord(-0.5f));
  setOutputWord(t, 2, kOutputHighest, realWord(0.9f));
  command("START /RESCALE");
  EXPECT_FLOAT_EQ(outReal(1, kOutputLo), 0.0f);
  EXPECT_FLOAT_EQ(outReal(1, kOutputHi), 10.0f);
  EXPECT_FLOAT_EQ(outReal(2, kOutputLo), -1.0f);
  EXPECT_FLOAT_EQ(outReal(2, kOutputHi), 1.0f);
}

}  // namespace
}  // namespace torv::testing
