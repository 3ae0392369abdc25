// printer_plot.cpp - the character plot: rows for x down the page, a column per step of the
// y scale, every NPCPPL-th sample of the run-data file marked with its curve's symbol.
#include "plot/printer_plot.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "command/name_lookup.h"
#include "exec/executive.h"
#include "logging/run_data_file.h"
#include "logging/run_log.h"
#include "plot/layout.h"
#include "plot/plot_state.h"
#include "runtime/format.h"

namespace torv {

namespace {

constexpr int kMarginWidth = 7;  // the x labels before each row
constexpr char kCollision = '*';

// Where a value lies between lo and hi as a fraction, on a log scale when asked; not a
// number for values a log scale cannot place.
double placeOf(float v, float lo, float hi, bool logarithmic) {
  if (logarithmic) {
    if (!(v > 0.0f)) return std::nan("");
    const double l = std::log10(static_cast<double>(lo));
    return (std::log10(static_cast<double>(v)) - l) / (std::log10(static_cast<double>(hi)) - l);
  }
  return (static_cast<double>(v) - lo) / (static_cast<double>(hi) - lo);
}

// The character a curve's symbol code prints as. Glyph codes and the blank would not show, so
// such a curve is marked by its place in the list: 1 to 9, then letters.
char symbolChar(int code, int place) {
  if (code > ' ' && code < 127) return static_cast<char>(code);
  constexpr char kPlaces[] = "123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  return kPlaces[place % (static_cast<int>(sizeof kPlaces) - 1)];
}

// The grid width: the settings, unless the plot also goes to the display and would not fit it.
int gridWidth(const SystemVariables& sys) {
  const int npy = sys.integer(NPYPPL);
  const int pcw = sys.integer(PCWPRN);
  const int tcw = sys.integer(TCWPRN);
  const bool display = sys.integer(PRN) == sys.integer(DIS) || sys.logical(HVDPRN);
  // 64-bit: a setting near the integer limit must not wrap the comparison.
  if (display && std::min<std::int64_t>(tcw, pcw) < static_cast<std::int64_t>(npy) + 17) return 50;
  return static_cast<int>(std::min<std::int64_t>(npy, static_cast<std::int64_t>(pcw) - 17));
}

bool startGrid(Executive& exec, PrinterGrid& grid) {
  const SystemVariables& sys = exec.sys();
  const int npx = sys.integer(NPXPPL);
  if (npx < 1 || npx > kMaxPrinterRows) {
    exec.messages().error("NPXPPL of %i is outside 1 to %i: no printer plot", npx, kMaxPrinterRows);
    return false;
  }
  const int width = gridWidth(sys);
  if (width < 1 || width > kMaxPrinterColumns) {
    exec.messages().error("Printer plot width of %i is outside 1 to %i: no printer plot", width,
                          kMaxPrinterColumns);
    return false;
  }
  grid.rows = npx + 1;
  grid.columns = width + 1;
  grid.cells.assign(static_cast<std::size_t>(grid.rows) * static_cast<std::size_t>(grid.columns),
                    ' ');
  return true;
}

void mark(PrinterGrid& grid, int row, int column, char symbol) {
  char& cell = grid.cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(grid.columns) +
                          static_cast<std::size_t>(column)];
  if (cell == ' ' || cell == '.') {
    cell = symbol;
  } else if (cell != symbol) {
    cell = kCollision;
  }
}

void fillCurve(Executive& exec, PrinterGrid& grid, const PrinterXAxis& x, const PrinterCurve& c,
               int place) {
  const SystemVariables& sys = exec.sys();
  const int every = std::max(1, static_cast<int>(sys.integer(NPCPPL)));
  const bool split = sys.logical(FTSPLT);
  const int rowsLast = grid.rows - 1;
  const int width = grid.columns - 1;
  int symbol = c.symbol;
  int count = 0;
  bool first = true;
  float previousFirst = 0.0f;
  RunDataReader reader(exec);
  while (reader.next()) {
    if (c.run != 0 && reader.runNumber() != c.run) continue;
    const float lead = reader.value(1);
    if (split && !first && lead < previousFirst) {
      count = 0;
      symbol = nextSymbol(symbol);
    }
    first = false;
    previousFirst = lead;
    const bool used = count % every == 0;
    ++count;
    if (!used) continue;
    const double r =
        std::trunc(placeOf(reader.value(x.entry), x.lo, x.hi, x.logarithmic) * rowsLast + 0.5);
    if (!(r >= 0.0 && r <= rowsLast)) continue;  // off the page, or not a number
    const double fy = placeOf(reader.value(c.entry), c.lo, c.hi, c.logarithmic);
    if (std::isnan(fy)) continue;
    const double column = std::clamp(std::trunc(fy * width + 0.5), 0.0, static_cast<double>(width));
    mark(grid, static_cast<int>(r), static_cast<int>(column), symbolChar(symbol, place));
  }
}

// The margins: x values at the rows of the x tick list, decades on a log axis.
std::vector<std::string> margins(Executive& exec, const PrinterGrid& grid, const PrinterXAxis& x) {
  const int rowsLast = grid.rows - 1;
  std::vector<std::string> out(static_cast<std::size_t>(grid.rows));
  const float step = static_cast<float>(exec.sys().integer(NGXPPL)) / static_cast<float>(rowsLast);
  const TickList ticks(exec.tables(), x.logarithmic, x.lo, x.hi, step);
  for (int k = 0; k < ticks.size(); ++k) {
    const TickEntry t = ticks.entry(k);
    if (x.logarithmic && !t.labelled) continue;
    const double r = std::trunc(static_cast<double>(t.position) * rowsLast + 0.5);
    if (!(r >= 0.0 && r <= rowsLast)) continue;
    const int row = static_cast<int>(r);
    const float value = x.logarithmic ? std::pow(10.0f, static_cast<float>(t.exponent))
                                      : x.lo + static_cast<float>(row) * (x.hi - x.lo) /
                                                   static_cast<float>(rowsLast);
    std::string& label = out[static_cast<std::size_t>(row)];
    label.clear();
    appendReal(label, value, kMarginWidth, 1);
  }
  return out;
}

void printGrid(Executive& exec, const PrinterGrid& grid, const PrinterXAxis& x) {
  MessageLayer& messages = exec.messages();
  // The heading stands over the grid and takes no more room than it.
  const auto room = static_cast<std::size_t>(grid.columns);
  std::string heading = x.name;
  if (heading.size() > room) {
    ScopedHandle name(exec.tables(), exec.tables().newText(heading));
    messages.note("%s truncated to %i characters", name, static_cast<Word>(room));
    heading.resize(room);
  }
  heading += " XAXIS ";
  messages.line(heading, false);
  const std::vector<std::string> labels = margins(exec, grid, x);
  std::string line;
  for (int row = 0; row < grid.rows; ++row) {
    line = labels[static_cast<std::size_t>(row)];
    line.resize(kMarginWidth, ' ');
    line.append(grid.cells.data() + static_cast<std::size_t>(row) * room, room);
    messages.line(line, false);
  }
}

}  // namespace

void printerPlot(Executive& exec, const PrinterXAxis& x, const std::vector<PrinterCurve>& curves) {
  PrinterGrid& grid = exec.plot().printer;
  if (!grid.pending() && !startGrid(exec, grid)) return;
  for (const PrinterCurve& c : curves) fillCurve(exec, grid, x, c, grid.curves++);
  if (exec.sys().logical(DEFPLT)) return;
  printGrid(exec, grid, x);
  grid = PrinterGrid{};
}

}  // namespace torv
