// The packed pen code and the decade of a value, each written once and shared by the PLOT
// command, the run plot, the file drivers and the axis layout.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "plot/plot.h"
#include "runtime/format.h"

namespace torv {
namespace {

TEST(PackedPen, DigitsAreStyleWidthColourOfTheMagnitude) {
  struct Case {
    int code;
    int colour, width, style;
  };
  const Case cases[] = {
      {0, 0, 0, 0},
      {7, 7, 0, 0},
      {42, 2, 4, 0},
      {315, 5, 1, 3},
      {-315, 5, 1, 3},
      {1234, 4, 3, 2},
      {-9, 9, 0, 0},
      // The most negative code has no int magnitude; its digits are those of 2147483648.
      {INT_MIN, 8, 4, 6},
      {INT_MAX, 7, 4, 6},
  };
  for (const Case& c : cases) {
    const PenDigits pen = unpackPen(c.code);
    EXPECT_EQ(pen.colour, c.colour) << c.code;
    EXPECT_EQ(pen.width, c.width) << c.code;
    EXPECT_EQ(pen.style, c.style) << c.code;
  }
}

TEST(DecadeOf, IsTheFloorOfTheDecimalLogarithm) {
  struct Case {
    double v;
    int decade;
  };
  const Case cases[] = {
      {1.0, 0},       {9.999, 0},   {10.0, 1},        {0.5, -1},      {0.1, -1},  {0.0999, -2},
      {1.0e-30, -30}, {3.0e38, 38}, {1.0e-300, -300}, {1.7e308, 308}, {999.9, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(decadeOf(c.v), c.decade) << c.v;
}

}  // namespace
}  // namespace torv
