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

// A cell another curve's symbol holds shows "*"; the same symbol again leaves it as it is.
TEST_F(PrinterPlotTest, ACellOfTwoSymbolsShowsAStar) {
  struct Case {
    const char* command;
    char mark;
  };
  const Case cases[] = {
      {"PLOT /XLO=0 /XHI=10 W(1) /LO=0 /HI=20 /CHARACTER='A' W(4) /LO=0 /HI=80 /CHARACTER='B'",
       '*'},
      {"PLOT /XLO=0 /XHI=10 W(1) /LO=0 /HI=20 /CHARACTER='A' W(4) /LO=0 /HI=80 /CHARACTER='A'",
       'A'},
  };
  for (const Case& c : cases) {
    const auto lines = plot(c.command);
    ASSERT_EQ(lines.size(), 12u) << c.command;
    for (int row = 0; row <= 10; ++row) {
      const std::string& line = lines[static_cast<std::size_t>(row) + 1];
      // Both curves land on column T of row T, nothing else is marked.
      ASSERT_EQ(line.size(), static_cast<std::size_t>(7 + row + 1)) << c.command << " " << line;
      EXPECT_EQ(line.back(), c.mark) << c.command << " row " << row;
      EXPECT_EQ(line.find_first_not_of(' ', 7), static_cast<std::size_t>(7 + row)) << line;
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

}  // namespace
}  // namespace torv::testing
