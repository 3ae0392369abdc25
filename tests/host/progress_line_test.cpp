// progress_line_test.cpp - the text of the progress line for what a run has told so far.
#include "../../app/progress_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace torv::host {
namespace {

ProgressReading timed(int samples, double elapsed, double start, double time, double stop) {
  ProgressReading r;
  r.samples = samples;
  r.elapsed = elapsed;
  r.timeKnown = true;
  r.startTime = start;
  r.time = time;
  r.stopTime = stop;
  return r;
}

TEST(ProgressLine, SaysWhatIsKnown) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ProgressReading untimed;
  untimed.samples = 10;
  untimed.elapsed = 2.4;
  ProgressReading one = untimed;
  one.samples = 1;
  struct Case {
    ProgressReading reading;
    const char* expected;
  } cases[] = {
      // 3.2 of 8 simulated seconds in 2.5 s: 1.28 s/s, 4.8 / 1.28 = 3.75 s left.
      {timed(3201, 2.5, 0.0, 3.2, 8.0),
       "Run T=3.2 of 8 (40.0%) | 3201 samples | 1.28 s/s | 4 s left"},
      // A CONTINUE counts from where it started.
      {timed(100, 1.0, 2.0, 3.0, 4.0), "Run T=3 of 4 (50.0%) | 100 samples | 1 s/s | 1 s left"},
      // Seconds up to two minutes: 10 s at 1/9 s/s is 90 s; at 1/12 s/s, 120 s is 2 min.
      {timed(5, 9.0, 0.0, 1.0, 11.0), "Run T=1 of 11 (9.1%) | 5 samples | 0.111 s/s | 90 s left"},
      {timed(5, 12.0, 0.0, 1.0, 11.0),
       "Run T=1 of 11 (9.1%) | 5 samples | 0.0833 s/s | 2 min left"},
      // 399.5 s left at 0.1 s/s: 3995 s, in minutes.
      {timed(5, 5.0, 0.0, 0.5, 400.0),
       "Run T=0.5 of 400 (0.1%) | 5 samples | 0.1 s/s | 67 min left"},
      // 79900 s, in hours.
      {timed(5, 100.0, 0.0, 0.5, 400.0),
       "Run T=0.5 of 400 (0.1%) | 5 samples | 0.005 s/s | 22.2 h left"},
      // Beyond a day, days; beyond a year, years; a TSTOP of 1E30 at 1 s/s is no 24-digit count.
      {timed(5, 1.0, 0.0, 1.0, 200001.0),
       "Run T=1 of 200001 (0.0%) | 5 samples | 1 s/s | 2.3 days left"},
      {timed(5, 1.0, 0.0, 1.0, 1.0e8),
       "Run T=1 of 1e+08 (0.0%) | 5 samples | 1 s/s | 3.2 years left"},
      {timed(5, 1.0, 0.0, 1.0, 1.0e30),
       "Run T=1 of 1e+30 (0.0%) | 5 samples | 1 s/s | 3.17e+22 years left"},
      // An estimate beyond the double range is none at all.
      {timed(5, 1.0e10, 0.0, 1.0e-300, 1.0e300),
       "Run T=1e-300 of 1e+300 (0.0%) | 5 samples | 1e-310 s/s | \u2014 left"},
      {timed(9, 1.0, 0.0, 7.9999, 8.0),
       "Run T=7.9999 of 8 (100.0%) | 9 samples | 8 s/s | <1 s left"},
      // Past the stop time: the fraction stops at 100% and no time is left to tell.
      {timed(9, 1.0, 0.0, 9.0, 8.0), "Run T=9 of 8 (100.0%) | 9 samples | 9 s/s"},
      // A stop time behind the start has no fraction.
      {timed(9, 2.0, 5.0, 6.0, 4.0), "Run T=6 | 9 samples | 0.5 s/s"},
      // Nothing simulated yet: the wall time instead of a speed.
      {timed(1, 0.0, 0.0, 0.0, 8.0), "Run T=0 of 8 (0.0%) | 1 sample | <1 s"},
      {timed(3, 3.0, 0.0, nan, 8.0), "Run | 3 samples | 3 s"},
      {untimed, "Run | 10 samples | 2 s"},
      {one, "Run | 1 sample | 2 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(formatProgress(c.reading, 0), c.expected);
  }
}

TEST(ProgressLine, FitsTheWidth) {
  const ProgressReading r = timed(3201, 2.5, 0.0, 3.2, 8.0);
  EXPECT_EQ(formatProgress(r, 14), "Run T=3.2 of 8");
  EXPECT_EQ(formatProgress(r, 200), "Run T=3.2 of 8 (40.0%) | 3201 samples | 1.28 s/s | 4 s left");
}

TEST(ProgressLine, DrawnAfterFourIntervalsThenOnceAnInterval) {
  using std::chrono::milliseconds;
  const auto t0 = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  const milliseconds interval(250);
  struct Case {
    int now;    // ms after the run started
    int shown;  // ms after the run started of the last draw (0: none yet)
    bool due;
  } cases[] = {
      {0, 0, false},       {999, 0, false},     {1000, 0, true},    {1001, 0, true},
      {1100, 1000, false}, {1249, 1000, false}, {1250, 1000, true}, {5000, 4900, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now);
    EXPECT_EQ(progressDue(t0 + milliseconds(c.now), t0, t0 + milliseconds(c.shown), interval),
              c.due);
  }
  // An interval of 0 draws at every sample, from the first.
  EXPECT_TRUE(progressDue(t0, t0, t0, milliseconds(0)));
}

}  // namespace
}  // namespace torv::host
