// rectifier.h - the average-value diode rectifier with commutation overlap, and its helpers.
//
// rectifierModel finds the commutation angle and the overlap angle by bisection on every call
// and averages the commutation-interval stator currents with Simpson's rule. Its working values
// live in a RectifierWork record that the auxiliary functions read.
//
// The routine is most of the derivative's cost, and that is its sines and cosines: a trial
// angle of either bisection is its lower end plus a half-width fixed by the halving's number,
// so its sine and cosine come from the lower end's by the angle sum with tabled values; the
// doubled and shifted angles (2a, a + pi/3, ...) come from the same pair, and Simpson's points
// step from alpha by mu/4. One sincos of mu/4 (and one of alpha when it is held at its bound)
// is all the trigonometry of a call. The results agree with the formulas taken literally to
// rounding.
#ifndef TORV_MODEL_RECTIFIER_H
#define TORV_MODEL_RECTIFIER_H

#include <cstdint>

namespace torv::genrect {

// The model's own values of pi and sqrt(3) and the constants derived from them; these, not the
// exact values, reproduce the model's results.
inline constexpr double kPi = 3.1415927;
inline constexpr double kSqrt3 = 1.7320508;
inline constexpr double kTwoPiOver3 = 2.0 * kPi / 3.0;
inline constexpr double kPiOver3 = kPi / 3.0;
inline constexpr double kPiOver6 = kPi / 6.0;
inline constexpr double kFourPi = 4.0 * kPi;
inline constexpr double kThreeSqrt3OverPi = 3.0 * kSqrt3 / kPi;
inline constexpr double kTwoSqrt3OverPi = 2.0 * kSqrt3 / kPi;
// 2/sqrt(3) enters in single precision.
inline constexpr double kTwoOverSqrt3 = static_cast<double>(static_cast<float>(2.0 / kSqrt3));
// Both bisections stop when the bracket is no wider than the single-precision 0.001.
inline constexpr double kBisectionTolerance = static_cast<double>(0.001f);

// The rectifier's private working values; they always describe the latest call.
struct RectifierWork {
  double alpha = 0.0;   // commutation angle
  double mu = 0.0;      // overlap angle
  double idc = 0.0;     // dc current
  double lamqpp = 0.0;  // q-axis subtransient flux linkage
  double lamdpp = 0.0;  // d-axis subtransient flux linkage
  double ldelta = 0.0;  // L''q - L''d
  double lsigma = 0.0;  // L''q + L''d
  double v0 = 0.0;      // voltage offset of the commutation current
  double eqpp = 0.0;    // q-axis subtransient emf
  double edpp = 0.0;    // d-axis subtransient emf
};

struct RectifierInputs {
  double rs;                 // stator resistance
  double lqpp;               // L''q
  double ldpp;               // L''d
  double lamqpp;             // subtransient flux linkage, q axis
  double lamdpp;             // subtransient flux linkage, d axis
  double idc;                // dc current
  double wr;                 // electrical speed
  std::int32_t angleOffset;  // logical: true adds the angle parameter to the found angle
  double angle;              // lower bound of alpha (switch false) or offset (switch true)
};

struct RectifierOutputs {
  double vdc;           // dc voltage
  double iq;            // q stator current
  double id;            // d stator current
  double alpha;         // not written when the angle-offset switch is true
  double lcommutation;  // commutating inductance
};

void rectifierModel(const RectifierInputs& in, RectifierWork& work, RectifierOutputs& out);

// The commutation current at angle theta past alpha.
double commutationCurrent(const RectifierWork& work, double theta);
// The q- and d-axis current integrands over the commutation interval.
double integrandQ(const RectifierWork& work, double theta);
double integrandD(const RectifierWork& work, double theta);

// Simpson's rule on the five points k*mu/4 (weights 1 4 2 4 1), scaled by mu/(4 pi): the
// Simpson factor (mu/4)/3 times the 3/pi that averages over a 60-degree interval.
template <typename Integrand>
double simpsonAverage(Integrand&& f, double mu) {
  return mu / kFourPi *
         (f(0.0) + 4.0 * f(0.25 * mu) + 2.0 * f(0.5 * mu) + 4.0 * f(0.75 * mu) + f(mu));
}

}  // namespace torv::genrect

#endif
