// rectifier.cpp - commutation and overlap angles, dc voltage and averaged stator currents.
#include "model/rectifier.h"

#include <algorithm>
#include <cmath>

namespace torv::genrect {

namespace {

// The sine and cosine of one angle.
struct SinCos {
  double s;
  double c;
};

SinCos sinCos(double x) {
  return {std::sin(x), std::cos(x)};
}  // one sincos call

// a + b from the sines and cosines of a and b.
SinCos angleSum(SinCos a, SinCos b) {
  return {a.s * b.c + a.c * b.s, a.c * b.c - a.s * b.s};
}

// 2a; the cosine as (c - s)(c + s), which keeps its accuracy where it is near zero.
SinCos doubleAngle(SinCos a) {
  return {2.0 * a.s * a.c, (a.c - a.s) * (a.c + a.s)};
}

// Each bisection's trial angles are its lower end plus a half-width that depends only on the
// halving's number: 13 halvings of [-pi, pi], 11 of [0, pi/3]. Their sines and cosines are
// taken once, and a trial angle's from those of the lower end by the angle sum.
inline constexpr int kMaxHalvings = 32;

struct AngleTable {
  SinCos piOver3;
  SinCos twoPiOver3;
  SinCos piOver6;
  SinCos minusPi;
  SinCos commutationStep[kMaxHalvings];  // kPi / 2^k
  SinCos overlapStep[kMaxHalvings];      // (kPi / 3) / 2^(k+1)
};

AngleTable makeAngleTable() {
  AngleTable t{};
  t.piOver3 = sinCos(kPiOver3);
  t.twoPiOver3 = sinCos(kTwoPiOver3);
  t.piOver6 = sinCos(kPiOver6);
  t.minusPi = sinCos(-kPi);
  for (int k = 0; k < kMaxHalvings; ++k) {
    t.commutationStep[k] = sinCos(std::ldexp(kPi, -k));
    t.overlapStep[k] = sinCos(std::ldexp(kPiOver3, -(k + 1)));
  }
  return t;
}

const AngleTable kAngles = makeAngleTable();

// Halves [lo, hi] towards the sign change of f (f <= 0 moves the lower end) until the bracket
// is within the tolerance; returns the last midpoint. A fixed bracket and tolerance bound the
// number of halvings, so this ends even when f has no sign change or yields NaN.
// f takes the trial x and the sine and cosine of base + x: `atLo` is that of base + lo, `steps`
// the half-widths' of the successive halvings. `atX` receives the last midpoint's.
template <typename Function>
double bisect(Function&& f, double lo, double hi, double base, SinCos atLo,
              const SinCos (&steps)[kMaxHalvings], SinCos& atX) {
  double x;
  int k = 0;
  SinCos trial = angleSum(atLo, steps[0]);
  do {
    x = (lo + hi) / 2.0;
    atX = trial;
    ++k;
    // The next trial's sine and cosine for either outcome, taken while f is evaluated: the
    // halvings are a chain of decisions, and this keeps the angle sum off it.
    const bool tabled = k < kMaxHalvings;
    const SinCos ifLowerMoves = tabled ? angleSum(atX, steps[k]) : SinCos{};
    const SinCos ifUpperMoves = tabled ? angleSum(atLo, steps[k]) : SinCos{};
    if (f(x, atX) <= 0.0) {
      lo = x;
      atLo = atX;
      trial = ifLowerMoves;
    } else {
      hi = x;
      trial = ifUpperMoves;
    }
    if (!tabled) trial = sinCos(base + (lo + hi) / 2.0);
  } while (std::fabs(lo - hi) > kBisectionTolerance);
  return x;
}

// The commutation current (ic) at the angle a = alpha + theta, from the sine and cosine of a.
double commutationCurrentAt(const RectifierWork& w, SinCos a) {
  const SinCos a2 = doubleAngle(a);
  const double cos2aMinus2PiOver3 = a2.c * kAngles.twoPiOver3.c + a2.s * kAngles.twoPiOver3.s;
  const double numerator = kSqrt3 * (w.lamqpp * a.s - w.lamdpp * a.c) + w.v0 -
                           w.idc * (w.lsigma / 2.0 + w.ldelta * cos2aMinus2PiOver3);
  return numerator / (w.lsigma - w.ldelta * a2.c);
}

// sin(a + pi/3) and cos(a + pi/3).
SinCos plusPiOver3(SinCos a) {
  return angleSum(a, kAngles.piOver3);
}

}  // namespace

double commutationCurrent(const RectifierWork& w, double theta) {
  return commutationCurrentAt(w, sinCos(w.alpha + theta));
}

double integrandQ(const RectifierWork& w, double theta) {
  const SinCos a = sinCos(w.alpha + theta);
  return kTwoOverSqrt3 * (-a.s * commutationCurrentAt(w, a) - plusPiOver3(a).s * w.idc);
}

double integrandD(const RectifierWork& w, double theta) {
  const SinCos a = sinCos(w.alpha + theta);
  return kTwoOverSqrt3 * (a.c * commutationCurrentAt(w, a) + plusPiOver3(a).c * w.idc);
}

void rectifierModel(const RectifierInputs& in, RectifierWork& w, RectifierOutputs& out) {
  const double lamq = in.lamqpp;
  const double lamd = in.lamdpp;
  const double idc = in.idc;
  w.lamqpp = lamq;
  w.lamdpp = lamd;
  w.idc = idc;
  w.ldelta = in.lqpp - in.ldpp;
  w.lsigma = in.lqpp + in.ldpp;
  const double ldelta = w.ldelta;
  const double lsigma = w.lsigma;

  w.eqpp = in.wr * lamd;
  w.edpp = -in.wr * lamq;

  // Commutation angle: where the commutating voltage changes sign, on [-pi, pi].
  SinCos atX{};
  const double x = bisect(
      [&](double, SinCos t) {
        const SinCos t2 = doubleAngle(t);
        const double sin2xMinusPiOver3 = t2.s * kAngles.piOver3.c - t2.c * kAngles.piOver3.s;
        return kSqrt3 * (lamd * t.s + lamq * t.c) + 2.0 * idc * ldelta * sin2xMinusPiOver3;
      },
      -kPi, kPi, 0.0, kAngles.minusPi, kAngles.commutationStep, atX);
  if ((in.angleOffset & 1) != 0) {  // a logical, true on bit 0
    w.alpha = x + in.angle;
  } else {
    w.alpha = std::max(x, in.angle);
    out.alpha = w.alpha;
  }
  const double alpha = w.alpha;
  const SinCos a0 = alpha == x ? atX : sinCos(alpha);
  const SinCos a0x2 = doubleAngle(a0);

  w.v0 = kSqrt3 * (lamd * a0.c - lamq * a0.s) -
         idc * (lsigma / 2.0 +
                ldelta * (a0x2.c * kAngles.twoPiOver3.c - a0x2.s * kAngles.twoPiOver3.s));
  const double v0 = w.v0;

  // Overlap angle: where the commutation current reaches idc, on [0, pi/3].
  SinCos atMu{};
  w.mu = bisect(
      [&](double, SinCos a) {
        const SinCos a2 = doubleAngle(a);
        const double cos2aMinus2PiOver3 = a2.c * kAngles.twoPiOver3.c + a2.s * kAngles.twoPiOver3.s;
        return v0 - kSqrt3 * (lamd * a.c - lamq * a.s) -
               idc * (lsigma / 2.0 + ldelta * cos2aMinus2PiOver3);
      },
      0.0, kPiOver3, alpha, a0, kAngles.overlapStep, atMu);
  const double mu = w.mu;

  // sin(2 alpha + pi/6) and sin(2 alpha - pi/6).
  const double sinPlus = a0x2.s * kAngles.piOver6.c + a0x2.c * kAngles.piOver6.s;
  const double sinMinus = a0x2.s * kAngles.piOver6.c - a0x2.c * kAngles.piOver6.s;
  const double l1 = lsigma / 2.0 - ldelta * sinPlus;
  out.lcommutation = lsigma - ldelta * sinMinus;
  // E cos(alpha - delta), with delta the angle of (E''q, E''d), is E''q cos alpha + E''d sin alpha.
  out.vdc = kThreeSqrt3OverPi * (w.eqpp * a0.c + w.edpp * a0.s) -
            idc * (2.0 * in.rs + in.wr * l1 / kPiOver3);

  // Simpson's points alpha + k mu/4: one sincos of mu/4 steps from alpha; the last point,
  // alpha + mu, is the overlap bisection's last trial.
  const SinCos quarter = sinCos(0.25 * mu);
  SinCos point[5];
  point[0] = a0;
  point[1] = angleSum(a0, quarter);
  point[2] = angleSum(point[1], quarter);
  point[3] = angleSum(point[2], quarter);
  point[4] = atMu;
  double fq[5];
  double fd[5];
  for (int k = 0; k < 5; ++k) {
    const SinCos a = point[k];
    const double ic = commutationCurrentAt(w, a);
    const SinCos shifted = plusPiOver3(a);
    fq[k] = kTwoOverSqrt3 * (-a.s * ic - shifted.s * idc);
    fd[k] = kTwoOverSqrt3 * (a.c * ic + shifted.c * idc);
  }
  const double scale = mu / kFourPi;
  const SinCos end = plusPiOver3(atMu);                   // alpha + mu + pi/3
  const SinCos start = angleSum(a0, kAngles.twoPiOver3);  // alpha + 2 pi/3
  out.iq = scale * (fq[0] + 4.0 * fq[1] + 2.0 * fq[2] + 4.0 * fq[3] + fq[4]) +
           kTwoSqrt3OverPi * idc * (start.c - end.c);
  out.id = scale * (fd[0] + 4.0 * fd[1] + 2.0 * fd[2] + 4.0 * fd[3] + fd[4]) +
           kTwoSqrt3OverPi * idc * (start.s - end.s);
}

}  // namespace torv::genrect
