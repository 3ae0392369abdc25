// rectifier_test.cpp - the model's support functions: limiter, selector, the rectifier's
// bisections, commutation current and Simpson's rule.
#include "model/rectifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "model/genrect_equations.h"

namespace torv::genrect {
namespace {

TEST(GenrectSupport, LimitValueClampsAndLeaksWhenAsked) {
  struct Case {
    double lower, upper, x;
    double plain, leaking;
  };
  const double leak = static_cast<double>(0.01f);
  const Case cases[] = {
      {0.0, 180.0, -5.0, 0.0, -5.0 * leak},             // about -0.05
      {0.0, 180.0, 200.0, 180.0, 180.0 + 20.0 * leak},  // about 180.2
      {0.0, 180.0, 90.0, 90.0, 90.0},                   // inside: no leak
      {-311.0, 311.0, -311.0, -311.0, -311.0},          // on the limit
      {-311.0, 311.0, 1000.0, 311.0, 311.0 + 689.0 * leak},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(limitValue(c.lower, c.upper, c.x), c.plain) << c.x;
    EXPECT_DOUBLE_EQ(limitValue(c.lower, c.upper, c.x, true), c.leaking) << c.x;
  }
  EXPECT_NEAR(limitValue(0.0, 180.0, -5.0, true), -0.05, 1e-8);
  EXPECT_NEAR(limitValue(0.0, 180.0, 200.0, true), 180.2, 1e-7);
}

TEST(GenrectSupport, SelectRealTestsBitZeroOfTheLogical) {
  EXPECT_EQ(selectReal(kTrue, 1.5, 2.5), 1.5);
  EXPECT_EQ(selectReal(kFalse, 1.5, 2.5), 2.5);
  EXPECT_EQ(selectReal(1, 1.5, 2.5), 1.5);
  EXPECT_EQ(selectReal(-2, 1.5, 2.5), 2.5);
}

TEST(GenrectSupport, ConstantsDerivedFromTheModelsPiAndRootThree) {
  EXPECT_EQ(kTwoPiOver3, 2.0943951333333333);
  EXPECT_EQ(kPiOver3, 1.0471975666666666);
  EXPECT_EQ(kPiOver6, 0.5235987833333333);
  EXPECT_EQ(kFourPi, 12.5663708);
  EXPECT_DOUBLE_EQ(kThreeSqrt3OverPi, 1.653986654603571);
  EXPECT_DOUBLE_EQ(kTwoSqrt3OverPi, 1.102657769735714);
  EXPECT_EQ(kTwoOverSqrt3, 1.154700517654419);
  EXPECT_EQ(kBisectionTolerance, 0.0010000000474974513);
}

TEST(GenrectSupport, SimpsonAverageExactForCubicsAndCloseForSmoothFunctions) {
  // The rule is Simpson's on [0, mu] times 3/pi (with the model's pi: 12 / kFourPi).
  const double mu = 0.6;
  const double cubicIntegral = std::pow(mu, 4) / 4 - mu * mu + mu;  // of t^3 - 2t + 1
  EXPECT_NEAR(simpsonAverage([](double t) { return t * t * t - 2 * t + 1; }, mu),
              cubicIntegral * 12.0 / kFourPi, 1e-15);
  const double cosIntegral = std::sin(mu);
  EXPECT_NEAR(simpsonAverage([](double t) { return std::cos(t); }, mu),
              cosIntegral * 12.0 / kFourPi, 2e-6);
  EXPECT_EQ(simpsonAverage([](double) { return 1.0; }, 0.0), 0.0);
}

RectifierInputs operatingPoint() {
  // The subtransient values of the model's operating-point test: L''q, L''d from INITIAL.
  return {.rs = 0.382f,  // RSSM
          .lqpp = 0.0027089556755655097,
          .ldpp = 0.0019368180177561922,
          .lamqpp = -0.03747965163165135,
          .lamdpp = 0.26173364459739157,
          .idc = 5.0,
          .wr = 504.0,
          .angleOffset = kFalse,
          .angle = -1.0};
}

double commutationFunction(const RectifierInputs& in, double x) {
  return kSqrt3 * (in.lamdpp * std::sin(x) + in.lamqpp * std::cos(x)) +
         2.0 * in.idc * (in.lqpp - in.ldpp) * std::sin(2.0 * x - kPiOver3);
}

TEST(GenrectRectifier, BisectionsConvergeOnTheirRoots) {
  const RectifierInputs in = operatingPoint();
  RectifierWork w;
  RectifierOutputs out{};
  rectifierModel(in, w, out);
  // Values from the independent Python evaluation (see genrect_equations_test.cpp).
  EXPECT_NEAR(out.alpha, 0.15416507145996095, 1e-12);
  EXPECT_NEAR(w.mu, 0.2981036041829427, 1e-12);
  EXPECT_NEAR(w.v0, 0.4491672367798013, 1e-12);
  EXPECT_NEAR(out.vdc, 212.35724727406802, 1e-9);
  EXPECT_EQ(out.alpha, w.alpha);
  // alpha lies within the tolerance of a sign change of the commutation function...
  EXPECT_LT(commutationFunction(in, w.alpha - kBisectionTolerance) *
                commutationFunction(in, w.alpha + kBisectionTolerance),
            0.0);
  // ...and the commutation current runs from -idc at the start of the overlap to zero at mu
  // (-idc exactly with the true pi; the model's 3.1415927 leaves a few parts in 1e8).
  EXPECT_NEAR(commutationCurrent(w, 0.0), -in.idc, 1e-7 * in.idc);
  EXPECT_NEAR(commutationCurrent(w, w.mu), 0.0, 0.05);
  EXPECT_LT(commutationCurrent(w, w.mu - 2 * kBisectionTolerance) *
                commutationCurrent(w, w.mu + 2 * kBisectionTolerance),
            0.0);
  // The private storage describes this call.
  EXPECT_EQ(w.idc, in.idc);
  EXPECT_EQ(w.ldelta, in.lqpp - in.ldpp);
  EXPECT_EQ(w.lsigma, in.lqpp + in.ldpp);
  EXPECT_EQ(w.eqpp, in.wr * in.lamdpp);
  EXPECT_EQ(w.edpp, -in.wr * in.lamqpp);
}

TEST(GenrectRectifier, WithoutASignChangeTheBisectionsRunToTheTopOfTheirBrackets) {
  // No flux and no current: both functions are zero everywhere, so every midpoint moves the
  // lower end; 13 halvings from [-pi, pi] and 11 from [0, pi/3].
  RectifierInputs in{0.382, 0.0027, 0.0019, 0.0, 0.0, 0.0, 500.0, kFalse, -1.0};
  RectifierWork w;
  RectifierOutputs out{};
  rectifierModel(in, w, out);
  EXPECT_DOUBLE_EQ(out.alpha, kPi - 2.0 * kPi / 8192.0);
  EXPECT_DOUBLE_EQ(w.mu, kPiOver3 - kPiOver3 / 2048.0);
  EXPECT_EQ(out.vdc, 0.0);
  EXPECT_EQ(out.iq, 0.0);
  EXPECT_EQ(out.id, 0.0);
  EXPECT_DOUBLE_EQ(out.lcommutation, 0.0046 - 0.0008 * std::sin(2.0 * out.alpha - kPiOver6));
}

TEST(GenrectRectifier, AngleParameterBoundsOrOffsetsAlpha) {
  RectifierInputs in = operatingPoint();
  RectifierWork w;
  // Switch false: alpha = max(found angle, parameter).
  in.angle = 0.5;
  RectifierOutputs bounded{};
  rectifierModel(in, w, bounded);
  EXPECT_EQ(bounded.alpha, 0.5);
  // Switch true: alpha = found angle + parameter, and the angle output is left alone.
  in.angleOffset = kTrue;
  in.angle = 0.1;
  RectifierOutputs offset{};
  offset.alpha = 99.0;
  rectifierModel(in, w, offset);
  EXPECT_EQ(offset.alpha, 99.0);
  EXPECT_NEAR(w.alpha, 0.15416507145996095 + 0.1, 1e-12);
}

TEST(GenrectRectifier, LightLoadGivesTheUncontrolledBridgeVoltage) {
  // Only d-axis flux and no dc current: the commutation angle is ~0, the overlap vanishes and
  // the dc voltage is the bridge's 3*sqrt(3)/pi times the emf peak.
  const double lamd = 0.25;
  const double wr = 500.0;
  RectifierInputs in{0.382, 0.0027, 0.0019, 0.0, lamd, 0.0, wr, kFalse, -1.0};
  RectifierWork w;
  RectifierOutputs out{};
  rectifierModel(in, w, out);
  EXPECT_NEAR(out.alpha, 0.0, kBisectionTolerance);
  EXPECT_LT(w.mu, kBisectionTolerance);
  EXPECT_NEAR(out.vdc, kThreeSqrt3OverPi * wr * lamd, 1e-6 * wr * lamd);
  EXPECT_NEAR(out.iq, 0.0, 1e-6);
  EXPECT_NEAR(out.id, 0.0, 1e-6);
}

// The rectifier as its equations read, each sine and cosine taken of its own angle: what the
// routine's sincos and angle sums must reproduce to rounding.
struct PlainRectifier {
  double alpha, mu, v0, vdc, iq, id, lcommutation;
  double currentScale;  // the largest magnitude among the terms of the two currents
};

PlainRectifier plainRectifier(const RectifierInputs& in) {
  const double lq = in.lamqpp, ld = in.lamdpp, idc = in.idc;
  const double dl = in.lqpp - in.ldpp, sl = in.lqpp + in.ldpp;
  auto bisection = [](auto f, double lo, double hi) {
    double x;
    do {
      x = (lo + hi) / 2.0;
      (f(x) <= 0.0 ? lo : hi) = x;
    } while (std::fabs(lo - hi) > kBisectionTolerance);
    return x;
  };
  PlainRectifier r{};
  const double x = bisection(
      [&](double a) {
        return kSqrt3 * (ld * std::sin(a) + lq * std::cos(a)) +
               2.0 * idc * dl * std::sin(2.0 * a - kPiOver3);
      },
      -kPi, kPi);
  const double a = (in.angleOffset & 1) != 0 ? x + in.angle : std::max(x, in.angle);
  r.alpha = a;
  r.v0 = kSqrt3 * (ld * std::cos(a) - lq * std::sin(a)) -
         idc * (sl / 2.0 + dl * std::cos(2.0 * a + kTwoPiOver3));
  auto g = [&](double m) {
    return r.v0 - kSqrt3 * (ld * std::cos(a + m) - lq * std::sin(a + m)) -
           idc * (sl / 2.0 + dl * std::cos(2.0 * (a + m) - kTwoPiOver3));
  };
  r.mu = bisection(g, 0.0, kPiOver3);
  const double eq = in.wr * ld, ed = -in.wr * lq;
  r.lcommutation = sl - dl * std::sin(2.0 * a - kPiOver6);
  r.vdc = kThreeSqrt3OverPi * std::sqrt(eq * eq + ed * ed) * std::cos(a - std::atan2(ed, eq)) -
          idc * (2.0 * in.rs + in.wr * (sl / 2.0 - dl * std::sin(2.0 * a + kPiOver6)) / kPiOver3);
  const double weights[5] = {1, 4, 2, 4, 1};
  double sq = 0.0, sd = 0.0;
  for (int k = 0; k < 5; ++k) {
    const double t = k * r.mu / 4.0;
    const double ic = (kSqrt3 * (lq * std::sin(a + t) - ld * std::cos(a + t)) + r.v0 -
                       idc * (sl / 2.0 + dl * std::cos(2.0 * (a + t) - kTwoPiOver3))) /
                      (sl - dl * std::cos(2.0 * (a + t)));
    const double fq = kTwoOverSqrt3 * (-std::sin(a + t) * ic - std::sin(a + t + kPiOver3) * idc);
    const double fd = kTwoOverSqrt3 * (std::cos(a + t) * ic + std::cos(a + t + kPiOver3) * idc);
    sq += weights[k] * fq;
    sd += weights[k] * fd;
    r.currentScale = std::max({r.currentScale, std::fabs(ic), std::fabs(idc)});
  }
  r.iq = r.mu / kFourPi * sq +
         kTwoSqrt3OverPi * idc * (std::cos(a + kTwoPiOver3) - std::cos(a + r.mu + kPiOver3));
  r.id = r.mu / kFourPi * sd +
         kTwoSqrt3OverPi * idc * (std::sin(a + kTwoPiOver3) - std::sin(a + r.mu + kPiOver3));
  return r;
}

TEST(GenrectRectifier, SincosAndAngleSumsReproduceTheTrigonometricForm) {
  struct Case {
    const char* what;
    RectifierInputs in;
  };
  RectifierInputs op = operatingPoint();
  auto with = [&](double lamq, double lamd, double idc, double wr) {
    RectifierInputs in = op;
    in.lamqpp = lamq;
    in.lamdpp = lamd;
    in.idc = idc;
    in.wr = wr;
    return in;
  };
  RectifierInputs offset = op;
  offset.angleOffset = kTrue;
  offset.angle = 0.1;
  RectifierInputs bound = op;
  bound.angle = 0.5;
  // The found angle as alpha (offset by 0), at the bottom of its bracket.
  RectifierInputs nearMinusPi = with(0.0001, -0.2, 0.001, 504.0);
  nearMinusPi.angleOffset = kTrue;
  nearMinusPi.angle = 0.0;
  const Case cases[] = {
      {"operating point", op},
      {"angle offset", offset},
      {"alpha at its bound", bound},
      {"light load: mu near 0", with(-0.001, 0.26, 0.05, 504.0)},
      {"heavy load: mu near 60 degrees", with(-0.03, 0.2, 900.0, 504.0)},
      {"mu at 60 degrees (no root)", with(-0.03, 0.1, 5000.0, 504.0)},
      {"alpha near -pi (offset 0)", nearMinusPi},
      {"alpha near pi", with(0.0001, -0.2, 5.0, 504.0)},
      {"alpha near pi, the other side", with(-0.0001, -0.2, 5.0, 504.0)},
      {"negative current", with(-0.03, 0.26, -20.0, 504.0)},
      {"no flux, no current", with(0.0, 0.0, 0.0, 500.0)},
      {"standstill", with(-0.03, 0.26, 5.0, 0.0)},
  };
  int muNearZero = 0, muAtTop = 0, alphaNearPi = 0, alphaNearMinusPi = 0;
  for (const Case& c : cases) {
    RectifierWork w;
    RectifierOutputs out{};
    out.alpha = 99.0;
    rectifierModel(c.in, w, out);
    const PlainRectifier p = plainRectifier(c.in);
    // The same decisions in both bisections: the same midpoints, bit for bit.
    EXPECT_EQ(w.alpha, p.alpha) << c.what;
    EXPECT_EQ(w.mu, p.mu) << c.what;
    if (w.mu < 2 * kBisectionTolerance) ++muNearZero;
    if (w.mu > kPiOver3 - 2 * kBisectionTolerance) ++muAtTop;
    if (w.alpha > kPi - 2 * kBisectionTolerance) ++alphaNearPi;
    if (w.alpha < -kPi + 2 * kBisectionTolerance) ++alphaNearMinusPi;
    const double emf = c.in.wr * std::hypot(c.in.lamqpp, c.in.lamdpp);
    const double voltageScale = std::max(
        {emf, std::fabs(c.in.idc) * (c.in.rs + c.in.wr * (c.in.lqpp + c.in.ldpp)), 1e-300});
    EXPECT_NEAR(w.v0, p.v0, 1e-14 * std::max(voltageScale / std::max(c.in.wr, 1.0), 1e-300))
        << c.what;
    EXPECT_NEAR(out.vdc, p.vdc, 1e-14 * voltageScale) << c.what;
    EXPECT_NEAR(out.lcommutation, p.lcommutation, 1e-14 * (c.in.lqpp + c.in.ldpp)) << c.what;
    EXPECT_NEAR(out.iq, p.iq, 1e-13 * std::max(p.currentScale, 1e-300)) << c.what;
    EXPECT_NEAR(out.id, p.id, 1e-13 * std::max(p.currentScale, 1e-300)) << c.what;
    // The auxiliary functions agree with the routine's own points.
    const double plainIc0 =
        (kSqrt3 * (w.lamqpp * std::sin(w.alpha) - w.lamdpp * std::cos(w.alpha)) + w.v0 -
         w.idc * (w.lsigma / 2.0 + w.ldelta * std::cos(2.0 * w.alpha - kTwoPiOver3))) /
        (w.lsigma - w.ldelta * std::cos(2.0 * w.alpha));
    EXPECT_NEAR(commutationCurrent(w, 0.0), plainIc0, 1e-13 * std::max(p.currentScale, 1e-300))
        << c.what;
  }
  // The table reaches both ends of both brackets.
  EXPECT_GE(muNearZero, 1);
  EXPECT_GE(muAtTop, 1);
  EXPECT_GE(alphaNearPi, 1);
  EXPECT_GE(alphaNearMinusPi, 1);
}

}  // namespace
}  // namespace torv::genrect
