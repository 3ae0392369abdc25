// plot_state.h - what the plotting subsystem keeps between primitive calls: the line assembler
// and the neutral plot file's unit. The executive holds one instance.
#ifndef TORV_PLOT_PLOT_STATE_H
#define TORV_PLOT_PLOT_STATE_H

#include "plot/line_assembler.h"
#include "plot/neutral_plot_file.h"

namespace torv {

struct PlotState {
  LineAssembler assembler;
  NeutralPlotFile neutral;
  int plotCount = 0;  // PLOT commands that drew
};

}  // namespace torv

#endif
