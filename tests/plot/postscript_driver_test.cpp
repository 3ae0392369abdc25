// postscript_driver_test.cpp - the PostScript driver: the prolog and page records, points in
// points with the half-inch margin, the restart every 1200 draws, pens, kept pages, the
// portrait turn, the unit limit, the closes; every file is also rendered by Ghostscript.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "plot/driver_consumers.h"
#include "plot/plot_fixture.h"

namespace torv::testing {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kProlog = {
    "%!PS-Adobe-3.0",
    "%%Creator: TORV simulation model",
    "%%BoundingBox: 36 36  540  468",  // 7 by 6 inches: 72 x 7 + 36, 72 x 6 + 36
    "%%EndComments",
    "/m {moveto} def",
    "/l {lineto} def",
    "/s {stroke} def",
    "%%EndProlog",
};

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class PostScriptDriverTest : public PlotDeviceTest {
 protected:
  void SetUp() override {
    PlotDeviceTest::SetUp();
    device(5);
  }
  std::vector<std::string> records() { return scratch.readLines("plot21"); }
  void render(int pages) {
    if (!haveProgram("gs")) GTEST_SKIP() << "Ghostscript (gs) is not installed";
    EXPECT_EQ(expectGhostscriptDraws("plot21"), pages);
  }
};

TEST_F(PostScriptDriverTest, APlotIsThePrologAPageAndItsPointsInPoints) {
  const auto lines = linesOf([&] {
    call(7.0f, 6.0f, 21, 0);
    call(1.0f, 2.0f, 0, 1);   // (1 + 0.5) x 72, (2 + 0.5) x 72
    call(2.25f, 2.0f, 1, 1);  // (2.25 + 0.5) x 72
    call(1.0f, 1.0f, 0, 3);
    call(2.0f, 0.5f, 0, 4);
    call(0.0f, 0.0f, 1, 1);  // (1 + 0 + 0.5) x 72 x 2, (1 + 0 + 0.5) x 72 x 0.5
    call(3.0f, 0.0f, 1, 2);
  });
  EXPECT_EQ(lines, std::vector<std::string>{"Opening new plot unit number 21 as plot21"});
  EXPECT_EQ(records(), joined(kProlog, {"%%BoundingBox: 36 36  540  468", "0.5 setlinewidth",
                                        " 108.0  180.0 m", " 198.0  180.0 l", " 216.0   54.0 l",
                                        "s", "showpage"}));
  render(1);
}

TEST_F(PostScriptDriverTest, AKeptPageTakesTheNextPlotWithoutASecondBoundingBox) {
  call(7.0f, 6.0f, 21, 0);
  call(1.0f, 1.0f, 0, 1);
  call(2.0f, 1.0f, 1, 1);
  call(0.0f, 0.0f, 1, 2);  // x = 0: the page is kept
  call(7.0f, 6.0f, 21, 0);
  call(1.0f, 3.0f, 0, 1);
  call(2.0f, 3.0f, 1, 1);
  call(5.0f, 0.0f, 1, 2);
  EXPECT_EQ(records(), joined(kProlog, {"%%BoundingBox: 36 36  540  468", "0.5 setlinewidth",
                                        " 108.0  108.0 m", " 180.0  108.0 l", "s",
                                        " 108.0  252.0 m", " 180.0  252.0 l", "s", "showpage"}));
  render(1);
}

TEST_F(PostScriptDriverTest, EveryTwelveHundredConsecutiveDrawsThePathIsStrokedAndBegunAgain) {
  call(9.0f, 6.0f, 21, 0);
  call(0.0f, 1.0f, 0, 1);
  for (int k = 1; k <= 2500; ++k) call(static_cast<float>(k) / 400.0f, 1.0f, 1, 1);
  call(0.0f, 1.0f, 0, 1);
  call(1.0f, 1.0f, 1, 1);
  call(1.0f, 0.0f, 1, 2);
  const auto r = records();
  const std::size_t first = kProlog.size() + 3;  // the page's two records and the move
  ASSERT_EQ(r.size(), first + 2509);
  // Draw 1200 (x = 3 inches), the stroke, the move to the same point, the next draw.
  EXPECT_EQ(r[first + 1199], " 252.0  108.0 l");
  EXPECT_EQ(r[first + 1200], "s");
  EXPECT_EQ(r[first + 1201], " 252.0  108.0 m");
  EXPECT_EQ(r[first + 1202], " 252.2  108.0 l");  // x = 3.0025 inches
  // Draw 2400 (x = 6 inches) and the second restart; the last draw is 2500.
  EXPECT_EQ(r[first + 2401], " 468.0  108.0 l");
  EXPECT_EQ(r[first + 2402], "s");
  EXPECT_EQ(r[first + 2403], " 468.0  108.0 m");
  EXPECT_EQ(r[first + 2503], " 486.0  108.0 l");
  // A move strokes and starts the count again: one draw after it, no restart.
  EXPECT_EQ(r[first + 2504], "s");
  EXPECT_EQ(r[first + 2505], "  36.0  108.0 m");
  EXPECT_EQ(r[first + 2506], " 108.0  108.0 l");
  EXPECT_EQ(std::count(r.begin(), r.end(), std::string("s")), 4);
  render(1);
}

TEST_F(PostScriptDriverTest, PensAreSentOnlyWhenTheyChangeAndAgainOnANewPage) {
  const std::string solid = "[] 0            setdash";  // each pattern in a 15-character field
  const std::string dash2 = "[2] 0           setdash";
  const std::string dash4 = "[4] 0           setdash";
  const std::string dashDotDot = "[6 4 2 4 2 4] 0 setdash";
  call(7.0f, 6.0f, 21, 0);
  call(0.0f, 0.0f, 0, 5);  // at the defaults already: nothing
  call(1.0f, 1.0f, 0, 1);
  call(2.0f, 1.0f, 1, 1);
  call(0.0f, 0.0f, 312, 5);  // style 3, width 1, colour 2, after the pending path's stroke
  call(3.0f, 1.0f, 1, 1);    // the stroke took the current point: the path begins again
  call(0.0f, 0.0f, 312, 5);  // the same pen: only the stroke
  call(0.0f, 0.0f, 13, 6);   // colour 13 mod 10
  call(0.0f, 0.0f, 3, 7);
  call(0.0f, 0.0f, 0, 7);
  call(0.0f, 0.0f, 9, 8);  // style 9 takes pattern 9 mod 7
  call(0.0f, 0.0f, 6, 8);
  call(0.0f, 0.0f, 900, 5);  // colour 0, style 9
  call(0.0f, 0.0f, 0, 5);    // back to the defaults: only the style differs
  call(0.0f, 0.0f, 0, 5);
  call(0.0f, 0.0f, 9, 6);
  call(3.0f, 0.0f, 1, 2);
  // showpage put the printer's pen back: the next page sends colour 9 again.
  call(7.0f, 6.0f, 21, 0);
  call(0.0f, 0.0f, 9, 6);
  call(1.0f, 1.0f, 0, 1);
  call(2.0f, 2.0f, 1, 1);
  call(3.0f, 0.0f, 1, 2);
  const std::vector<std::string> page = {"%%BoundingBox: 36 36  540  468", "0.5 setlinewidth"};
  EXPECT_EQ(records(), joined(joined(kProlog, page), {" 108.0  108.0 m",
                                                      " 180.0  108.0 l",
                                                      "s",
                                                      " 0.000 0.500 0.000 setrgbcolor",
                                                      " 0.7 setlinewidth",
                                                      dash4,
                                                      " 180.0  108.0 m",
                                                      " 252.0  108.0 l",
                                                      "s",
                                                      " 1.000 0.000 0.000 setrgbcolor",
                                                      " 2.1 setlinewidth",
                                                      "0.7 setlinewidth",
                                                      dash2,
                                                      dashDotDot,
                                                      "0 setgray",
                                                      dash2,
                                                      solid,
                                                      " 0.500 0.500 0.200 setrgbcolor",
                                                      "showpage",
                                                      page[0],
                                                      page[1],
                                                      " 0.500 0.500 0.200 setrgbcolor",
                                                      " 108.0  108.0 m",
                                                      " 180.0  180.0 l",
                                                      "s",
                                                      "showpage"}));
  render(2);
}

TEST_F(PostScriptDriverTest, PortraitTurnsThePageThePointsAndTheOffsets) {
  exec->sys().setLogical(PPOPLT, true);
  call(7.0f, 6.0f, 21, 0);  // the page becomes 6 wide, 7 high
  call(1.0f, 2.0f, 0, 1);   // (6 - 2, 1): (4 + 0.5) x 72, (1 + 0.5) x 72
  call(1.0f, 0.5f, 0, 3);   // the offset (-0.5, 1)
  call(0.0f, 0.0f, 1, 1);   // (6 - 0.5 + 0.5) x 72, (0 + 1 + 0.5) x 72
  call(1.0f, 2.0f, 0, 4);   // the scales (2, 1)
  call(0.0f, 1.0f, 1, 1);   // (5 - 0.5 + 0.5) x 72 x 2, (0 + 1 + 0.5) x 72
  // Off the page: (6 - 140, -20) is written as it is, in as wide a field as it needs.
  call(-20.0f, 140.0f, 1, 1);  // (-0.5 - 134 + 0.5) x 72 x 2, (1 - 20 + 0.5) x 72
  call(3.0f, 0.0f, 1, 2);
  EXPECT_EQ(
      records(),
      (std::vector<std::string>{
          "%!PS-Adobe-3.0", "%%Creator: TORV simulation model", "%%BoundingBox: 36 36  468  540",
          "%%EndComments", "/m {moveto} def", "/l {lineto} def", "/s {stroke} def", "%%EndProlog",
          "%%BoundingBox: 36 36  468  540", "0.5 setlinewidth", " 324.0  108.0 m",
          " 432.0  108.0 l", " 720.0  108.0 l", "-19296.0 -1332.0 l", "s", "showpage"}));
}

TEST_F(PostScriptDriverTest, AUnitAbove99IsRefusedUntilTheNextBegin) {
  const auto lines = linesOf([&] {
    call(7.0f, 6.0f, 100, 0);
    call(1.0f, 1.0f, 0, 1);
    call(2.0f, 1.0f, 1, 1);
    call(0.0f, 0.0f, 312, 5);
    call(3.0f, 0.0f, 9999, 2);
    call(3.0f, 0.0f, 1, 2);
  });
  EXPECT_EQ(lines, std::vector<std::string>{
                       "Plot unit 100 is above 99, the highest unit the PostScript driver takes"});
  EXPECT_TRUE(exec->messages().errorFlag());
  EXPECT_FALSE(exec->units().isOpen(100));
  EXPECT_FALSE(fs::exists("plot100"));
  call(7.0f, 6.0f, 21, 0);
  call(1.0f, 1.0f, 0, 1);
  call(2.0f, 1.0f, 1, 1);
  call(3.0f, 0.0f, 1, 2);
  EXPECT_EQ(records().size(), kProlog.size() + 6);
  render(1);
}

TEST_F(PostScriptDriverTest, TheFinalCloseEndsTheFileAndTheNextPlotStartsANewOne) {
  call(7.0f, 6.0f, 21, 0);
  call(1.0f, 1.0f, 0, 1);
  call(2.0f, 1.0f, 1, 1);
  call(0.0f, 0.0f, 1, 2);     // kept: no showpage yet
  call(0.0f, 0.0f, 9999, 2);  // the page still gets its showpage, then the file is closed
  EXPECT_FALSE(exec->units().isOpen(21));
  EXPECT_EQ(records(), joined(kProlog, {"%%BoundingBox: 36 36  540  468", "0.5 setlinewidth",
                                        " 108.0  108.0 m", " 180.0  108.0 l", "s", "showpage"}));
  render(1);
  const auto lines = linesOf([&] {
    call(7.0f, 6.0f, 21, 0);
    call(1.0f, 1.0f, 0, 1);
    call(2.0f, 2.0f, 1, 1);
    call(0.0f, 0.0f, 9998, 2);  // closes as 9999 does; the page is still open, so it is shown
  });
  // The closed file keeps its page; the new one takes the next free name.
  EXPECT_EQ(lines, std::vector<std::string>{
                       "Opening new plot unit number 21 as plot21.2; the existing plot21 is kept"});
  EXPECT_EQ(records(), joined(kProlog, {"%%BoundingBox: 36 36  540  468", "0.5 setlinewidth",
                                        " 108.0  108.0 m", " 180.0  108.0 l", "s", "showpage"}));
  const auto r = scratch.readLines("plot21.2");
  ASSERT_EQ(r.size(), kProlog.size() + 6);
  EXPECT_EQ(r[0], "%!PS-Adobe-3.0");
  EXPECT_EQ(r.back(), "showpage");
}

TEST_F(PostScriptDriverTest, ClosingDownShowsAKeptPage) {
  call(7.0f, 6.0f, 21, 0);
  call(1.0f, 1.0f, 0, 1);
  call(2.0f, 1.0f, 1, 1);
  call(0.0f, 0.0f, 1, 2);
  command("QUIT");
  EXPECT_FALSE(exec->units().isOpen(21));
  const auto r = records();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back(), "showpage");
  render(1);
}

TEST_F(PostScriptDriverTest, AFileThatCannotBeWrittenIsReportedOncePerPlotAndTriedAgain) {
  ASSERT_EQ(::symlink("/dev/full", "plot21"), 0);
  const std::string failure = "Error writing to plot file plot21 (IOSTAT = 28)";
  for (int plot = 0; plot < 2; ++plot) {
    const auto lines = linesOf([&] {
      call(7.0f, 6.0f, 21, 0);
      for (int k = 0; k < 3000; ++k) call(static_cast<float>(k % 7), 1.0f, k % 5, 1);
      call(0.0f, 0.0f, 3, 5);
      call(3.0f, 0.0f, 1, 2);
    });
    EXPECT_EQ(std::count(lines.begin(), lines.end(), failure), 1) << plot;
  }
  EXPECT_TRUE(fs::is_symlink("plot21"));
  fs::remove("plot21");
  fs::create_directory("plot21");  // a directory where the file would go
  exec->units().close(21);
  const auto lines = linesOf([&] {
    call(7.0f, 6.0f, 21, 0);
    call(1.0f, 1.0f, 1, 1);
    call(3.0f, 0.0f, 1, 2);
  });
  EXPECT_EQ(lines, std::vector<std::string>{"Open failure on existing plot file plot21"});
}

}  // namespace
}  // namespace torv::testing
