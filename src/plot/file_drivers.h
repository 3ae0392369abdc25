// file_drivers.h - the entry points of the drivers that translate the primitive into a printer
// or terminal language. Each takes the primitive's four arguments and returns 0.
#ifndef TORV_PLOT_FILE_DRIVERS_H
#define TORV_PLOT_FILE_DRIVERS_H

namespace torv {

class Executive;

int tektronixDriver(Executive& exec, float x, float y, int code, int op);
int penPlotterDriver(Executive& exec, float x, float y, int code, int op);
int postScriptDriver(Executive& exec, float x, float y, int code, int op);
int laserDriver(Executive& exec, float x, float y, int code, int op);

}  // namespace torv

#endif
