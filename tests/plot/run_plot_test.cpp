// run_plot_test.cpp - the plot drawn while a run goes (START /PLOT), read through the calls the
// recording host's crtPlot receives: the page and axes from the OUTPUT list at run start, one
// segment per curve at every communication point, the page ended once with the run.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "logging/logging_fixture.h"
#include "logging/run_log.h"
#include "plot/plot.h"
#include "runtime/system_variables.h"

namespace torv::testing {
namespace {

constexpr float kTol = 1.0e-4f;

class RunPlotTest : public LoggingTest {
 protected:
  RunPlotTest() { registration = &registerWithCrtPlot; }

  // The calls of one command; axesEnd_ is where the first point's calls begin (the dynamic
  // section runs after the run start has drawn the axes, before the first point).
  std::vector<CrtPlotCall> plotted(const std::string& line) {
    hostRecord().crtPlot.clear();
    axesEnd_ = 0;
    onPoint = [this] {
      if (axesEnd_ == 0) axesEnd_ = hostRecord().crtPlot.size();
    };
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

  // The calls of the points, up to the page end.
  std::vector<CrtPlotCall> pointCalls(const std::vector<CrtPlotCall>& calls) const {
    if (axesEnd_ == 0 || axesEnd_ >= calls.size()) return {};
    return {calls.begin() + static_cast<std::ptrdiff_t>(axesEnd_), calls.end() - 1};
  }

  float outputReal(int entry, OutputWord word) {
    return wordReal(outputWord(exec->tables(), entry, word));
  }

  std::vector<std::string> lines_;
  std::size_t axesEnd_ = 0;
};

// T on x from 0 to 20, R (= T/2) from 0 to 10 and W(1) (= T) from 0 to 20: two y axes, the
// page of the device plot with the OUTPUT count in place of its axes, and each point drawn
// where its values put it.
TEST_F(RunPlotTest, AxesFromTheOutputListAndASegmentPerCurveAtEveryPoint) {
  command("OUTPUT T /LO=0 /HI=20 R /LO=0 /HI=10 W(1) /LO=0 /HI=20 /TYPE=3");
  const auto calls = plotted("START /PLOT");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().op, kPlotBegin);
  EXPECT_NEAR(calls.front().x, 0.5f * 3 + 5.0f + 0.5f, kTol);  // DPNPLT adds 0.5
  EXPECT_NEAR(calls.front().y, 0.5f + 5.0f + 4.2f * 0.14f, kTol);
  EXPECT_EQ(calls[1].op, kPlotScale);
  const auto origins = withOp(calls, kPlotOrigin);
  ASSERT_EQ(origins.size(), 2u);
  EXPECT_NEAR(origins[0].x, 0.5f, kTol);
  EXPECT_NEAR(origins[1].x, 1.0f, kTol);
  EXPECT_NEAR(origins[1].y, 0.5f, kTol);
  // The page ends once, last, 2 inches right of the frame's right edge (1.0 + 5.0).
  const auto ends = withOp(calls, kPlotEnd);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(calls.back().op, kPlotEnd);
  EXPECT_NEAR(calls.back().x, 8.0f, kTol);
  EXPECT_EQ(calls.back().code, 1);
  // Nothing of the OUTPUT display while the run is plotted.
  for (const std::string& line : lines_) EXPECT_EQ(line.find("T           "), std::string::npos);

  // The points: a pen call with the entry's TYPE, then the segment. 12 points x 2 curves.
  const auto points = pointCalls(calls);
  std::vector<CrtPlotCall> r;
  std::vector<CrtPlotCall> w;
  int pen = -1;
  for (const CrtPlotCall& c : points) {
    if (c.op == kPlotPen) pen = c.code;
    if (c.op == kPlotMoveDraw) (pen == 3 ? w : r).push_back(c);
  }
  // Each point is a move to the curve's previous point (the other curve moved the pen away)
  // and a draw to the new one; the first point is a move and a zero-length draw.
  ASSERT_EQ(r.size(), 24u);
  ASSERT_EQ(w.size(), 24u);
  for (int k = 0; k <= 11; ++k) {
    const CrtPlotCall& from = r[static_cast<std::size_t>(2 * k)];
    const CrtPlotCall& to = r[static_cast<std::size_t>(2 * k + 1)];
    const int before = k == 0 ? 0 : k - 1;
    EXPECT_EQ(from.code, 0) << k;
    EXPECT_NEAR(from.x, before / 20.0f * 5.0f, 1.0e-3f) << k;
    EXPECT_NEAR(from.y, (before / 2.0f) / 10.0f * 5.0f, 1.0e-3f) << k;
    EXPECT_EQ(to.code, 1) << k;
    EXPECT_NEAR(to.x, k / 20.0f * 5.0f, 1.0e-3f) << k;
    EXPECT_NEAR(to.y, (k / 2.0f) / 10.0f * 5.0f, 1.0e-3f) << k;
    EXPECT_NEAR(w[static_cast<std::size_t>(2 * k + 1)].y, k / 20.0f * 5.0f, 1.0e-3f) << k;
  }
  // The range each entry saw stays behind for /RESCALE.
  EXPECT_EQ(outputReal(1, kOutputLowest), 0.0f);
  EXPECT_EQ(outputReal(1, kOutputHighest), 11.0f);
  EXPECT_EQ(outputReal(2, kOutputHighest), 5.5f);
  EXPECT_EQ(outputReal(2, kOutputPrevious), 5.5f);

  // The next run without /PLOT draws nothing and shows the OUTPUT display again.
  EXPECT_TRUE(plotted("START").empty());
}

// A character variable is shown but never plotted: it gets no axis and no points. The x axis
// carries the grid line across only on the last y axis.
TEST_F(RunPlotTest, CharacterVariablesGetNoAxis) {
  command("OUTPUT T /HI=20 NAME R /HI=10");
  const auto calls = plotted("START /PLOT");
  ASSERT_FALSE(calls.empty());
  EXPECT_NEAR(calls.front().x, 0.5f * 3 + 5.0f + 0.5f, kTol);
  EXPECT_EQ(withOp(calls, kPlotOrigin).size(), 1u);
}

// Values beyond the scale are clipped at the frame; values that are not finite (BAD is
// not-a-number, infinite and too large at T = 1, 2, 3) are no points, and the curve starts
// again after them. No coordinate in the stream is outside the page or not a number.
TEST_F(RunPlotTest, PointsAreClippedAndNonFiniteValuesSkipped) {
  command("OUTPUT T /LO=0 /HI=11 BAD /LO=0 /HI=4 R /LO=0 /HI=2");
  const auto calls = plotted("START /PLOT");
  ASSERT_FALSE(calls.empty());
  for (const CrtPlotCall& c : calls) {
    ASSERT_TRUE(std::isfinite(c.x) && std::isfinite(c.y)) << "op " << c.op;
    if (c.op == kPlotMoveDraw) {
      EXPECT_LE(c.y, 5.0f + 1.0f);  // glyph strokes of the axis titles reach a little further
    }
  }
  // Every segment point lies inside the 5 x 5 frame.
  const auto points = pointCalls(calls);
  ASSERT_FALSE(points.empty());
  int draws = 0;
  for (const CrtPlotCall& c : points) {
    if (c.op != kPlotMoveDraw) continue;
    draws += c.code;
    EXPECT_GE(c.x, 0.0f);
    EXPECT_LE(c.x, 5.0f);
    EXPECT_GE(c.y, 0.0f);
    EXPECT_LE(c.y, 5.0f);
  }
  EXPECT_GT(draws, 0);
}

// With SYMCPL the curve's symbol marks every NPCCPL-th point (counted from the run's first)
// that lies in the frame, drawn with the default pen attributes (a pen call with code 0).
TEST_F(RunPlotTest, SymbolsMarkEveryNthPointWithTheDefaultPen) {
  command("OUTPUT T /LO=0 /HI=20 R /LO=0 /HI=10 /TYPE=2 /CHARACTER=3");
  exec->sys().setLogical(SYMCPL, true);
  exec->sys().setInteger(NPCCPL, 5);
  const auto calls = plotted("START /PLOT");
  int defaults = 0;
  int curvePens = 0;
  for (const CrtPlotCall& c : pointCalls(calls)) {
    if (c.op != kPlotPen) continue;
    defaults += c.code == 0 ? 1 : 0;
    curvePens += c.code == 2 ? 1 : 0;
  }
  EXPECT_EQ(curvePens, 12);
  EXPECT_EQ(defaults, 3);  // points 0, 5 and 10
}

TEST_F(RunPlotTest, DeferredPlotKeepsThePageAndDrawsNoAxes) {
  command("OUTPUT T /HI=20 R /HI=10");
  const auto plain = plotted("START /PLOT");
  exec->sys().setLogical(DEFPLT, true);
  const auto deferred = plotted("START /PLOT");
  ASSERT_FALSE(deferred.empty());
  EXPECT_LT(deferred.size(), plain.size());
  EXPECT_EQ(deferred.back().op, kPlotEnd);
  EXPECT_EQ(deferred.back().x, 0.0f);
  EXPECT_EQ(withOp(deferred, kPlotText).size(), 0u);
}

// A list of hundreds of entries asks the host between its axes: an interrupt leaves the axes
// not yet drawn (and their curves) out, and the page still ends once.
TEST_F(RunPlotTest, AnInterruptStopsTheAxesOfALongListPartWay) {
  command("OUTPUT T B");
  EXPECT_EQ(withOp(plotted("START /PLOT"), kPlotOrigin).size(), 600u);
  hostRecord().stopFromEat = hostRecord().eatMessages + 1;
  const auto part = plotted("START /PLOT");
  hostRecord().stopFromEat = 0;
  EXPECT_LT(withOp(part, kPlotOrigin).size(), 40u);
  EXPECT_EQ(withOp(part, kPlotEnd).size(), 1u);
  EXPECT_EQ(part.back().op, kPlotEnd);
}

}  // namespace
}  // namespace torv::testing
