// printer_plot.h - the character plot of PLOT: the x variable runs down the page, each curve
// puts its symbol in a grid of characters, and the grid goes out through the line writer.
// A deferred plot keeps its grid in the plot state so later PLOT commands add to it.
#ifndef TORV_PLOT_PRINTER_PLOT_H
#define TORV_PLOT_PRINTER_PLOT_H

#include <cstdint>
#include <string>
#include <vector>

namespace torv {

class Executive;

// Bounds on the user's grid settings: a sheet of characters, not an allocation without limit.
inline constexpr int kMaxPrinterRows = 10000;    // NPXPPL
inline constexpr int kMaxPrinterColumns = 1000;  // W

// The grid between PLOT commands: empty unless a deferred plot has filled it.
struct PrinterGrid {
  int rows = 0;     // NPXPPL + 1
  int columns = 0;  // W + 1
  std::vector<char> cells;
  int curves = 0;  // curves marked so far, for the symbols of unmarked curves
  bool pending() const { return !cells.empty(); }
};

struct PrinterXAxis {
  int entry = 1;
  std::string name;
  float lo = 0.0f;
  float hi = 1.0f;
  bool logarithmic = false;
};

struct PrinterCurve {
  int entry = 0;
  float lo = 0.0f;
  float hi = 1.0f;
  bool logarithmic = false;
  int symbol = 0;  // symbol code; one that is not a printing character shows the curve's place
  std::int32_t run = 0;
};

// Fills the grid with the curves (starting a fresh grid unless a deferred one waits) and,
// unless DEFPLT is set, writes it out and forgets it.
void printerPlot(Executive& exec, const PrinterXAxis& x, const std::vector<PrinterCurve>& curves);

}  // namespace torv

#endif
