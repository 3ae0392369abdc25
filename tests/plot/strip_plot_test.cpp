// strip_plot_test.cpp - PLOT with STRPLT: one strip per curve with an axis of its own, stacked
// upwards under one x axis, read through the calls the recording host's crtPlot receives.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "logging/logging_fixture.h"
#include "plot/plot.h"
#include "runtime/system_variables.h"

namespace torv::testing {
namespace {

constexpr float kTol = 1.0e-4f;

class StripPlotTest : public LoggingTest {
 protected:
  StripPlotTest() { registration = &registerWithCrtPlot; }

  void SetUp() override {
    LoggingTest::SetUp();
    exec->sys().setLogical(CALPLT, false);
    exec->sys().setLogical(STRPLT, true);
  }

  std::vector<CrtPlotCall> plot(const std::string& line) {
    hostRecord().crtPlot.clear();
    lines_ = command(line);
    return hostRecord().crtPlot;
  }

  void run(const std::string& prepare) {
    command(prepare);
    command("START");
  }

  // The calls between one origin (operation 3) and the next origin or the end of the plot.
  static std::vector<std::vector<CrtPlotCall>> segments(const std::vector<CrtPlotCall>& calls) {
    std::vector<std::vector<CrtPlotCall>> out;
    for (const CrtPlotCall& c : calls) {
      if (c.op == kPlotOrigin) {
        out.emplace_back();
      } else if (!out.empty()) {
        out.back().push_back(c);
      }
    }
    return out;
  }

  static std::vector<CrtPlotCall> withOp(const std::vector<CrtPlotCall>& calls, int op) {
    std::vector<CrtPlotCall> out;
    for (const CrtPlotCall& c : calls) {
      if (c.op == op) out.push_back(c);
    }
    return out;
  }

  // Characters on the rows of x tick labels and below: only the labelled x axis puts text there
  // (the lowest y label starts at -0.16).
  static int charactersBelow(const std::vector<CrtPlotCall>& calls) {
    int n = 0;
    for (const CrtPlotCall& c : calls) n += c.op == kPlotCharacter && c.y < -0.18f ? 1 : 0;
    return n;
  }

  std::vector<std::string> lines_;
};

// A drawn line of the given length along y = height within one strip's calls.
bool hasHorizontalLine(const std::vector<CrtPlotCall>& calls, float y, float length) {
  for (std::size_t k = 1; k < calls.size(); ++k) {
    const CrtPlotCall& a = calls[k - 1];
    const CrtPlotCall& b = calls[k];
    if (a.op == kPlotMoveDraw && b.op == kPlotMoveDraw && b.code == 1 &&
        std::fabs(a.y - y) < kTol && std::fabs(b.y - y) < kTol &&
        std::fabs(std::fabs(b.x - a.x) - length) < kTol) {
      return true;
    }
  }
  return false;
}

// Two curves with axes of their own at the defaults: 1.0 inch left of the strips, the 5-inch
// strips, 0.5 right of them and 0.5 for the plot number; two strips of 2.0 with 0.5 below each.
TEST_F(StripPlotTest, TwoCurvesGetAStripEachStackedUpwards) {
  run("PREPARE T W(1) R");
  const auto calls = plot("PLOT W(1) R");
  EXPECT_TRUE(said(lines_, "Drawing plot number 1"));
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.front().op, kPlotBegin);
  EXPECT_NEAR(calls.front().x, 1.0f + 5.0f + 0.5f + 0.5f, kTol);
  EXPECT_NEAR(calls.front().y, 0.5f + 2.0f * (0.5f + 2.0f) + 4.2f * 0.14f, kTol);
  EXPECT_EQ(calls.front().code, exec->sys().integer(PLT));
  EXPECT_EQ(calls[1].op, kPlotScale);
  EXPECT_NEAR(calls[1].x, 1.0f, kTol);
  const auto origins = withOp(calls, kPlotOrigin);
  ASSERT_EQ(origins.size(), 3u);
  const float expected[3][2] = {{1.0f, 0.5f}, {1.0f, 0.5f + 2.0f + 0.5f}, {1.0f + 5.0f, 0.5f}};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(origins[k].x, expected[k][0], kTol) << k;
    EXPECT_NEAR(origins[k].y, expected[k][1], kTol) << k;
  }
  EXPECT_EQ(calls.back().op, kPlotEnd);
  EXPECT_NEAR(calls.back().x, 1.0f + 5.0f + 2.0f, kTol);
  EXPECT_EQ(calls.back().code, 1);

  // Each strip draws its own curve in a 5 x 2 frame.
  const auto strips = segments(calls);
  ASSERT_EQ(strips.size(), 3u);
  for (std::size_t k = 0; k < 2; ++k) {
    const auto announced = withOp(strips[k], kPlotCurve);
    ASSERT_EQ(announced.size(), 1u) << k;
    EXPECT_EQ(announced[0].code, static_cast<int>(k) + 2);
    EXPECT_NEAR(announced[0].x, 5.0f, kTol);
    EXPECT_NEAR(announced[0].y, 2.0f, kTol);
  }
  // The labelled x axis (tick labels and the title T below the strip) only on the first.
  EXPECT_GT(charactersBelow(strips[0]), 0);
  bool xTitle = false;
  for (const CrtPlotCall& c : strips[0]) {
    xTitle = xTitle || (c.op == kPlotCharacter && c.code == 'T' && std::fabs(c.y + 0.39f) < kTol);
  }
  EXPECT_TRUE(xTitle);
  EXPECT_EQ(charactersBelow(strips[1]), 0);
}

TEST_F(StripPlotTest, OverDrawsACurveInTheStripOfTheCurveBeforeIt) {
  run("PREPARE T W(1) R");
  const auto calls = plot("PLOT W(1) R /OVER");
  ASSERT_FALSE(calls.empty());
  EXPECT_NEAR(calls.front().x, 7.0f, kTol);
  EXPECT_NEAR(calls.front().y, 0.5f + (0.5f + 2.0f) + 4.2f * 0.14f, kTol);
  const auto origins = withOp(calls, kPlotOrigin);
  ASSERT_EQ(origins.size(), 2u);
  EXPECT_NEAR(origins[0].y, 0.5f, kTol);
  EXPECT_NEAR(origins[1].x, 6.0f, kTol);
  const auto strips = segments(calls);
  const auto announced = withOp(strips.at(0), kPlotCurve);
  ASSERT_EQ(announced.size(), 2u);
  EXPECT_EQ(announced[0].code, 2);
  EXPECT_EQ(announced[1].code, 3);
  const auto ranges = withOp(strips[0], kPlotYRange);
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[1].x, ranges[0].x);
  EXPECT_EQ(ranges[1].y, ranges[0].y);
}

// The sizes follow the strip settings, the offsets and the scale.
TEST_F(StripPlotTest, PageAndPlacesFollowTheSettings) {
  run("PREPARE T W(1) R");
  SystemVariables& sys = exec->sys();
  const float xin = 4.0f, yin = 1.5f, gap = 0.25f, xz = 0.5f, yz = 0.3f, psf = 2.0f;
  sys.setReal(XINSPL, xin);
  sys.setReal(YINSPL, yin);
  sys.setReal(YASSPL, gap);
  sys.setReal(XZPPLT, xz);
  sys.setReal(YZPPLT, yz);
  sys.setReal(PSFSPL, psf);
  sys.setLogical(DPNPLT, false);
  const auto calls = plot("PLOT W(1) R");
  ASSERT_GE(calls.size(), 2u);
  EXPECT_NEAR(calls.front().x, (1.0f + xz + xin + 0.5f) * psf, kTol);
  EXPECT_NEAR(calls.front().y, (0.5f + yz + 2.0f * (gap + yin) + 4.2f * 0.14f) * psf, kTol);
  EXPECT_NEAR(calls[1].x, psf, kTol);
  EXPECT_NEAR(calls[1].y, psf, kTol);
  const auto origins = withOp(calls, kPlotOrigin);
  ASSERT_EQ(origins.size(), 3u);
  const float expected[3][2] = {
      {1.0f + xz, 0.5f + yz}, {1.0f + xz, 0.5f + yz + yin + gap}, {1.0f + xz + xin, 0.5f + yz}};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(origins[k].x, expected[k][0], kTol) << k;
    EXPECT_NEAR(origins[k].y, expected[k][1], kTol) << k;
  }
  EXPECT_NEAR(calls.back().x, 1.0f + xz + xin + 2.0f / psf, kTol);
  const auto announced = withOp(calls, kPlotCurve);
  ASSERT_EQ(announced.size(), 2u);
  EXPECT_NEAR(announced[1].x, xin, kTol);
  EXPECT_NEAR(announced[1].y, yin, kTol);
}

// Without the grid a strip is framed; strips above the first close their bottom edge too,
// where the first has its x axis.
TEST_F(StripPlotTest, WithoutTheGridEveryStripIsFramed) {
  run("PREPARE T W(1) R");
  exec->sys().setLogical(GRDSPL, false);
  const auto strips = segments(plot("PLOT W(1) R"));
  ASSERT_EQ(strips.size(), 3u);
  for (std::size_t k = 0; k < 2; ++k) EXPECT_TRUE(hasHorizontalLine(strips[k], 2.0f, 5.0f)) << k;
  EXPECT_TRUE(hasHorizontalLine(strips[1], 0.0f, 5.0f));
  // The zero axis at YCISPL = 1 inch in each strip, unlabelled.
  for (std::size_t k = 0; k < 2; ++k) EXPECT_TRUE(hasHorizontalLine(strips[k], 1.0f, 5.0f)) << k;
}

// The title stands above the top strip, cut in lines of LTCSPL characters; the plot number
// follows from the first strip's lower right corner.
TEST_F(StripPlotTest, TheTitleStandsAboveTheTopStrip) {
  run("PREPARE T W(1) R");
  exec->sys().setTitle("ABCDEF");
  exec->sys().setInteger(LTCSPL, 4);
  const auto strips = segments(plot("PLOT W(1) R"));
  ASSERT_EQ(strips.size(), 3u);
  std::vector<CrtPlotCall> ends;
  for (const CrtPlotCall& c : strips[1]) {
    if (c.op == kPlotText && c.code == -1) ends.push_back(c);
  }
  // The two title lines are the last texts of the top strip.
  ASSERT_GE(ends.size(), 2u);
  const float h = 0.14f;
  EXPECT_NEAR(ends[ends.size() - 2].y, 2.0f + 0.4f * h + 1.4f * h, kTol);
  EXPECT_NEAR(ends.back().y, 2.0f + 0.4f * h, kTol);
  EXPECT_NEAR(ends.back().x, h, kTol);
  // The plot number, drawn upwards 0.5 inch right of the strips.
  const auto number = withOp(strips[2], kPlotText);
  ASSERT_FALSE(number.empty());
  EXPECT_EQ(number.front().code, 1);
  const auto first = withOp(strips[2], kPlotCharacter);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.front().code, '1');
}

// A deferred plot keeps its page: the curves are drawn but no axes, title or number.
TEST_F(StripPlotTest, ADeferredPlotDrawsOnlyItsCurves) {
  run("PREPARE T W(1) R");
  exec->sys().setLogical(DEFPLT, true);
  const auto calls = plot("PLOT W(1) R");
  ASSERT_FALSE(calls.empty());
  EXPECT_TRUE(withOp(calls, kPlotCharacter).empty());
  EXPECT_EQ(withOp(calls, kPlotCurve).size(), 2u);
  EXPECT_EQ(calls.back().op, kPlotEnd);
  EXPECT_NEAR(calls.back().x, 0.0f, kTol);
}

}  // namespace
}  // namespace torv::testing

namespace torv::testing {
namespace {

// The places of the characters drawn beside the first strip's y axis (further out than its tick
// labels): (distance left of the axis, distance up it) of each.
std::vector<std::pair<float, float>> yTitleCharacters(const std::vector<CrtPlotCall>& strip) {
  std::vector<std::pair<float, float>> out;
  for (const CrtPlotCall& c : strip) {
    if (c.op == kPlotCharacter && c.x < -0.2f) out.emplace_back(-c.x, c.y);
  }
  return out;
}

// A y-axis title stands on the row next to the axis unless a second text needs a line of its
// own; a long title alone stays on that row however long it is.
TEST_F(StripPlotTest, OnlyASecondTextMovesTheTitleOutToItsOwnRow) {
  run("PREPARE T R ABCDEFGHIJKLMNOPQRST");
  const float advance = 0.12f;  // 6/7 of 0.14
  struct Case {
    const char* line;
    float titleRow;    // distance of the title's characters from the axis
    float titleStart;  // along the axis
    int titleCount;
    float secondStart;  // own line only: where the centred second text starts
    int secondCount;
  } cases[] = {
      // One character and no second text: centred with a blank's room after it.
      {"PLOT R", 0.25f, (2.0f - advance * 2.0f) / 2.0f, 1, 0.0f, 0},
      // Twenty characters, far longer than 2 inches allow, and still no second line.
      {"PLOT ABCDEFGHIJKLMNOPQRST", 0.25f, 0.0f, 20, 0.0f, 0},
      // A tag too long for the title's line goes on a line of its own next to the axis.
      {"PLOT R /TAG='TWELVE CHARS'", 0.43f, (2.0f - advance) / 2.0f, 1,
       (2.0f - advance * 12.0f) / 2.0f, 12},
  };
  for (const Case& c : cases) {
    const auto strips = segments(plot(c.line));
    ASSERT_GE(strips.size(), 2u) << c.line;
    const auto chars = yTitleCharacters(strips[0]);
    std::vector<std::pair<float, float>> title, second;
    for (const auto& p : chars)
      (std::fabs(p.first - c.titleRow) < kTol ? title : second).push_back(p);
    ASSERT_EQ(static_cast<int>(title.size()), c.titleCount) << c.line;
    EXPECT_NEAR(title.front().second, c.titleStart, kTol) << c.line;
    ASSERT_EQ(static_cast<int>(second.size()), c.secondCount) << c.line;
    if (c.secondCount > 0) {
      EXPECT_NEAR(second.front().first, 0.25f, kTol) << c.line;
      EXPECT_NEAR(second.front().second, c.secondStart, kTol) << c.line;
    }
  }
}

}  // namespace
}  // namespace torv::testing
