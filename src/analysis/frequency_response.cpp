// frequency_response.cpp - the adaptive frequency grid, its listing, and the four frequency
// plots with the drawing pieces the root locus shares (frame, curve with value tags).
//
// The grid lives in table zone 11 behind the logged run data, so a later frequency action of
// the same ANALYZE line draws the very points the first one computed; the plots read them
// back point by point and allocate nothing per point.
#include "analysis/frequency_response.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <string>

#include "exec/executive.h"
#include "plot/device_layer.h"
#include "plot/layout.h"
#include "plot/plot.h"
#include "plot/plot_state.h"
#include "runtime/format.h"

namespace torv {

namespace {

constexpr float kRadiansToDegrees = 57.295776f;  // 180/pi as the listing and plots use it
constexpr float kHalfPi = 1.5707964f;
constexpr float kGuard = 1.0e-37f;
// The curves of a Bode plot in the host's key.
constexpr int kPhaseCurve = 1;
constexpr int kGainCurve = 2;
constexpr float kHalfDbFloor = -370.0f;  // 740 dB at most, on the half-dB scale
// A grid longer than this stops with a message rather than filling the table space.
constexpr std::int32_t kMaxGridPoints = 20000;
// Without a listing the host is still asked for an interrupt this often.
constexpr int kPollEvery = 1000;

float pointWord(const TableSpace& tables, FrequencyPoints points, int i, int word) {
  return tables.zoneGetReal(kLogZone, points.first + kFrequencyPointWords * i + word);
}

void pushPoint(TableSpace& tables, float magnitude, float phase, float omega) {
  const std::int32_t p = tables.zoneAllocate(kLogZone, kFrequencyPointWords);
  tables.zoneStore(kLogZone, p, realBits(magnitude));
  tables.zoneStore(kLogZone, p + 1, realBits(phase));
  tables.zoneStore(kLogZone, p + 2, realBits(omega));
}

void listHeading(Executive& exec, const FrequencyOptions& o) {
  std::string line = o.hertz ? "  Freq (hz)" : "  Frequency";
  line += o.degree ? " Phase (deg)" : " Phase (rad)";
  line += o.gainDb ? " Gain (db)" : "   Gain";
  exec.messages().line(line, o.display);
}

void listPoint(Executive& exec, const FrequencyOptions& o, float magnitude, float phase,
               float omega, std::string& line) {
  line.clear();
  appendReal(line, o.hertz ? omega / kTwoPiSingle : omega, 12, 5);
  appendReal(line, o.degree ? phase * kRadiansToDegrees : phase, 12, 5);
  const float gain =
      o.gainDb ? static_cast<float>(20.0 * std::log10(static_cast<double>(magnitude))) : magnitude;
  appendReal(line, gain, 12, 5);
  exec.messages().line(line, o.display);
}

}  // namespace

void FrequencyOptions::convertRange() {
  wmin = hertz ? freqMin * kTwoPiSingle : freqMin;
  wmax = hertz ? freqMax * kTwoPiSingle : freqMax;
}

FrequencyPoints frequencyPointsSince(const TableSpace& tables, std::int32_t base) {
  const std::int32_t used = tables.used(kLogZone);
  if (used <= base) return {base + 1, 0};
  return {base + 1, (used - base) / kFrequencyPointWords};
}

FrequencyPoints computeFrequencyResponse(Executive& exec, const TransferFunction& tf,
                                         const FrequencyOptions& o) {
  TableSpace& tables = exec.tables();
  SystemVariables& sys = exec.sys();
  MessageLayer& messages = exec.messages();
  FrequencyPoints points{tables.used(kLogZone) + 1, 0};
  const float maxRatio = sys.real(DWXFPL);
  const float minRatio = sys.real(DWNFPL);
  const float maxChange = sys.real(DFXFPL);
  // Ratios at or below 1 would never leave the first frequency.
  if (!(minRatio > 1.0f) || !(maxRatio >= minRatio) || !std::isfinite(maxRatio)) {
    messages.error(
        "Frequency ratios DWNFPL of %r and DWXFPL of %r must satisfy 1 < DWNFPL <= DWXFPL",
        realBits(minRatio), realBits(maxRatio));
    return points;
  }
  if (!std::isfinite(o.wmin) || !std::isfinite(o.wmax) || (o.wmax > o.wmin && !(o.wmin > 0.0f))) {
    messages.error("Frequency range from %r to %r must be finite and above zero",
                   realBits(o.freqMin), realBits(o.freqMax));
    return points;
  }
  const double delay = static_cast<double>(o.delay);
  std::string line;
  float omega = o.wmin;
  ResponseValue value = evaluateResponse(tf, delay, static_cast<double>(omega));
  pushPoint(tables, responseMagnitude(value), static_cast<float>(value.phase), omega);
  ++points.count;
  if (o.list) {
    listHeading(exec, o);
    listPoint(exec, o, responseMagnitude(value), static_cast<float>(value.phase), omega, line);
  }
  float ratio = maxRatio;
  int wraps = 0;
  double phase = value.phase;  // raw, as evaluated
  int steps = 0;
  while (omega < o.wmax && exec.interruptWord == 0) {
    if (points.count >= kMaxGridPoints) {
      messages.error("Frequency response stopped after %i points", points.count);
      break;
    }
    if (!o.list && ++steps % kPollEvery == 0) exec.host().eatMessages();
    bool retried = false;
    float next = 0.0f;
    double change = 0.0;
    for (;;) {
      next = std::min(omega * ratio, o.wmax);
      value = evaluateResponse(tf, delay, static_cast<double>(next));
      change = std::fabs(value.phase - phase);
      if (change > static_cast<double>(maxChange) && ratio > minRatio) {
        ratio = std::max(minRatio, 1.0f + (ratio - 1.0f) / 2.0f);
        retried = true;
        continue;
      }
      break;
    }
    if (change > static_cast<double>(maxChange)) {
      // A jump of more than a quarter turn at the finest ratio is a term's arc tangent passing
      // its branch cut. The delay's share is left out of the test: it falls without bound
      // and never jumps, so a steep delay is not mistaken for a wrap.
      const double rational = (value.phase + delay * static_cast<double>(next)) -
                              (phase + delay * static_cast<double>(omega));
      if (std::fabs(rational) > static_cast<double>(kHalfPi)) wraps += rational <= 0.0 ? 1 : -1;
    }
    const float magnitude = responseMagnitude(value);
    const float shown = static_cast<float>(value.phase + static_cast<double>(kTwoPiSingle) * wraps);
    pushPoint(tables, magnitude, shown, next);
    ++points.count;
    if (o.list) listPoint(exec, o, magnitude, shown, next, line);
    phase = value.phase;
    omega = next;
    if (!retried && change < static_cast<double>(maxChange / 4.0f)) {
      ratio = std::min(1.0f + 2.0f * (ratio - 1.0f), maxRatio);
    }
  }
  return points;
}

// ---------------------------------------------------------------- shared drawing

float AnalysisAxis::fraction(float v) const {
  if (logarithmic) {
    // A value at or below zero has no place on the axis: far below it, clipped away.
    if (!(v > 0.0f) || !(lo > 0.0f)) return -1.0e6f;
    const double l = std::log10(static_cast<double>(lo));
    const double h = std::log10(static_cast<double>(hi));
    return static_cast<float>((std::log10(static_cast<double>(v)) - l) / (h - l));
  }
  return (v - lo) / (hi - lo);
}

int beginAnalysisPlot(Executive& exec, PlotSink& sink, float width, float height) {
  PlotState& state = exec.plot();
  ++state.plotCount;
  exec.messages().note("Drawing plot number %i", state.plotCount);
  const float psf = exec.sys().real(PSFFPL);
  sink.primitive(width * psf, height * psf, exec.sys().integer(PLT), kPlotBegin);
  sink.primitive(psf, psf, 0, kPlotScale);
  return state.plotCount;
}

void endAnalysisPlot(Executive& exec, PlotSink& sink, float ox, int plotNumber) {
  SystemVariables& sys = exec.sys();
  // The number is drawn with the default pen, not the last curve's.
  sink.primitive(0.0f, 0.0f, 0, kPlotPen);
  if (sys.logical(DPNPLT)) {
    const std::string number = std::to_string(plotNumber) + "   ";
    drawText(sink, 0.5f, 0.0f, number, layout::kTitleHeight, 1);
  }
  const float psf = sys.real(PSFFPL);
  const float margin = psf > 0.0f ? 2.0f / psf : 2.0f;
  sink.primitive(std::max(ox + margin, 1.0f), 0.0f, 1, kPlotEnd);
}

void drawDelayLabel(Executive& exec, PlotSink& sink, const AnalysisFrame& frame, float delay) {
  if (delay == 0.0f) return;
  sink.primitive(0.0f, 0.0f, 0, kPlotPen);  // the default pen, not the last curve's
  std::string text;
  exec.messages().format(text, "Delay %9.2r", realBits(delay), 0);
  drawText(sink, 0.1f, frame.yLength - 0.25f, text, layout::kTitleHeight, 0);
}

void drawAnalysisTitle(Executive& exec, PlotSink& sink, float yLength) {
  SystemVariables& sys = exec.sys();
  if (!sys.logical(TTLFPL)) return;
  sink.primitive(0.0f, 0.0f, 0, kPlotPen);  // the default pen, not the last curve's
  std::string_view text = sys.title();
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
  if (text.empty()) return;
  const int per = std::max(1, static_cast<int>(sys.integer(LTCFPL)));
  const auto n = static_cast<int>(text.size());
  const int lastCount = (n - 1) % per + 1;
  const int lines = (n - lastCount) / per + 1;
  const float h = layout::kTitleHeight;
  const float top = yLength + 0.4f * h;
  for (int k = 0; k < lines; ++k) {
    const int from = k * per;
    const int count = k == lines - 1 ? lastCount : per;
    const float y = top + 1.4f * h * static_cast<float>(lines - 1 - k);
    drawText(sink, h, y,
             text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(count)), h, 0);
  }
}

void drawZeroLines(PlotSink& sink, const AnalysisFrame& frame) {
  sink.primitive(0.0f, 0.0f, 0, kPlotPen);
  if (!frame.x.logarithmic && frame.x.lo < 0.0f && frame.x.hi > 0.0f) {
    const float x = frame.x.fraction(0.0f) * frame.xLength;
    sink.primitive(x, 0.0f, 0, kPlotMoveDraw);
    sink.primitive(x, frame.yLength, 1, kPlotMoveDraw);
  }
  if (!frame.y.logarithmic && frame.y.lo < 0.0f && frame.y.hi > 0.0f) {
    const float y = frame.y.fraction(0.0f) * frame.yLength;
    sink.primitive(0.0f, y, 0, kPlotMoveDraw);
    sink.primitive(frame.xLength, y, 1, kPlotMoveDraw);
  }
}

namespace curve_detail {

namespace {
constexpr float kTagTextHeight = layout::kTitleHeight * layout::kExponentRatio;  // 0.098
constexpr float kTagGap = 0.03f;
}  // namespace

CurveDrawer::CurveDrawer(Executive& exec, PlotSink& sink, const AnalysisFrame& frame, bool tags,
                         int pen, int keyCurve)
    : exec_(exec), sink_(sink), frame_(frame), tags_(tags) {
  SystemVariables& sys = exec.sys();
  lines_ = sys.logical(LINFPL);
  symbols_ = sys.logical(SYMFPL);
  every_ = std::max(1, static_cast<int>(sys.integer(NPCFPL)));
  sink_.primitive(frame.xLength, frame.yLength, 0, kPlotCurve);
  sink_.primitive(frame.x.lo * frame.x.shown, frame.x.hi * frame.x.shown,
                  frame.x.logarithmic ? 1 : 0, kPlotXRange);
  sink_.primitive(frame.y.lo * frame.y.shown, frame.y.hi * frame.y.shown,
                  frame.y.logarithmic ? 1 : 0, kPlotYRange);
  if (keyCurve > 0) sendKeyCurve(sink_, keyCurve);
  sink_.primitive(0.0f, 0.0f, pen, kPlotPen);
}

void CurveDrawer::add(const CurvePoint& p) {
  const float fx = frame_.x.fraction(p.x);
  const float fy = frame_.y.fraction(p.y);
  const float xl = frame_.xLength;
  const float yl = frame_.yLength;
  const ClipResult r = clipper_.next(fx, fy);
  if (r.status == 1 || (r.status == 0 && !penValid_)) {
    sink_.primitive(r.startX * xl, r.startY * yl, 0, kPlotMoveDraw);
  }
  if (r.status >= 0) {
    sink_.primitive(r.endX * xl, r.endY * yl, lines_ ? 1 : 0, kPlotMoveDraw);
    penValid_ = true;
  } else {
    penValid_ = false;
  }
  const float px = fx * xl;
  const float py = fy * yl;
  if (tags_ && havePrevious_ && std::isfinite(px) && std::isfinite(py)) {
    tagPair(prevX_, prevY_, prevTag_, px, py, p.tag);
  }
  if (symbols_ && index_ % every_ == 0 && r.inside) {
    drawSymbol(sink_, px, py, 1);
    penValid_ = false;
  }
  havePrevious_ = std::isfinite(px) && std::isfinite(py);
  prevX_ = px;
  prevY_ = py;
  prevTag_ = p.tag;
  ++index_;
}

// Ticks at the values j * 10^n (j = 1..9) that the tagged value passes between two points,
// placed by interpolation on its logarithm.
void CurveDrawer::tagPair(float ax, float ay, float a, float bx, float by, float b) {
  if (!(a > 0.0f && b > 0.0f) || !std::isfinite(a) || !std::isfinite(b)) return;
  const double dx = static_cast<double>(bx) - ax;
  const double dy = static_cast<double>(by) - ay;
  const double length = std::hypot(dx, dy);
  const double la = std::log10(static_cast<double>(a));
  const double lb = std::log10(static_cast<double>(b));
  // Points too close on the page for the decades between them get no tags.
  if (0.25 * (lb - la) > length) return;
  const bool first = firstTagPair_;
  firstTagPair_ = false;
  if (!(length > 0.0) || lb < la) return;
  const float nx = static_cast<float>(-dy / length);
  const float ny = static_cast<float>(dx / length);
  int n = decadeOf(static_cast<double>(a));
  int j = std::clamp(static_cast<int>(static_cast<double>(a) / std::pow(10.0, n)), 1, 9);
  // 0.25 * (lb - la) <= length bounds the decades by the page, so this ends.
  for (;;) {
    const double v = j * std::pow(10.0, n);
    if (v > static_cast<double>(b) * (1.0 + 1.0e-6)) break;
    if (v > static_cast<double>(a) * (1.0 + 1.0e-6) ||
        (first && v >= static_cast<double>(a) * (1.0 - 1.0e-6))) {
      const double f = lb > la ? (std::log10(v) - la) / (lb - la) : 0.0;
      const float px = static_cast<float>(ax + f * dx);
      const float py = static_cast<float>(ay + f * dy);
      if (px >= 0.0f && px <= frame_.xLength && py >= 0.0f && py <= frame_.yLength) {
        tick(px, py, nx, ny, j == 1, n);
      }
    }
    if (++j == 10) {
      j = 1;
      ++n;
    }
  }
}

void CurveDrawer::tick(float px, float py, float nx, float ny, bool major, int exponent) {
  SystemVariables& sys = exec_.sys();
  const float t = sys.real(TKHFPL);
  if (major) {
    sink_.primitive(px - t * nx, py - t * ny, 0, kPlotMoveDraw);
    sink_.primitive(px + t * nx, py + t * ny, 1, kPlotMoveDraw);
    if (!sys.logical(NESFPL) && exponent >= sys.integer(EMNFPL) &&
        exponent <= sys.integer(EMXFPL)) {
      label(px, py, nx, ny, exponent);
    }
  } else {
    const float h = 0.5f * t * side_;
    sink_.primitive(px, py, 0, kPlotMoveDraw);
    sink_.primitive(px + h * nx, py + h * ny, 1, kPlotMoveDraw);
  }
  penValid_ = false;
}

// The decade label "10" with its raised exponent, on the side of the curve away from the
// frame's centre, its near corner by the tick's end.
void CurveDrawer::label(float px, float py, float nx, float ny, int exponent) {
  const float cx = 0.5f * frame_.xLength;
  const float cy = 0.5f * frame_.yLength;
  const float side = (nx * (px - cx) + ny * (py - cy)) >= 0.0f ? 1.0f : -1.0f;
  const std::string digits = std::to_string(exponent);
  const float advance = layout::kAdvance * kTagTextHeight;
  const float width =
      advance * 2.0f + layout::kExponentRatio * advance * static_cast<float>(digits.size());
  const float height = kTagTextHeight * 1.3f;
  // Room: a label is left out when it would stand on the last one.
  if (haveLabel_ && std::hypot(px - labelX_, py - labelY_) < width) return;
  const float reach = exec_.sys().real(TKHFPL) + kTagGap;
  const float qx = px + side * reach * nx;
  const float qy = py + side * reach * ny;
  const float x0 = side * nx < 0.0f ? qx - width : qx;
  const float y0 = side * ny < 0.0f ? qy - height : qy;
  drawText(sink_, x0, y0, "10", kTagTextHeight, 0);
  drawText(sink_, x0 + 2.0f * advance, y0 + 0.3f * kTagTextHeight, digits,
           kTagTextHeight * layout::kExponentRatio, 0);
  side_ = side;
  haveLabel_ = true;
  labelX_ = px;
  labelY_ = py;
}

}  // namespace curve_detail

// ---------------------------------------------------------------- the frequency plots

namespace {

struct Page {
  float ox;
  float oy;
};

// Ends that are not increasing finite numbers fall back to the nice scale of the data.
AnalysisAxis checkedRange(float lo, float hi, PlotRange nice) {
  if (!(std::isfinite(lo) && std::isfinite(hi) && hi > lo)) return {nice.lo, nice.hi, false, 1.0f};
  return {lo, hi, false, 1.0f};
}

AnalysisAxis dataRange(float mn, float mx, float givenLo, float givenHi) {
  const PlotRange nice = mn <= mx ? niceScale(mn, mx) : PlotRange{0.0f, 1.0f};
  const float lo = givenLo != kAutomaticRange ? givenLo : nice.lo;
  const float hi = givenHi != kAutomaticRange ? givenHi : nice.hi;
  return checkedRange(lo, hi, nice);
}

class FrequencyPlot {
 public:
  FrequencyPlot(Executive& exec, PlotSink& sink, const FrequencyOptions& o, FrequencyPoints points)
      : exec_(exec),
        sink_(sink),
        sys_(exec.sys()),
        tables_(exec.tables()),
        o_(o),
        points_(points) {}

  void draw(FrequencyPlotKind kind) {
    switch (kind) {
      case FrequencyPlotKind::Bode:
        bode();
        break;
      case FrequencyPlotKind::Nichols:
        nichols();
        break;
      case FrequencyPlotKind::Nyquist:
      case FrequencyPlotKind::InverseNyquist:
        complexPlane(kind == FrequencyPlotKind::InverseNyquist);
        break;
    }
  }

 private:
  float magnitude(int i) const { return pointWord(tables_, points_, i, 0); }
  float phase(int i) const { return pointWord(tables_, points_, i, 1); }
  float omega(int i) const { return pointWord(tables_, points_, i, 2); }
  float frequencyShown(int i) const { return o_.hertz ? omega(i) / kTwoPiSingle : omega(i); }
  float phaseShown(int i) const { return o_.degree ? phase(i) * kRadiansToDegrees : phase(i); }
  // The plotted gain: half-dB values in dB, else the magnitude.
  float gainValue(int i) const {
    if (!o_.gainDb) return magnitude(i);
    return static_cast<float>(10.0 * std::log10(static_cast<double>(magnitude(i) + kGuard)));
  }

  float xLength() const { return sys_.real(XINFPL); }
  float yLength() const { return sys_.real(YINFPL); }

  AnalysisAxis frequencyAxis() const {
    AnalysisAxis a{o_.freqMin, o_.freqMax, o_.fLogScale, 1.0f};
    if (a.logarithmic && !(a.lo > 0.0f)) a.logarithmic = false;
    if (!(a.hi > a.lo) || !std::isfinite(a.lo) || !std::isfinite(a.hi)) {
      // A single frequency: a decade either side, or the nice scale around it.
      if (a.logarithmic && a.lo > 0.0f && std::isfinite(a.lo)) {
        a.hi = a.lo * 10.0f;
        a.lo = a.lo / 10.0f;
      } else {
        const PlotRange r = niceScale(a.lo, a.lo);
        a.lo = r.lo;
        a.hi = r.hi;
      }
    }
    return a;
  }

  AnalysisAxis phaseAxis() const {
    float mn = 0.0f;
    float mx = -1.0f;
    for (int i = 0; i < points_.count; ++i) extend(mn, mx, i == 0, phaseShown(i));
    return dataRange(mn, mx, o_.phaseMin, o_.phaseMax);
  }

  AnalysisAxis gainAxis() const {
    float mn = 0.0f;
    float mx = -1.0f;
    float smallest = 0.0f;
    for (int i = 0; i < points_.count; ++i) {
      extend(mn, mx, i == 0, gainValue(i));
      smallest = i == 0 ? magnitude(i) : std::min(smallest, magnitude(i));
    }
    const PlotRange nice = mn <= mx ? niceScale(mn, mx) : PlotRange{0.0f, 1.0f};
    float lo = nice.lo;
    float hi = nice.hi;
    if (o_.gainDb) {
      if (o_.gainMin != kAutomaticRange) lo = o_.gainMin / 2.0f;
      if (o_.gainMax != kAutomaticRange) hi = o_.gainMax / 2.0f;
      lo = std::max(lo, kHalfDbFloor);
      hi = std::min({hi, lo - kHalfDbFloor, -kHalfDbFloor});
      AnalysisAxis a = checkedRange(lo, hi, nice);
      a.shown = 2.0f;
      return a;
    }
    if (o_.gainMin != kAutomaticRange) lo = o_.gainMin;
    if (o_.gainMax != kAutomaticRange) hi = o_.gainMax;
    AnalysisAxis a = checkedRange(lo, hi, nice);
    if (o_.gLogScale) {
      a.logarithmic = true;
      if (!(a.lo > 0.0f)) {
        const double m = static_cast<double>(smallest + kGuard);
        a.lo = static_cast<float>(std::pow(10.0, std::floor(10.0 * std::log10(m)) / 10.0));
      }
      if (!(a.hi > a.lo)) a.hi = a.lo * 10.0f;
    }
    return a;
  }

  static void extend(float& mn, float& mx, bool first, float v) {
    if (!std::isfinite(v)) return;
    if (first || mx < mn) {
      mn = v;
      mx = v;
      return;
    }
    mn = std::min(mn, v);
    mx = std::max(mx, v);
  }

  AxisSettings axis(std::string_view title, std::string_view second, bool vertical,
                    const AnalysisAxis& range, float x0 = 0.0f, int keyCurve = 0) const {
    AxisSettings a;
    a.keyCurve = keyCurve;
    a.x0 = x0;
    a.title = title;
    a.vertical = vertical;
    a.second = second;
    a.length = vertical ? yLength() : xLength();
    a.spacing = vertical ? sys_.real(YTIFPL) : sys_.real(XTIFPL);
    a.logarithmic = range.logarithmic;
    a.lo = range.lo * range.shown;
    a.hi = range.hi * range.shown;
    a.grid = sys_.logical(GRDFPL) && x0 == 0.0f;
    a.gridFirst = vertical ? -xLength() : yLength();
    a.gridPen = sys_.integer(GLTPLT);
    a.noLabels = sys_.logical(SATFPL);
    a.colour = 0;
    a.width = 0;
    a.style = 0;
    return a;
  }

  std::string_view frequencyUnit() const { return o_.hertz ? "(hz)" : "(rad/sec)"; }
  std::string_view phaseUnit() const { return o_.degree ? "(deg)" : "(rad)"; }
  std::string_view gainUnit() const { return o_.gainDb ? "(db)" : ""; }

  int firstPen() const { return sys_.integer(FLTFPL); }
  // The second curve of a shared frame: its own pen, dashed when both would look alike.
  int secondPen() const {
    const int pen = sys_.integer(SLTFPL);
    return pen != firstPen() ? pen : (firstPen() % 100 + 100 * ((firstPen() / 100 + 1) % 10));
  }

  // The curves' names in the host's key are numbered 1, 2, ... in drawing order.
  Page page(float extraLeft, float frames, std::initializer_list<std::string_view> key) {
    Page p{sys_.real(XZPPLT) + 1.0f + extraLeft, sys_.real(YZPPLT) + 0.8f};
    const float width = p.ox + xLength() + 1.0f;
    const float height = p.oy + frames * yLength() + (frames - 1.0f) * frameGap() + 0.8f;
    plotNumber_ = beginAnalysisPlot(exec_, sink_, width, height);
    int number = 0;
    for (std::string_view name : key) sendKeyName(sink_, ++number, 0, name);
    sink_.primitive(p.ox, p.oy, 0, kPlotOrigin);
    return p;
  }
  // Room between stacked frames for the upper frame's frequency axis labels.
  float frameGap() const { return sys_.real(YASFPL) + 0.6f; }

  void finish(const Page& p, const AnalysisFrame& top) {
    drawDelayLabel(exec_, sink_, top, o_.delay);
    drawAnalysisTitle(exec_, sink_, top.yLength);
    endAnalysisPlot(exec_, sink_, p.ox + xLength(), plotNumber_);
  }

  void frameLines() {
    if (!sys_.logical(GRDFPL)) drawFrame(sink_, xLength(), yLength(), 1 | 2);
  }

  void bode() {
    const bool stacked = sys_.logical(DTCFPL);
    const Page p = page(stacked ? 0.0f : 0.5f, stacked ? 2.0f : 1.0f, {"Phase", "Gain"});
    AnalysisFrame phaseFrame{xLength(), yLength(), frequencyAxis(), phaseAxis()};
    AnalysisFrame gainFrame{xLength(), yLength(), frequencyAxis(), gainAxis()};
    auto phasePoint = [&](int i) { return CurvePoint{frequencyShown(i), phaseShown(i), 0.0f}; };
    auto gainPoint = [&](int i) { return CurvePoint{frequencyShown(i), gainValue(i), 0.0f}; };
    drawAxis(sink_, tables_, axis("Frequency", frequencyUnit(), false, phaseFrame.x));
    drawAxis(sink_, tables_, axis("Phase", phaseUnit(), true, phaseFrame.y, 0.0f, kPhaseCurve));
    if (!stacked) {
      drawAxis(sink_, tables_, axis("Gain", gainUnit(), true, gainFrame.y, -0.5f, kGainCurve));
      frameLines();
      drawAnalysisCurve(exec_, sink_, phaseFrame, points_.count, false, firstPen(), phasePoint,
                        kPhaseCurve);
      drawAnalysisCurve(exec_, sink_, gainFrame, points_.count, false, secondPen(), gainPoint,
                        kGainCurve);
      finish(p, phaseFrame);
      return;
    }
    frameLines();
    drawAnalysisCurve(exec_, sink_, phaseFrame, points_.count, false, firstPen(), phasePoint,
                      kPhaseCurve);
    sink_.primitive(p.ox, p.oy + yLength() + frameGap(), 0, kPlotOrigin);
    drawAxis(sink_, tables_, axis("Frequency", frequencyUnit(), false, gainFrame.x));
    drawAxis(sink_, tables_, axis("Gain", gainUnit(), true, gainFrame.y, 0.0f, kGainCurve));
    frameLines();
    drawAnalysisCurve(exec_, sink_, gainFrame, points_.count, false, firstPen(), gainPoint,
                      kGainCurve);
    finish(p, gainFrame);
  }

  void nichols() {
    const Page p = page(0.0f, 1.0f, {"Gain against phase"});
    AnalysisFrame frame{xLength(), yLength(), phaseAxis(), gainAxis()};
    drawAxis(sink_, tables_, axis("Phase", phaseUnit(), false, frame.x));
    drawAxis(sink_, tables_, axis("Gain", gainUnit(), true, frame.y));
    frameLines();
    drawAnalysisCurve(
        exec_, sink_, frame, points_.count, true, firstPen(),
        [&](int i) {
          return CurvePoint{phaseShown(i), gainValue(i), frequencyShown(i)};
        },
        1);
    finish(p, frame);
  }

  void complexPlane(bool inverse) {
    auto at = [&](int i) {
      const double m = magnitude(i);
      const double ph = phase(i);
      if (inverse) {
        const double r = m + static_cast<double>(kGuard);
        return CurvePoint{static_cast<float>(std::cos(ph) / r),
                          static_cast<float>(-std::sin(ph) / r), frequencyShown(i)};
      }
      return CurvePoint{static_cast<float>(m * std::cos(ph)), static_cast<float>(m * std::sin(ph)),
                        frequencyShown(i)};
    };
    float xmn = 0.0f, xmx = -1.0f, ymn = 0.0f, ymx = -1.0f;
    for (int i = 0; i < points_.count; ++i) {
      const CurvePoint c = at(i);
      extend(xmn, xmx, i == 0, c.x);
      extend(ymn, ymx, i == 0, c.y);
    }
    const Page p = page(0.0f, 1.0f, {inverse ? std::string_view("1/G(jw)") : "G(jw)"});
    AnalysisFrame frame{xLength(), yLength(), dataRange(xmn, xmx, o_.realMin, o_.realMax),
                        dataRange(ymn, ymx, o_.imagMin, o_.imagMax)};
    drawAxis(sink_, tables_, axis("REAL", "", false, frame.x));
    drawAxis(sink_, tables_, axis("IMAGINARY", "", true, frame.y));
    frameLines();
    drawZeroLines(sink_, frame);
    drawAnalysisCurve(exec_, sink_, frame, points_.count, true, firstPen(), at, 1);
    finish(p, frame);
  }

  Executive& exec_;
  PlotSink& sink_;
  SystemVariables& sys_;
  TableSpace& tables_;
  const FrequencyOptions& o_;
  FrequencyPoints points_;
  int plotNumber_ = 0;
};

}  // namespace

void drawFrequencyPlot(Executive& exec, PlotSink& sink, FrequencyPlotKind kind,
                       const FrequencyOptions& options, FrequencyPoints points) {
  FrequencyPlot(exec, sink, options, points).draw(kind);
}

void drawFrequencyPlot(Executive& exec, FrequencyPlotKind kind, const FrequencyOptions& options,
                       FrequencyPoints points) {
  DevicePlotSink sink(exec);
  drawFrequencyPlot(exec, sink, kind, options, points);
}

}  // namespace torv
