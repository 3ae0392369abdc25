// neutral_plot_file_test.cpp - the neutral plot file: one record per call for operations 0 to
// 19, its fixed fields, the plot unit opened on the first plot and kept open, and the failures
// of opening and writing it.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plot/plot_fixture.h"

namespace torv::testing {
namespace {

namespace fs = std::filesystem;

// A record as laid out: a blank, x and y right-justified in 15 characters each, code and op
// right-justified in 10 characters each. The field texts are written out by hand below.
std::string record(const std::string& x, const std::string& y, const std::string& code,
                   const std::string& op) {
  auto field = [](const std::string& text, std::size_t width) {
    return std::string(width - text.size(), ' ') + text;
  };
  return " " + field(x, 15) + field(y, 15) + field(code, 10) + field(op, 10);
}

struct Call {
  float x, y;
  int code, op;
};

class NeutralPlotFileTest : public PlotDeviceTest {
 protected:
  void SetUp() override {
    PlotDeviceTest::SetUp();
    device(2);
  }
  void plot(const std::vector<Call>& calls) {
    for (const Call& c : calls) EXPECT_EQ(call(c.x, c.y, c.code, c.op), 0);
  }
};

TEST_F(NeutralPlotFileTest, EveryCallOfAPlotIsOneRecordOfTheFourArguments) {
  scratch.write("plot04", "an older file of the same name\n");
  const auto lines = linesOf([&] {
    plot({{7.0f, 6.088f, 4, 0},
          {1.5f, -0.25f, 0, 1},
          {0.0f, 0.0f, 312, 5},
          {1234.5f, 1.0e-4f, 65, 10},
          {9.999996f, -123456.7f, 17, 11},
          {1.0e-30f, 3.0e38f, -12345, 19},
          {2.0f, 3.0f, 0, 20},  // outside 0..19: no record
          {2.0f, 3.0f, 0, -1},
          {0.5f, 0.0f, 9999, 2}});
  });
  // The older file is kept; the plot takes the next free name and the note says so.
  EXPECT_EQ(lines, std::vector<std::string>{
                       "Opening new plot unit number 4 as plot04.2; the existing plot04 is kept"});
  EXPECT_EQ(scratch.readLines("plot04"),
            std::vector<std::string>{"an older file of the same name"});
  const std::vector<std::string> expected = {
      record("0.70000E+01", "0.60880E+01", "4", "0"),
      record("0.15000E+01", "-0.25000E+00", "0", "1"),
      record("0.00000E+00", "0.00000E+00", "312", "5"),
      record("0.12345E+04", "0.10000E-03", "65", "10"),
      record("0.10000E+02", "-0.12346E+06", "17", "11"),
      record("0.10000E-29", "0.30000E+39", "-12345", "19"),
      record("0.50000E+00", "0.00000E+00", "9999", "2"),
  };
  EXPECT_EQ(fileRecords(4, "plot04.2"), expected);
  EXPECT_EQ(expected[0], "     0.70000E+01    0.60880E+01         4         0");
}

TEST_F(NeutralPlotFileTest, TheFileStaysOpenSoLaterPlotsFollowOnIt) {
  const auto lines = linesOf([&] {
    plot({{7.0f, 6.0f, 4, 0}, {1.0f, 1.0f, 1, 1}, {0.0f, 0.0f, 0, 2}});
    plot({{7.0f, 6.0f, 4, 0}, {2.0f, 2.0f, 1, 1}, {1.0f, 0.0f, 9999, 2}});
  });
  EXPECT_EQ(count(lines, "Opening new plot unit number 4 as plot04"), 1u);
  EXPECT_TRUE(exec->units().isOpen(4));
  const auto records = fileRecords(4, "plot04");
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[3], record("0.70000E+01", "0.60000E+01", "4", "0"));
  EXPECT_EQ(records[5], record("0.10000E+01", "0.00000E+00", "9999", "2"));
}

TEST_F(NeutralPlotFileTest, TheFinishedPlotIsOnDiskWhileTheSessionGoesOn) {
  plot({{7.0f, 6.0f, 4, 0}, {1.0f, 1.0f, 1, 1}, {0.0f, 0.0f, 0, 2}});
  EXPECT_EQ(scratch.readLines("plot04").size(), 3u);
}

TEST_F(NeutralPlotFileTest, AUnitOpenedByFileTakesThePlotUnderItsOwnName) {
  command("FILE /PLTFILE=\"mine.plt\"");
  const int unit = exec->sys().integer(PLT);
  ASSERT_EQ(unit, 99);
  const auto lines = linesOf([&] { plot({{7.0f, 6.0f, unit, 0}, {1.0f, 2.0f, 0, 1}}); });
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(fileRecords(unit, "mine.plt"),
            (std::vector<std::string>{record("0.70000E+01", "0.60000E+01", "99", "0"),
                                      record("0.10000E+01", "0.20000E+01", "0", "1")}));
  EXPECT_FALSE(fs::exists("plot99"));
}

TEST_F(NeutralPlotFileTest, UnitSixIsTheHostsTextWindow) {
  const auto lines = linesOf([&] { plot({{7.0f, 6.0f, 6, 0}, {1.0f, 2.0f, 0, 1}}); });
  EXPECT_EQ(lines, (std::vector<std::string>{record("0.70000E+01", "0.60000E+01", "6", "0"),
                                             record("0.10000E+01", "0.20000E+01", "0", "1")}));
  EXPECT_FALSE(fs::exists("plot06"));
}

TEST_F(NeutralPlotFileTest, AUnitThatCannotTakeThePlotIsReportedOncePerPlot) {
  fs::create_directory("plot04");  // a directory where the file would go
  const struct {
    int unit;
    std::string line;
  } cases[] = {
      {4, "Open failure on existing plot file plot04"},
      {0, "Logical unit number must be greater than zero and less than 999"},
      {999, "Logical unit number must be greater than zero and less than 999"},
      {5, "Logical unit 5 is the command input and cannot take plot output"},
  };
  for (const auto& c : cases) {
    for (int plot = 0; plot < 2; ++plot) {
      const auto lines = linesOf([&] {
        call(7.0f, 6.0f, c.unit, 0);
        call(1.0f, 1.0f, 1, 1);
        call(0.0f, 0.0f, 0, 2);
      });
      EXPECT_EQ(lines, std::vector<std::string>{c.line}) << c.unit;
    }
    EXPECT_FALSE(exec->units().isOpen(c.unit)) << c.unit;
  }
}

TEST_F(NeutralPlotFileTest, AUnitHeldForRunDataIsNotWrittenOver) {
  const int rrr = exec->sys().integer(RRR);
  ASSERT_TRUE(exec->units().isOpen(rrr));
  const std::string name = exec->units().files().name(rrr);
  exec->units().files().flush(rrr);
  const auto size = fs::file_size(name);
  const auto lines = linesOf([&] {
    call(7.0f, 6.0f, rrr, 0);
    call(1.0f, 1.0f, 1, 1);
  });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Logical unit " + std::to_string(rrr) +
                          " is already open as the run-data file " + name);
  exec->units().files().flush(rrr);
  EXPECT_EQ(fs::file_size(name), size);
}

TEST_F(NeutralPlotFileTest, WritesToAFullDeviceAreReportedOncePerPlot) {
  ASSERT_EQ(::symlink("/dev/full", "plot04"), 0);
  const std::string failure = "Error writing to plot file plot04 (IOSTAT = 28)";
  for (int plot = 0; plot < 2; ++plot) {
    const auto lines = linesOf([&] {
      call(7.0f, 6.0f, 4, 0);
      for (int k = 0; k < 200; ++k) call(static_cast<float>(k), 1.0f, 1, 1);
      call(0.0f, 0.0f, 0, 2);
    });
    EXPECT_EQ(count(lines, failure), 1u) << plot;
  }
  EXPECT_TRUE(fs::is_symlink("plot04"));  // a device is written, never deleted
}

}  // namespace
}  // namespace torv::testing
