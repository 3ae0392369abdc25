// print_range_test.cpp - PRINT and RANGE over the logged data of runs of the test model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "logging/logging_fixture.h"
#include "logging/run_log.h"

namespace torv::testing {
namespace {

// The (line counter, first column) pairs of the sample lines among the lines.
std::vector<std::pair<int, float>> samples(const std::vector<std::string>& lines) {
  std::vector<std::pair<int, float>> out;
  for (const std::string& line : lines) {
    if (line.size() < 7 || !std::isdigit(static_cast<unsigned char>(line[5]))) continue;
    out.emplace_back(std::stoi(line.substr(0, 6)), std::stof(line.substr(6, 12)));
  }
  return out;
}

std::vector<std::pair<int, float>> numbered(std::vector<int> counters, std::vector<float> x) {
  std::vector<std::pair<int, float>> out;
  for (std::size_t k = 0; k < counters.size(); ++k) out.emplace_back(counters[k], x[k]);
  return out;
}

class PrintRangeTest : public LoggingTest {
 protected:
  // A command that prints at the top of a fresh page, so that no page break interferes.
  std::vector<std::string> print(const std::string& line) {
    exec->messages().resetPaging();
    return command(line);
  }
  void run(const std::string& prepare) {
    command(prepare);
    command("START");
  }
  // The host answers "stop" from its next poll on.
  static void interruptFromTheNextPoll() {
    hostRecord().stopFromEat = hostRecord().eatMessages + 1;
  }
  // The bytes a plot command adds to the neutral plot file on unit 20.
  std::uintmax_t plotBytes(const std::string& line) {
    exec->units().files().flushAll();
    const std::uintmax_t before =
        std::filesystem::exists("plot20") ? std::filesystem::file_size("plot20") : 0;
    command(line);
    exec->units().files().flushAll();
    return std::filesystem::file_size("plot20") - before;
  }
};

// ---------------------------------------------------------------- PRINT

TEST_F(PrintRangeTest, PrintWithoutVariablesSaysHowToPrintEverything) {
  run("PREPARE T");
  EXPECT_EQ(print("PRINT"),
            std::vector<std::string>{"No variables printed. Use \"PRINT/ALL\" for everything"});
  EXPECT_EQ(print("PRINT /NCIPRN=2"),
            std::vector<std::string>{"No variables printed. Use \"PRINT/ALL\" for everything"});
}

TEST_F(PrintRangeTest, AllPrintsTablesOfTheColumnCountEachFromTheWholeFile) {
  run("PREPARE T W");
  const auto lines = print("PRINT /ALL");
  ASSERT_EQ(lines.size(), 3u * (2 + 12));
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1],
            "Line           T        W(1)        W(2)        W(3)        W(4)        W(5)");
  EXPECT_EQ(lines[14], "");
  EXPECT_EQ(lines[15],
            "Line        W(6)        W(7)        W(8)        W(9)       W(10)       W(11)");
  EXPECT_EQ(lines[28], "");
  EXPECT_EQ(lines[29], "Line       W(12)       W(13)");
  // The counter in 6 columns, then each real in 12: a sign place and ten characters of digits
  // and point, left-aligned; the line ends without its trailing blank.
  EXPECT_EQ(lines[2 + 3],
            "     3 3.00000000  3.00000000  6.00000000  9.00000000  12.0000000  15.0000000");
  EXPECT_EQ(lines[30 + 11], "    11 132.000000  143.000000");
}

TEST_F(PrintRangeTest, ColumnsFollowTheirTypes) {
  run("PREPARE T N FLAG R");
  const auto lines = print("PRINT T N FLAG R");
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[1], "Line           T           N        FLAG           R");
  EXPECT_EQ(lines[2 + 3], "     3 3.00000000            3     T       1.50000000");
  EXPECT_EQ(lines[2 + 2], "     2 2.00000000            2    F        1.00000000");
}

TEST_F(PrintRangeTest, NciprnAndTheWindowSelectWhatIsNumberedAndPrinted) {
  run("PREPARE T");
  EXPECT_EQ(samples(print("PRINT /NCIPRN=3 T")), numbered({0, 3, 6, 9}, {0, 3, 6, 9}));
  EXPECT_EQ(exec->sys().integer(NCIPRN), 3);
  // Samples outside the window neither print nor count.
  EXPECT_EQ(samples(print("PRINT /ILO=2 /IHI=8 T")), numbered({0, 3, 6}, {2, 5, 8}));
  // ILO above IHI keeps both ends.
  EXPECT_EQ(samples(print("PRINT /NCIPRN=1 /ILO=5 /IHI=2 T")),
            numbered({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 1, 2, 5, 6, 7, 8, 9, 10, 11}));
  // The window stays for the next PRINT; IVAR resets it.
  EXPECT_EQ(samples(print("PRINT T")).size(), 10u);
  EXPECT_EQ(samples(print("PRINT /IVAR=T T")).size(), 12u);
}

TEST_F(PrintRangeTest, TheWindowCanBeTakenFromAnotherVariable) {
  run("PREPARE T W(2)");
  // W(2) = 2 T: the window 4..10 on W(2) keeps T = 2..5.
  EXPECT_EQ(samples(print("PRINT /IVAR=W(2) /ILO=4 /IHI=10 T")),
            numbered({0, 1, 2, 3}, {2, 3, 4, 5}));
  EXPECT_EQ(exec->runLog().print.variable, 2);
}

TEST_F(PrintRangeTest, TheLineCounterWrapsAfter9999) {
  command("SET TSTOP=10001");
  run("PREPARE T");
  const auto lines = print("PRINT /FILE='p.txt' T");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Opening logical unit 99 as new file p.txt for column print out",
                       "Closing logical unit 99"}));
  const auto file = dir.readLines("p.txt");
  ASSERT_EQ(file.size(), 1u + 10002u);
  EXPECT_EQ(file[0], "Line           T");
  const auto rows = samples(file);
  ASSERT_EQ(rows.size(), 10002u);
  EXPECT_EQ(rows[9999], std::make_pair(9999, 9999.0f));
  EXPECT_EQ(rows[10000], std::make_pair(0, 10000.0f));
  EXPECT_EQ(rows[10001], std::make_pair(1, 10001.0f));
  EXPECT_EQ(file[1 + 9999].substr(0, 6), "  9999");
}

TEST_F(PrintRangeTest, AFileTakesEveryColumnInOneTable) {
  run("PREPARE T W");
  print("PRINT /FILE='all.txt' /ALL");
  const auto file = dir.readLines("all.txt");
  ASSERT_EQ(file.size(), 13u);
  EXPECT_EQ(file[0].size(), 4u + 12u * 14u);
  EXPECT_EQ(file[0].substr(0, 28), "Line           T        W(1)");
  print("PRINT /FILE='bare.txt' /NOHEADER T");
  EXPECT_EQ(dir.readLines("bare.txt").size(), 12u);
}

TEST_F(PrintRangeTest, FileSwitchMistakes) {
  run("PREPARE T");
  struct Case {
    std::string line;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"PRINT T /FILE='late.txt'",
       "The /file= switch must come before any variables have been specified"},
      {"PRINT /FILE=3 T", "The /FILE switch must be followed by a character string"},
      {"PRINT /FILE T", "Unknown operation at switch /FILE"},
  };
  for (const Case& c : cases) {
    const auto lines = print(c.line);
    EXPECT_TRUE(said(lines, c.message)) << c.line;
    EXPECT_TRUE(said(lines, kNoteAbove)) << c.line;
    EXPECT_EQ(samples(lines).size(), 12u) << c.line;  // printed on the display instead
  }
  EXPECT_FALSE(std::filesystem::exists("late.txt"));
}

TEST_F(PrintRangeTest, RunSelectsOneOfSeveralAccumulatedRuns) {
  command("PREPARE T V");
  command("SET NRWITG=.TRUE.");
  for (int k = 1; k <= 3; ++k) {
    command("SET K=" + std::to_string(k) + ".0");
    command("START");
  }
  const auto second = samples(print("PRINT /RUN=2 V"));
  ASSERT_EQ(second.size(), 12u);
  for (int s = 0; s < 12; ++s)
    EXPECT_EQ(second[static_cast<std::size_t>(s)], std::make_pair(s, 2.0f));
  // Without RUN every run is printed, numbered from 0 each.
  const auto all = samples(print("PRINT V"));
  ASSERT_EQ(all.size(), 36u);
  for (int s = 0; s < 36; ++s) {
    EXPECT_EQ(all[static_cast<std::size_t>(s)], std::make_pair(s % 12, 1.0f + s / 12));
  }
}

TEST_F(PrintRangeTest, LongNamesContinueUnderTheirColumn) {
  run("PREPARE T ABCDEFGHIJKLMNOPQRST");
  auto lines = print("PRINT ABCDEFGHIJKLMNOPQRST");
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "Line ABCDEFGHIJK");
  EXPECT_EQ(lines[2], "     LMNOPQRST");
  lines = print("PRINT T ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(lines[1], "Line           T ABCDEFGHIJK");
  EXPECT_EQ(lines[2], std::string(17, ' ') + "LMNOPQRST");
  EXPECT_EQ(samples(lines).size(), 12u);
}

TEST_F(PrintRangeTest, NoheaderLeavesOnlyTheSamples) {
  run("PREPARE T");
  const auto lines = print("PRINT /NOHEADER T");
  EXPECT_EQ(lines.size(), 12u);
  EXPECT_EQ(samples(lines).size(), 12u);
}

TEST_F(PrintRangeTest, NamesPatternsAndArraysSelectEntries) {
  run("PREPARE T W");
  struct Case {
    std::string line;
    std::vector<std::string> headers;
  };
  const std::vector<Case> cases = {
      {"PRINT W(2)", {"Line        W(2)"}},
      {"PRINT W*(3) T", {"Line        W(3)           T"}},
      {"PRINT W",
       {"Line        W(1)        W(2)        W(3)        W(4)        W(5)        W(6)",
        "Line        W(7)        W(8)        W(9)       W(10)       W(11)       W(12)",
        "Line       W(13)"}},
      {"PRINT ? W(1)",
       {"Line           T        W(1)        W(2)        W(3)        W(4)        W(5)",
        "Line        W(6)        W(7)        W(8)        W(9)       W(10)       W(11)",
        "Line       W(12)       W(13)        W(1)"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> headers;
    for (const std::string& line : print(c.line)) {
      if (line.rfind("Line", 0) == 0) headers.push_back(line);
    }
    EXPECT_EQ(headers, c.headers) << c.line;
  }
}

TEST_F(PrintRangeTest, BadItemsAreReportedAndSkipped) {
  run("PREPARE T W(1)");
  struct Case {
    std::string line;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"PRINT NOPE", "Can-t find NOPE"},
      {"PRINT X", "Name or element X not on PREPARE list"},
      {"PRINT W(2)", "Name or element W(2) not on PREPARE list"},
      {"PRINT W(20)", "Reference out of limit of array W(13)"},
      {"PRINT W(I)", "Can-t find I"},
      {"PRINT /IVAR=W", "W(13) is an array and must be accessed by specific element"},
      {"PRINT /IVAR", "Unknown operation at switch /IVAR"},
      {"PRINT /RUN", "Unknown operation at switch /RUN"},
      {"PRINT /I", "Insufficient characters given to identify I"},
      {"PRINT /BOGUS", "Unknown operation at switch /BOGUS"},
  };
  for (const Case& c : cases) {
    const auto lines = print(c.line + " T");
    EXPECT_TRUE(said(lines, c.message)) << c.line;
    EXPECT_TRUE(said(lines, kNoteAbove)) << c.line;
    EXPECT_EQ(samples(lines).size(), 12u) << c.line;  // T still printed
  }
}

TEST_F(PrintRangeTest, TheHeaderComesBackOnEveryDisplayPage) {
  command("SET TSTOP=100");
  run("PREPARE T");
  const auto lines = print("PRINT T");
  EXPECT_EQ(samples(lines).size(), 101u);
  int headers = 0;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (lines[k] != "Line           T") continue;
    ++headers;
    ASSERT_GT(k, 0u);
    EXPECT_EQ(lines[k - 1], "");
  }
  EXPECT_EQ(headers, 2);
}

TEST_F(PrintRangeTest, AHeaderNearThePageEndStartsANewPage) {
  run("PREPARE T");
  exec->messages().resetPaging();
  for (int k = 0; k < 51; ++k) exec->messages().line("filler", false);
  command("PRINT T");  // its echo is line 52: three lines remain
  exec->units().files().flushAll();
  const auto log = dir.readLines("test.log");
  std::size_t at = 0;
  while (at < log.size() && log[at] != " Line           T") ++at;
  ASSERT_LT(at, log.size());
  ASSERT_GE(at, 3u);
  EXPECT_EQ(log[at - 1], " ");
  EXPECT_EQ(log[at - 2], "");
  EXPECT_EQ(log[at - 3].rfind(" TORV Runtime Exec", 0), 0u) << log[at - 3];
}

// ---------------------------------------------------------------- RANGE

TEST_F(PrintRangeTest, RangeFindsTheExtremesAndTheirTimesWithinTheLimits) {
  run("PREPARE T W(2) N FLAG");
  const std::string expected = "W(2)         6.00000000 at 3.000000   16.0000000 at 8.000000";
  EXPECT_EQ(command("RANGE /ILO=3 /IHI=8 /TIMES W(2)"), std::vector<std::string>{expected});
  EXPECT_TRUE(exec->runLog().rangesValid);

  const auto lines = command("RANGE /IVAR=T /ALL");
  ASSERT_EQ(lines.size(), 4u);
  // Zero is written "0." in its field.
  EXPECT_EQ(lines[1], "W(2)         0.          22.0000000");
  EXPECT_EQ(lines[2], "N            0.          11.0000000  (integer)");
  EXPECT_EQ(lines[3], "FLAG         0.          1.00000000  (logical)");
  // The scan left its results in the entries.
  EXPECT_EQ(wordReal(preparedWord(tables(), 2, kPreparedMaximum)), 22.0f);

  command("START");
  EXPECT_FALSE(exec->runLog().rangesValid);
}

// A listing or a plot of a long file stops at an interrupt, as a run does: the host is asked
// as the file is read, and an answer to stop ends the command with what it has done so far.
TEST_F(PrintRangeTest, AnInterruptStopsPrintRangeAndPlotPartWay) {
  command("SET TSTOP=20000 DEVPLT=2 PLT=20");
  run("PREPARE T X");

  // Uninterrupted, each reads the whole file.
  EXPECT_EQ(samples(print("PRINT T")).size(), 20001u);
  const std::vector<std::string> whole = command("RANGE T");
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(std::stof(whole[0].substr(24, 12)), 20000.0f);
  const auto wholePlot = plotBytes("PLOT T X");

  // A line written polls the host: the listing stops at the next sample.
  interruptFromTheNextPoll();
  EXPECT_LE(samples(print("PRINT T")).size(), 2u);
  // The scan asks after some thousands of samples: its ranges cover part of the file, and
  // are not kept for the next plot.
  interruptFromTheNextPoll();
  const std::vector<std::string> part = command("RANGE T");
  ASSERT_EQ(part.size(), 1u);
  EXPECT_LT(std::stof(part[0].substr(24, 12)), 20000.0f);
  EXPECT_FALSE(exec->runLog().rangesValid);
  // The plot draws its frame and ends its page, with no more of the curve.
  interruptFromTheNextPoll();
  EXPECT_LT(plotBytes("PLOT T X") * 4, wholePlot);
  hostRecord().stopFromEat = 0;

  // The next command reads the whole file again.
  EXPECT_EQ(samples(print("PRINT T")).size(), 20001u);
}

TEST_F(PrintRangeTest, AnInterruptStopsAPlotOfManyCurvesBetweenItsAxes) {
  command("SET DEVPLT=2 PLT=20");
  run("PREPARE T A");
  const std::string line = "PLOT /ALL";  // a hundred axes and curves
  const std::uintmax_t whole = plotBytes(line);
  interruptFromTheNextPoll();
  const std::uintmax_t part = plotBytes(line);
  hostRecord().stopFromEat = 0;
  EXPECT_GT(part, 0u);  // the page is still begun and ended
  EXPECT_LT(part * 4, whole);
}

TEST_F(PrintRangeTest, AnInterruptStopsTheOutputDisplayOfALongListPartWay) {
  command("OUTPUT B");  // six hundred entries: a couple of hundred lines a point
  const auto displayLines = [](const std::vector<std::string>& lines) {
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.rfind("B(", 0) == 0; });
  };
  const auto whole = displayLines(command("START"));
  // The run's first point asks once, then every line written asks: stop a few lines in.
  hostRecord().stopFromEat = hostRecord().eatMessages + 5;
  const auto part = displayLines(command("START"));
  hostRecord().stopFromEat = 0;
  EXPECT_GT(whole, 100);
  EXPECT_GE(part, 1);
  EXPECT_LT(part, 10);
}

TEST_F(PrintRangeTest, RangeOfOneRun) {
  command("PREPARE T V");
  command("SET NRWITG=.TRUE.");
  command("START");
  command("SET K=2.0");
  command("START");
  EXPECT_EQ(command("RANGE /RUN=2 V"),
            std::vector<std::string>{"V            2.00000000  2.00000000"});
  EXPECT_EQ(command("RANGE V"), std::vector<std::string>{"V            1.00000000  2.00000000"});
}

// No counted sample leaves nothing to report: RANGE says so instead of listing the start
// values of the scan as extremes.
TEST_F(PrintRangeTest, RangeWithNoDataSaysSo) {
  struct Case {
    bool runFirst;
    std::string line;
    std::string message;
  };
  const std::vector<Case> cases = {
      {false, "RANGE V", "No logged data"},
      {false, "RANGE /ALL", "No logged data"},
      {true, "RANGE /RUN=3 V", "No logged data for run 3"},
      {true, "RANGE /ILO=50 V", "No logged data within the /ILO and /IHI limits"},
      {true, "RANGE /IHI=-1 V", "No logged data within the /ILO and /IHI limits"},
      // Limits the wrong way round hold no point.
      {true, "RANGE /ILO=8 /IHI=3 V", "No logged data within the /ILO and /IHI limits"},
      {true, "RANGE /RUN=2 /ILO=8 /IHI=3 V",
       "No logged data for run 2 within the /ILO and /IHI limits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SetUp();
    command("PREPARE T V");
    if (c.runFirst) command("START");
    EXPECT_EQ(command(c.line), (std::vector<std::string>{c.message, kNoteAbove}));
  }
  // Equal limits are one point, not a reversed pair.
  SetUp();
  run("PREPARE T W(2)");
  EXPECT_EQ(command("RANGE /ILO=4 /IHI=4 W(2)"),
            std::vector<std::string>{"W(2)         8.00000000  8.00000000"});
}

TEST_F(PrintRangeTest, RangeReportsBadItems) {
  run("PREPARE T W(1)");
  struct Case {
    std::string line;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"RANGE NOPE", "Can-t find NOPE"},
      {"RANGE X", "Name or element X not on PREPARE list"},
      {"RANGE /IVAR=W", "W(13) is an array and must be accessed by specific element"},
      {"RANGE 5", "Error after RANGE"},
      {"RANGE /I", "Insufficient characters given to identify I"},
  };
  for (const Case& c : cases) {
    const auto lines = command(c.line + " T");
    EXPECT_TRUE(said(lines, c.message)) << c.line;
    EXPECT_TRUE(said(lines, kNoteAbove)) << c.line;
    EXPECT_EQ(lines.size(), 3u) << c.line;  // T's line too
  }
}

// A file logged with another PREPARE list says so, and only that: its samples were not looked
// at, so "No logged data" would be false.
TEST_F(PrintRangeTest, RangeOfAFileOfAnotherListSaysOnlyThat) {
  run("PREPARE T W(1)");
  command("PREPARE /CLEAR");
  command("PREPARE T W(1) W(2)");
  const auto lines = command("RANGE W(1)");
  EXPECT_TRUE(said(lines, "Incompatible \"PREPARE\" list size"));
  for (const std::string& line : lines) EXPECT_EQ(line.find("No logged data"), std::string::npos);
}

}  // namespace
}  // namespace torv::testing
