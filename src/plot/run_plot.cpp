// run_plot.cpp - the plot drawn during a run from the OUTPUT list: the first entry is the x
// variable, every other entry that is not a character variable a curve with an axis of its
// own, scaled by the entry's LO and HI; the ranges seen go back into the entries for /RESCALE.
#include "plot/run_plot.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "command/name_lookup.h"
#include "engine/run_observer.h"
#include "exec/executive.h"
#include "logging/run_log.h"
#include "plot/device_layer.h"
#include "plot/plot.h"
#include "plot/plot_state.h"
#include "runtime/format.h"

namespace torv {

namespace {

constexpr float kCharHeight = layout::kTitleHeight;
constexpr float kAxisStep = 0.5f;

// A scale the fractions can divide by: an empty or broken one becomes the round scale around
// its value.
PlotRange usableScale(float lo, float hi) {
  if (std::isfinite(lo) && std::isfinite(hi) && lo != hi) return {lo, hi};
  if (!std::isfinite(lo)) lo = 0.0f;
  if (!std::isfinite(hi)) hi = lo;
  return niceScale(std::min(lo, hi), std::max(lo, hi));
}

float valueOf(const DisplayedElement& d) {
  if (d.address == nullptr || d.type == kCharacterType) return 0.0f;
  switch (d.type) {
    case kDoubleType: {
      double v = 0.0;
      std::memcpy(&v, d.address, sizeof v);
      return static_cast<float>(v);
    }
    case kRealType: {
      float v = 0.0f;
      std::memcpy(&v, d.address, sizeof v);
      return v;
    }
    default: {
      std::int32_t v = 0;
      std::memcpy(&v, d.address, sizeof v);
      return static_cast<float>(v);
    }
  }
}

// A fraction of the frame; a value that is not finite is no point (the curve starts again
// after it).
float placeOf(float v, float lo, float hi) {
  const float f = (v - lo) / (hi - lo);
  return std::isfinite(f) ? f : std::nanf("");
}

class RunPlotObserver final : public RunObserver {
 public:
  void runBegins(Executive& exec) const override;
  void communicationPoint(Executive& exec) const override;
  void runEnds(Executive& exec) const override;
  void runAbandoned(Executive& exec) const override { runEnds(exec); }
};

std::string outputName(Executive& exec, int entry) {
  const ListElement e = outputElement(exec.tables(), entry);
  return elementName(exec.dictionary(), e.reference, e.offset);
}

void RunPlotObserver::runBegins(Executive& exec) const {
  RunPlotState& p = exec.plot().runPlot;
  if (p.open) runEnds(exec);  // a page left open by an earlier run ends first
  RunLog& log = exec.runLog();
  if (!log.plotted) return;
  TableSpace& tables = exec.tables();
  SystemVariables& sys = exec.sys();
  const int n = outputCount(tables);
  if (n < 2 || log.displayed.size() != static_cast<std::size_t>(n)) return;
  DevicePlotSink sink(exec);

  p.xLength = sys.real(XINCPL);
  p.yLength = sys.real(YINCPL);
  p.points = 0;
  p.curves.assign(static_cast<std::size_t>(n), {});
  const float psf = sys.real(PSFCPL);
  const bool deferred = sys.logical(DEFPLT);
  const bool grid = sys.logical(GRDCPL);
  const bool bare = sys.logical(SATCPL);

  float width = sys.real(XZPPLT) + kAxisStep * static_cast<float>(n) + p.xLength;
  if (sys.logical(DPNPLT)) width += 0.5f;
  const float height = 0.5f + sys.real(YZPPLT) + p.yLength + 4.2f * kCharHeight;
  sink.primitive(width * psf, height * psf, sys.integer(PLT), kPlotBegin);
  sink.primitive(psf, psf, 0, kPlotScale);
  p.open = true;
  // The host's key: entry k of the OUTPUT list is curve k - 1.
  for (int entry = 2; entry <= n; ++entry) {
    if (log.displayed[static_cast<std::size_t>(entry - 1)].type == kCharacterType) continue;
    sendKeyName(sink, entry - 1, 0, outputName(exec, entry));
  }

  int lastAxis = 0;
  for (int entry = 2; entry <= n; ++entry) {
    if (log.displayed[static_cast<std::size_t>(entry - 1)].type != kCharacterType) lastAxis = entry;
  }
  const float oy = 0.5f + sys.real(YZPPLT);
  float ox = sys.real(XZPPLT);
  // A list of very many entries honours an interrupt between its axes, as the plot command
  // does: the host is asked at every kAxesPerPoll-th axis, and the axes not yet drawn get no
  // curve (the run itself stops at its next test of the interrupt word).
  static constexpr int kAxesPerPoll = 16;
  int axesSincePoll = 0;
  for (int entry = 2; entry <= n; ++entry) {
    RunPlotState::Curve& c = p.curves[static_cast<std::size_t>(entry - 1)];
    if (log.displayed[static_cast<std::size_t>(entry - 1)].type == kCharacterType) continue;
    if (++axesSincePoll >= kAxesPerPoll) {
      axesSincePoll = 0;
      exec.host().eatMessages();
    }
    if (exec.interruptWord != 0) break;
    c.drawn = true;
    const PlotRange scale = usableScale(bitsReal(outputWord(tables, entry, kOutputLo)),
                                        bitsReal(outputWord(tables, entry, kOutputHi)));
    c.lo = scale.lo;
    c.hi = scale.hi;
    ox += kAxisStep;
    sink.primitive(ox, oy, 0, kPlotOrigin);
    if (deferred) continue;
    const std::string title = outputName(exec, entry);
    AxisSettings a;
    a.title = title;
    a.vertical = true;
    a.length = p.yLength;
    a.spacing = sys.real(YTICPL);
    a.lo = c.lo;
    a.hi = c.hi;
    // The last axis is the frame's left edge: its grid reaches across the plot.
    a.grid = grid && entry == lastAxis;
    a.gridFirst = -p.xLength;
    a.gridPen = sys.integer(GLTPLT);
    a.noLabels = bare;
    a.legend = sys.logical(LTFCPL);
    a.symbol = sys.logical(SYMCPL) ? outputWord(tables, entry, kOutputSymbol) : 0;
    a.axisColour = sys.logical(CALCPL);
    a.keyCurve = entry - 1;
    const PenDigits pen = unpackPen(outputWord(tables, entry, kOutputPen));
    a.colour = pen.colour;
    a.width = pen.width;
    a.style = pen.style;
    drawAxis(sink, tables, a);
  }
  const PlotRange x = usableScale(bitsReal(outputWord(tables, 1, kOutputLo)),
                                  bitsReal(outputWord(tables, 1, kOutputHi)));
  p.xlo = x.lo;
  p.xhi = x.hi;
  if (!deferred) {
    const std::string title = outputName(exec, 1);
    AxisSettings a;
    a.title = title;
    a.length = p.xLength;
    a.spacing = sys.real(XTICPL);
    a.lo = p.xlo;
    a.hi = p.xhi;
    a.grid = grid;
    a.gridFirst = p.yLength;
    a.gridPen = sys.integer(GLTPLT);
    a.noLabels = bare;
    a.colour = 0;
    a.width = 0;
    a.style = 0;
    drawAxis(sink, tables, a);
    if (!grid) drawFrame(sink, p.xLength, p.yLength, 1 | 2);
  }
  // The page ends at the frame's lower right corner as the device plot's does.
  ox += p.xLength;
  const float margin = psf > 0.0f ? 2.0f / psf : 2.0f;
  p.endX = deferred ? 0.0f : std::max(ox + margin, 1.0f);
}

void RunPlotObserver::communicationPoint(Executive& exec) const {
  RunPlotState& p = exec.plot().runPlot;
  if (!p.open) return;
  RunLog& log = exec.runLog();
  TableSpace& tables = exec.tables();
  SystemVariables& sys = exec.sys();
  const int n = static_cast<int>(p.curves.size());
  if (log.displayed.size() != p.curves.size()) return;
  DevicePlotSink sink(exec);
  const bool first = p.points == 0;
  const bool lines = sys.logical(LINCPL);
  const bool symbols = sys.logical(SYMCPL);
  const int every = std::max(1, sys.integer(NPCCPL));
  const bool marked = symbols && p.points % every == 0;

  // Every entry keeps the range this run has seen (the first point resets it).
  auto track = [&](int entry, float v) {
    if (!std::isfinite(v)) return;
    const float lowest = bitsReal(outputWord(tables, entry, kOutputLowest));
    const float highest = bitsReal(outputWord(tables, entry, kOutputHighest));
    setOutputWord(tables, entry, kOutputLowest, realBits(first ? v : std::min(lowest, v)));
    setOutputWord(tables, entry, kOutputHighest, realBits(first ? v : std::max(highest, v)));
  };
  const float x = valueOf(log.displayed[0]);
  track(1, x);
  const float fx = placeOf(x, p.xlo, p.xhi);
  for (int entry = 2; entry <= n; ++entry) {
    RunPlotState::Curve& c = p.curves[static_cast<std::size_t>(entry - 1)];
    if (!c.drawn) continue;
    const float y = valueOf(log.displayed[static_cast<std::size_t>(entry - 1)]);
    track(entry, y);
    setOutputWord(tables, entry, kOutputPrevious, realBits(y));
    const float fy = placeOf(y, c.lo, c.hi);
    sendKeyCurve(sink, entry - 1);
    sink.primitive(0.0f, 0.0f, outputWord(tables, entry, kOutputPen), kPlotPen);
    const ClipResult r = c.clipper.next(fx, fy);
    if (r.status >= 0) {
      // The pen stands where the previous curve left it: every segment starts with a move.
      sink.primitive(r.startX * p.xLength, r.startY * p.yLength, 0, kPlotMoveDraw);
      sink.primitive(r.endX * p.xLength, r.endY * p.yLength, lines ? 1 : 0, kPlotMoveDraw);
      if (marked && r.inside) {
        sink.primitive(0.0f, 0.0f, 0, kPlotPen);
        drawSymbol(sink, fx * p.xLength, fy * p.yLength, outputWord(tables, entry, kOutputSymbol));
        sink.primitive(fx * p.xLength, fy * p.yLength, 0, kPlotMoveDraw);
      }
    }
  }
  ++p.points;
}

void RunPlotObserver::runEnds(Executive& exec) const {
  RunPlotState& p = exec.plot().runPlot;
  if (!p.open) return;
  p.open = false;
  DevicePlotSink sink(exec);
  sink.primitive(p.endX, 0.0f, 1, kPlotEnd);
}

constexpr RunPlotObserver kRunPlotObserver;

}  // namespace

const RunObserver& runPlotObserver() {
  return kRunPlotObserver;
}

}  // namespace torv
