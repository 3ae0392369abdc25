// genrect_reference_equations.cpp - the generator-rectifier equations, written again.
#include "reference/genrect_reference_equations.h"

#include <algorithm>
#include <cmath>

namespace torv::reference {

namespace {

// The model's own rounded values of pi and sqrt(3), and what is derived from them.
constexpr double kPi = 3.1415927;
constexpr double kRoot3 = 1.7320508;
constexpr double kSixtyDegrees = kPi / 3.0;
constexpr double kThirtyDegrees = kPi / 6.0;
constexpr double kOneTwentyDegrees = 2.0 * kPi / 3.0;
constexpr double kBridgeGain = 3.0 * kRoot3 / kPi;   // mean of a six-pulse bridge's output
constexpr double kCurrentGain = 2.0 * kRoot3 / kPi;  // fundamental of a 120-degree block
constexpr float kTwoOverRoot3 = static_cast<float>(2.0 / kRoot3);  // single precision
constexpr float kBracket = 0.001f;                                 // both bisections stop here
constexpr float kLeak = 0.01f;

using S = genrect::StateIndex;

// The last midpoint of a bisection that keeps f <= 0 at its lower end.
template <typename F>
double bisect(F&& f, double lo, double hi) {
  for (;;) {
    const double mid = 0.5 * (lo + hi);
    (f(mid) <= 0.0 ? lo : hi) = mid;
    if (std::fabs(lo - hi) <= static_cast<double>(kBracket)) return mid;
  }
}

}  // namespace

GenrectEquations::GenrectEquations(const genrect::Storage& storage)
    : c_(storage.zzcomp), capacitorOn_((storage.zzcomu.CFLAGRF & 1) != 0) {
  vdcIc_ = storage.zzcomz.value[S::kVDC1];
  wrmIc_ = storage.zzcomz.value[S::kWRM];
  iwrmerrIc_ = c_.KVPM * wrmIc_ / c_.KIPM;
  lamfdIc_ = (c_.LMDSM + c_.LLFDSM) * c_.VFDIC * c_.NSFDSM / c_.RFDSM;
  lamkdIc_ = c_.VFDIC * c_.LMDSM * c_.NSFDSM / c_.RFDSM;
  lqa_ = 1.0 / (1.0 / c_.LMQSM + 1.0 / c_.LLKQ1SM + 1.0 / c_.LLKQ2SM + 1.0 / c_.LLKQ3SM);
  lqpp_ = lqa_ + c_.LLSSM;
  lda_ = 1.0 / (1.0 / c_.LMDSM + 1.0 / c_.LLKD1SM + 1.0 / c_.LLKD2SM + 1.0 / c_.LLKD3SM +
                1.0 / c_.LLFDSM);
  ldpp_ = lda_ + c_.LLSSM;
}

std::array<double, genrect::kStateCount> GenrectEquations::initialStates() const {
  std::array<double, genrect::kStateCount> x{};
  x[S::kIWRMERRPM] = iwrmerrIc_;
  x[S::kLAMFDSM] = lamfdIc_;
  x[S::kLAMKD1SM] = x[S::kLAMKD2SM] = x[S::kLAMKD3SM] = lamkdIc_;
  x[S::kVDC1] = vdcIc_;
  x[S::kWRM] = wrmIc_;
  return x;
}

double GenrectEquations::limit(double lower, double upper, double x) const {
  const double clipped = std::clamp(x, lower, upper);
  return leak_ ? clipped + static_cast<double>(kLeak) * (x - clipped) : clipped;
}

// Average-value six-pulse diode bridge with commutation overlap, fed by the subtransient emf
// behind L''q, L''d; angles in radians.
GenrectEquations::Rectifier GenrectEquations::rectifier(double lamq, double lamd, double idc,
                                                        double wr) const {
  const double dL = lqpp_ - ldpp_;
  const double sumL = lqpp_ + ldpp_;
  const double emfQ = wr * lamd;
  const double emfD = -wr * lamq;
  const double emf = std::sqrt(emfQ * emfQ + emfD * emfD);
  const double emfAngle = std::atan2(emfD, emfQ);

  // Natural commutation angle, no earlier than -1 rad.
  const double found = bisect(
      [&](double x) {
        return kRoot3 * (lamd * std::sin(x) + lamq * std::cos(x)) +
               2.0 * idc * dL * std::sin(2.0 * x - kSixtyDegrees);
      },
      -kPi, kPi);
  Rectifier r{};
  r.alpha = std::max(found, -1.0);
  const double a = r.alpha;

  // The flux difference and inductance drop that drive the commutation current.
  auto drive = [&](double angle) {
    return kRoot3 * (lamd * std::cos(angle) - lamq * std::sin(angle));
  };
  const double offset = drive(a) - idc * (0.5 * sumL + dL * std::cos(2.0 * a + kOneTwentyDegrees));
  auto commutation = [&](double t) {
    return -drive(a + t) + offset -
           idc * (0.5 * sumL + dL * std::cos(2.0 * (a + t) - kOneTwentyDegrees));
  };
  r.mu = bisect(commutation, 0.0, kSixtyDegrees);
  const double mu = r.mu;

  const double lOne = 0.5 * sumL - dL * std::sin(2.0 * a + kThirtyDegrees);
  r.lcommutation = sumL - dL * std::sin(2.0 * a - kThirtyDegrees);
  r.vdc = kBridgeGain * emf * std::cos(a - emfAngle) -
          idc * (2.0 * c_.RSSM + wr * lOne / kSixtyDegrees);

  // Currents over the overlap interval, averaged by Simpson's rule on five points.
  auto current = [&](double t) { return commutation(t) / (sumL - dL * std::cos(2.0 * (a + t))); };
  const double k = static_cast<double>(kTwoOverRoot3);
  double sq = 0.0, sd = 0.0;
  const double weights[5] = {1.0, 4.0, 2.0, 4.0, 1.0};
  for (int i = 0; i < 5; ++i) {
    const double t = 0.25 * i * mu;
    const double ic = current(t);
    sq += weights[i] * k * (-std::sin(a + t) * ic - std::sin(a + t + kSixtyDegrees) * idc);
    sd += weights[i] * k * (std::cos(a + t) * ic + std::cos(a + t + kSixtyDegrees) * idc);
  }
  const double simpson = mu / (4.0 * kPi);
  r.iq = simpson * sq +
         kCurrentGain * idc * (std::cos(a + kOneTwentyDegrees) - std::cos(a + mu + kSixtyDegrees));
  r.id = simpson * sd +
         kCurrentGain * idc * (std::sin(a + kOneTwentyDegrees) - std::sin(a + mu + kSixtyDegrees));
  return r;
}

void GenrectEquations::derivatives(const double* x, double* dx, ReferenceValues* out) const {
  ReferenceValues v{};
  // Exciter: PI on the dc voltage error, output held to [0, VFDLIMEX].
  v.VERROREX = c_.VCOM - x[S::kVDC1];
  v.VFD = limit(0.0, c_.VFDLIMEX, c_.KPEX * v.VERROREX + c_.KIEX * x[S::kIVERROREX]);
  v.VFDSM = c_.NSFDSM * v.VFD;

  // Machine: subtransient fluxes, rectifier, then the winding currents.
  v.WRSM = 0.5 * c_.NPSM * x[S::kWRM];
  v.LAMQPP = lqa_ * (x[S::kLAMKQ1SM] / c_.LLKQ1SM + x[S::kLAMKQ2SM] / c_.LLKQ2SM +
                     x[S::kLAMKQ3SM] / c_.LLKQ3SM);
  v.LAMDPP = lda_ * (x[S::kLAMKD1SM] / c_.LLKD1SM + x[S::kLAMKD2SM] / c_.LLKD2SM +
                     x[S::kLAMKD3SM] / c_.LLKD3SM + x[S::kLAMFDSM] / c_.LLFDSM);
  const Rectifier r = rectifier(v.LAMQPP, v.LAMDPP, x[S::kIRRF], v.WRSM);
  v.VRRF = r.vdc;
  v.IQ = r.iq;
  v.ID = r.id;
  v.BETA = r.alpha;
  v.MU = r.mu;
  v.LCTRF = r.lcommutation;

  v.IQMSM = (lqa_ * v.IQ + v.LAMQPP) / c_.LMQSM;
  const double fluxQ = v.IQMSM * c_.LMQSM;
  const double kq[3] = {(x[S::kLAMKQ1SM] - fluxQ) / c_.LLKQ1SM,
                        (x[S::kLAMKQ2SM] - fluxQ) / c_.LLKQ2SM,
                        (x[S::kLAMKQ3SM] - fluxQ) / c_.LLKQ3SM};
  dx[S::kLAMKQ1SM] = -c_.RKQ1SM * kq[0];
  dx[S::kLAMKQ2SM] = -c_.RKQ2SM * kq[1];
  dx[S::kLAMKQ3SM] = -c_.RKQ3SM * kq[2];

  v.IDMSM = (lda_ * v.ID + v.LAMDPP) / c_.LMDSM;
  const double fluxD = v.IDMSM * c_.LMDSM;
  const double kd[3] = {(x[S::kLAMKD1SM] - fluxD) / c_.LLKD1SM,
                        (x[S::kLAMKD2SM] - fluxD) / c_.LLKD2SM,
                        (x[S::kLAMKD3SM] - fluxD) / c_.LLKD3SM};
  dx[S::kLAMKD1SM] = -c_.RKD1SM * kd[0];
  dx[S::kLAMKD2SM] = -c_.RKD2SM * kd[1];
  dx[S::kLAMKD3SM] = -c_.RKD3SM * kd[2];
  v.IFDSM = (x[S::kLAMFDSM] - fluxD) / c_.LLFDSM;
  dx[S::kLAMFDSM] = v.VFDSM - c_.RFDSM * v.IFDSM;
  v.IFDA = 1.5 * c_.NSFDSM * v.IFDSM;

  v.LAQSRSM = c_.LLSSM * v.IQ + fluxQ;
  v.LADSRSM = c_.LLSSM * v.ID + fluxD;
  v.VQ = c_.RSSM * v.IQ + v.WRSM * v.LADSRSM;
  v.VD = c_.RSSM * v.ID - v.WRSM * v.LAQSRSM;
  v.VTERM = std::sqrt(v.VD * v.VD + v.VQ * v.VQ);
  v.TE = 0.75 * c_.NPSM * (v.IQ * v.LADSRSM - v.ID * v.LAQSRSM);

  // Prime mover: speed PID on the armature voltage, integral frozen while saturated outward.
  const double acceleration = (v.TE + c_.KVPM * x[S::kIAPM]) / c_.JPM;
  dx[S::kWRM] = acceleration;
  v.WRMERRPM = c_.WRMSTAR - x[S::kWRM];
  v.VAPM = limit(-c_.VALIMPM, c_.VALIMPM,
                 c_.KPPM * v.WRMERRPM + c_.KIPM * x[S::kIWRMERRPM] - c_.KDPM * acceleration);
  const bool windingUp =
      (v.VAPM >= c_.VALIMPM && v.WRMERRPM >= 0.0) || (v.VAPM <= -c_.VALIMPM && v.WRMERRPM <= 0.0);
  dx[S::kIWRMERRPM] = windingUp ? 0.0 : v.WRMERRPM;
  dx[S::kIAPM] = (v.VAPM - c_.KVPM * x[S::kWRM] - c_.RAPM * x[S::kIAPM]) / c_.LAAPM;
  dx[S::kIVERROREX] = v.VERROREX;

  // dc link: the load cannot drive the capacitor below zero.
  dx[S::kIRRF] = (v.VRRF - x[S::kVDC1] - c_.RLRF * x[S::kIRRF]) / (v.LCTRF + c_.LRF);
  v.ILOAD = x[S::kVDC1] / c_.RLOAD;
  v.IL12 = c_.K1 * v.ILOAD + c_.K2 * (c_.INOM - c_.DELTAI);
  v.ICAPRF = v.IL12 + x[S::kVDC1] / c_.RPCRF - x[S::kIRRF];
  const bool live = capacitorOn_ && (x[S::kIRRF] > v.IL12 || x[S::kVDC1] > 0.0);
  v.PVDCACTRF = live ? -v.ICAPRF / c_.CRF : 0.0;
  dx[S::kVDC1] = c_.PVDCDSTRF + v.PVDCACTRF;
  if (out) *out = v;
}

}  // namespace torv::reference
