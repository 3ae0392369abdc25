// full_plot_driver_test.cpp - PLOT of the generator-rectifier run on each file device, read by
// the program that reads that language; the portrait turn on PostScript and HP-GL; a change of
// DEVPLT between plots.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "exec/executive.h"
#include "model/genrect_model.h"
#include "plot/driver_consumers.h"
#include "support/test_host.h"

namespace torv::testing {
namespace {

struct Extent {
  int loX = INT_MAX, loY = INT_MAX, hiX = INT_MIN, hiY = INT_MIN;
};

// Reads an optionally signed integer at `at`, moving past it; false when there is none.
bool readInteger(const std::string& text, std::size_t& at, int& value) {
  std::size_t end = at;
  if (end < text.size() && text[end] == '-') ++end;
  const std::size_t digits = end;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  if (end == digits) return false;
  value = std::atoi(text.c_str() + at);
  at = end;
  return true;
}

// The range of the HP-GL file's absolute plot coordinates (every "PAx,y;").
Extent penPlotterExtent(const std::string& text) {
  Extent e;
  for (std::size_t at = text.find("PA"); at != std::string::npos; at = text.find("PA", at)) {
    at += 2;
    std::size_t p = at;
    int x = 0, y = 0;
    if (!readInteger(text, p, x) || p >= text.size() || text[p] != ',') continue;
    ++p;
    if (!readInteger(text, p, y) || p >= text.size() || text[p] != ';') continue;
    e.loX = std::min(e.loX, x);
    e.hiX = std::max(e.hiX, x);
    e.loY = std::min(e.loY, y);
    e.hiY = std::max(e.hiY, y);
  }
  return e;
}

// The PCL page header: reset, 150 dpi, the cursor position, raster start. Gives the header's
// length, or 0 when the data does not start with it.
std::size_t pclHeaderLength(const std::string& data) {
  const std::string start =
      "\x1b"
      "E\x1b*t150R\x1b&a";
  if (data.compare(0, start.size(), start) != 0) return 0;
  std::size_t at = start.size();
  int h = 0, v = 0;
  if (!readInteger(data, at, h) || data.compare(at, 4, "H\x1b&a") != 0) return 0;
  at += 4;
  if (!readInteger(data, at, v) || data.compare(at, 6, "V\x1b*r1A") != 0) return 0;
  return at + 6;
}

class FullPlotDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetHostRecord();
    exec = std::make_unique<Executive>(makeGenrectModel());
    initForTest(*exec, "/models/genrect.so");
    command("PREPARE T WRM VDC1 LAMFDSM");
    command("START");
    hostRecord().lines.clear();
  }
  std::vector<std::string> command(const std::string& line) {
    hostRecord().lines.clear();
    int status = 0;
    exec->execSimCommand(line.data(), static_cast<int>(line.size()), &status);
    EXPECT_EQ(status, 1) << line;
    return hostRecord().lines;
  }
  void plotOn(int device, int unit) {
    command("SET DEVPLT=" + std::to_string(device) + ", PLT=" + std::to_string(unit));
    const auto lines = command("PLOT WRM VDC1 LAMFDSM");
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find("rror"), std::string::npos) << line;
    }
  }
  ScratchDirectory scratch;
  std::unique_ptr<Executive> exec;
};

TEST_F(FullPlotDriverTest, PostScriptOfTheRunIsRenderedByGhostscript) {
  if (!haveProgram("gs")) GTEST_SKIP() << "Ghostscript (gs) is not installed";
  plotOn(5, 21);
  EXPECT_EQ(expectGhostscriptDraws("plot21"), 1);
}

TEST_F(FullPlotDriverTest, HpglOfTheRunIsConvertedByHp2xx) {
  if (!haveProgram("hp2xx")) GTEST_SKIP() << "hp2xx is not installed";
  plotOn(4, 22);
  expectHp2xxDraws("plot22");
}

TEST_F(FullPlotDriverTest, TheTektronixStreamOfTheRunIsDrawnByTek2plot) {
  if (!haveProgram("tek2plot")) GTEST_SKIP() << "tek2plot (plotutils) is not installed";
  plotOn(3, 23);
  const Bitmap b = tek2plotPage("plot23", 1);
  EXPECT_TRUE(b.valid);
  EXPECT_GT(b.black, 1000);
}

TEST_F(FullPlotDriverTest, ThePclRasterOfTheRunHasOnePageOfRowsWithinItsWidth) {
  ::testing::internal::CaptureStderr();
  plotOn(7, 24);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Opening new plot unit number 24 as hplasr24\n");
  const std::string data = scratch.read("hplasr24");
  // Header, raster start, rows, page end: the rows are the page's height in dots.
  std::size_t at = pclHeaderLength(data);
  ASSERT_GT(at, 0u) << "no PCL page header";
  int rows = 0;
  std::size_t widest = 0;
  long dots = 0;
  while (data.compare(at, 3, "\x1b*b") == 0) {
    const std::size_t w = data.find('W', at);
    ASSERT_NE(w, std::string::npos);
    const std::size_t n = static_cast<std::size_t>(std::atoi(data.c_str() + at + 3));
    ASSERT_GE(n, 1u);
    for (std::size_t k = 0; k < n; ++k) {
      dots += __builtin_popcount(static_cast<unsigned char>(data[w + 1 + k]));
    }
    // The row ends at its last non-zero byte, unless it is blank.
    if (n > 1) {
      EXPECT_NE(data[w + n], '\0');
    }
    widest = std::max(widest, n);
    at = w + 1 + n;
    ++rows;
  }
  EXPECT_EQ(data.substr(at), "\x1b*rB\f");
  EXPECT_EQ(rows % 150, 0);
  EXPECT_GT(rows, 0);
  EXPECT_LE(widest, static_cast<std::size_t>((7 * 150 + 7) / 8));  // the 7-inch-wide page
  EXPECT_GT(dots, 5000);
}

TEST_F(FullPlotDriverTest, PortraitTurnsThePostScriptAndHpglPlots) {
  plotOn(4, 22);
  const Extent flat = penPlotterExtent(scratch.read("plot22"));
  command("SET PPOPLT=.TRUE.");
  plotOn(4, 31);
  const Extent turned = penPlotterExtent(scratch.read("plot31"));
  // The turn: the plot's width runs up the page, its height across it, in the same space.
  EXPECT_GT(flat.hiX - flat.loX, flat.hiY - flat.loY);
  EXPECT_GT(turned.hiY - turned.loY, turned.hiX - turned.loX);
  EXPECT_NEAR(turned.hiY - turned.loY, flat.hiX - flat.loX, 2);
  EXPECT_NEAR(turned.hiX - turned.loX, flat.hiY - flat.loY, 2);
  // Nothing pushed against the plotter's edges by the origin offsets.
  EXPECT_GT(turned.loX, 0);
  EXPECT_GT(turned.loY, 0);
  if (haveProgram("hp2xx")) expectHp2xxDraws("plot31");
  plotOn(5, 32);
  const std::vector<Box> boxes = boundingBoxes(scratch.read("plot32"), "%%BoundingBox:");
  ASSERT_FALSE(boxes.empty());
  EXPECT_GT(boxes.back().ury, boxes.back().urx);  // taller than wide
  // The turned page is as wide as the plot is high; the HP-GL plot is its mirror image across
  // it: a point at height Y comes to H - Y.
  const double height = (boxes.back().urx - 36.0) / 72.0;
  EXPECT_NEAR(turned.hiX + flat.loY, height * 1016.0, 20.0);
  EXPECT_NEAR(turned.loX + flat.hiY, height * 1016.0, 20.0);
  if (!haveProgram("gs")) GTEST_SKIP() << "Ghostscript (gs) is not installed";
  EXPECT_EQ(expectGhostscriptDraws("plot32"), 1);
}

TEST_F(FullPlotDriverTest, ChangingDevpltBetweenPlotsLeavesEachFileWhole) {
  plotOn(5, 21);
  plotOn(4, 22);
  plotOn(5, 21);  // the PostScript file goes on with a second page
  int status = 0;
  exec->execSimCommand("QUIT", 4, &status);
  EXPECT_EQ(status, -1);
  const std::string ps = scratch.read("plot21");
  EXPECT_EQ(ps.rfind("%!PS-Adobe-3.0", 0), 0u);
  EXPECT_EQ(ps.find("%!PS-Adobe-3.0", 1), std::string::npos);
  if (haveProgram("gs")) {
    EXPECT_EQ(expectGhostscriptDraws("plot21"), 2);
  }
  if (!haveProgram("hp2xx")) GTEST_SKIP() << "hp2xx is not installed";
  expectHp2xxDraws("plot22");
}

TEST_F(FullPlotDriverTest, APostScriptUnitAbove99IsRefusedAndTheNextPlotDraws) {
  command("SET DEVPLT=5, PLT=120");
  const auto lines = command("PLOT WRM VDC1 LAMFDSM");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Plot unit 120 is above 99, the highest unit the PostScript driver takes"),
            lines.end());
  plotOn(5, 21);
  if (!haveProgram("gs")) GTEST_SKIP() << "Ghostscript (gs) is not installed";
  EXPECT_EQ(expectGhostscriptDraws("plot21"), 1);
}

}  // namespace
}  // namespace torv::testing

namespace torv::testing {
namespace {

// PLT's default is the host's text window, which cannot show a page-description language:
// PostScript and HP-GL go to a file on a free unit instead, named in a note; the window gets
// none of the file's text, and PLT stays the window. Switching to the other language then takes
// another file, not the first one's.
TEST_F(FullPlotDriverTest, PageLanguagesAimedAtTheTextWindowGoToAFile) {
  struct Case {
    int device;
    const char* language;
    const char* opening;
  } cases[] = {{5, "PostScript", "%!PS-Adobe-3.0"}, {4, "HP-GL", ""}};
  command("SET PLT=6");
  std::vector<int> units;
  for (const Case& c : cases) {
    command("SET DEVPLT=" + std::to_string(c.device));
    const int free = exec->units().findFree();
    const auto lines = command("PLOT WRM VDC1");
    EXPECT_EQ(exec->sys().integer(PLT), 6) << c.language;
    units.push_back(free);
    const std::string note = std::string(c.language) +
                             " cannot be shown in the text window: the plot goes to file unit " +
                             std::to_string(free);
    EXPECT_NE(std::find(lines.begin(), lines.end(), note), lines.end()) << c.language;
    EXPECT_TRUE(exec->units().isOpen(free)) << c.language;
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find("%!PS"), std::string::npos) << line;
      EXPECT_EQ(line.find("PA"), std::string::npos) << line;
    }
  }
  ASSERT_EQ(units.size(), 2u);
  EXPECT_NE(units[0], units[1]);
  for (std::size_t k = 0; k < 2; ++k) {
    exec->units().close(units[k]);
    const std::string file = scratch.read("plot" + std::to_string(units[k]));
    EXPECT_GT(file.size(), 1000u) << cases[k].language;
    EXPECT_EQ(file.rfind(cases[k].opening, 0), 0u) << cases[k].language;
    EXPECT_EQ(file.find(k == 0 ? "SP1;" : "%!PS"), std::string::npos) << cases[k].language;
  }
}

// The file a page language takes in place of the window serves that language only: plots on
// other devices still go to the window, each page language goes on in its own file, and every
// note names that file's unit. The files stay readable by the programs of their languages.
TEST_F(FullPlotDriverTest, TheWindowsRedirectServesOneLanguageOnly) {
  command("SET PLT=6");
  const int psUnit = exec->units().findFree();
  const std::string psNote =
      "PostScript cannot be shown in the text window: the plot goes to file unit " +
      std::to_string(psUnit);
  auto plotOnDevice = [&](int device) {
    command("SET DEVPLT=" + std::to_string(device));
    const auto lines = command("PLOT WRM VDC1");
    EXPECT_EQ(exec->sys().integer(PLT), 6) << device;
    return lines;
  };
  auto count = [](const std::vector<std::string>& lines, const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
  };
  EXPECT_EQ(count(plotOnDevice(5), psNote), 1);
  // Tektronix and the neutral plot file still write to the window, not to the PostScript file.
  const std::size_t psSize = scratch.read("plot" + std::to_string(psUnit)).size();
  const auto tek = plotOnDevice(3);
  EXPECT_GT(tek.size(), 10u);
  const auto neutral = plotOnDevice(2);
  EXPECT_GT(neutral.size(), 100u);
  EXPECT_EQ(scratch.read("plot" + std::to_string(psUnit)).size(), psSize);
  // The next PostScript plot is the file's second page, and its note names the same unit.
  EXPECT_EQ(count(plotOnDevice(5), psNote), 1);
  const int hpUnit = exec->units().findFree();
  ASSERT_NE(hpUnit, psUnit);
  const std::string hpNote =
      "HP-GL cannot be shown in the text window: the plot goes to file unit " +
      std::to_string(hpUnit);
  EXPECT_EQ(count(plotOnDevice(4), hpNote), 1);
  EXPECT_EQ(count(plotOnDevice(4), hpNote), 1);
  EXPECT_EQ(count(plotOnDevice(5), psNote), 1);
  // Aimed at the PostScript file by hand, HP-GL still keeps to its own.
  command("SET PLT=" + std::to_string(psUnit) + ", DEVPLT=4");
  EXPECT_EQ(count(command("PLOT WRM VDC1"),
                  "HP-GL cannot share file unit " + std::to_string(psUnit) +
                      " with the other page language: the plot goes to file unit " +
                      std::to_string(hpUnit)),
            1);
  EXPECT_EQ(exec->sys().integer(PLT), psUnit);
  exec->units().close(psUnit);
  exec->units().close(hpUnit);
  const std::string ps = scratch.read("plot" + std::to_string(psUnit));
  EXPECT_EQ(ps.rfind("%!PS-Adobe-3.0", 0), 0u);
  EXPECT_EQ(ps.find('\x1b'), std::string::npos);  // no Tektronix or HP-GL escapes
  EXPECT_EQ(ps.find("SP1;"), std::string::npos);
  std::size_t showpages = 0;
  for (std::size_t at = ps.find("showpage"); at != std::string::npos;
       at = ps.find("showpage", at + 1))
    ++showpages;
  EXPECT_EQ(showpages, 3u);
  if (haveProgram("gs")) {
    EXPECT_EQ(expectGhostscriptDraws("plot" + std::to_string(psUnit)), 3);
  }
  const std::string hp = scratch.read("plot" + std::to_string(hpUnit));
  EXPECT_EQ(hp.find("%!PS"), std::string::npos);
  if (haveProgram("hp2xx")) expectHp2xxDraws("plot" + std::to_string(hpUnit));
}

}  // namespace
}  // namespace torv::testing

namespace torv::testing {
namespace {

// A plot aimed at a unit another role holds (here the run-data file) is refused, every time,
// with the unit layer's message; the run-data file is left as it was.
TEST_F(FullPlotDriverTest, EveryPlotRefusedItsUnitSaysSo) {
  const std::string refusal = "Logical unit 8 is already open as the run-data file genrect.rrr";
  const std::string before = scratch.read("genrect.rrr");
  for (int device : {2, 3, 4, 5}) {
    command("SET DEVPLT=" + std::to_string(device) + ", PLT=8");
    for (int k = 0; k < 3; ++k) {
      const auto lines = command("PLOT WRM VDC1");
      EXPECT_EQ(std::count(lines.begin(), lines.end(), refusal), 1) << device << " plot " << k;
    }
  }
  EXPECT_EQ(scratch.read("genrect.rrr"), before);
}

}  // namespace
}  // namespace torv::testing

namespace torv::testing {
namespace {

// A plot unit closed and opened again, and a later session on the same unit, never replace an
// earlier plot file: each new file takes the next free name, and the note names it.
TEST_F(FullPlotDriverTest, NoEarlierPlotFileIsReplaced) {
  command("SET DEVPLT=5, PLT=21");
  auto said = [](const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(said(command("PLOT WRM"), "Opening new plot unit number 21 as plot21"));
  command("PLOT /CL");
  EXPECT_TRUE(said(command("PLOT VDC1"),
                   "Opening new plot unit number 21 as plot21.2; the existing plot21 is kept"));
  const std::string first = scratch.read("plot21");
  // The next session in the same directory.
  exec->quitSimModel();
  exec = std::make_unique<Executive>(makeGenrectModel());
  initForTest(*exec, "/models/genrect.so");
  command("PREPARE T WRM VDC1 LAMFDSM");
  command("START");
  command("SET DEVPLT=5, PLT=21");
  EXPECT_TRUE(said(command("PLOT WRM"),
                   "Opening new plot unit number 21 as plot21.3; the existing plot21 is kept"));
  exec->quitSimModel();
  EXPECT_EQ(scratch.read("plot21"), first);
  for (const char* name : {"plot21", "plot21.2", "plot21.3"}) {
    const std::string text = scratch.read(name);
    EXPECT_EQ(text.rfind("%!PS-Adobe-3.0", 0), 0u) << name;
    if (haveProgram("gs")) {
      EXPECT_EQ(expectGhostscriptDraws(name), 1) << name;
    }
  }
}

}  // namespace
}  // namespace torv::testing
