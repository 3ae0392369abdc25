// hpgl_driver.cpp - the HP-GL pen plotter driver: plotter units of 1/1016 inch limited to the
// plotter's area, pen-up and pen-down commands gathered into records of at most 79 characters,
// pens for colours and line types for styles, and the device-control records at a page's begin
// and end.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "exec/executive.h"
#include "plot/file_driver_rules.h"
#include "plot/file_drivers.h"
#include "plot/line_assembler.h"
#include "plot/plot.h"
#include "plot/plot_state.h"

namespace torv {

namespace {

constexpr float kUnitsPerInch = 1016.0f;
constexpr int kMostX = 11040;
constexpr int kMostY = 16640;
constexpr int kLastPen = 8;

// The plotter's set-up: handshake, the output buffer and the terminators, then its defaults.
constexpr std::string_view kDeviceControl = " \x1b.Y;\x1b.I200;;17:\x1b.N50;19:;DF;";
constexpr std::string_view kPageEnd = " AF;\x1b.Z";

void write(Executive& exec, PenPlotterState& hp, std::string_view text) {
  if (!hp.usable) return;
  if (!writePlotRecord(exec, hp.unit, text)) hp.usable = false;  // reported by the unit layer
}

// The record is a blank and the commands; the buffer keeps the blank in front of them.
void clearCommands(PenPlotterState& hp) {
  hp.commands.assign(1, ' ');
}

void writeCommands(Executive& exec, PenPlotterState& hp) {
  if (hp.commands.size() <= 1) return;
  write(exec, hp, hp.commands);
  clearCommands(hp);
}

// A one-digit field: a value that does not fit is limited to the digits there are.
char digit(int value) {
  return static_cast<char>('0' + std::clamp(value, 0, 9));
}

void begin(Executive& exec, PenPlotterState& hp, float height, int unit) {
  PlotState& plot = exec.plot();
  unit = pageFileUnit(exec, unit, "HP-GL", plot.penPlotterFileUnit, plot.postScriptFileUnit);
  hp.opened = true;
  hp.unit = unit;
  hp.usable = openPlotUnit(exec, unit);
  hp.turn.on = exec.sys().logical(PPOPLT);
  hp.turn.height = height;
  if (!hp.usable) return;
  if (!hp.keepPage) write(exec, hp, kDeviceControl);
  write(exec, hp, " SP1;LT;");
  hp.pen = PenAttributes{};  // pen 1 and the solid line are selected again
  hp.penDown = false;
  clearCommands(hp);
  hp.place = PlotPlacement{};
}

void moveOrDraw(Executive& exec, PenPlotterState& hp, float x, float y, int code) {
  turnPoint(hp.turn, x, y);
  const int px = deviceUnits((x + hp.place.xOffset) * hp.place.xScale * kUnitsPerInch, 0, kMostX);
  const int py = deviceUnits((y + hp.place.yOffset) * hp.place.yScale * kUnitsPerInch, 0, kMostY);
  const char* pen = "";
  if (code == 0) {
    pen = "PU;";
    hp.penDown = false;
  } else if (!hp.penDown) {
    pen = "PD;";
    hp.penDown = true;
  }
  char command[48];
  const int length = std::snprintf(command, sizeof command, "%sPA%d,%d;", pen, px, py);
  if (length <= 0) return;
  const std::size_t n = static_cast<std::size_t>(length);
  if (hp.commands.size() - 1 + n > PenPlotterState::kCommandLine) writeCommands(exec, hp);
  hp.commands.append(command, n);
}

void end(Executive& exec, PenPlotterState& hp, float x, int code) {
  if (!hp.opened || !hp.usable) return;
  writeCommands(exec, hp);
  hp.keepPage = x == 0.0f && code != 9999;
  write(exec, hp, " PU;SP0;");
  hp.penDown = false;
  if (!hp.keepPage) write(exec, hp, kPageEnd);
  if (!flushPlotUnit(exec, hp.unit)) hp.usable = false;
}

void attributes(Executive& exec, PenPlotterState& hp, int op, int code) {
  writeCommands(exec, hp);
  const unsigned changes = applyPenOperation(hp.pen, op, code, false);
  if ((changes & kColourChanged) != 0u) {
    // Pens 1 to 8 for colours 0 to 7, the carousel of an eight-pen plotter; colours 8 and 9
    // share the last pen.
    std::string record = " SP";
    record += digit(std::clamp(hp.pen.colour, 0, kLastPen - 1) + 1);
    record += ';';
    write(exec, hp, record);
  }
  // A plotter's line width is its pen's: nothing to send.
  if ((changes & kStyleChanged) != 0u) {
    if (hp.pen.style == 0) {
      write(exec, hp, " LT;");
    } else {
      std::string record = " LT";
      record += digit(hp.pen.style - 1);
      record += ",1.0;";
      write(exec, hp, record);
    }
  }
}

}  // namespace

int penPlotterDriver(Executive& exec, float x, float y, int code, int op) {
  PenPlotterState& hp = exec.plot().penPlotter;
  if (op == kPlotBegin) {
    begin(exec, hp, y, code);
    return 0;
  }
  switch (op) {
    case kPlotMoveDraw:
      if (hp.opened && hp.usable) moveOrDraw(exec, hp, x, y, code);
      break;
    case kPlotEnd:
      end(exec, hp, x, code);
      break;
    case kPlotOrigin:
      // Turned as the points are, so that an offset moves the plot along the turned page.
      turnOffset(hp.turn, x, y);
      hp.place.xOffset = x;
      hp.place.yOffset = y;
      break;
    case kPlotScale:
      turnScale(hp.turn, x, y);
      hp.place.xScale = x;
      hp.place.yScale = y;
      break;
    case kPlotPen:
    case kPlotColour:
    case kPlotWidth:
    case kPlotStyle:
      if (hp.opened && hp.usable) attributes(exec, hp, op, code);
      break;
    default:
      break;
  }
  return 0;
}

// A page a kept end left open gets its end, so the plotter's output is complete.
void finishPenPlotter(Executive& exec) {
  PenPlotterState& hp = exec.plot().penPlotter;
  if (hp.opened && hp.usable && hp.keepPage) end(exec, hp, 1.0f, 9999);
}

}  // namespace torv
