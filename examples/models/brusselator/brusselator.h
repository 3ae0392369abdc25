// brusselator.h - the one-dimensional reaction-diffusion Brusselator (Hairer and Wanner, Solving
// ODEs II, section IV.10) on N interior grid points x_i = i/(N+1):
//   u_i' = A + u_i^2 v_i - (B+1) u_i + ALPHA (N+1)^2 (u_{i-1} - 2u_i + u_{i+1})
//   v_i' = B u_i - u_i^2 v_i         + ALPHA (N+1)^2 (v_{i-1} - 2v_i + v_{i+1})
// with u = 1, v = 3 at both ends, u_i(0) = 1 + sin(2 pi x_i), v_i(0) = 3, to T = 10. The 2N
// states are one array X, u and v interleaved (X(2i-1) = u_i, X(2i) = v_i), so the Jacobian is
// a band of half-width 2. N is a compile-time constant: brusselator.cpp builds one plug-in per
// N, and the benchmark and the tests instantiate the model class directly.
#ifndef TORV_EXAMPLES_BRUSSELATOR_H
#define TORV_EXAMPLES_BRUSSELATOR_H

#include <torv/model_kit.h>

#include <cmath>
#include <numbers>

namespace brusselator {

namespace kit = torv::kit;

// /ZZCOMP/: the reaction constants, the diffusion coefficient and the stop time.
struct Reals {
  double A = 1.0;
  double B = 3.0;
  double ALPHA = 1.0 / 50.0;
  double TSTOP = 10.0;  // the run ends at the communication point nearest TSTOP
};

inline constexpr kit::Variable kReals[] = {
    TORV_ROW(Reals, A, kit::kParameter),
    TORV_ROW(Reals, B, kit::kParameter),
    TORV_ROW(Reals, ALPHA, kit::kParameter),
    TORV_ROW(Reals, TSTOP, kit::kParameter),
};

// The boundary values of u and v.
inline constexpr double kBoundaryU = 1.0;
inline constexpr double kBoundaryV = 3.0;

// One state array of 2N elements; its initial conditions XIC are parameters (the profile above
// by default, set in the model's constructor).
template <int N>
inline constexpr kit::State kStates[] = {
    kit::state("X", "DX", "XIC", kit::startsAt(kBoundaryV), 2 * N),
};

// The stiff method to T = 10, one communication point per time unit tenth; bounds 1.0E-4.
template <int N>
inline constexpr kit::Declaration kDeclaration{
    .states = kStates<N>,
    .reals = kit::block<Reals>(kReals),
    .run = {.cint = 0.1, .ialg = 2, .nstp = 1},
};

template <int N>
class Brusselator final : public kit::Model<kDeclaration<N>, Reals> {
  static_assert(N >= 1, "the Brusselator line needs at least one grid point");

 public:
  static constexpr int kGridPoints = N;
  static constexpr int kStateCount = 2 * N;

  Brusselator() {
    double* ic = this->runStorage.zzcomz.value;
    for (int i = 0; i < N; ++i) {
      const double x = static_cast<double>(i + 1) / (N + 1);
      ic[2 * i] = 1.0 + std::sin(2.0 * std::numbers::pi * x);
      ic[2 * i + 1] = kBoundaryV;
    }
  }

  void derivatives(kit::Run& run) override {
    const double* x = run.states();
    double* dx = run.derivatives();
    const Reals& p = this->reals;
    const double c = p.ALPHA * (N + 1.0) * (N + 1.0);
    for (int i = 0; i < N; ++i) {
      const double u = x[2 * i];
      const double v = x[2 * i + 1];
      const double uLeft = i > 0 ? x[2 * i - 2] : kBoundaryU;
      const double vLeft = i > 0 ? x[2 * i - 1] : kBoundaryV;
      const double uRight = i < N - 1 ? x[2 * i + 2] : kBoundaryU;
      const double vRight = i < N - 1 ? x[2 * i + 3] : kBoundaryV;
      const double uuv = u * u * v;
      dx[2 * i] = p.A + uuv - (p.B + 1.0) * u + c * (uLeft - 2.0 * u + uRight);
      dx[2 * i + 1] = p.B * u - uuv + c * (vLeft - 2.0 * v + vRight);
    }
  }

  void terminationTest(kit::Run& run) override {
    if (run.t() > this->reals.TSTOP - 0.5 * run.cint()) run.requestStop();
  }
};

}  // namespace brusselator

#endif
