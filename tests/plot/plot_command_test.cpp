// plot_command_test.cpp - PLOT over logged runs of the test model, read through the calls the
// recording host's crtPlot receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "logging/logging_fixture.h"
#include "plot/plot.h"
#include "runtime/system_variables.h"

namespace torv::testing {
namespace {

constexpr float kTol = 1.0e-4f;

// The calls that draw one curve: from its operation 11 to the next 11, 3 or 2.
struct CurveCalls {
  int entry = 0;
  CrtPlotCall xRange{};
  CrtPlotCall yRange{};
  std::vector<CrtPlotCall> strokes;  // operation 1
};

class PlotCommandTest : public LoggingTest {
 protected:
  PlotCommandTest() { registration = &registerWithCrtPlot; }

  std::vector<CrtPlotCall> plot(const std::string& line) {
    hostRecord().crtPlot.clear();
    lines_ = command(line);
    return hostRecord().crtPlot;
  }

  static std::vector<CrtPlotCall> withOp(const std::vector<CrtPlotCall>& calls, int op) {
    std::vector<CrtPlotCall> out;
    for (const CrtPlotCall& c : calls) {
      if (c.op == op) out.push_back(c);
    }
    return out;
  }

  static std::vector<CurveCalls> curves(const std::vector<CrtPlotCall>& calls) {
    std::vector<CurveCalls> out;
    bool in = false;
    for (std::size_t k = 0; k < calls.size(); ++k) {
      const CrtPlotCall& c = calls[k];
      if (c.op == kPlotCurve) {
        out.push_back({});
        out.back().entry = c.code;
        out.back().xRange = calls.at(k + 1);
        out.back().yRange = calls.at(k + 2);
        in = true;
      } else if (c.op == kPlotOrigin || c.op == kPlotEnd) {
        in = false;
      } else if (in && c.op == kPlotMoveDraw) {
        out.back().strokes.push_back(c);
      }
    }
    return out;
  }

  // The x values the points of a curve stand for, read back through its x range. The pen is
  // put on the first point with a move before the line starts there.
  std::vector<float> xValues(const CurveCalls& c) const {
    const float xLength = exec->sys().real(XINCPL);
    std::vector<float> out;
    for (std::size_t k = 0; k < c.strokes.size(); ++k) {
      const CrtPlotCall& s = c.strokes[k];
      if (k == 0 && s.code == 0) continue;
      out.push_back(c.xRange.x + s.x / xLength * (c.xRange.y - c.xRange.x));
    }
    return out;
  }

  void run(const std::string& prepare) {
    command(prepare);
    command("START");
  }

  std::vector<std::string> lines_;
};

// Two curves with axes of their own on the default page: 1.0 inch of y axes, the 5-inch frame,
// 0.5 right of it and 0.5 for the plot number; the frame's lower right corner last.
TEST_F(PlotCommandTest, TwoCurvesGetThePageTheirAxesAndTheFrame) {
  run("PREPARE T W(1) R");
  const auto calls = plot("PLOT W(1) R");
  EXPECT_TRUE(said(lines_, "Drawing plot number 1"));
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().op, kPlotBegin);
  EXPECT_NEAR(calls.front().x, 7.0f, kTol);
  EXPECT_NEAR(calls.front().y, 6.088f, kTol);
  EXPECT_EQ(calls.front().code, exec->sys().integer(PLT));
  EXPECT_EQ(calls[1].op, kPlotScale);
  EXPECT_NEAR(calls[1].x, 1.0f, kTol);
  const auto origins = withOp(calls, kPlotOrigin);
  ASSERT_EQ(origins.size(), 3u);
  EXPECT_NEAR(origins[0].x, 0.5f, kTol);
  EXPECT_NEAR(origins[1].x, 1.0f, kTol);
  EXPECT_NEAR(origins[2].x, 6.0f, kTol);
  for (const auto& o : origins) EXPECT_NEAR(o.y, 0.5f, kTol);
  EXPECT_EQ(calls.back().op, kPlotEnd);
  EXPECT_NEAR(calls.back().x, 8.0f, kTol);
  EXPECT_EQ(calls.back().code, 1);
  const auto drawn = curves(calls);
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(drawn[0].entry, 2);
  EXPECT_EQ(drawn[1].entry, 3);
  // Every logged point (T = 0..11) reaches the stream, in order, inside the frame.
  const auto x = xValues(drawn[1]);
  ASSERT_EQ(x.size(), 12u);
  for (int k = 0; k < 12; ++k) EXPECT_NEAR(x[static_cast<std::size_t>(k)], k, 1.0e-3f);

  // /OVER puts the second curve on the first one's axis: one axis fewer.
  const auto over = plot("PLOT W(1) R /OVER");
  EXPECT_TRUE(said(lines_, "Drawing plot number 2"));
  EXPECT_NEAR(over.front().x, 6.5f, kTol);
  const auto overCurves = curves(over);
  ASSERT_EQ(overCurves.size(), 2u);
  EXPECT_EQ(overCurves[1].yRange.x, overCurves[0].yRange.x);
  EXPECT_EQ(overCurves[1].yRange.y, overCurves[0].yRange.y);
}

TEST_F(PlotCommandTest, TheXAxisIsKeptUntilPrepareClear) {
  run("PREPARE T X R");
  auto maxX = [&](const std::vector<CrtPlotCall>& calls) {
    const auto c = curves(calls);
    EXPECT_EQ(c.size(), 1u);
    if (c.empty()) return -1.0f;
    const auto x = xValues(c[0]);
    return *std::max_element(x.begin(), x.end());
  };
  EXPECT_NEAR(maxX(plot("PLOT X /XAXIS=R")), 5.5f, 1.0e-3f);
  EXPECT_NEAR(maxX(plot("PLOT X")), 5.5f, 1.0e-3f);
  command("PREPARE /CLEAR");
  run("PREPARE T X R");
  EXPECT_NEAR(maxX(plot("PLOT X")), 11.0f, 1.0e-3f);
}

TEST_F(PlotCommandTest, AWildcardPlotsAtMostTenMatches) {
  std::string prepare = "PREPARE T";
  for (int k = 1; k <= 12; ++k) prepare += " W(" + std::to_string(k) + ")";
  run(prepare);
  const auto calls = plot("PLOT W*");
  EXPECT_EQ(curves(calls).size(), 10u);
  EXPECT_TRUE(said(lines_, "Number of wild card matches exceeds maximum of 10")) << lines_.size();
}

TEST_F(PlotCommandTest, LogAxesStartAtTheDecadeBelowTheMinimumOrGoLinear) {
  command("SET CINT=0.02");
  command("SET TSTOP=1");
  run("PREPARE T X M(0,1)");
  // X runs 0, 0.02, ..., 1; the window from 0.01 leaves 0.02 as its minimum.
  auto c = curves(plot("PLOT X /LOG /XLO=0.01"));
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].yRange.code, 1);
  EXPECT_NEAR(c[0].yRange.x, 0.01f, 1.0e-6f);
  EXPECT_NEAR(c[0].yRange.y, 1.0f, 1.0e-6f);
  for (const auto& s : c[0].strokes) ASSERT_TRUE(std::isfinite(s.x) && std::isfinite(s.y));

  // M(0,1) is 0 throughout.
  c = curves(plot("PLOT M(0,1) /LOG"));
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].yRange.code, 0);
  EXPECT_TRUE(said(lines_, "Axis scales incorrect for log plots on M(0,1)"));
}

// A stroke of the further vertical axis: its line from the bottom of the frame to the top.
bool hasVerticalAxisAt(const std::vector<CrtPlotCall>& calls, float x, float height) {
  for (std::size_t k = 1; k < calls.size(); ++k) {
    const CrtPlotCall& a = calls[k - 1];
    const CrtPlotCall& b = calls[k];
    if (a.op == kPlotMoveDraw && b.op == kPlotMoveDraw && b.code == 1 &&
        std::fabs(a.x - x) < kTol && std::fabs(b.x - x) < kTol &&
        std::fabs(std::fabs(b.y - a.y) - height) < kTol) {
      return true;
    }
  }
  return false;
}

TEST_F(PlotCommandTest, ANegativeXcicplPutsAnAxisWhereXIsZero) {
  run("PREPARE T R");
  exec->sys().setReal(XCICPL, -1.0f);
  exec->sys().setLogical(GRDCPL, false);
  const auto inside = plot("PLOT R /XLO=-2 /XHI=8");
  EXPECT_TRUE(hasVerticalAxisAt(inside, 1.0f, 5.0f));
  const auto clamped = plot("PLOT R /XLO=1 /XHI=8");
  EXPECT_FALSE(hasVerticalAxisAt(clamped, 0.0f, 5.0f) && hasVerticalAxisAt(clamped, 1.0f, 5.0f));
  int axes = 0;
  for (float x : {0.0f, 1.0f, 2.0f, 3.0f, 4.0f}) axes += hasVerticalAxisAt(clamped, x, 5.0f);
  // Only the curve's own axis at the frame's left edge.
  EXPECT_EQ(axes, 1);
  exec->sys().setReal(XCICPL, 0.0f);
  axes = 0;
  const auto none = plot("PLOT R /XLO=-2 /XHI=8");
  for (float x : {0.0f, 1.0f, 2.0f, 3.0f, 4.0f}) axes += hasVerticalAxisAt(none, x, 5.0f);
  EXPECT_EQ(axes, 1);
}

TEST_F(PlotCommandTest, CloseIsRefusedForTheDisplayAndMustStandAlone) {
  run("PREPARE T R");
  exec->sys().setInteger(PLT, exec->sys().integer(DIS));
  const std::string unit = std::to_string(exec->sys().integer(DIS));
  EXPECT_TRUE(plot("PLOT /CLOSE").empty());
  EXPECT_TRUE(said(
      lines_, "Attempt to close standard output (or logical unit number " + unit + ") ignored"));
  EXPECT_FALSE(said(lines_, "Drawing plot number 1"));
  EXPECT_TRUE(plot("PLOT /CL R").empty());
  EXPECT_TRUE(said(lines_, "The /CLOSE switch must be alone on the PLOT command"));
}

TEST_F(PlotCommandTest, NamesThatCannotBePlottedAreReportedAndSkipped) {
  run("PREPARE T W(1) R");
  const struct {
    std::string line;
    std::string message;
  } cases[] = {
      {"PLOT NOSUCH R", "Can-t find NOSUCH"},
      {"PLOT N R", "Name or element N not on PREPARE list"},
      {"PLOT W R", "W(13) is an array and must be accessed by specific element"},
      {"PLOT R /XAXIS=3", "Need a name first"},
      {"PLOT R /BOGUS", "Unknown operation at switch /BOGUS"},
  };
  for (const auto& c : cases) {
    const auto calls = plot(c.line);
    EXPECT_TRUE(said(lines_, c.message)) << c.line;
    const auto drawn = curves(calls);
    ASSERT_EQ(drawn.size(), 1u) << c.line;
    EXPECT_EQ(drawn[0].entry, 3) << c.line;
  }
}

TEST_F(PlotCommandTest, YSettingsBeforeANameAreDefaultsAfterItTheyChangeIt) {
  run("PREPARE T W(1) W(2) R");
  const auto c = curves(plot("PLOT /HI=50 W(1) W(2) /LO=-5 R"));
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].yRange.y, 50.0f);
  EXPECT_EQ(c[1].yRange.y, 50.0f);
  EXPECT_EQ(c[1].yRange.x, -5.0f);
  EXPECT_NE(c[0].yRange.x, -5.0f);
  EXPECT_EQ(c[2].yRange.y, 50.0f);
  EXPECT_NE(c[2].yRange.x, -5.0f);
}

TEST_F(PlotCommandTest, APlotWithoutDataDrawsItsAxesOnly) {
  command("PREPARE T R");
  const auto calls = plot("PLOT R");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().op, kPlotBegin);
  EXPECT_EQ(calls.back().op, kPlotEnd);
  for (const CrtPlotCall& c : calls) {
    ASSERT_TRUE(std::isfinite(c.x) && std::isfinite(c.y)) << c.op;
  }
  const auto drawn = curves(calls);
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_TRUE(drawn[0].strokes.empty());
}

// A data block attaches to the curves that follow it. Bars of 0.14 inch each way mark a marked
// value; rows go last to first after the samples.
TEST_F(PlotCommandTest, DataBlockRowsFollowTheCurveWithBarsOnMarkedValues) {
  run("PREPARE T W(1) R");
  command("DATA E (T, R); 2 3? 4 5 END");
  const auto calls = plot("PLOT /DATA=E R /LO=0 /HI=10 /XLO=0 /XHI=10");
  const auto c = curves(calls);
  ASSERT_EQ(c.size(), 1u);
  const auto& s = c[0].strokes;
  auto stroke = [&](float x0, float y0, float x1, float y1) {
    for (std::size_t k = 1; k < s.size(); ++k) {
      if (s[k - 1].code == 0 && s[k].code == 1 && std::fabs(s[k - 1].x - x0) < kTol &&
          std::fabs(s[k - 1].y - y0) < kTol && std::fabs(s[k].x - x1) < kTol &&
          std::fabs(s[k].y - y1) < kTol) {
        return static_cast<int>(k);
      }
    }
    return -1;
  };
  // Row 1: T = 2, R = 3 marked, at (1.0, 1.5): the vertical bar from 1.36 to 1.64.
  const int bar = stroke(1.0f, 1.36f, 1.0f, 1.64f);
  EXPECT_GT(bar, 13);  // after the move and the twelve points of the logged samples
  EXPECT_GE(stroke(0.986f, 1.36f, 1.014f, 1.36f), 0);
  EXPECT_GE(stroke(0.986f, 1.64f, 1.014f, 1.64f), 0);
  // Row 2 is not marked: no bar at x = 2.
  EXPECT_LT(stroke(2.0f, 2.36f, 2.0f, 2.64f), 0);

  plot("PLOT /DATA=NONE R");
  EXPECT_TRUE(said(lines_, "Can-t find data block name NONE"));
  plot("PLOT /DATA=E W(1)");
  EXPECT_TRUE(said(lines_, "Y-axis variable W(1) is not in data block E"));
  plot("PLOT R /XAXIS=W(1) /DATA=E");
  EXPECT_TRUE(said(lines_, "X-axis variable W(1) is not in data block E"));
}

// The run title stands above the frame, cut from its end into lines of LTCCPL characters.
TEST_F(PlotCommandTest, TheTitleIsCutIntoLinesFromItsEnd) {
  run("PREPARE T R");
  exec->sys().setTitle("ABCDEFGHIJ");
  exec->sys().setInteger(LTCCPL, 4);
  const auto calls = plot("PLOT R");
  std::vector<CrtPlotCall> starts;
  for (const CrtPlotCall& c : calls) {
    if (c.op == kPlotText && c.code == -1) starts.push_back(c);
  }
  // Of the texts, the three title lines come just before the plot number.
  ASSERT_GE(starts.size(), 4u);
  const float h = 0.14f;
  for (int k = 0; k < 3; ++k) {
    const CrtPlotCall& line = starts[starts.size() - 4 + static_cast<std::size_t>(k)];
    EXPECT_NEAR(line.x, h, kTol) << k;
    EXPECT_NEAR(line.y, 5.0f + 0.4f * h + 1.4f * h * static_cast<float>(2 - k), kTol) << k;
  }
  // The first line holds four characters, the last two.
  std::vector<int> begins;
  for (const CrtPlotCall& c : calls) {
    if (c.op == kPlotText && c.code != -1)
      begins.push_back(static_cast<int>(std::lround(c.x / (h * 6.0f / 7.0f))));
  }
  ASSERT_GE(begins.size(), 4u);
  EXPECT_EQ(begins[begins.size() - 4], 4);
  EXPECT_EQ(begins[begins.size() - 2], 2);
}

TEST_F(PlotCommandTest, SameSharesTheScaleButKeepsAnAxis) {
  run("PREPARE T W(1) R");
  const auto calls = plot("PLOT W(1) R /SAME");
  EXPECT_NEAR(calls.front().x, 7.0f, kTol);
  const auto c = curves(calls);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[1].yRange.x, c[0].yRange.x);
  EXPECT_EQ(c[1].yRange.y, c[0].yRange.y);
  EXPECT_GE(c[0].yRange.y, 11.0f);  // W(1) = T reaches 11; R only 5.5
}

// With two runs in the file the curve is one line unless FTSPLT splits it where T falls back.
TEST_F(PlotCommandTest, FtspltSplitsCurvesAtRunBoundaries) {
  command("SET NRWITG=.TRUE.");
  run("PREPARE T R");
  command("START");
  auto moves = [&](const std::string& line) {
    const auto c = curves(plot(line));
    EXPECT_EQ(c.size(), 1u);
    int n = 0;
    if (!c.empty()) {
      EXPECT_EQ(c[0].strokes.size(), 2u * 12u + 1u + (exec->sys().logical(FTSPLT) ? 1u : 0u));
      for (const auto& s : c[0].strokes) n += s.code == 0 ? 1 : 0;
    }
    return n;
  };
  EXPECT_EQ(moves("PLOT R"), 1);
  command("SET FTSPLT=.TRUE.");
  EXPECT_EQ(moves("PLOT R"), 2);

  // The second piece gets the next symbol and, the colour not being 0, the next colour.
  exec->sys().setLogical(SYMCPL, true);
  exec->sys().setInteger(NPCCPL, 1);
  for (const bool split : {false, true}) {
    exec->sys().setLogical(FTSPLT, split);
    const auto calls = plot("PLOT R /CHARACTER=1 /COLOR=2");
    std::size_t from = 0;
    while (from < calls.size() && calls[from].op != kPlotCurve) ++from;
    std::vector<int> symbols;
    std::vector<int> colours;
    // The curve's calls run up to the origin of the plot number.
    for (std::size_t k = from; k < calls.size() && calls[k].op != kPlotOrigin; ++k) {
      if (calls[k].op == kPlotCharacter) symbols.push_back(calls[k].code);
      if (calls[k].op == kPlotColour) colours.push_back(calls[k].code);
    }
    std::vector<int> expectedSymbols(12, 1);
    expectedSymbols.resize(24, split ? 2 : 1);
    EXPECT_EQ(symbols, expectedSymbols) << "FTSPLT " << split;
    const std::vector<int> expectedColours = split ? std::vector<int>{2, 3} : std::vector<int>{2};
    EXPECT_EQ(colours, expectedColours) << "FTSPLT " << split;
  }
}

TEST_F(PlotCommandTest, NothingIsDrawnWithoutPreparedVariables) {
  EXPECT_TRUE(plot("PLOT T").empty());
  EXPECT_TRUE(said(lines_, "No variables prepared: PREPARE the ones to plot, then run"));
  EXPECT_FALSE(said(lines_, "Drawing plot number 1"));
}

// Symbols go on every NPCCPL-th sample counted from the first one, also when that one lies
// outside the frame and so gets none.
TEST_F(PlotCommandTest, SymbolsMarkEveryNthSampleFromTheFirst) {
  run("PREPARE T R");
  auto strokes = [&](const std::string& line) {
    const auto c = curves(plot(line));
    return c.empty() ? std::size_t{0} : c[0].strokes.size();
  };
  const std::string all = "PLOT R /LO=-1 /HI=6 /XLO=-1 /XHI=12 /CHARACTER=3";
  const std::string firstOut = "PLOT R /LO=-1 /HI=6 /XLO=0.5 /XHI=12 /CHARACTER=3";
  const std::size_t plainAll = strokes(all);
  const std::size_t plainOut = strokes(firstOut);
  exec->sys().setLogical(SYMCPL, true);
  exec->sys().setInteger(NPCCPL, 1);
  const std::size_t twelve = strokes(all) - plainAll;
  ASSERT_EQ(twelve % 12, 0u);
  const std::size_t one = twelve / 12;
  ASSERT_GT(one, 1u);
  exec->sys().setInteger(NPCCPL, 5);
  EXPECT_EQ(strokes(all) - plainAll, 3 * one);       // T = 0, 5, 10
  EXPECT_EQ(strokes(firstOut) - plainOut, 2 * one);  // T = 5, 10
}

// A curve of one run is scaled to that run; the next plot of every run is scaled to all of them.
TEST_F(PlotCommandTest, TheScaleFollowsTheRunPlotted) {
  command("SET NRWITG=.TRUE.");
  command("SET K=1.0");
  run("PREPARE T V");
  command("SET K=5.0");
  command("START");
  auto top = [&](const std::string& line) {
    const auto c = curves(plot(line));
    return c.empty() ? -1.0f : c[0].yRange.y;
  };
  const float one = top("PLOT V /RUN=1");
  EXPECT_LT(one, 5.0f);
  EXPECT_GE(one, 1.0f);
  EXPECT_GE(top("PLOT V"), 5.0f);
  EXPECT_LT(top("PLOT V /RUN=1"), 5.0f);
}

// A deferred plot keeps its page: curves only, and the end leaves the page open.
TEST_F(PlotCommandTest, ADeferredPlotDrawsItsCurvesAndKeepsThePage) {
  run("PREPARE T R");
  exec->sys().setLogical(DEFPLT, true);
  const auto calls = plot("PLOT R");
  EXPECT_TRUE(withOp(calls, kPlotText).empty());
  ASSERT_EQ(curves(calls).size(), 1u);
  EXPECT_EQ(curves(calls)[0].strokes.size(), 13u);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().op, kPlotEnd);
  EXPECT_EQ(calls.back().x, 0.0f);
  EXPECT_EQ(calls.back().code, 1);
}

}  // namespace
}  // namespace torv::testing

namespace torv::testing {
namespace {

// The title and the plot number after the curves are drawn with the default pen, whatever the
// last curve's colour and style were (device and strip plot alike).
TEST_F(PlotCommandTest, TitleAndNumberUseTheDefaultPen) {
  run("PREPARE T R");
  exec->sys().setTitle("A RUN");
  for (const bool strip : {false, true}) {
    exec->sys().setLogical(CALPLT, !strip);
    exec->sys().setLogical(STRPLT, strip);
    const auto calls = plot("PLOT R /COLOR=3 /STYLE=2");
    bool afterCurves = false;
    bool styled = false;
    int texts = 0;
    for (const CrtPlotCall& c : calls) {
      if (c.op == kPlotCurve) afterCurves = true;
      if (c.op == kPlotPen) styled = c.code != 0;
      if ((c.op == kPlotColour || c.op == kPlotWidth || c.op == kPlotStyle) && c.code != 0) {
        styled = true;
      }
      if (afterCurves && c.op == kPlotText && c.code != -1) {
        ++texts;
        EXPECT_FALSE(styled) << (strip ? "strip" : "device") << " plot";
      }
    }
    EXPECT_EQ(texts, 2) << (strip ? "strip" : "device");  // the title and the number
  }
}

}  // namespace
}  // namespace torv::testing

namespace torv::testing {
namespace {

// RANGE scans the file within its own window; a later PLOT scales from the whole run it draws,
// not from the samples the RANGE looked at.
TEST_F(PlotCommandTest, ARangeWindowDoesNotScaleTheNextPlot) {
  run("PREPARE T R");
  // T runs 0..11 and R = T / 2 0..5.5: the nice scales are 0..20 and 0..10.
  const auto before = curves(plot("PLOT R"));
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].xRange.x, 0.0f);
  EXPECT_EQ(before[0].xRange.y, 20.0f);
  EXPECT_EQ(before[0].yRange.x, 0.0f);
  EXPECT_EQ(before[0].yRange.y, 10.0f);
  for (const char* range : {"RANGE R /IVAR=T /ILO=5 /IHI=6", "RANGE R /IVAR=R /ILO=1 /IHI=2",
                            "RANGE R /IVAR=T /RUN=2", "RANGE T R /IVAR=T /IHI=1"}) {
    command(range);
    const auto after = curves(plot("PLOT R"));
    ASSERT_EQ(after.size(), 1u) << range;
    EXPECT_EQ(after[0].xRange.x, 0.0f) << range;
    EXPECT_EQ(after[0].xRange.y, 20.0f) << range;
    EXPECT_EQ(after[0].yRange.x, 0.0f) << range;
    EXPECT_EQ(after[0].yRange.y, 10.0f) << range;
  }
  // Limits the user gives PLOT still choose the samples that scale it: R is 1..2 for T in 2..4,
  // whose nice scale is 1..2.
  const auto window = curves(plot("PLOT R /XLO=2 /XHI=4"));
  ASSERT_EQ(window.size(), 1u);
  EXPECT_EQ(window[0].xRange.x, 2.0f);
  EXPECT_EQ(window[0].xRange.y, 4.0f);
  EXPECT_EQ(window[0].yRange.x, 1.0f);
  EXPECT_EQ(window[0].yRange.y, 2.0f);
}

}  // namespace
}  // namespace torv::testing

namespace torv::testing {
namespace {

// A plot left without a curve is refused before its first primitive: no page of bare axes, no
// plot number spent. The next plot that draws is number 1.
TEST_F(PlotCommandTest, APlotWithoutACurveDrawsNothingAndSaysSo) {
  run("PREPARE T R");
  const struct {
    const char* line;
    const char* message;  // the item's own message, when it has one
  } cases[] = {
      {"PLOT NOSUCH", "Can-t find NOSUCH"},
      {"PLOT /HI=NaN", "Unknown operation at switch /HI"},
      {"PLOT /XAXIS=NOSUCH", "Can-t find NOSUCH"},
      {"PLOT N", "Name or element N not on PREPARE list"},
      {"PLOT /XLO=2", nullptr},
  };
  for (const auto& c : cases) {
    const auto calls = plot(c.line);
    EXPECT_TRUE(calls.empty()) << c.line << ": " << calls.size() << " calls";
    if (c.message != nullptr) {
      EXPECT_TRUE(said(lines_, c.message)) << c.line;
    }
    EXPECT_TRUE(said(lines_, "No plot drawn: no variable to plot")) << c.line;
    for (const std::string& line : lines_) {
      EXPECT_EQ(line.rfind("Drawing plot number", 0), std::string::npos) << c.line;
    }
  }
  EXPECT_FALSE(curves(plot("PLOT R /XLO=0")).empty());
  EXPECT_TRUE(said(lines_, "Drawing plot number 1"));
  EXPECT_FALSE(said(lines_, "No plot drawn: no variable to plot"));
}

// Axes without a curve say why: nothing was logged, or nothing within the x limits.
TEST_F(PlotCommandTest, APlotWithoutDataSaysSo) {
  command("PREPARE T R");
  EXPECT_FALSE(plot("PLOT R").empty());
  EXPECT_TRUE(said(lines_, "No logged data to plot: the axes are drawn without curves"));
  command("START");
  EXPECT_FALSE(plot("PLOT R").empty());
  for (const std::string& line : lines_) EXPECT_EQ(line.find("No logged data"), std::string::npos);
  EXPECT_FALSE(plot("PLOT R /XLO=50 /XHI=60").empty());
  EXPECT_TRUE(said(lines_,
                   "No logged data to plot within the /XLO and /XHI limits: the axes are drawn "
                   "without curves"));
}

// A run-data file the plot cannot read (logged with another PREPARE list) is reported and
// nothing is drawn: no primitive, so no half-drawn page, and no plot number used.
TEST_F(PlotCommandTest, ARunDataFileOfAnotherListDrawsNothing) {
  run("PREPARE T R");
  command("PREPARE /CLEAR");
  command("PREPARE T R N");
  const auto calls = plot("PLOT R");
  EXPECT_TRUE(calls.empty()) << calls.size() << " calls";
  EXPECT_TRUE(said(lines_, "Incompatible \"PREPARE\" list size"));
  for (const std::string& line : lines_) {
    EXPECT_EQ(line.rfind("Drawing plot number", 0), std::string::npos) << line;
  }
  // Once the list matches the file again, the plot is the first one drawn.
  command("PREPARE /CLEAR");
  command("PREPARE T R");
  EXPECT_FALSE(curves(plot("PLOT R")).empty());
  EXPECT_TRUE(said(lines_, "Drawing plot number 1"));
}

}  // namespace
}  // namespace torv::testing
