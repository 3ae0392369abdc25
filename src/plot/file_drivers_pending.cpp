// file_drivers_pending.cpp - the file drivers' entry points while the drivers themselves are
// not built: each plot on such a device is refused once, at its operation 0, and draws nothing.
#include <string>

#include "exec/executive.h"
#include "plot/device_table.h"
#include "plot/file_drivers.h"
#include "plot/plot.h"

namespace torv {

namespace {

int notAvailable(Executive& exec, int device, int op) {
  if (op != kPlotBegin) return 0;
  const std::string name(plotDeviceRow(device)->nameText());
  exec.messages().errorText("Plot driver " + name + " is not available in this version");
  return 0;
}

}  // namespace

int tektronixDriver(Executive& exec, float, float, int, int op) {
  return notAvailable(exec, kTektronixDevice, op);
}
int penPlotterDriver(Executive& exec, float, float, int, int op) {
  return notAvailable(exec, kPenPlotterDevice, op);
}
int postScriptDriver(Executive& exec, float, float, int, int op) {
  return notAvailable(exec, kPostScriptDevice, op);
}
int laserDriver(Executive& exec, float, float, int, int op) {
  return notAvailable(exec, kLaserDevice, op);
}

}  // namespace torv
