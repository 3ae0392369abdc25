// layout.h - the drawing vocabulary shared by every plot: round axis limits, tick lists, the
// axis with its ticks, labels and title block, the grid, the frame, the segment clipper, text
// and plot symbols. Everything is drawn in inches through a PlotSink with pen codes 0 (move)
// and 1 (draw); nothing here names a device or reads a system variable.
#ifndef TORV_PLOT_LAYOUT_H
#define TORV_PLOT_LAYOUT_H

#include <cstdint>
#include <string_view>

#include "plot/plot.h"

namespace torv {

class TableSpace;

// The layout constants, inches unless stated.
namespace layout {
inline constexpr float kTitleHeight = 0.14f;   // axis titles, plot symbols, annotations
inline constexpr float kLabelHeight = 0.105f;  // tick labels
inline constexpr float kTickLength = 0.07f;
inline constexpr float kDotSide = 0.01f;
inline constexpr float kLabelRow = -0.16f;  // label start along the axis, before its tick
inline constexpr float kLabelBaseline = -0.21f;
inline constexpr float kTitleRow = -0.39f;
inline constexpr float kSecondRow = -0.57f;
inline constexpr float kExponentRatio = 0.7f;
inline constexpr float kAdvance = 6.0f / 7.0f;  // character advance per unit of height
inline constexpr float kSymbolCentreX = 2.0f / 7.0f;
inline constexpr float kSymbolCentreY = 4.0f / 7.0f;
// A user's tick spacing far below the axis length cannot make the list unbounded.
inline constexpr int kMaxLinearTicks = 1001;
}  // namespace layout

// Round axis limits around a data range; always lo < hi.
struct PlotRange {
  float lo;
  float hi;
};
PlotRange niceScale(float lo, float hi);

// One tick: position along the axis as a fraction 0..1, labelled flag, decade exponent (log
// axes; 0 on linear ones).
struct TickEntry {
  float position;
  bool labelled;
  int exponent;
};

// A tick list held in the plot work zone as 3-word entries. The list is appended at the
// zone's end and given back when the object goes, so lists nest like a stack.
class TickList {
 public:
  // step: the tick spacing divided by the axis length (linear axes only).
  TickList(TableSpace& tables, bool logarithmic, float lo, float hi, float step);
  ~TickList();
  TickList(const TickList&) = delete;
  TickList& operator=(const TickList&) = delete;

  int size() const { return count_; }
  TickEntry entry(int i) const;  // 0-based

 private:
  void append(float position, bool labelled, int exponent);

  TableSpace& tables_;
  std::int32_t base_;  // zone words in use before the list
  int count_ = 0;
};

// Text of n characters (codes; codes above 127 draw glyph 127) in characters of the given
// height, horizontal (direction 0) or upwards (direction 1): operation 9 announces it, each
// character is an operation 10 at its cell origin followed by its strokes, operation 9 with
// code -1 at the starting point ends it.
void drawText(PlotSink& sink, float x, float y, std::string_view text, float height, int direction);

// The glyph of `code` at symbol size, centred on the point.
void drawSymbol(PlotSink& sink, float x, float y, int code);

// Frame edges, a set of bits: 1 top, 2 right, 4 bottom, 8 left.
void drawFrame(PlotSink& sink, float xLength, float yLength, int edges);

struct AxisSettings {
  float x0 = 0.0f;
  float y0 = 0.0f;
  std::string_view title;
  bool vertical = false;
  std::string_view second;
  bool secondMayTakeOwnLine = false;
  float length = 5.0f;
  float spacing = 1.0f;
  bool logarithmic = false;
  float lo = 0.0f;
  float hi = 1.0f;
  bool grid = false;
  float gridFirst = 0.0f;   // grid lines run across the axis from c = gridSecond to gridFirst,
  float gridSecond = 0.0f;  // c measured outwards as the labels are
  int gridPen = 0;          // packed pen attributes of the grid lines
  bool noLabels = false;    // neither tick labels nor title block
  bool legend = false;
  int symbol = 0;  // legend symbol code, 0 none
  bool axisColour = false;
  int colour = -1;  // the curve's pen; negative leaves it unchanged
  int width = -1;
  int style = -1;
  int keyCurve = 0;  // the curve whose own axis this is (its number in the host's key), 0 none
};

// An axis with ticks, labels, title block and grid, its origin at (x0, y0). A log axis
// without two positive ends gets unlabelled ticks at its two ends only.
void drawAxis(PlotSink& sink, TableSpace& tables, const AxisSettings& axis);

// The segment clipper over the frame, in fractions of the frame.
struct ClipResult {
  int status;  // -1 nothing to draw, 0 draw from the pen to end, 1 move to start and draw to end
  float startX, startY;
  float endX, endY;
  bool inside;  // the new point itself lies in the frame
};

class Clipper {
 public:
  // The next point forgets the previous one: a curve starts afresh.
  void reset() { havePrevious_ = false; }
  // The next point of the curve; the returned points are shrunk by 0.999999 as the regions
  // are. The first point after a reset (or after a point that is not a number, which lies
  // outside) has no segment before it: it gives status 1 with start = end = the point when
  // inside, so the pen is put there, else -1.
  ClipResult next(float x, float y);

 private:
  bool havePrevious_ = false;
  float prevX_ = 0.0f;
  float prevY_ = 0.0f;
};

}  // namespace torv

#endif
