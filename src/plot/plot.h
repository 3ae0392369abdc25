// plot.h - the plotting subsystem's interface: the plot primitive that every drawing goes
// through, its operation codes, and the sink through which layout code emits its calls.
#ifndef TORV_PLOT_PLOT_H
#define TORV_PLOT_PLOT_H

namespace torv {

class Executive;

// The primitive's operations (x, y, code, op); coordinates are inches from the plot origin.
enum PlotOperation : int {
  kPlotBegin = 0,           // x, y page size; code the plot unit (PLT)
  kPlotMoveDraw = 1,        // code 0 move with the pen up, else draw
  kPlotEnd = 2,             // x = 0 keeps the page; code 9999 final close, 9998 PostScript close
  kPlotOrigin = 3,          // offsets added to later points
  kPlotScale = 4,           // factors applied to later points
  kPlotPen = 5,             // code: style x 100 + width x 10 + colour; 0 the defaults
  kPlotColour = 6,          // code: colour
  kPlotWidth = 7,           // code: width
  kPlotStyle = 8,           // code: style
  kPlotText = 9,            // begin: length and height, code 0/1 direction; end: position, -1
  kPlotCharacter = 10,      // origin of the character cell, code the character
  kPlotCurve = 11,          // axis lengths, code the curve's PREPARE entry
  kPlotXRange = 12,         // low and high end, code 1 when logarithmic
  kPlotYRange = 13,         // low and high end, code 1 when logarithmic
  kPlotFrequencyInfo = 14,  // further information of the frequency-response plots
};

// Where drawing code sends its primitive calls: the device layer during a session, a
// recorder in tests. Layout code never names a device.
class PlotSink {
 public:
  virtual ~PlotSink() = default;
  virtual int primitive(float x, float y, int code, int op) = 0;
};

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
