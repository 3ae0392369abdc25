// layout.cpp - round axis limits, tick lists, text, symbols, the frame and the clipper.
#include "plot/layout.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "plot/stroke_font.h"
#include "runtime/format.h"
#include "runtime/table_space.h"

namespace torv {

namespace {

// The decade of v held to the reals' range: a span beyond the largest real (or none) has no
// decade to speak of.
int decadeWithinReals(double v) {
  const double l = std::log10(v);
  if (!(l >= -45.0)) return -45;
  if (l > 39.0) return 39;
  return decadeOf(v);
}

float powerOfTen(int e) {
  return static_cast<float>(std::pow(10.0, e));
}

}  // namespace

PlotRange niceScale(float lo, float hi) {
  if (!(std::isfinite(lo) && std::isfinite(hi)) || hi < lo) return {0.0f, 1.0f};
  float top;
  float bottom;
  bool flip;
  if (hi == lo) {
    top = std::fabs(hi) + 1.0f;
    bottom = 0.0f;
    flip = hi < 0.0f;
  } else if (std::fabs(lo) < std::fabs(hi)) {
    top = hi;
    bottom = lo;
    flip = false;
  } else {
    top = -lo;
    bottom = -hi;
    flip = true;
  }
  static constexpr int kSteps[16] = {0, 1, 2, 4, 4, 5, 10, 10, 10, 10, 10, 20, 20, 20, 20, 20};
  // The span in single precision, as the scale is worked; only one beyond the largest real is
  // taken in double.
  const float span = top - bottom;
  const float p = powerOfTen(decadeWithinReals(
      std::isfinite(span) ? static_cast<double>(span) : static_cast<double>(top) - bottom));
  const int m1 = static_cast<int>(top / p + 0.999f);
  float newTop = p * static_cast<float>(kSteps[std::clamp(m1, 0, 15)]);
  const float steps2 = (newTop - bottom) / p + 0.999f;
  // Ends near the largest real have no round limits beyond them: the range stays as it is.
  if (!std::isfinite(steps2)) return {lo, hi};
  const int m2 = static_cast<int>(steps2);
  float newBottom;
  if (m2 >= 1 && newTop >= top) {
    newBottom = newTop - p * static_cast<float>(kSteps[std::min(m2, 15)]);
  } else {
    // A narrow range far from zero: the step table does not reach it (its top would fall
    // below the data). Round both ends outwards to whole steps of p instead; the range is at
    // least p wide, so this keeps at least one step.
    newTop = p * static_cast<float>(std::trunc(top / p + 0.999f));
    const float steps = std::max(1.0f, std::trunc((newTop - bottom) / p + 0.999f));
    newBottom = newTop - p * steps;
  }
  if (!(std::isfinite(newTop) && std::isfinite(newBottom))) return {lo, hi};
  if (flip) return {-newTop, -newBottom};
  return {newBottom, newTop};
}

TickList::TickList(TableSpace& tables, bool logarithmic, float lo, float hi, float step)
    : tables_(tables), base_(tables.used(kPlotZone)) {
  if (!logarithmic) {
    int n = 2;
    if (step > 0.0f && std::isfinite(step)) {
      const float count = 1.0f / step + 1.0f + 0.0001f;
      n = count >= static_cast<float>(layout::kMaxLinearTicks) ? layout::kMaxLinearTicks
                                                               : static_cast<int>(count);
      n = std::max(n, 2);
    }
    for (int e = 0; e < n; ++e) append(std::min(static_cast<float>(e) * step, 1.0f), true, 0);
    return;
  }
  if (!(lo > 0.0f && hi > 0.0f && std::isfinite(lo) && std::isfinite(hi))) {
    append(0.0f, false, 0);
    append(1.0f, false, 0);
    return;
  }
  static constexpr float kLog[11] = {0.0f,    0.0f,    0.301f,  0.4771f, 0.6021f, 0.699f,
                                     0.7782f, 0.8451f, 0.9031f, 0.9542f, 1.0f};
  const float a = std::log10(lo);
  const float b = std::log10(hi);
  const int e0 = decadeWithinReals(lo);
  const float f = a - static_cast<float>(e0);
  int k = 1;
  while (k < 10 && kLog[k] + 0.0001f < f) ++k;
  int j = 0;
  // b is at most about 38.5 decades above a float's smallest positive value, so the loop
  // stops after some hundreds of entries.
  while (kLog[k] + static_cast<float>(e0 + j) <= b + 0.0001f) {
    const float position = (kLog[k] + static_cast<float>(j) - f) / (b - a + 1.0e-37f);
    if (k == 10) {
      k = 1;
      ++j;
    }
    append(position, k == 1, e0 + j);
    ++k;
  }
}

TickList::~TickList() {
  tables_.zoneTruncate(kPlotZone, base_);
}

void TickList::append(float position, bool labelled, int exponent) {
  const std::int32_t p = tables_.zoneAllocate(kPlotZone, 3);
  tables_.zoneStore(kPlotZone, p, std::bit_cast<Word>(position));
  tables_.zoneStore(kPlotZone, p + 1, labelled ? 1 : 0);
  tables_.zoneStore(kPlotZone, p + 2, exponent);
  ++count_;
}

TickEntry TickList::entry(int i) const {
  const std::int32_t p = base_ + 3 * i + 1;
  return {tables_.zoneGetReal(kPlotZone, p), tables_.zoneGet(kPlotZone, p + 1) == 1,
          tables_.zoneGet(kPlotZone, p + 2)};
}

void drawText(PlotSink& sink, float x, float y, std::string_view text, float height,
              int direction) {
  const float advance = layout::kAdvance * height;
  sink.primitive(static_cast<float>(text.size()) * advance, height, direction, kPlotText);
  float cx = x;
  float cy = y;
  for (const char ch : text) {
    const int code = std::min(static_cast<int>(static_cast<unsigned char>(ch)), 127);
    sink.primitive(cx, cy, code, kPlotCharacter);
    drawGlyph(sink, code, cx, cy, height, direction == 1);
    if (direction == 1) {
      cy += advance;
    } else {
      cx += advance;
    }
  }
  sink.primitive(x, y, -1, kPlotText);
}

void drawSymbol(PlotSink& sink, float x, float y, int code) {
  const float size = layout::kTitleHeight;
  const char c = static_cast<char>(std::clamp(code, 0, 127));
  drawText(sink, x - size * layout::kSymbolCentreX, y - size * layout::kSymbolCentreY,
           std::string_view(&c, 1), size, 0);
}

void drawFrame(PlotSink& sink, float xLength, float yLength, int edges) {
  const auto edge = [&](float x1, float y1, float x2, float y2) {
    sink.primitive(x1, y1, 0, kPlotMoveDraw);
    sink.primitive(x2, y2, 1, kPlotMoveDraw);
  };
  if (edges & 1) edge(0.0f, yLength, xLength, yLength);
  if (edges & 2) edge(xLength, yLength, xLength, 0.0f);
  if (edges & 4) edge(xLength, 0.0f, 0.0f, 0.0f);
  if (edges & 8) edge(0.0f, 0.0f, 0.0f, yLength);
}

namespace {

constexpr float kShrink = 0.999999f;  // so a point on the far edges counts as inside
constexpr float kEdge = 0.999999f;

// A coordinate that is not a number lies outside (left of and below the frame).
int regionOf(float x, float y) {
  int r = 0;
  if (!(x >= 0.0f)) r |= 1;
  if (x > kEdge) r |= 2;
  if (!(y >= 0.0f)) r |= 4;
  if (y > kEdge) r |= 8;
  return r;
}

// Moves (x, y), an end of the segment to (ox, oy), onto the edge its region names; false
// when the segment misses the square.
bool clipEnd(float& x, float& y, float ox, float oy) {
  for (int pass = 0; pass < 4; ++pass) {
    const int r = regionOf(x, y);
    if (r == 0) return true;
    if (r & regionOf(ox, oy)) return false;
    if (r & 1) {
      y += (oy - y) * (0.0f - x) / (ox - x + 1.0e-37f);
      x = 0.0f;
    } else if (r & 2) {
      y += (oy - y) * (kEdge - x) / (ox - x + 1.0e-37f);
      x = kEdge;
    } else if (r & 4) {
      x += (ox - x) * (0.0f - y) / (oy - y + 1.0e-37f);
      y = 0.0f;
    } else {
      x += (ox - x) * (kEdge - y) / (oy - y + 1.0e-37f);
      y = kEdge;
    }
  }
  return regionOf(x, y) == 0;
}

}  // namespace

ClipResult Clipper::next(float x, float y) {
  const float nx = x * kShrink;
  const float ny = y * kShrink;
  const bool inside = regionOf(nx, ny) == 0;
  ClipResult out{-1, nx, ny, nx, ny, inside};
  const float px = prevX_;
  const float py = prevY_;
  // After a point that is not a number the curve starts again, as after a reset.
  const bool first = !havePrevious_ || std::isnan(px) || std::isnan(py);
  havePrevious_ = true;
  prevX_ = nx;
  prevY_ = ny;
  if (first) {
    if (inside) out.status = 1;
    return out;
  }
  float sx = px;
  float sy = py;
  float ex = nx;
  float ey = ny;
  const bool startInside = regionOf(sx, sy) == 0;
  if (!startInside && !clipEnd(sx, sy, ex, ey)) return out;
  if (!inside && !clipEnd(ex, ey, sx, sy)) return out;
  out.status = startInside ? 0 : 1;
  out.startX = sx;
  out.startY = sy;
  out.endX = ex;
  out.endY = ey;
  return out;
}

}  // namespace torv
