// layout_axis.cpp - an axis: ticks, tick labels (numbers or decades), the title block with
// its second text, legend line and symbol, and the grid across the plot.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "plot/layout.h"
#include "runtime/format.h"

namespace torv {

namespace {

using layout::kAdvance;
using layout::kExponentRatio;
using layout::kLabelHeight;
using layout::kTitleHeight;

constexpr float kTitleAdvance = kAdvance * kTitleHeight;  // 0.12 inch a character
constexpr float kSmallHeight = kExponentRatio * kTitleHeight;
constexpr float kSmallRun = 3.0f * kAdvance * kSmallHeight;  // "*10" or " 10": 0.252 inch
constexpr float kRaise = 0.3f * kTitleHeight;                // exponents sit 0.042 inch up
constexpr float kLegendRaise = layout::kSymbolCentreY * kTitleHeight;
constexpr float kLegendLength = 1.0f;

// A decimal value split as mantissa x 10^exponent, mantissa in [1, 10) (0 for 0).
struct Decimal {
  double mantissa;
  int exponent;
};

Decimal splitDecimal(double v) {
  v = std::fabs(v);
  if (!(v > 0.0) || !std::isfinite(v)) return {0.0, 0};
  const int e = decadeOf(v);
  return {v / std::pow(10.0, e), e};
}

// Significant digits of a mantissa: times 10 while it is not whole within the tolerance.
int significantDigits(double mantissa, double tolerance, int most) {
  int digits = 1;
  while (digits < most && std::fabs(mantissa - std::round(mantissa)) > tolerance) {
    mantissa *= 10.0;
    ++digits;
  }
  return digits;
}

// The exponent as "10**(" writes it: optional "-", the digits of |e|.
int exponentText(int e, char* out) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "10**(%s%d)", e < 0 ? "-" : "", std::abs(e));
  const std::string_view text(buffer);
  const std::string_view inner = text.substr(5, text.size() - 6);
  std::copy(inner.begin(), inner.end(), out);
  return static_cast<int>(inner.size());
}

class AxisPainter {
 public:
  AxisPainter(PlotSink& sink, const AxisSettings& axis) : sink_(sink), axis_(axis) {}

  void point(float a, float c, int pen) const {
    if (axis_.vertical) {
      sink_.primitive(axis_.x0 - c, axis_.y0 + a, pen, kPlotMoveDraw);
    } else {
      sink_.primitive(axis_.x0 + a, axis_.y0 + c, pen, kPlotMoveDraw);
    }
  }
  void line(float a1, float c1, float a2, float c2) const {
    point(a1, c1, 0);
    point(a2, c2, 1);
  }
  void text(float a, float c, std::string_view s, float height) const {
    if (s.empty()) return;
    if (axis_.vertical) {
      drawText(sink_, axis_.x0 - c, axis_.y0 + a, s, height, 1);
    } else {
      drawText(sink_, axis_.x0 + a, axis_.y0 + c, s, height, 0);
    }
  }

 private:
  PlotSink& sink_;
  const AxisSettings& axis_;
};

// How the tick values of a linear axis are written.
struct LabelFormat {
  bool scaled = false;
  int exponent = 0;  // Em: the decade of the larger end
  int decimals = 0;
};

LabelFormat labelFormat(const AxisSettings& axis) {
  const int widest = static_cast<int>(axis.spacing / (kAdvance * kLabelHeight)) - 4;
  const int most = std::clamp(widest, 3, 6);
  const double lo = axis.lo;
  const double hi = axis.hi;
  const double largest = std::max(std::fabs(lo), std::fabs(hi));
  const double range = std::fabs(hi - lo);
  const Decimal max = splitDecimal(largest);
  const Decimal step = splitDecimal(range * axis.spacing / axis.length);
  const int maxDigits = significantDigits(max.mantissa, 1.0e-6, most);
  const double stepTolerance = range > 0.0 ? 2.0e-6 * largest / range : 1.0;
  const int stepDigits = significantDigits(step.mantissa, stepTolerance, most);
  int shown = std::min(std::max(stepDigits + max.exponent - step.exponent, maxDigits), most);
  LabelFormat f;
  f.exponent = max.exponent;
  if (max.exponent < -1 || max.exponent > most - 1) {
    f.scaled = true;
    f.decimals = std::max(shown - 1, 0);
  } else {
    shown = std::max(max.exponent + 1, shown);
    f.decimals = std::max(shown - max.exponent - 1, 0);
  }
  return f;
}

// A sign character, the digits and the point.
int labelText(double value, const LabelFormat& f, char* out, int capacity) {
  if (f.scaled) value /= std::pow(10.0, f.exponent);
  char digits[64];
  std::snprintf(digits, sizeof digits, "%.*f", f.decimals, std::fabs(value));
  const bool zero = std::string_view(digits).find_first_not_of("0.") == std::string_view::npos;
  const int n = std::snprintf(out, static_cast<std::size_t>(capacity), "%c%s%s",
                              value < 0.0 && !zero ? '-' : ' ', digits, f.decimals == 0 ? "." : "");
  return std::clamp(n, 0, capacity - 1);
}

}  // namespace

void drawAxis(PlotSink& sink, TableSpace& tables, const AxisSettings& given) {
  // Ends or lengths that are not numbers would put "nan" into labels and coordinates.
  AxisSettings axis = given;
  if (!std::isfinite(axis.lo) || !std::isfinite(axis.hi)) {
    axis.lo = 0.0f;
    axis.hi = 1.0f;
  }
  if (!std::isfinite(axis.length)) axis.length = 0.0f;
  if (!std::isfinite(axis.spacing)) axis.spacing = 0.0f;
  const AxisPainter paint(sink, axis);
  const float length = axis.length;
  const bool logarithmic = axis.logarithmic;

  sink.primitive(0.0f, 0.0f, 0, kPlotPen);
  sink.primitive(0.0f, 0.0f, axis.axisColour ? std::max(axis.colour, 0) : 0, kPlotColour);

  const LabelFormat format = logarithmic ? LabelFormat{} : labelFormat(axis);
  const float step = length > 0.0f ? axis.spacing / length : 0.0f;
  const TickList ticks(tables, logarithmic, axis.lo, axis.hi, step);

  // Labels fill the band 0.105..0.21 inch outside the axis on both kinds of axis.
  const float labelRow = axis.vertical ? kLabelHeight : layout::kLabelBaseline;
  const float tickFrom = axis.vertical ? layout::kTickLength : 0.0f;
  const float tickTo = axis.vertical ? 0.0f : -layout::kTickLength;
  for (int i = ticks.size() - 1; i >= 0; --i) {
    const TickEntry tick = ticks.entry(i);
    const float a = tick.position * length;
    paint.line(a, tickFrom, a, tickTo);
    if (axis.noLabels || !tick.labelled) continue;
    const float start = a + layout::kLabelRow;
    if (logarithmic) {
      paint.text(start, labelRow, " 10", kSmallHeight);
      char e[16];
      const int n = exponentText(tick.exponent, e);
      paint.text(start + kSmallRun, labelRow + kRaise, std::string_view(e, n), kSmallHeight);
    } else {
      char label[80];
      const double value = static_cast<double>(axis.lo + (axis.hi - axis.lo) * tick.position);
      const int n = labelText(value, format, label, sizeof label);
      paint.text(start, labelRow, std::string_view(label, n), kLabelHeight);
    }
  }

  paint.line(length, 0.0f, 0.0f, 0.0f);

  if (!axis.noLabels) {
    const float t = static_cast<float>(axis.title.size());
    const float u = static_cast<float>(axis.second.size());
    const float w = format.scaled ? kExponentRatio * static_cast<float>(format.exponent + 3) : 0.0f;
    // Only a second text can need a line of its own: a long title alone keeps its row.
    const bool ownLine = axis.secondMayTakeOwnLine && !axis.second.empty() &&
                         length < kTitleAdvance * (t + u + w) + 1.0f;
    float c1;
    float c2;
    if (axis.vertical) {
      c1 = ownLine ? 0.43f : 0.25f;
      c2 = 0.25f;
    } else {
      c1 = layout::kTitleRow;
      c2 = layout::kSecondRow;
    }
    const float width =
        kTitleAdvance * (t + (format.scaled ? 4.2f : 0.0f) + (ownLine ? 0.0f : u + 1.0f));
    const float legendRoom = axis.legend && !ownLine ? kLegendLength : 0.0f;
    const float s0 = std::max((length - width - legendRoom) / 2.0f, 0.0f);
    if (axis.keyCurve > 0 && !axis.title.empty()) {
      sink.primitive(0.0f, 0.0f, axis.keyCurve, kPlotKeyTitle);
    }
    paint.text(s0, c1, axis.title, kTitleHeight);
    float a = s0 + kTitleAdvance * (t + 1.0f);
    if (format.scaled) {
      paint.text(a, c1, "*10", kSmallHeight);
      char e[16];
      const int n = exponentText(format.exponent, e);
      paint.text(a + kSmallRun, c1 + kRaise, std::string_view(e, n), kSmallHeight);
      a += kSmallRun + kTitleAdvance * (kExponentRatio * static_cast<float>(n) + 1.0f);
    }
    float legendFrom = a;
    float row = c1;
    if (!axis.second.empty()) {
      const float start = ownLine ? std::max(0.0f, (length - kTitleAdvance * u) / 2.0f) : a;
      if (ownLine) row = c2;
      const float fits = (length - start) / kTitleAdvance;
      const int room = fits < 0.0f ? 0 : static_cast<int>(std::min(fits, 1.0e6f)) + 1;
      const int n = std::min(static_cast<int>(axis.second.size()), room);
      paint.text(start, row, axis.second.substr(0, static_cast<std::size_t>(n)), kTitleHeight);
      if (n > 0) legendFrom = start + kTitleAdvance * static_cast<float>(n + 1);
    }
    const float legendTo = std::min(legendFrom + kLegendLength, length);
    if (axis.legend) {
      if (axis.colour >= 0) sink.primitive(0.0f, 0.0f, axis.colour, kPlotColour);
      if (axis.width >= 0) sink.primitive(0.0f, 0.0f, axis.width, kPlotWidth);
      if (axis.style >= 0) sink.primitive(0.0f, 0.0f, axis.style, kPlotStyle);
      // A title block that already reaches the axis end leaves no room for the line.
      if (legendTo > legendFrom) {
        paint.line(legendFrom, row + kLegendRaise, legendTo, row + kLegendRaise);
      }
      sink.primitive(0.0f, 0.0f, 0, kPlotPen);
    }
    if (axis.symbol > 0) {
      if (axis.colour >= 0) sink.primitive(0.0f, 0.0f, axis.colour, kPlotColour);
      const char symbol = static_cast<char>(std::min(axis.symbol, 127));
      paint.text((legendFrom + legendTo) / 2.0f, row, std::string_view(&symbol, 1), kTitleHeight);
    }
  }

  if (axis.grid) {
    sink.primitive(0.0f, 0.0f, axis.gridPen, kPlotPen);
    for (int i = ticks.size() - 1; i >= 0; --i) {
      const float a = ticks.entry(i).position * length;
      if (!axis.vertical && a <= 0.0001f) continue;
      paint.line(a, axis.gridSecond, a, axis.gridFirst);
    }
    sink.primitive(0.0f, 0.0f, 0, kPlotPen);
  }
}

}  // namespace torv
