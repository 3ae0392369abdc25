// plot_key_test.cpp - the host's key in the crtPlot stream: every curve's name right after the
// plot's scale, the start and end of each curve's drawing, and the title of each curve's own
// axis; PLOT, strip plots and run plots.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "logging/logging_fixture.h"
#include "plot/plot.h"
#include "runtime/system_variables.h"

namespace torv::testing {
namespace {

class PlotKeyTest : public LoggingTest {
 protected:
  PlotKeyTest() { registration = &registerWithCrtPlot; }

  std::vector<CrtPlotCall> plot(const std::string& line) {
    hostRecord().crtPlot.clear();
    command(line);
    return hostRecord().crtPlot;
  }

  // The key's names by curve number, with the PREPARE place each came with.
  struct Named {
    std::string name;
    int order = -1;
  };
  static std::map<int, Named> names(const std::vector<CrtPlotCall>& calls) {
    std::map<int, Named> out;
    for (const CrtPlotCall& c : calls) {
      if (c.op != kPlotKeyName) continue;
      Named& n = out[static_cast<int>(c.x)];
      n.name.push_back(static_cast<char>(c.code));
      n.order = static_cast<int>(c.y);
    }
    return out;
  }

  // The text drawn right after each KEY_TITLE, by the curve number it names.
  static std::map<int, std::string> titles(const std::vector<CrtPlotCall>& calls) {
    std::map<int, std::string> out;
    for (std::size_t k = 0; k < calls.size(); ++k) {
      if (calls[k].op != kPlotKeyTitle) continue;
      std::string text;
      std::size_t i = k + 1;
      while (i < calls.size() && calls[i].op != kPlotText) ++i;
      for (++i; i < calls.size() && !(calls[i].op == kPlotText && calls[i].code == -1); ++i) {
        if (calls[i].op == kPlotCharacter) text.push_back(static_cast<char>(calls[i].code));
      }
      out[calls[k].code] = text;
    }
    return out;
  }

  // The KEY_CURVE codes in order, and whether each non-zero one follows a curve's ranges.
  static std::vector<int> curveMarks(const std::vector<CrtPlotCall>& calls) {
    std::vector<int> out;
    for (const CrtPlotCall& c : calls) {
      if (c.op == kPlotKeyCurve) out.push_back(c.code);
    }
    return out;
  }
};

TEST_F(PlotKeyTest, DevicePlotNamesItsCurvesMarksTheirDrawingAndTheirAxisTitles) {
  command("PREPARE T X W(1) R");
  command("START");
  const auto calls = plot("PLOT R W(1)");
  ASSERT_GT(calls.size(), 3u);
  // The key comes after the page and its scale, before anything is drawn.
  EXPECT_EQ(calls[0].op, kPlotBegin);
  EXPECT_EQ(calls[1].op, kPlotScale);
  EXPECT_EQ(calls[2].op, kPlotKeyName);
  const auto key = names(calls);
  ASSERT_EQ(key.size(), 2u);
  EXPECT_EQ(key.at(1).name, "R");
  EXPECT_EQ(key.at(1).order, 4);  // its place in the PREPARE list
  EXPECT_EQ(key.at(2).name, "W(1)");
  EXPECT_EQ(key.at(2).order, 3);
  const auto t = titles(calls);
  ASSERT_EQ(t.size(), 2u) << "only the curves' own axes, not the x axis";
  EXPECT_EQ(t.at(1), "R");
  EXPECT_EQ(t.at(2), "W(1)");
  EXPECT_EQ(curveMarks(calls), (std::vector<int>{1, 0, 2, 0}));
  // Each curve's mark follows its ranges, before any of its drawing.
  for (std::size_t k = 0; k < calls.size(); ++k) {
    if (calls[k].op != kPlotKeyCurve || calls[k].code == 0) continue;
    ASSERT_GE(k, 3u);
    EXPECT_EQ(calls[k - 1].op, kPlotYRange);
    EXPECT_EQ(calls[k - 3].op, kPlotCurve);
  }

  // A curve drawn /OVER has no axis and so no title, but a name in the key.
  const auto over = plot("PLOT R W(1) /OVER");
  EXPECT_EQ(names(over).size(), 2u);
  EXPECT_EQ(titles(over).size(), 1u);
}

TEST_F(PlotKeyTest, StripAndRunPlotsCarryTheKeyToo) {
  command("PREPARE T X W(1) R");
  command("START");
  exec->sys().setLogical(STRPLT, true);
  exec->sys().setLogical(CALPLT, false);
  const auto strips = plot("PLOT X R");
  const auto stripKey = names(strips);
  ASSERT_EQ(stripKey.size(), 2u);
  EXPECT_EQ(stripKey.at(1).name, "X");
  EXPECT_EQ(titles(strips), (std::map<int, std::string>{{1, "X"}, {2, "R"}}));

  // A run plot: OUTPUT entry k is curve k - 1; every point's segment of a curve is marked.
  command("OUTPUT T /LO=0 /HI=20 R /LO=0 /HI=10 W(1) /LO=0 /HI=20");
  const auto run = plot("START /PLOT");
  const auto runKey = names(run);
  ASSERT_EQ(runKey.size(), 2u);
  EXPECT_EQ(runKey.at(1).name, "R");
  EXPECT_EQ(runKey.at(2).name, "W(1)");
  EXPECT_EQ(titles(run), (std::map<int, std::string>{{1, "R"}, {2, "W(1)"}}));
  const auto marks = curveMarks(run);
  ASSERT_FALSE(marks.empty());
  for (std::size_t k = 0; k < marks.size(); ++k) EXPECT_EQ(marks[k], 1 + static_cast<int>(k % 2));
}

}  // namespace
}  // namespace torv::testing
