// postscript_driver.cpp - the PostScript file driver: a prolog once per file, a bounding box
// and a showpage per page, points in 1/72 inch with a half-inch margin, a stroke every 1200
// draws so that no path outgrows a printer's path limit, colours, widths and dash patterns.
#include <cmath>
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

constexpr int kRestartAfter = 1200;  // draws in one path before it is stroked and begun again
constexpr float kPointsPerInch = 72.0f;
constexpr float kMargin = 0.5f;  // inches around the plot

// Red, green and blue of colours 1 to 9; colour 0 is black.
constexpr float kColours[9][3] = {
    {0.0f, 0.0f, 1.0f}, {0.0f, 0.5f, 0.0f}, {1.0f, 0.0f, 0.0f},
    {0.5f, 0.0f, 0.5f}, {0.0f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.0f},
    {0.5f, 0.5f, 0.5f}, {0.5f, 0.2f, 0.5f}, {0.5f, 0.5f, 0.2f},
};

constexpr std::string_view kDashes[7] = {"[] 0",  "[1 3] 0",     "[2] 0",          "[4] 0",
                                         "[8] 0", "[6 4 2 4] 0", "[6 4 2 4 2 4] 0"};
constexpr std::size_t kDashField = 15;

bool write(Executive& exec, PostScriptState& ps, std::string_view text) {
  if (!ps.usable) return false;
  if (writePlotRecord(exec, ps.unit, text)) return true;
  ps.usable = false;  // reported by the unit layer; the rest of the plot is dropped
  return false;
}

void appendInteger(std::string& out, int value, int width) {
  const std::string digits = std::to_string(value);
  if (digits.size() < static_cast<std::size_t>(width)) {
    out.append(static_cast<std::size_t>(width) - digits.size(), ' ');
  }
  out += digits;
}

std::string boundingBox(float width, float height) {
  std::string line = "%%BoundingBox: 36 36 ";
  constexpr int kMost = 2147483647;
  appendInteger(line, deviceUnits(kPointsPerInch * width + 36.0f, -kMost, kMost), 4);
  line += ' ';
  appendInteger(line, deviceUnits(kPointsPerInch * height + 36.0f, -kMost, kMost), 4);
  return line;
}

void writePoint(Executive& exec, PostScriptState& ps, double px, double py, const char* verb) {
  std::string& r = ps.record;
  r.clear();
  appendFixed(r, px, 6, 1);
  r += ' ';
  appendFixed(r, py, 6, 1);
  r += ' ';
  r += verb;
  write(exec, ps, r);
  ps.lastX = px;
  ps.lastY = py;
  ps.lastKnown = true;
}

void stroke(Executive& exec, PostScriptState& ps) {
  if (!ps.pathPending) return;
  write(exec, ps, "s");
  ps.pathPending = false;
  ps.currentPoint = false;  // a stroke ends the path and its current point
  ps.segments = 0;
}

bool unitInTable(int unit) {
  return unit >= 0 && unit <= PostScriptState::kHighestUnit;
}

void begin(Executive& exec, PostScriptState& ps, float width, float height, int unit) {
  PlotState& plot = exec.plot();
  unit = pageFileUnit(exec, unit, "PostScript", plot.postScriptFileUnit, plot.penPlotterFileUnit);
  ps.unit = unit;
  ps.usable = false;
  if (unit > PostScriptState::kHighestUnit) {
    ps.refused = true;
    exec.messages().error("Plot unit %i is above %i, the highest unit the PostScript driver takes",
                          unit, PostScriptState::kHighestUnit);
    return;
  }
  ps.refused = false;
  const bool wasOpen = unit == LogicalUnits::kHostUnit6 || exec.units().isOpen(unit);
  if (!openPlotUnit(exec, unit) || !unitInTable(unit)) return;
  ps.usable = true;
  ps.turn.on = exec.sys().logical(PPOPLT);
  ps.turn.height = height;
  if (ps.turn.on) std::swap(width, height);
  const std::string box = boundingBox(width, height);
  if (!wasOpen || !ps.initialised[static_cast<std::size_t>(unit)]) {
    ps.initialised[static_cast<std::size_t>(unit)] = true;
    ps.keepPage = false;  // a new file has no page to go on with
    for (std::string_view line :
         {std::string_view("%!PS-Adobe-3.0"), std::string_view("%%Creator: TORV simulation model"),
          std::string_view(box), std::string_view("%%EndComments"),
          std::string_view("/m {moveto} def"), std::string_view("/l {lineto} def"),
          std::string_view("/s {stroke} def"), std::string_view("%%EndProlog")}) {
      write(exec, ps, line);
    }
  }
  if (!ps.keepPage) {
    write(exec, ps, box);
    write(exec, ps, "0.5 setlinewidth");
    ps.pen = PenAttributes{};  // showpage put the graphics state back to its defaults
  }
  ps.pageOpen = true;
  ps.pathPending = false;
  ps.currentPoint = false;
  ps.lastKnown = false;
  ps.segments = 0;
  ps.place = PlotPlacement{};
}

void moveOrDraw(Executive& exec, PostScriptState& ps, float x, float y, int code) {
  turnPoint(ps.turn, x, y);
  const float px = (ps.place.xOffset + x + kMargin) * kPointsPerInch * ps.place.xScale;
  const float py = (ps.place.yOffset + y + kMargin) * kPointsPerInch * ps.place.yScale;
  if (code == 0) {
    stroke(exec, ps);
    writePoint(exec, ps, px, py, "m");
    ps.currentPoint = true;
    ps.segments = 0;
    return;
  }
  // A draw needs a current point: after a stroke the path starts again where the pen is.
  if (!ps.currentPoint) {
    if (ps.lastKnown) {
      writePoint(exec, ps, ps.lastX, ps.lastY, "m");
    } else {
      writePoint(exec, ps, px, py, "m");
    }
    ps.currentPoint = true;
  }
  writePoint(exec, ps, px, py, "l");
  ps.pathPending = true;
  if (++ps.segments >= kRestartAfter) {
    write(exec, ps, "s");
    writePoint(exec, ps, px, py, "m");
    ps.segments = 0;
  }
}

// Closes the file, finishing a page that a kept end left without its showpage.
void closeFile(Executive& exec, PostScriptState& ps) {
  if (!unitInTable(ps.unit) || !ps.initialised[static_cast<std::size_t>(ps.unit)]) return;
  if (ps.usable && ps.pageOpen) {
    stroke(exec, ps);
    write(exec, ps, "showpage");
  }
  ps.initialised[static_cast<std::size_t>(ps.unit)] = false;
  ps.usable = false;
  ps.pageOpen = false;
  ps.keepPage = false;
  if (ps.unit != LogicalUnits::kHostUnit6 && exec.units().isOpen(ps.unit)) {
    exec.units().close(ps.unit);
  }
}

void end(Executive& exec, PostScriptState& ps, float x, int code) {
  if (code == 9999 || code == 9998) {
    closeFile(exec, ps);
    return;
  }
  ps.keepPage = x == 0.0f;
  if (!unitInTable(ps.unit) || !ps.initialised[static_cast<std::size_t>(ps.unit)] || !ps.usable) {
    return;
  }
  stroke(exec, ps);
  ps.currentPoint = false;
  if (!ps.keepPage) {
    write(exec, ps, "showpage");
    ps.pageOpen = false;
  }
  if (!flushPlotUnit(exec, ps.unit)) ps.usable = false;
}

void attributes(Executive& exec, PostScriptState& ps, int op, int code) {
  stroke(exec, ps);
  const unsigned changes = applyPenOperation(ps.pen, op, code, true);
  std::string& r = ps.record;
  if ((changes & kColourChanged) != 0u) {
    if (ps.pen.colour == 0) {
      write(exec, ps, "0 setgray");
    } else {
      const float* rgb = kColours[ps.pen.colour - 1];
      r.assign(1, ' ');
      for (int k = 0; k < 3; ++k) {
        appendFixed(r, rgb[k], 5, 3);
        r += ' ';
      }
      r += "setrgbcolor";
      write(exec, ps, r);
    }
  }
  if ((changes & kWidthChanged) != 0u) {
    if (ps.pen.width == 0) {
      write(exec, ps, "0.7 setlinewidth");
    } else {
      r.clear();
      appendFixed(r, 0.7f * static_cast<float>(ps.pen.width), 4, 1);
      r += " setlinewidth";
      write(exec, ps, r);
    }
  }
  if ((changes & kStyleChanged) != 0u) {
    const int style = ((ps.pen.style % 7) + 7) % 7;
    r.assign(kDashes[style]);
    r.resize(kDashField, ' ');
    r += " setdash";
    write(exec, ps, r);
  }
}

}  // namespace

int postScriptDriver(Executive& exec, float x, float y, int code, int op) {
  PostScriptState& ps = exec.plot().postScript;
  if (op == kPlotBegin) {
    begin(exec, ps, x, y, code);
    return 0;
  }
  if (ps.refused) return 0;
  switch (op) {
    case kPlotMoveDraw:
      if (ps.usable) moveOrDraw(exec, ps, x, y, code);
      break;
    case kPlotEnd:
      end(exec, ps, x, code);
      break;
    case kPlotOrigin:
      turnOffset(ps.turn, x, y);
      ps.place.xOffset = x;
      ps.place.yOffset = y;
      break;
    case kPlotScale:
      turnScale(ps.turn, x, y);
      ps.place.xScale = x;
      ps.place.yScale = y;
      break;
    case kPlotPen:
    case kPlotColour:
    case kPlotWidth:
    case kPlotStyle:
      if (ps.usable) attributes(exec, ps, op, code);
      break;
    default:
      break;
  }
  return 0;
}

void finishPostScript(Executive& exec) {
  closeFile(exec, exec.plot().postScript);
}

}  // namespace torv
