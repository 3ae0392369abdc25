// plot_state.h - what the plotting subsystem keeps between calls: the line assembler, the
// neutral plot file's unit, the file drivers' units, pens and raster, PLOT's counter and last
// scan, the character plot a deferred PLOT is filling, and the plot of the current run. The
// executive holds one instance.
#ifndef TORV_PLOT_PLOT_STATE_H
#define TORV_PLOT_PLOT_STATE_H

#include <cstdint>

#include "plot/file_driver_rules.h"
#include "plot/line_assembler.h"
#include "plot/neutral_plot_file.h"
#include "plot/printer_plot.h"
#include "plot/run_plot.h"

namespace torv {

struct PlotState {
  LineAssembler assembler;
  NeutralPlotFile neutral;
  PostScriptState postScript;
  PenPlotterState penPlotter;
  LaserState laser;
  TektronixState tektronix;
  int plotCount = 0;  // PLOT commands that drew
  // PLOT's last range scan: what it covered, and the scan count it left. The ranges stand for
  // a later plot only while no other scan (RANGE's) has replaced them.
  struct Scan {
    std::uint64_t count = 0;  // RunLog::rangeScans after it; 0 none
    int variable = 0;
    float xlo = 0.0f;
    float xhi = 0.0f;
    std::int32_t run = 0;
  } lastScan;
  PrinterGrid printer;   // the character plot a deferred PLOT is filling
  RunPlotState runPlot;  // the plot drawn while the current run goes
  // The file units PostScript and HP-GL take in place of the text window (0 none yet). They
  // serve their language's plots only: PLT keeps its value, so the other devices still write
  // to the window, and each language goes on in its own file.
  int postScriptFileUnit = 0;
  int penPlotterFileUnit = 0;
};

}  // namespace torv

#endif
