// file_driver_rules.cpp - the rules the file drivers share: pen attributes, conversions.
#include "plot/file_driver_rules.h"

#include <cmath>
#include <utility>

#include "exec/executive.h"
#include "plot/line_assembler.h"
#include "plot/plot.h"
#include "plot/plot_state.h"

namespace torv {

namespace {

unsigned setAttribute(int& sent, int wanted, unsigned bit) {
  if (sent == wanted) return 0u;
  sent = wanted;
  return bit;
}

}  // namespace

unsigned applyPenOperation(PenAttributes& pen, int op, int code, bool colourModTen) {
  unsigned changes = 0u;
  switch (op) {
    case kPlotPen: {
      if (code == 0) {
        if (pen.defaults) return 0u;
        pen.defaults = true;
        changes |= setAttribute(pen.colour, 0, kColourChanged);
        changes |= setAttribute(pen.width, 0, kWidthChanged);
        changes |= setAttribute(pen.style, 0, kStyleChanged);
        return changes;
      }
      const auto [colour, width, style] = unpackPen(code);
      if (colour != 0 || width != 0 || style != 0) pen.defaults = false;
      changes |= setAttribute(pen.colour, colour, kColourChanged);
      changes |= setAttribute(pen.width, width, kWidthChanged);
      changes |= setAttribute(pen.style, style, kStyleChanged);
      return changes;
    }
    case kPlotColour: {
      const int colour = colourModTen ? unpackPen(code).colour : code;
      if (colour != 0) pen.defaults = false;
      return setAttribute(pen.colour, colour, kColourChanged);
    }
    case kPlotWidth:
      if (code != 0) pen.defaults = false;
      return setAttribute(pen.width, code, kWidthChanged);
    case kPlotStyle:
      if (code != 0) pen.defaults = false;
      return setAttribute(pen.style, code, kStyleChanged);
    default:
      return 0u;
  }
}

int pageFileUnit(Executive& exec, int unit, const char* language, int& taken, int othersUnit) {
  const bool othersFile = othersUnit != 0 && unit == othersUnit;
  if (unit != LogicalUnits::kHostUnit6 && !othersFile) return unit;
  LogicalUnits& units = exec.units();
  // The language's file goes on while it is open for plots; once closed, another is taken.
  if (taken == 0 || !units.isOpen(taken) || units.role(taken) != "plot") {
    const int free = units.findFree();
    if (free == 0) return unit;  // reported; the plot goes where it was aimed
    taken = free;
  }
  if (othersFile) {
    exec.messages().note(std::string(language) +
                             " cannot share file unit %i with the other page language: the plot "
                             "goes to file unit %i",
                         unit, taken);
  } else {
    exec.messages().note(std::string(language) +
                             " cannot be shown in the text window: the plot goes to file unit %i",
                         taken);
  }
  return taken;
}

bool openPlotUnit(Executive& exec, int unit) {
  if (exec.units().role(unit) == "plot") exec.units().clearFailure(unit);
  // Every plot refused a unit says so, not only the first.
  exec.units().clearConflictReport(unit);
  LineAssembler& assembler = exec.plot().assembler;
  assembler.put(exec, unit, nullptr, 0);
  return assembler.unitReady();
}

void turnPoint(const PageTurn& turn, float& x, float& y) {
  if (!turn.on) return;
  const float turnedX = turn.height - y;
  y = x;
  x = turnedX;
}

void turnOffset(const PageTurn& turn, float& x, float& y) {
  if (!turn.on) return;
  const float turnedX = -y;
  y = x;
  x = turnedX;
}

void turnScale(const PageTurn& turn, float& x, float& y) {
  if (turn.on) std::swap(x, y);
}

int deviceUnits(double value, int lo, int hi) {
  if (std::isnan(value)) return lo;
  const double whole = std::trunc(value);
  if (whole <= static_cast<double>(lo)) return lo;
  if (whole >= static_cast<double>(hi)) return hi;
  return static_cast<int>(whole);
}

void appendFixed(std::string& out, double value, int width, int digits) {
  // PostScript's reals are single precision: nothing beyond 1e30 can mean a place on a page.
  constexpr double kLimit = 1.0e30;
  if (!std::isfinite(value)) value = 0.0;
  if (value > kLimit) value = kLimit;
  if (value < -kLimit) value = -kLimit;
  char text[80];
  const int length = std::snprintf(text, sizeof text, "%*.*f", width, digits, value);
  if (length > 0 && length < static_cast<int>(sizeof text)) {
    out.append(text, static_cast<std::size_t>(length));
  }
}

}  // namespace torv
