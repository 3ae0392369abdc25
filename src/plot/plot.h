// plot.h - the plotting subsystem's interface: the operation codes of the plot primitive that
// every drawing goes through, and the sink through which layout code emits its calls (a
// session's sink, the device layer, is in device_layer.h).
#ifndef TORV_PLOT_PLOT_H
#define TORV_PLOT_PLOT_H

#include <string_view>

#include "host/plugin_api.h"

namespace torv {

// The primitive's operations (x, y, code, op), as the host stream carries them; coordinates are
// inches from the plot origin.
enum PlotOperation : int {
  kPlotBegin = TORV_PLOT_BEGIN,
  kPlotMoveDraw = TORV_PLOT_MOVE_DRAW,
  kPlotEnd = TORV_PLOT_END,
  kPlotOrigin = TORV_PLOT_ORIGIN,
  kPlotScale = TORV_PLOT_SCALE,
  kPlotPen = TORV_PLOT_PEN,
  kPlotColour = TORV_PLOT_COLOUR,
  kPlotWidth = TORV_PLOT_WIDTH,
  kPlotStyle = TORV_PLOT_STYLE,
  kPlotText = TORV_PLOT_TEXT,
  kPlotCharacter = TORV_PLOT_CHARACTER,
  kPlotCurve = TORV_PLOT_CURVE,
  kPlotXRange = TORV_PLOT_X_RANGE,
  kPlotYRange = TORV_PLOT_Y_RANGE,
  kPlotFrequencyInfo = TORV_PLOT_FREQUENCY_INFO,
  kPlotKeyName = TORV_PLOT_KEY_NAME,
  kPlotKeyCurve = TORV_PLOT_KEY_CURVE,
  kPlotKeyTitle = TORV_PLOT_KEY_TITLE,
};

// The first operation that only the host's screen receives (the key of a plot).
inline constexpr int kPlotHostOnlyFirst = TORV_PLOT_KEY_NAME;

// A packed pen code (the TYPE switches, GLTPLT, the code of kPlotPen): style x 100 + width x 10
// + colour, as decimal digits of its magnitude.
struct PenDigits {
  int colour = 0;
  int width = 0;
  int style = 0;
};

constexpr PenDigits unpackPen(int code) {
  const long long magnitude = code < 0 ? -static_cast<long long>(code) : code;
  return {static_cast<int>(magnitude % 10), static_cast<int>(magnitude / 10 % 10),
          static_cast<int>(magnitude / 100 % 10)};
}

// Where drawing code sends its primitive calls: the device layer during a session, a
// recorder in tests. Layout code never names a device.
class PlotSink {
 public:
  virtual ~PlotSink() = default;
  virtual int primitive(float x, float y, int code, int op) = 0;
};

// The host's key of a plot: a curve's name (its number counts from 1 in drawing order, `order`
// is its PREPARE entry or 0), the start of its drawing, and the title of its own axis.
void sendKeyName(PlotSink& sink, int number, int order, std::string_view name);
inline void sendKeyCurve(PlotSink& sink, int number) {
  sink.primitive(0.0f, 0.0f, number, kPlotKeyCurve);
}

}  // namespace torv

#endif
