// progress_line.cpp - the text of the progress line.
#include "progress_line.h"

#include <cmath>
#include <cstdio>

namespace torv::host {
namespace {

std::string number(double value, int digits = 6) {
  char text[40];
  std::snprintf(text, sizeof text, "%.*g", digits, value);
  return text;
}

// A wall-clock span: seconds below two minutes, then minutes, hours, days below a year, then
// years (with an exponent once the count would run to many digits, as for a TSTOP of 1E30), and
// a dash when there is no estimate to give.
std::string span(double seconds) {
  constexpr double kDay = 86400.0;
  constexpr double kYear = 365.25 * kDay;
  char text[40];
  if (!std::isfinite(seconds) || seconds < 0.0) return "\u2014";
  if (seconds < 1.0) return "<1 s";
  if (seconds < 120.0) {
    std::snprintf(text, sizeof text, "%.0f s", seconds);
  } else if (seconds < 7200.0) {
    std::snprintf(text, sizeof text, "%.0f min", seconds / 60.0);
  } else if (seconds < kDay) {
    std::snprintf(text, sizeof text, "%.1f h", seconds / 3600.0);
  } else if (seconds < kYear) {
    std::snprintf(text, sizeof text, "%.1f days", seconds / kDay);
  } else if (seconds < 1000.0 * kYear) {
    std::snprintf(text, sizeof text, "%.1f years", seconds / kYear);
  } else {
    std::snprintf(text, sizeof text, "%.3g years", seconds / kYear);
  }
  return text;
}

}  // namespace

bool progressDue(std::chrono::steady_clock::time_point now,
                 std::chrono::steady_clock::time_point started,
                 std::chrono::steady_clock::time_point shown, std::chrono::milliseconds interval) {
  return now - started >= kProgressDelayIntervals * interval && now - shown >= interval;
}

std::string formatProgress(const ProgressReading& reading, int width) {
  std::string line = "Run";
  const bool timeUsable = reading.timeKnown && std::isfinite(reading.time) &&
                          std::isfinite(reading.startTime) && std::isfinite(reading.stopTime);
  const double covered = reading.time - reading.startTime;
  const double distance = reading.stopTime - reading.startTime;
  // The fraction needs a stop time ahead of the start; a run past its stop time, or one whose
  // TSTOP was set behind T, shows the time alone.
  const bool fractionKnown = timeUsable && distance > 0.0 && covered >= 0.0;
  if (timeUsable) {
    line += " T=" + number(reading.time);
    if (fractionKnown) {
      double percent = 100.0 * covered / distance;
      if (percent > 100.0) percent = 100.0;
      char text[32];
      std::snprintf(text, sizeof text, " (%.1f%%)", percent);
      line += " of " + number(reading.stopTime) + text;
    }
  }
  line += " | " + std::to_string(reading.samples) + (reading.samples == 1 ? " sample" : " samples");
  if (timeUsable && reading.elapsed > 0.0 && covered > 0.0) {
    const double speed = covered / reading.elapsed;
    line += " | " + number(speed, 3) + " s/s";
    if (fractionKnown && reading.time < reading.stopTime) {
      line += " | " + span((reading.stopTime - reading.time) / speed) + " left";
    }
  } else {
    line += " | " + span(reading.elapsed);
  }
  if (width > 0 && line.size() > static_cast<std::size_t>(width)) {
    line.resize(static_cast<std::size_t>(width));
  }
  return line;
}

}  // namespace torv::host
