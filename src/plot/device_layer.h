// device_layer.h - the plot primitive of a session (DEVPLT picks the driver at every call) and
// the sink that sends drawing code's calls to it.
#ifndef TORV_PLOT_DEVICE_LAYER_H
#define TORV_PLOT_DEVICE_LAYER_H

#include "plot/plot.h"

namespace torv {

class Executive;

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
