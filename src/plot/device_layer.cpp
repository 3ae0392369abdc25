// device_layer.cpp - the plot primitive: DEVPLT picks the driver at every call, so a change of
// device takes effect at the next call, even within a plot.
#include "plot/device_layer.h"

#include <string>

#include "exec/executive.h"
#include "plot/device_table.h"
#include "plot/file_drivers.h"
#include "plot/plot.h"
#include "plot/plot_state.h"

namespace torv {

namespace {

// The host's screen: every call goes to crtPlot as it came.
int crtDriver(Executive& exec, float x, float y, int code, int op) {
  const TorvCrtPlotFn crtPlot = exec.host().crtPlot();
  if (crtPlot == nullptr) {
    if (op == kPlotBegin) exec.host().outputLine("CRTPLT is not loaded");
    return 0;
  }
  return crtPlot(&x, &y, &code, &op);
}

int xWindowsDriver(Executive& exec, int op) {
  if (op == kPlotBegin)
    exec.messages().errorText("Xwindows plot driver not available.  Change DEVPLT");
  return 0;
}

void listDevices(Executive& exec, int device) {
  MessageSink& messages = exec.messages();
  messages.error("Value of \"DEVPLT\" is %i and corresponds to no device", device);
  messages.error("Permissible devices are the following:");
  for (int number = 1; number <= kPlotDeviceRows; ++number) {
    const PlotDeviceRow& row = *plotDeviceRow(number);
    if (row.empty()) continue;
    std::string text = "DEVPLT of " + std::to_string(number) + " is ";
    text += row.nameText();
    text += " (";
    text += row.descriptionTrimmed();
    text += ")";
    messages.line(text, true);
  }
}

}  // namespace

void sendKeyName(PlotSink& sink, int number, int order, std::string_view name) {
  for (const char c : name) {
    sink.primitive(static_cast<float>(number), static_cast<float>(order),
                   static_cast<unsigned char>(c), kPlotKeyName);
  }
}

int plotPrimitive(Executive& exec, float x, float y, int code, int op) {
  const int device = exec.sys().integer(DEVPLT);
  // The key is the host's: no plot file carries it.
  if (op >= kPlotHostOnlyFirst) return device == kCrtDevice ? crtDriver(exec, x, y, code, op) : 0;
  switch (device) {
    case kCrtDevice:
      return crtDriver(exec, x, y, code, op);
    case kNeutralFileDevice:
      return exec.plot().neutral.call(exec, x, y, code, op);
    case kTektronixDevice:
      return tektronixDriver(exec, x, y, code, op);
    case kPenPlotterDevice:
      return penPlotterDriver(exec, x, y, code, op);
    case kPostScriptDevice:
      return postScriptDriver(exec, x, y, code, op);
    case kXWindowsDevice:
      return xWindowsDriver(exec, op);
    case kLaserDevice:
      return laserDriver(exec, x, y, code, op);
    default:
      if (op == kPlotBegin) listDevices(exec, device);
      return 0;
  }
}

}  // namespace torv
