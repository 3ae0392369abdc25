// Frequency response: the evaluation of G(jw) against std::complex, the adaptive grid
// against a grid worked out in the test from the documented rules (with the response
// evaluated factor by factor in std::complex), the listing, and the plots' ranges, frames
// and value tags through a recording sink.
#include "analysis/frequency_response.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "analysis/transfer_function.h"
#include "exec/executive.h"
#include "plot/plot.h"
#include "support/model_builder.h"
#include "support/test_host.h"

namespace torv::testing {

namespace {

using cd = std::complex<double>;

struct Call {
  float x, y;
  int code, op;
};

class RecordingSink final : public PlotSink {
 public:
  int primitive(float x, float y, int code, int op) override {
    calls.push_back({x, y, code, op});
    return 0;
  }
  std::vector<Call> calls;
  std::vector<Call> ofOp(int op) const {
    std::vector<Call> out;
    for (const Call& c : calls) {
      if (c.op == op) out.push_back(c);
    }
    return out;
  }
};

TransferFunction makeTf(std::vector<cd> poles, std::vector<cd> zeros = {}, float k = 1.0f,
                        float e = 0.0f, int sign = 0) {
  TransferFunction tf;
  for (const cd& p : poles) {
    tf.poleRe.push_back(p.real());
    tf.poleIm.push_back(p.imag());
  }
  for (const cd& z : zeros) {
    tf.zeroRe.push_back(z.real());
    tf.zeroIm.push_back(z.imag());
  }
  tf.mantissa = k;
  tf.exponent = e;
  tf.sign = sign;
  return tf;
}

// G(s) straight from the factors, in complex arithmetic.
cd directG(const TransferFunction& tf, cd s) {
  cd g = static_cast<double>(tf.mantissa) * std::pow(10.0, static_cast<double>(tf.exponent)) *
         (tf.sign < 0 ? -1.0 : 1.0);
  for (int i = 0; i < tf.zeros(); ++i) g *= s - cd(tf.zeroRe[i], tf.zeroIm[i]);
  for (int i = 0; i < tf.poles(); ++i) g /= s - cd(tf.poleRe[i], tf.poleIm[i]);
  return g;
}

// The phase as a sum of the factors' arguments (each in (-pi, pi]), before any unwrapping.
double factorPhase(const TransferFunction& tf, double delay, double w) {
  const cd s(0.0, w);
  double ph = (tf.sign < 0 ? -std::numbers::pi : 0.0) - delay * w;
  for (int i = 0; i < tf.zeros(); ++i) ph += std::arg(s - cd(tf.zeroRe[i], tf.zeroIm[i]));
  for (int i = 0; i < tf.poles(); ++i) ph -= std::arg(s - cd(tf.poleRe[i], tf.poleIm[i]));
  return ph;
}

struct RefPoint {
  double magnitude;
  double phase;
  float omega;
};

// The adaptive grid, worked out here from the documented rules: ratio halving towards the
// smallest ratio while the phase changes too much, doubling after a quiet step, and one turn
// counted for a jump of more than a quarter turn at the smallest ratio.
std::vector<RefPoint> referenceGrid(const TransferFunction& tf, double delay, float wmin,
                                    float wmax, float dwx = 2.0f, float dwn = 1.01f,
                                    float dfx = 0.1f) {
  std::vector<RefPoint> out;
  float w = wmin;
  double ph = factorPhase(tf, delay, w);
  out.push_back({std::abs(directG(tf, cd(0.0, w))), ph, w});
  float ratio = dwx;
  int u = 0;
  while (w < wmax) {
    bool retried = false;
    float w2;
    double ph2;
    double a;
    for (;;) {
      w2 = std::min(w * ratio, wmax);
      ph2 = factorPhase(tf, delay, w2);
      a = std::fabs(ph2 - ph);
      if (a > dfx && ratio > dwn) {
        ratio = std::max(dwn, 1.0f + (ratio - 1.0f) / 2.0f);
        retried = true;
        continue;
      }
      break;
    }
    if (a > dfx) {
      const double rational = (ph2 + delay * w2) - (ph + delay * w);
      if (std::fabs(rational) > 1.5707964) u += rational <= 0.0 ? 1 : -1;
    }
    out.push_back({std::abs(directG(tf, cd(0.0, w2))), ph2 + 6.2831855 * u, w2});
    ph = ph2;
    w = w2;
    if (!retried && a < dfx / 4.0f) ratio = std::min(1.0f + 2.0f * (ratio - 1.0f), dwx);
  }
  return out;
}

class FrequencyResponseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetHostRecord();
    StandardModelSpec shape;
    shape.states.push_back(variable("X", kDoubleType));
    exec = std::make_unique<Executive>(makeStandardModel(shape));
    char args[] = "-nC";
    exec->modelInit("/models/test.so", args, &registerWithCrtPlot);
    hostRecord().lines.clear();
  }

  FrequencyOptions radians(float lo, float hi) {
    FrequencyOptions o;
    o.hertz = false;
    o.freqMin = lo;
    o.freqMax = hi;
    o.convertRange();
    return o;
  }

  float word(FrequencyPoints p, int i, int k) {
    return exec->tables().zoneGetReal(kLogZone, p.first + 3 * i + k);
  }

  // The listed lines after the heading, as numbers of the three 12-character fields.
  std::vector<std::array<double, 3>> listedRows(const std::vector<std::string>& lines,
                                                std::size_t from) {
    std::vector<std::array<double, 3>> rows;
    for (std::size_t i = from; i < lines.size(); ++i) {
      const std::string& l = lines[i];
      if (l.size() < 25) continue;
      std::array<double, 3> r{};
      for (int k = 0; k < 3; ++k) {
        r[static_cast<std::size_t>(k)] = std::stod(l.substr(static_cast<std::size_t>(12 * k), 12));
      }
      rows.push_back(r);
    }
    return rows;
  }

  void expectAgainstReference(const TransferFunction& tf, const FrequencyOptions& o,
                              FrequencyPoints p) {
    const auto ref = referenceGrid(tf, o.delay, o.wmin, o.wmax);
    ASSERT_EQ(p.count, static_cast<int>(ref.size()));
    for (int i = 0; i < p.count; ++i) {
      const RefPoint& r = ref[static_cast<std::size_t>(i)];
      EXPECT_FLOAT_EQ(word(p, i, 2), r.omega) << i;
      EXPECT_NEAR(20.0 * std::log10(word(p, i, 0)), 20.0 * std::log10(r.magnitude), 1.0e-5) << i;
      EXPECT_NEAR(word(p, i, 1) * 57.29577951308232, r.phase * 57.29577951308232, 1.0e-4) << i;
    }
  }

  ScratchDirectory scratch;
  std::unique_ptr<Executive> exec;
};

// ---------------------------------------------------------------- evaluation

TEST_F(FrequencyResponseTest, EvaluationMatchesComplexArithmetic) {
  struct Case {
    const char* what;
    TransferFunction tf;
    double w;
  };
  const std::vector<Case> cases = {
      {"first order, |G|^2 with an odd negative exponent", makeTf({-1.0}), std::sqrt(499.0)},
      {"first order below the corner", makeTf({-1.0}), 0.01},
      {"complex pair and a zero", makeTf({{-0.5, 3.0}, {-0.5, -3.0}}, {-2.0}, 4.5f, 2.0f), 2.7},
      {"right half plane pole, negative gain",
       makeTf({{1.0, 10.0}, {1.0, -10.0}}, {}, 1.0f, 0.0f, -1), 9.9},
      {"twelve poles, gain 10^30", makeTf(std::vector<cd>(12, cd(-100.0, 0.0)), {}, 3.0f, 30.0f),
       1.0e3},
      {"zeros off the axis", makeTf({-1.0, -2.0, -3.0}, {{0.3, 1.0}, {0.3, -1.0}}), 0.77},
  };
  for (const Case& c : cases) {
    const ResponseValue v = evaluateResponse(c.tf, 0.0, c.w);
    const cd g = directG(c.tf, cd(0.0, c.w));
    EXPECT_GE(v.mantissa, 1.0) << c.what;
    EXPECT_LT(v.mantissa, 10.0) << c.what;
    EXPECT_NEAR(v.mantissa * std::pow(10.0, v.exponent) / std::abs(g), 1.0, 1.0e-6) << c.what;
    EXPECT_NEAR(std::remainder(v.phase - std::arg(g), 2.0 * std::numbers::pi), 0.0, 1.0e-9)
        << c.what;
  }
}

TEST_F(FrequencyResponseTest, GuardsKeepAPoleAtTheOriginFinite) {
  // At w = 0 a pole at the origin divides by the guard alone, and the phase term is
  // atan2(0, +1.0E-37) = 0 rather than atan2(0, -0) = pi.
  const TransferFunction tf = makeTf({0.0});
  const ResponseValue v = evaluateResponse(tf, 0.0, 0.0);
  EXPECT_EQ(v.phase, 0.0);
  const double expected = std::sqrt(1.0 / static_cast<double>(1.0e-37f));
  EXPECT_NEAR(v.mantissa * std::pow(10.0, v.exponent) / expected, 1.0, 1.0e-6);
  EXPECT_FLOAT_EQ(responseMagnitude(v), static_cast<float>(expected));
}

TEST_F(FrequencyResponseTest, ExponentOf36OrMoreIsStoredAs1E37) {
  // 1/s^20 at w = 0.01 is 1.0E40; at w = 0.0158 it is about 1.0E36.
  const TransferFunction tf = makeTf(std::vector<cd>(20, cd(0.0, 0.0)));
  EXPECT_EQ(responseMagnitude(evaluateResponse(tf, 0.0, 0.01)), 1.0e37f);
  // 0.015^-20 = 3.0E36: a decimal exponent of 36 is already too large.
  EXPECT_EQ(responseMagnitude(evaluateResponse(tf, 0.0, 0.015)), 1.0e37f);
  const ResponseValue v = evaluateResponse(tf, 0.0, 0.02);  // 0.02^-20 = 9.5E33
  EXPECT_EQ(v.exponent, 33);
  EXPECT_NEAR(responseMagnitude(v) / 9.5367431640625e33f, 1.0f, 1.0e-5f);
}

TEST_F(FrequencyResponseTest, ZerosBeyondThePolesAreIgnored) {
  // The gain pairs pole i with zero i: the second zero has no pole and takes no part.
  const TransferFunction tf = makeTf({-1.0}, {-2.0, -5.0});
  const ResponseValue v = evaluateResponse(tf, 0.0, 1.0);
  EXPECT_NEAR(v.mantissa * std::pow(10.0, v.exponent), std::sqrt(5.0 / 2.0), 1.0e-12);
  EXPECT_NEAR(v.phase, std::atan2(1.0, 2.0) - std::atan2(1.0, 1.0), 1.0e-12);
}

// ---------------------------------------------------------------- the grid

TEST_F(FrequencyResponseTest, FirstOrderGridFollowsTheRulesAndKeepsThePhaseContinuous) {
  const TransferFunction tf = makeTf({-1.0});
  FrequencyOptions o = radians(0.01f, 100.0f);
  o.list = true;
  const FrequencyPoints p = computeFrequencyResponse(*exec, tf, o);
  expectAgainstReference(tf, o, p);
  // About 0 to -89.4 degrees, falling at every point.
  EXPECT_NEAR(word(p, 0, 1) * 57.295776f, -0.573f, 0.001f);
  EXPECT_NEAR(word(p, p.count - 1, 1) * 57.295776f, -89.427f, 0.001f);
  double smallest = 10.0;
  double largest = 0.0;
  for (int i = 1; i < p.count; ++i) {
    EXPECT_LT(word(p, i, 1), word(p, i - 1, 1));
    const double r = word(p, i, 2) / word(p, i - 1, 2);
    smallest = std::min(smallest, r);
    if (i < p.count - 1) largest = std::max(largest, r);
  }
  // The ratio grows to DWXFPL where the phase is flat and shrinks near the corner.
  EXPECT_FLOAT_EQ(largest, 2.0);
  EXPECT_FLOAT_EQ(word(p, 1, 2) / word(p, 0, 2), 2.0f);
  EXPECT_LT(smallest, 1.2);
  // The listing: the heading of the rad/s, degree and dB columns, then one line per point.
  const auto& lines = hostRecord().lines;
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "  Frequency Phase (deg) Gain (db)");
  const auto rows = listedRows(lines, 1);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(p.count));
  for (int i = 0; i < p.count; ++i) {
    const double w = word(p, i, 2);
    const cd g = directG(tf, cd(0.0, w));
    EXPECT_NEAR(rows[static_cast<std::size_t>(i)][0] / w, 1.0, 1.0e-5);
    EXPECT_NEAR(rows[static_cast<std::size_t>(i)][1], std::arg(g) * 180.0 / std::numbers::pi,
                2.0e-4 * std::max(1.0, std::fabs(std::arg(g) * 57.3)));
    EXPECT_NEAR(rows[static_cast<std::size_t>(i)][2], 20.0 * std::log10(std::abs(g)), 1.0e-4);
  }
}

TEST_F(FrequencyResponseTest, GridRulesHoldForHigherOrderAndRightHalfPlaneSystems) {
  struct Case {
    const char* what;
    TransferFunction tf;
    float delay;
    float lo, hi;
  };
  const std::vector<Case> cases = {
      {"third order lag to -270 degrees", makeTf({-1.0, -1.0, -1.0}), 0.0f, 0.01f, 100.0f},
      {"lightly damped pair", makeTf({{-0.05, 2.0}, {-0.05, -2.0}}, {-0.5}), 0.0f, 0.1f, 50.0f},
      {"unstable pair: a branch jump counted as a wrap", makeTf({{1.0, 10.0}, {1.0, -10.0}}), 0.0f,
       1.0f, 100.0f},
      {"unstable pair behind a delay", makeTf({{1.0, 10.0}, {1.0, -10.0}}), 0.05f, 1.0f, 100.0f},
      {"non-minimum phase zero", makeTf({-1.0, -10.0}, {{3.0, 0.0}}, 2.0f, 1.0f, -1), 0.0f, 0.01f,
       1000.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrequencyOptions o = radians(c.lo, c.hi);
    o.delay = c.delay;
    const FrequencyPoints p = computeFrequencyResponse(*exec, c.tf, o);
    expectAgainstReference(c.tf, o, p);
    // Continuous: no neighbouring points half a turn apart.
    for (int i = 1; i < p.count; ++i) EXPECT_LT(std::fabs(word(p, i, 1) - word(p, i - 1, 1)), 3.2);
  }
}

TEST_F(FrequencyResponseTest, WrapCounterUndoesTheBranchJumpOfAnUnstablePair) {
  // The factor of the pole at 1 + 10j passes its branch cut at w = 10: the raw sum jumps by
  // 2 pi there, the stored phase does not.
  const TransferFunction tf = makeTf({{1.0, 10.0}, {1.0, -10.0}});
  const FrequencyPoints p = computeFrequencyResponse(*exec, tf, radians(1.0f, 100.0f));
  bool passed = false;
  for (int i = 1; i < p.count; ++i) {
    const float w = word(p, i, 2);
    const double unwrapped = factorPhase(tf, 0.0, w) + (w > 10.0f ? 2.0 * std::numbers::pi : 0.0);
    EXPECT_NEAR(word(p, i, 1), unwrapped, 1.0e-5) << w;
    passed = passed || w > 10.0f;
  }
  EXPECT_TRUE(passed);
}

TEST_F(FrequencyResponseTest, PureDelayPhaseFallsWithoutBoundAndStaysContinuous) {
  // G = 1 behind a delay of 1 s: the phase is -w, far below -180 degrees and, at the top of
  // the range, falling more than a quarter turn between the finest points; it is not
  // mistaken for a wrap.
  const TransferFunction tf = makeTf({});
  FrequencyOptions o = radians(0.1f, 1000.0f);
  o.delay = 1.0f;
  o.list = true;
  o.degree = false;
  const FrequencyPoints p = computeFrequencyResponse(*exec, tf, o);
  ASSERT_GT(p.count, 10);
  for (int i = 0; i < p.count; ++i) {
    EXPECT_NEAR(word(p, i, 1), -word(p, i, 2), 1.0e-3 * word(p, i, 2)) << i;
    EXPECT_FLOAT_EQ(word(p, i, 0), 1.0f);
  }
  EXPECT_EQ(hostRecord().lines[0], "  Frequency Phase (rad) Gain (db)");
}

TEST_F(FrequencyResponseTest, EqualFrequencyLimitsGiveOnePoint) {
  FrequencyOptions o;
  o.freqMin = 5.0f;
  o.freqMax = 5.0f;
  o.convertRange();
  const FrequencyPoints p = computeFrequencyResponse(*exec, makeTf({-1.0}), o);
  EXPECT_EQ(p.count, 1);
  EXPECT_FLOAT_EQ(word(p, 0, 2), 5.0f * 6.2831855f);
  EXPECT_EQ(frequencyPointsSince(exec->tables(), p.first - 1).count, 1);
}

TEST_F(FrequencyResponseTest, ListingHeadingsFollowTheUnitOptions) {
  struct Case {
    bool hertz, degree, db;
    const char* heading;
  };
  const Case cases[] = {
      {true, true, true, "  Freq (hz) Phase (deg) Gain (db)"},
      {false, false, false, "  Frequency Phase (rad)   Gain"},
      {true, false, true, "  Freq (hz) Phase (rad) Gain (db)"},
  };
  for (const Case& c : cases) {
    hostRecord().lines.clear();
    FrequencyOptions o;
    o.hertz = c.hertz;
    o.degree = c.degree;
    o.gainDb = c.db;
    o.freqMin = 1.0f;
    o.freqMax = 1.0f;
    o.list = true;
    o.convertRange();
    computeFrequencyResponse(*exec, makeTf({-1.0}), o);
    ASSERT_EQ(hostRecord().lines.size(), 2u);
    EXPECT_EQ(hostRecord().lines[0], c.heading);
    const auto rows = listedRows(hostRecord().lines, 1);
    ASSERT_EQ(rows.size(), 1u);
    const double w = c.hertz ? 6.2831855 : 1.0;
    const cd g = 1.0 / (cd(0.0, w) + 1.0);
    EXPECT_NEAR(rows[0][0], 1.0, 1.0e-5);
    EXPECT_NEAR(rows[0][1], c.degree ? std::arg(g) * 57.29578 : std::arg(g), 1.0e-4);
    EXPECT_NEAR(rows[0][2], c.db ? 20.0 * std::log10(std::abs(g)) : std::abs(g), 1.0e-4);
  }
}

TEST_F(FrequencyResponseTest, InterruptEndsTheGridKeepingThePoints) {
  exec->interruptWord = 1;
  const FrequencyPoints p = computeFrequencyResponse(*exec, makeTf({-1.0}), radians(0.01f, 100.0f));
  EXPECT_EQ(p.count, 1);
}

TEST_F(FrequencyResponseTest, HostInterruptDuringTheListingKeepsThePointsSoFar) {
  // The host answers "stop" from its fifth call on: the heading and four lines, then the
  // grid ends after the point whose line asked.
  hostRecord().eatMessages = 0;
  hostRecord().stopFromEat = 5;
  FrequencyOptions o = radians(0.01f, 100.0f);
  o.list = true;
  const FrequencyPoints p = computeFrequencyResponse(*exec, makeTf({-1.0}), o);
  hostRecord().stopFromEat = 0;
  EXPECT_EQ(p.count, 4);
  EXPECT_EQ(exec->tables().used(kLogZone) - (p.first - 1), 3 * p.count);
}

TEST_F(FrequencyResponseTest, GridSettingsThatCannotAdvanceAreRefused) {
  exec->sys().setReal(DWNFPL, 1.0f);
  const FrequencyPoints p = computeFrequencyResponse(*exec, makeTf({-1.0}), radians(0.01f, 100.0f));
  EXPECT_EQ(p.count, 0);
  EXPECT_TRUE(exec->messages().errorFlag());
  exec->messages().setErrorFlag(false);
  exec->sys().setReal(DWNFPL, 1.01f);
  const FrequencyPoints q = computeFrequencyResponse(*exec, makeTf({-1.0}), radians(0.0f, 100.0f));
  EXPECT_EQ(q.count, 0);
  EXPECT_TRUE(exec->messages().errorFlag());
}

TEST_F(FrequencyResponseTest, AGridOfTooManyPointsStopsAtItsLimit) {
  // Ratios of 1.0001 would need some 92 000 points over four decades: the grid keeps the
  // first 20 000 and says so, rather than filling the table space.
  exec->sys().setReal(DWXFPL, 1.0002f);
  exec->sys().setReal(DWNFPL, 1.0001f);
  const FrequencyPoints p = computeFrequencyResponse(*exec, makeTf({-1.0}), radians(0.01f, 100.0f));
  EXPECT_EQ(p.count, 20000);
  EXPECT_TRUE(exec->messages().errorFlag());
  EXPECT_NE(std::find(hostRecord().lines.begin(), hostRecord().lines.end(),
                      "Frequency response stopped after 20000 points"),
            hostRecord().lines.end());
  EXPECT_LT(word(p, p.count - 1, 2), 100.0f);
}

// ---------------------------------------------------------------- plots

class FrequencyPlotTest : public FrequencyResponseTest {
 protected:
  // The ranges announced for the curves, in order: (x lo, x hi, x log, y lo, y hi, y log).
  static std::vector<std::array<float, 6>> curveRanges(const RecordingSink& sink) {
    std::vector<std::array<float, 6>> out;
    const auto& c = sink.calls;
    for (std::size_t i = 0; i + 2 < c.size(); ++i) {
      if (c[i].op != kPlotCurve) continue;
      EXPECT_EQ(c[i + 1].op, kPlotXRange);
      EXPECT_EQ(c[i + 2].op, kPlotYRange);
      out.push_back({c[i + 1].x, c[i + 1].y, static_cast<float>(c[i + 1].code), c[i + 2].x,
                     c[i + 2].y, static_cast<float>(c[i + 2].code)});
    }
    return out;
  }
};

TEST_F(FrequencyPlotTest, BodeRangesAndFrames) {
  const TransferFunction tf = makeTf({-1.0});
  FrequencyOptions o = radians(0.01f, 100.0f);
  const FrequencyPoints p = computeFrequencyResponse(*exec, tf, o);
  hostRecord().lines.clear();
  RecordingSink shared;
  drawFrequencyPlot(*exec, shared, FrequencyPlotKind::Bode, o, p);
  EXPECT_EQ(hostRecord().lines, std::vector<std::string>{"Drawing plot number 1"});
  ASSERT_FALSE(shared.calls.empty());
  EXPECT_EQ(shared.calls.front().op, kPlotBegin);
  EXPECT_EQ(shared.calls.back().op, kPlotEnd);
  auto r = curveRanges(shared);
  ASSERT_EQ(r.size(), 2u);
  // Frequency exactly FREQMN..FREQMX on a log axis; phase -89.4..-0.57 to -100..0 degrees;
  // gain -40..0 dB found on the half-dB values -20..0 and shown doubled.
  EXPECT_EQ(r[0], (std::array<float, 6>{0.01f, 100.0f, 1.0f, -100.0f, 0.0f, 0.0f}));
  EXPECT_EQ(r[1], (std::array<float, 6>{0.01f, 100.0f, 1.0f, -40.0f, 0.0f, 0.0f}));
  EXPECT_EQ(shared.ofOp(kPlotOrigin).size(), 1u);

  // Gain options in dB replace the limits (halved onto the half-dB scale), the phase options
  // theirs; DTCFPL gives the gain a frame of its own above the phase frame.
  exec->sys().setLogical(DTCFPL, true);
  o.gainMin = -60.0f;
  o.phaseMax = 10.0f;
  RecordingSink stacked;
  drawFrequencyPlot(*exec, stacked, FrequencyPlotKind::Bode, o, p);
  EXPECT_EQ(hostRecord().lines.back(), "Drawing plot number 2");
  r = curveRanges(stacked);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0][3], -100.0f);
  EXPECT_EQ(r[0][4], 10.0f);
  EXPECT_EQ(r[1][3], -60.0f);
  EXPECT_EQ(r[1][4], 0.0f);
  const auto origins = stacked.ofOp(kPlotOrigin);
  ASSERT_EQ(origins.size(), 2u);
  EXPECT_EQ(origins[0].x, origins[1].x);
  EXPECT_GT(origins[1].y, origins[0].y + exec->sys().real(YINFPL));

  // Set back to 1.0E37 the limit is automatic again.
  o.gainMin = kAutomaticRange;
  RecordingSink again;
  drawFrequencyPlot(*exec, again, FrequencyPlotKind::Bode, o, p);
  EXPECT_EQ(curveRanges(again)[1][3], -40.0f);
}

TEST_F(FrequencyPlotTest, DecibelRangeIsLimitedTo740Db) {
  // 1/s^10 from 1.0E-5 to 1.0E5 rad/s spans 1.0E37 (stored for 1.0E50) down to 1.0E-50.
  const TransferFunction tf = makeTf(std::vector<cd>(10, cd(0.0, 0.0)));
  FrequencyOptions o = radians(1.0e-5f, 1.0e5f);
  const FrequencyPoints p = computeFrequencyResponse(*exec, tf, o);
  RecordingSink sink;
  drawFrequencyPlot(*exec, sink, FrequencyPlotKind::Bode, o, p);
  const auto r = curveRanges(sink);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1][3], -740.0f);
  EXPECT_EQ(r[1][4], 0.0f);
}

TEST_F(FrequencyPlotTest, LogarithmicGainNotInDbMovesALowerLimitAboveZero) {
  const TransferFunction tf = makeTf({-1.0});
  FrequencyOptions o = radians(0.01f, 100.0f);
  o.gainDb = false;
  const FrequencyPoints p = computeFrequencyResponse(*exec, tf, o);
  RecordingSink sink;
  drawFrequencyPlot(*exec, sink, FrequencyPlotKind::Bode, o, p);
  const auto r = curveRanges(sink);
  ASSERT_EQ(r.size(), 2u);
  // The nice scale gives 0..1; the smallest magnitude 0.0099995 puts the lower limit at
  // 10^(floor(10 log10 m) / 10) = 10^(-2.1).
  EXPECT_NEAR(r[1][3], std::pow(10.0f, -2.1f), 1.0e-6f);
  EXPECT_EQ(r[1][4], 1.0f);
  EXPECT_EQ(r[1][5], 1.0f);
}

TEST_F(FrequencyPlotTest, ComplexPlaneRangesAndInverse) {
  const TransferFunction tf = makeTf({-1.0});
  FrequencyOptions o = radians(0.01f, 100.0f);
  const FrequencyPoints p = computeFrequencyResponse(*exec, tf, o);
  RecordingSink nyquist;
  drawFrequencyPlot(*exec, nyquist, FrequencyPlotKind::Nyquist, o, p);
  auto r = curveRanges(nyquist);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], (std::array<float, 6>{0.0f, 1.0f, 0.0f, -0.5f, 0.0f, 0.0f}));
  // 1/G = 1 + jw: real 1..1, imaginary 0.01..100 (both nice-scaled), with REALMX replaced.
  o.realMax = 3.0f;
  RecordingSink inverse;
  drawFrequencyPlot(*exec, inverse, FrequencyPlotKind::InverseNyquist, o, p);
  r = curveRanges(inverse);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_LT(r[0][0], 1.0f);  // the nice scale of a narrow range around 1
  EXPECT_EQ(r[0][1], 3.0f);
  EXPECT_EQ(r[0][3], 0.0f);
  EXPECT_EQ(r[0][4], 100.0f);
}

TEST_F(FrequencyPlotTest, DelayLabelIsWrittenOnThePlot) {
  const TransferFunction tf = makeTf({-1.0});
  FrequencyOptions o = radians(0.01f, 100.0f);
  o.delay = 0.25f;
  const FrequencyPoints p = computeFrequencyResponse(*exec, tf, o);
  RecordingSink sink;
  drawFrequencyPlot(*exec, sink, FrequencyPlotKind::Nichols, o, p);
  // The characters of every text, as drawn.
  std::string chars;
  for (const Call& c : sink.calls) {
    if (c.op == kPlotCharacter) chars += static_cast<char>(c.code);
    if (c.op == kPlotText && c.code == -1) chars += '|';
  }
  EXPECT_NE(chars.find("Delay  0.25000"), std::string::npos) << chars;
}

// The tags of a straight curve on a 5-inch frame: strokes across it at 1..9 times the
// decades of the tagged value.
struct Stroke {
  float x0, y0, x1, y1;
  float length() const { return std::hypot(x1 - x0, y1 - y0); }
};

std::vector<Stroke> strokesOf(const std::vector<Call>& calls) {
  std::vector<Stroke> out;
  for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
    if (calls[i].op == kPlotMoveDraw && calls[i].code == 0 && calls[i + 1].op == kPlotMoveDraw &&
        calls[i + 1].code == 1) {
      out.push_back({calls[i].x, calls[i].y, calls[i + 1].x, calls[i + 1].y});
    }
  }
  return out;
}

TEST_F(FrequencyPlotTest, TagsMarkEveryDigitOfEveryDecade) {
  AnalysisFrame frame;
  frame.x = {0.0f, 5.0f, false, 1.0f};
  frame.y = {0.0f, 5.0f, false, 1.0f};
  // A horizontal line at y = 2 from x = 0.5 to 4.5 whose tag runs from 1 to 100 on log10.
  auto draw = [&](float span, RecordingSink& sink) {
    const int n = 9;
    drawAnalysisCurve(*exec, sink, frame, n, true, 0, [&](int i) {
      const float f = static_cast<float>(i) / static_cast<float>(n - 1);
      return CurvePoint{0.5f + span * f, 2.0f, std::pow(10.0f, 2.0f * f)};
    });
  };
  RecordingSink sink;
  draw(4.0f, sink);
  const float tkh = exec->sys().real(TKHFPL);
  int majors = 0;
  int minors = 0;
  std::vector<float> majorAt;
  for (const Stroke& s : strokesOf(sink.calls)) {
    if (std::fabs(s.x1 - s.x0) > 1.0e-5f) continue;  // the curve itself
    if (std::fabs(s.length() - 2.0f * tkh) < 1.0e-5f) {
      ++majors;
      majorAt.push_back(s.x0);
    } else if (std::fabs(s.length() - 0.5f * tkh) < 1.0e-5f) {
      ++minors;
      // Minor ticks go to the left of the direction of travel (upwards here) until a label
      // is placed, then to the label's side.
      EXPECT_NE(s.y1, s.y0);
    }
  }
  EXPECT_EQ(majors, 3);   // 1, 10, 100
  EXPECT_EQ(minors, 16);  // 2..9 and 20..90
  ASSERT_EQ(majorAt.size(), 3u);
  EXPECT_NEAR(majorAt[0], 0.5f, 1.0e-4f);
  EXPECT_NEAR(majorAt[1], 2.5f, 1.0e-4f);
  EXPECT_NEAR(majorAt[2], 4.5f, 1.0e-4f);
  // The 2 of the first decade at log10(2) of the way to 10.
  bool two = false;
  for (const Stroke& s : strokesOf(sink.calls)) {
    if (std::fabs(s.x0 - (0.5f + 2.0f * 0.30103f)) < 1.0e-4f && s.x1 == s.x0) two = true;
  }
  EXPECT_TRUE(two);
  // Decade labels: texts "10" with their exponents.
  int texts = 0;
  for (const Call& c : sink.calls) texts += (c.op == kPlotText && c.code != -1) ? 1 : 0;
  EXPECT_GE(texts, 2);

  // Squeezed into 0.4 inch, each pair spans 0.25 decade on 0.05 inch: 0.25 * 0.25 > 0.05,
  // so the points are too close for tags.
  RecordingSink tight;
  draw(0.4f, tight);
  int tightTicks = 0;
  for (const Stroke& s : strokesOf(tight.calls)) tightTicks += s.x1 == s.x0 && s.length() > 0.0f;
  EXPECT_EQ(tightTicks, 0);
}

TEST_F(FrequencyPlotTest, PlotCountRunsOnAcrossPlots) {
  const TransferFunction tf = makeTf({-1.0});
  FrequencyOptions o = radians(0.1f, 10.0f);
  const FrequencyPoints p = computeFrequencyResponse(*exec, tf, o);
  hostRecord().lines.clear();
  RecordingSink sink;
  drawFrequencyPlot(*exec, sink, FrequencyPlotKind::Bode, o, p);
  drawFrequencyPlot(*exec, sink, FrequencyPlotKind::Nyquist, o, p);
  drawFrequencyPlot(*exec, FrequencyPlotKind::Nichols, o, p);  // the session's device
  EXPECT_EQ(hostRecord().lines,
            (std::vector<std::string>{"Drawing plot number 1", "Drawing plot number 2",
                                      "Drawing plot number 3"}));
  // The device plot reached the host's crtPlot, begin to end.
  ASSERT_FALSE(hostRecord().crtPlot.empty());
  EXPECT_EQ(hostRecord().crtPlot.front().op, kPlotBegin);
  EXPECT_EQ(hostRecord().crtPlot.back().op, kPlotEnd);
}

}  // namespace

}  // namespace torv::testing

namespace torv::testing {
namespace {

// After the curves, the delay label and the plot number are written with the default pen: the
// gain curve is dotted, and a text drawn with its pen would be dotted too.
TEST_F(FrequencyPlotTest, TextAfterTheCurvesUsesTheDefaultPen) {
  const TransferFunction tf = makeTf({-1.0});
  FrequencyOptions o = radians(0.01f, 100.0f);
  o.delay = 0.25f;
  const FrequencyPoints p = computeFrequencyResponse(*exec, tf, o);
  exec->sys().setLogical(DPNPLT, true);
  RecordingSink sink;
  drawFrequencyPlot(*exec, sink, FrequencyPlotKind::Bode, o, p);
  bool afterCurves = false;
  bool styled = false;
  int texts = 0;
  for (const Call& c : sink.calls) {
    if (c.op == kPlotCurve) afterCurves = true;
    if (c.op == kPlotPen) styled = c.code != 0;
    if ((c.op == kPlotColour || c.op == kPlotWidth || c.op == kPlotStyle) && c.code != 0) {
      styled = true;
    }
    if (afterCurves && c.op == kPlotText && c.code != -1) {
      ++texts;
      EXPECT_FALSE(styled) << "a text after the curves in the last curve's pen";
    }
  }
  EXPECT_GE(texts, 2);  // the delay label and the plot number
}

// The host's key: each analysis plot names its curves (by drawing order), marks the drawing of
// each and the titles of the axes that belong to one curve alone.
TEST_F(FrequencyPlotTest, EveryPlotNamesItsCurvesForTheHostsKey) {
  const TransferFunction tf = makeTf({-1.0, cd(-1.0, 2.0), cd(-1.0, -2.0)});
  FrequencyOptions o = radians(0.01f, 100.0f);
  const FrequencyPoints p = computeFrequencyResponse(*exec, tf, o);
  struct Case {
    FrequencyPlotKind kind;
    bool stacked;
    std::vector<std::string> names;
    std::vector<std::pair<int, std::string>> titles;  // curve number, its axis title
  };
  const std::vector<Case> cases = {
      {FrequencyPlotKind::Bode, false, {"Phase", "Gain"}, {{1, "Phase"}, {2, "Gain"}}},
      {FrequencyPlotKind::Bode, true, {"Phase", "Gain"}, {{1, "Phase"}, {2, "Gain"}}},
      {FrequencyPlotKind::Nichols, false, {"Gain against phase"}, {}},
      {FrequencyPlotKind::Nyquist, false, {"G(jw)"}, {}},
      {FrequencyPlotKind::InverseNyquist, false, {"1/G(jw)"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind) * 10 + (c.stacked ? 1 : 0));
    exec->sys().setLogical(DTCFPL, c.stacked);
    RecordingSink sink;
    drawFrequencyPlot(*exec, sink, c.kind, o, p);
    std::vector<std::string> names;
    std::vector<std::pair<int, std::string>> titles;
    std::vector<int> marks;
    const auto& k = sink.calls;
    for (std::size_t i = 0; i < k.size(); ++i) {
      if (k[i].op == kPlotKeyName) {
        const auto n = static_cast<std::size_t>(k[i].x);
        ASSERT_GE(n, 1u);
        if (names.size() < n) names.resize(n);
        names[n - 1].push_back(static_cast<char>(k[i].code));
        EXPECT_EQ(k[i].y, 0.0f) << "no place in the PREPARE list";
      } else if (k[i].op == kPlotKeyCurve) {
        marks.push_back(k[i].code);
      } else if (k[i].op == kPlotKeyTitle) {
        std::string text;
        std::size_t j = i + 1;
        while (j < k.size() && k[j].op != kPlotText) ++j;
        for (++j; j < k.size() && !(k[j].op == kPlotText && k[j].code == -1); ++j) {
          if (k[j].op == kPlotCharacter) text.push_back(static_cast<char>(k[j].code));
        }
        titles.emplace_back(k[i].code, text);
      }
    }
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(titles, c.titles);
    std::vector<int> expected;
    for (std::size_t n = 1; n <= c.names.size(); ++n) {
      expected.push_back(static_cast<int>(n));
      expected.push_back(0);
    }
    EXPECT_EQ(marks, expected);
  }
}

}  // namespace
}  // namespace torv::testing
