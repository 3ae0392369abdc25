// frequency_response.h - the frequency response of a transfer function: the adaptive
// frequency grid whose points are kept in table zone 11 with its listing, the BODE, NICHOLS,
// NYQUIST and inverse Nyquist plots, and the drawing pieces the root-locus plot shares with
// them (the frame of an analysis plot and the curve with logarithmic value tags).
#ifndef TORV_ANALYSIS_FREQUENCY_RESPONSE_H
#define TORV_ANALYSIS_FREQUENCY_RESPONSE_H

#include <cstdint>
#include <string_view>

#include "analysis/transfer_function.h"
#include "plot/layout.h"
#include "plot/plot.h"
#include "runtime/markers.h"

namespace torv {

class Executive;
class TableSpace;

// A range option at this value is not set: the plot finds that limit itself.
inline constexpr float kAutomaticRange = kUnset;
// 2 pi as the frequency conversions use it (single precision).
inline constexpr float kTwoPiSingle = 6.2831855f;

struct FrequencyOptions {
  bool hertz = true;      // frequencies shown (and FREQMN, FREQMX given) in Hz
  bool degree = true;     // phases in degrees
  bool gainDb = true;     // gain in dB
  bool fLogScale = true;  // logarithmic frequency axis
  bool gLogScale = true;  // logarithmic gain axis (when not in dB)
  float freqMin = 1.0f;   // as the user gave them
  float freqMax = 1000.0f;
  float wmin = kTwoPiSingle;  // the same in rad/s
  float wmax = 1000.0f * kTwoPiSingle;
  float delay = 0.0f;
  bool list = false;
  bool display = false;
  float phaseMin = kAutomaticRange;
  float phaseMax = kAutomaticRange;
  float gainMin = kAutomaticRange;  // dB when gainDb
  float gainMax = kAutomaticRange;
  float realMin = kAutomaticRange;
  float realMax = kAutomaticRange;
  float imagMin = kAutomaticRange;
  float imagMax = kAutomaticRange;

  // wmin and wmax from freqMin and freqMax (times 2 pi when in Hz).
  void convertRange();
};

// Points of a frequency response in zone 11: three single-precision words each (|G|, the
// continuous phase in radians, w in rad/s), the first at zone position `first`.
inline constexpr int kFrequencyPointWords = 3;
struct FrequencyPoints {
  std::int32_t first = 1;
  std::int32_t count = 0;
};
// The points that zone 11 holds behind its use count `base` (remembered at command start).
FrequencyPoints frequencyPointsSince(const TableSpace& tables, std::int32_t base);

// Evaluates the response on the adaptive grid from wmin to wmax (DWXFPL, DWNFPL, DFXFPL),
// appends the points to zone 11 and lists them under LIST. The interrupt word ends the grid
// early, keeping what was computed. Bad grid settings are reported (error flag) and give no
// points.
FrequencyPoints computeFrequencyResponse(Executive& exec, const TransferFunction& tf,
                                         const FrequencyOptions& options);

enum class FrequencyPlotKind { Bode, Nichols, Nyquist, InverseNyquist };

// Draws one frequency plot from the stored points ("Drawing plot number ..." first).
void drawFrequencyPlot(Executive& exec, PlotSink& sink, FrequencyPlotKind kind,
                       const FrequencyOptions& options, FrequencyPoints points);
// The same on the device the session selects.
void drawFrequencyPlot(Executive& exec, FrequencyPlotKind kind, const FrequencyOptions& options,
                       FrequencyPoints points);

// ---- drawing shared with the root locus ----

// Where an analysis plot puts a value: an axis range, logarithmic or not.
struct AnalysisAxis {
  float lo = 0.0f;
  float hi = 1.0f;
  bool logarithmic = false;
  float shown = 1.0f;             // the axis shows values times this (2 for the half-dB gain scale)
  float fraction(float v) const;  // 0 at lo, 1 at hi
};

// The frame an analysis curve is drawn in: its size in inches and its two axes.
struct AnalysisFrame {
  float xLength = 5.0f;
  float yLength = 5.0f;
  AnalysisAxis x;
  AnalysisAxis y;
};

// A point of a curve: the plotted values and the value its tags count (0: none).
struct CurvePoint {
  float x;
  float y;
  float tag;
};

// Draws a curve of `count` points fetched by point(i), i = 0..count-1, announced to the
// device (curve begin, x and y ranges), clipped to the frame; with tags, ticks across the
// curve at 1..9 times the powers of ten of the tagged value and labels at the decades.
// Pen: the packed attributes (operation 5). Lines and symbols as LINFPL, SYMFPL, NPCFPL say.
// keyCurve: the curve's number in the host's key (0 none).
template <typename PointAt>
void drawAnalysisCurve(Executive& exec, PlotSink& sink, const AnalysisFrame& frame, int count,
                       bool tags, int pen, PointAt point, int keyCurve = 0);

// Starts a plot: the running plot number's note, begin plot, scale PSFFPL; returns the number.
int beginAnalysisPlot(Executive& exec, PlotSink& sink, float width, float height);
// The text "Delay ..." for a non-zero delay, written inside the top of the frame.
void drawDelayLabel(Executive& exec, PlotSink& sink, const AnalysisFrame& frame, float delay);
// The run title above a frame of the given size (TTLFPL, LTCFPL).
void drawAnalysisTitle(Executive& exec, PlotSink& sink, float yLength);
// Lines x = 0 and y = 0 across a linear frame where they fall inside.
void drawZeroLines(PlotSink& sink, const AnalysisFrame& frame);
// Ends the page of an analysis plot whose last origin was at (ox, oy).
void endAnalysisPlot(Executive& exec, PlotSink& sink, float ox, int plotNumber);

// ---- the curve drawing, behind the template ----
namespace curve_detail {
class CurveDrawer {
 public:
  CurveDrawer(Executive& exec, PlotSink& sink, const AnalysisFrame& frame, bool tags, int pen,
              int keyCurve);
  void add(const CurvePoint& p);

 private:
  void tagPair(float ax, float ay, float a, float bx, float by, float b);
  void tick(float px, float py, float nx, float ny, bool major, int exponent);
  void label(float px, float py, float nx, float ny, int exponent);

  Executive& exec_;
  PlotSink& sink_;
  AnalysisFrame frame_;
  bool tags_;
  bool lines_;
  bool symbols_;
  int every_;
  int index_ = 0;
  bool havePrevious_ = false;
  float prevX_ = 0.0f;  // page position and tag value of the previous point
  float prevY_ = 0.0f;
  float prevTag_ = 0.0f;
  bool penValid_ = false;  // the pen stands at the end of the last drawn segment
  bool firstTagPair_ = true;
  bool haveLabel_ = false;  // where the last decade label went
  float labelX_ = 0.0f;
  float labelY_ = 0.0f;
  float side_ = 1.0f;  // the side minor ticks go to: +1 left of the travel, -1 right
  Clipper clipper_;
};
}  // namespace curve_detail

template <typename PointAt>
void drawAnalysisCurve(Executive& exec, PlotSink& sink, const AnalysisFrame& frame, int count,
                       bool tags, int pen, PointAt point, int keyCurve) {
  curve_detail::CurveDrawer drawer(exec, sink, frame, tags, pen, keyCurve);
  for (int i = 0; i < count; ++i) drawer.add(point(i));
  if (keyCurve > 0) sendKeyCurve(sink, 0);
}

}  // namespace torv

#endif
