// neutral_plot_file.cpp - the neutral plot file's records: a blank, x and y as E15.5 fields,
// code and op as I10 fields.
#include "plot/neutral_plot_file.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exec/executive.h"
#include "plot/file_driver_rules.h"
#include "plot/line_assembler.h"
#include "plot/plot.h"
#include "plot/plot_state.h"

namespace torv {

namespace {

// Right-justifies text in a field of width, or fills the field with asterisks when it does not
// fit, as a formatted write does.
void appendField(std::string& out, const char* text, int width) {
  const int length = static_cast<int>(std::strlen(text));
  if (length > width) {
    out.append(static_cast<std::size_t>(width), '*');
    return;
  }
  out.append(static_cast<std::size_t>(width - length), ' ');
  out.append(text);
}

// A real in exponent form with a zero before the point and five digits after it:
// 0.12346E+01, -0.50000E-02, 0.00000E+00.
void appendExponentField(std::string& out, float value) {
  constexpr int kWidth = 15;
  constexpr int kDigits = 5;
  if (std::isnan(value)) {
    appendField(out, "NaN", kWidth);
    return;
  }
  if (std::isinf(value)) {
    appendField(out, value < 0 ? "-Infinity" : "Infinity", kWidth);
    return;
  }
  char text[48];
  if (value == 0.0f) {
    std::snprintf(text, sizeof text, "%s0.00000E+00", std::signbit(value) ? "-" : "");
    appendField(out, text, kWidth);
    return;
  }
  // Round to five significant digits first (d.dddde±x); the leading digit then moves behind
  // the point and the exponent goes up by one.
  char scientific[32];
  std::snprintf(scientific, sizeof scientific, "%.*e", kDigits - 1, static_cast<double>(value));
  const char* p = scientific;
  const bool negative = *p == '-';
  if (negative) ++p;
  char digits[kDigits + 1];
  int k = 0;
  for (; *p != 'e' && k < kDigits; ++p) {
    if (*p != '.') digits[k++] = *p;
  }
  digits[k] = '\0';
  while (*p != 'e') ++p;
  const int exponent = std::atoi(p + 1) + 1;
  std::snprintf(text, sizeof text, "%s0.%sE%c%02d", negative ? "-" : "", digits,
                exponent < 0 ? '-' : '+', std::abs(exponent));
  appendField(out, text, kWidth);
}

void appendIntegerField(std::string& out, int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  appendField(out, text, 10);
}

}  // namespace

int NeutralPlotFile::call(Executive& exec, float x, float y, int code, int op) {
  if (op == kPlotBegin) {
    unit_ = code;
    usable_ = openPlotUnit(exec, unit_);
  }
  // Before its first operation 0 the driver has no unit; a failed open ignores the plot.
  if (!usable_ || op < 0 || op > kLastRecordedOp) return 0;
  record_.assign(1, ' ');
  appendExponentField(record_, x);
  appendExponentField(record_, y);
  appendIntegerField(record_, code);
  appendIntegerField(record_, op);
  writePlotRecord(exec, unit_, record_);
  if (op == kPlotEnd) flushPlotUnit(exec, unit_);
  return 0;
}

}  // namespace torv
