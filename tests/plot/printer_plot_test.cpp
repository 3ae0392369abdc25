// printer_plot_test.cpp - the character plot of PLOT over the logging test model, whose run
// logs T = 0..11 with W(k) = k T: x rows down the page, symbols placed by column, collisions,
// deferred plots, the heading and the bounds on the grid settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "logging/logging_fixture.h"
#include "runtime/system_variables.h"

namespace torv::testing {
namespace {

class PrinterPlotTest : public LoggingTest {
 protected:
  void SetUp() override {
    LoggingTest::SetUp();
    command("PREPARE T W(1) W(2) W(4) ABCDEFGHIJKLMNOPQRST");
    command("START");
    SystemVariables& sys = exec->sys();
    sys.setLogical(PRNPLT, true);
    sys.setLogical(CALPLT, false);
    sys.setInteger(NPXPPL, 10);
    sys.setInteger(NPYPPL, 20);
    sys.setInteger(NGXPPL, 5);
  }

  // The lines from the heading on.
  std::vector<std::string> plot(const std::string& line) {
    const auto lines = command(line);
    auto at = std::find_if(lines.begin(), lines.end(), [](const std::string& s) {
      return s.find(" XAXIS") != std::string::npos;
    });
    return {at, lines.end()};
  }
};

// x = T from 0 to 10 over 10 rows gives row T; a y scale of 0 to 20 over 20 columns gives
// column W(1) = T and column 2 T for W(2), held at the last column from T = 10. T = 11 lies
// below the last row. The tick step 5 / 10 of the axis labels rows 0, 5 and 10 in the 7-character
// real field (digit parameter 1); the two curves meet at the origin.
const std::vector<std::string> kTwoCurves = {
    "T XAXIS",
    " 0.    *",
    "        AB",
    "         A B",
    "          A  B",
    "           A   B",
    " 5.0000     A    B",
    "             A     B",
    "              A      B",
    "               A       B",
    "                A        B",
    " 10.000          A         B",
};

TEST_F(PrinterPlotTest, RowsAreXAndColumnsTheCurvesScale) {
  EXPECT_EQ(plot("PLOT /XLO=0 /XHI=10 /LO=0 /HI=20 W(1) /CHARACTER='A' W(2) /CHARACTER='B'"),
            kTwoCurves);
}

// A cell another curve's symbol holds shows "*"; the same symbol again leaves it as it is, and
// a "." gives way to the symbol. W(1) on 0 to 20 and W(4) on 0 to 80 fall on the same cells.
TEST_F(PrinterPlotTest, ACellOfTwoSymbolsShowsAStar) {
  struct Case {
    char first;
    char second;
    char mark;
  };
  const Case cases[] = {{'A', 'B', '*'}, {'A', 'A', 'A'}, {'.', 'A', 'A'}, {'A', '.', '*'}};
  for (const Case& c : cases) {
    const std::string line = std::string("PLOT /XLO=0 /XHI=10 W(1) /LO=0 /HI=20 /CHARACTER='") +
                             c.first + "' W(4) /LO=0 /HI=80 /CHARACTER='" + c.second + "'";
    const auto lines = plot(line);
    ASSERT_EQ(lines.size(), 12u) << line;
    for (int row = 0; row <= 10; ++row) {
      const std::string& text = lines[static_cast<std::size_t>(row) + 1];
      // Row T holds column T only.
      ASSERT_EQ(text.size(), static_cast<std::size_t>(7 + row + 1)) << line << " " << text;
      EXPECT_EQ(text.back(), c.mark) << line << " row " << row;
      EXPECT_EQ(text.find_first_not_of(' ', 7), static_cast<std::size_t>(7 + row)) << text;
    }
  }
}

// A deferred plot prints nothing; the next PLOT adds its curve to the same grid and prints it.
TEST_F(PrinterPlotTest, ADeferredPlotIsPrintedWithTheNext) {
  exec->sys().setLogical(DEFPLT, true);
  EXPECT_TRUE(plot("PLOT /XLO=0 /XHI=10 /LO=0 /HI=20 W(1) /CHARACTER='A'").empty());
  EXPECT_TRUE(plot("PLOT /XLO=0 /XHI=10 /LO=0 /HI=20 W(1) /CHARACTER='A'").empty());
  exec->sys().setLogical(DEFPLT, false);
  EXPECT_EQ(plot("PLOT /XLO=0 /XHI=10 /LO=0 /HI=20 W(2) /CHARACTER='B'"), kTwoCurves);
  // Printed grids are gone: a plot of its own starts afresh.
  const auto alone = plot("PLOT /XLO=0 /XHI=10 /LO=0 /HI=20 W(2) /CHARACTER='B'");
  ASSERT_EQ(alone.size(), 12u);
  EXPECT_EQ(alone[1], " 0.    B");
  EXPECT_EQ(alone[2], "         B");
}

// A PLOT without a curve still prints a grid that deferred plots filled; with none waiting it
// prints nothing.
TEST_F(PrinterPlotTest, APlotWithoutACurvePrintsTheDeferredGrid) {
  exec->sys().setLogical(DEFPLT, true);
  EXPECT_TRUE(
      plot("PLOT /XLO=0 /XHI=10 /LO=0 /HI=20 W(1) /CHARACTER='A' W(2) /CHARACTER='B'").empty());
  exec->sys().setLogical(DEFPLT, false);
  EXPECT_EQ(plot("PLOT /XLO=0 /XHI=10"), kTwoCurves);
  EXPECT_TRUE(plot("PLOT /XLO=0 /XHI=10").empty());
  EXPECT_TRUE(said(command("PLOT"), "No plot drawn: no variable to plot"));
}

// The name over a grid of 11 columns is cut to 11 characters.
TEST_F(PrinterPlotTest, ALongXNameIsTruncatedToTheGridWidth) {
  exec->sys().setInteger(NPYPPL, 10);
  const auto lines = command("PLOT /XAXIS=ABCDEFGHIJKLMNOPQRST W(1) /CHARACTER='A'");
  EXPECT_TRUE(said(lines, "ABCDEFGHIJKLMNOPQRST truncated to 11 characters"));
  EXPECT_TRUE(said(lines, "ABCDEFGHIJK XAXIS"));
}

// Settings that would ask for an unbounded grid are refused with a message and print nothing.
TEST_F(PrinterPlotTest, GridSettingsOutOfRangeAreRefused) {
  struct Case {
    int npx;
    int npy;
    int pcw;
    const char* message;
  };
  const Case cases[] = {
      {0, 20, 132, "NPXPPL of 0 is outside 1 to 10000: no printer plot"},
      {2000000000, 20, 132, "NPXPPL of 2000000000 is outside 1 to 10000: no printer plot"},
      {10, 2000000000, 2000000000,
       "Printer plot width of 1999999983 is outside 1 to 1000: no printer plot"},
      {10, 20, 10, "Printer plot width of -7 is outside 1 to 1000: no printer plot"},
  };
  exec->sys().setLogical(HVDPRN, false);
  for (const Case& c : cases) {
    exec->sys().setInteger(NPXPPL, c.npx);
    exec->sys().setInteger(NPYPPL, c.npy);
    exec->sys().setInteger(PCWPRN, c.pcw);
    const auto lines = command("PLOT W(1)");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& s) {
      return s.find(c.message) != std::string::npos;
    })) << c.message;
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& s) {
      return s.find(" XAXIS") != std::string::npos;
    }));
  }
}

// Shown on the display, a grid too wide for it gets 50 columns.
TEST_F(PrinterPlotTest, TheDisplayGetsFiftyColumnsWhenTooNarrow) {
  exec->sys().setLogical(HVDPRN, true);
  exec->sys().setInteger(NPYPPL, 100);  // 117 > TCWPRN 80
  const auto lines = plot("PLOT /XLO=0 /XHI=10 W(1) /LO=0 /HI=10 /CHARACTER='A'");
  ASSERT_EQ(lines.size(), 12u);
  // W(1) = 10 at the last row reaches the last of 51 columns.
  EXPECT_EQ(lines[11].size(), 7u + 51u);
  EXPECT_EQ(lines[6], " 5.0000" + std::string(25, ' ') + "A");
}

// NPCPPL = 5 takes the samples counted 0, 5, 10, ...; with FTSPLT a new run restarts the count
// and takes the next symbol. V = K is 1 in the first run and 2 in the second.
TEST_F(PrinterPlotTest, EveryNthSampleAndANewRunsSymbol) {
  command("PREPARE /CLEAR");
  command("PREPARE T V");
  command("START");
  command("SET NRWITG=.TRUE.");
  command("SET K=2.0");
  command("START");
  exec->sys().setInteger(NPCPPL, 5);
  struct Case {
    bool split;
    std::vector<std::string> cells;  // rows 0 to 10 after the margin
  };
  // Without FTSPLT the count runs on over the 12 samples of the first run: the second run's
  // samples counted 15 and 20 are T = 3 and 8.
  const Case cases[] = {
      {false, {" A", "", "", "  A", "", " A", "", "", "  A", "", " A"}},
      {true, {" AB", "", "", "", "", " AB", "", "", "", "", " AB"}},
  };
  for (const Case& c : cases) {
    exec->sys().setLogical(FTSPLT, c.split);
    const auto lines = plot("PLOT /XLO=0 /XHI=10 V /LO=0 /HI=20 /CHARACTER='A'");
    ASSERT_EQ(lines.size(), 12u);
    for (std::size_t row = 0; row <= 10; ++row) {
      const std::string& line = lines[row + 1];
      EXPECT_EQ(line.size() > 7 ? line.substr(7) : "", c.cells[row])
          << "FTSPLT " << c.split << " row " << row;
    }
  }
}

// Rows and columns go to the nearest place: an offset of 0.55 of a step moves each sample one
// place on, 0.45 leaves it.
TEST_F(PrinterPlotTest, RowsAndColumnsRoundToTheNearestPlace) {
  struct Case {
    const char* command;
    int rowShift;
    int columnShift;
  };
  const Case cases[] = {
      {"PLOT /XLO=0 /XHI=10 W(1) /LO=-0.55 /HI=19.45 /CHARACTER='A'", 0, 1},
      {"PLOT /XLO=0 /XHI=10 W(1) /LO=-0.45 /HI=19.55 /CHARACTER='A'", 0, 0},
      {"PLOT /XLO=-0.55 /XHI=9.45 W(1) /LO=0 /HI=20 /CHARACTER='A'", 1, 0},
      {"PLOT /XLO=-0.45 /XHI=9.55 W(1) /LO=0 /HI=20 /CHARACTER='A'", 0, 0},
  };
  for (const Case& c : cases) {
    const auto lines = plot(c.command);
    ASSERT_EQ(lines.size(), 12u) << c.command;
    for (int t = 0; t + c.rowShift <= 10; ++t) {
      const std::string& line = lines[static_cast<std::size_t>(t + c.rowShift) + 1];
      EXPECT_EQ(line.find('A'), static_cast<std::size_t>(7 + t + c.columnShift))
          << c.command << " T " << t;
    }
  }
}

// A log x axis: rows at equal steps of log x, decades in the margin. T = 0 has no place on it.
TEST_F(PrinterPlotTest, ALogXAxisHasDecadeLabels) {
  const std::vector<std::string> expected = {
      "T XAXIS",
      " 1.0000 A",
      "",
      "         AA",
      "           AA",
      "             AA",
      " 10.000        AAAA",
      "",
      "",
      "",
      "",
      " 100.00",
  };
  EXPECT_EQ(plot("PLOT /XLOG /XLO=1 /XHI=100 W(1) /LO=0 /HI=20 /CHARACTER='A'"), expected);
}

}  // namespace
}  // namespace torv::testing
