// plot.h - the plotting subsystem's interface: the plot primitive that every drawing goes
// through, its operation codes, and the sink through which layout code emits its calls.
#ifndef TORV_PLOT_PLOT_H
#define TORV_PLOT_PLOT_H

#include <string_view>

#include "host/plugin_api.h"

namespace torv {

class Executive;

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

// The plot primitive: reads DEVPLT at every call and hands the call to that device's driver;
// returns the driver's result (the host's for the host stream).
int plotPrimitive(Executive& exec, float x, float y, int code, int op);

// The sink of a session: every call goes to plotPrimitive.
class DevicePlotSink final : public PlotSink {
 public:
  explicit DevicePlotSink(Executive& exec) : exec_(exec) {}
  int primitive(float x, float y, int code, int op) override {
    return plotPrimitive(exec_, x, y, code, op);
  }

 private:
  Executive& exec_;
};

}  // namespace torv

#endif
