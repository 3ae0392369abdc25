// runge_kutta.cpp - Euler, the second- and fourth-order Runge-Kutta methods and the two
// Fehlberg pairs, with compensated summation of T and of the states under DPSITG and the
// step traces under WNDITG.
#include "engine/runge_kutta.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/error_weights.h"
#include "engine/step_context.h"
#include "runtime/format.h"
#include "runtime/message_sink.h"

namespace torv {

namespace {

void evaluate(StepContext& ctx, const StepBlock& b, bool first) {
  ctx.model->derivatives(b.block, first);
}

// The WNDITG traces. Built only while the switch is on, so a normal step pays one test.
class StepTrace {
 public:
  explicit StepTrace(const StepContext& ctx)
      : messages_(*ctx.messages),
        perLine_(ctx.traceValuesPerLine),
        on_(StepContext::on(ctx.wnditg)) {}
  bool on() const { return on_; }

  void start(int order, const StepBlock& b, double t, double h) {
    if (!on_) return;
    messages_.print("Start of step: Order is %i", order);
    std::string text = "State/derivative  vectors: x =";
    appendReal(text, static_cast<float>(t), 0, 5);
    text += ", h =";
    appendReal(text, static_cast<float>(h), 0, 5);
    messages_.line(text, false);
    vectors(b);
  }

  void stage(int number, const StepBlock& b, double t) {
    if (!on_) return;
    static constexpr const char* kStages[] = {
        "Second eval. State/derivative vectors: x =", "Third eval. State/derivative vectors: x =",
        "Fourth eval. State/derivative vectors: x =", "Fifth eval. State/derivative vectors: x =",
        "Sixth eval. State/derivative vectors: x ="};
    std::string text = kStages[number - 2];
    appendReal(text, static_cast<float>(t), 0, 5);
    messages_.line(text, false);
    vectors(b);
  }

  void errors(const StepBlock& b, const double* e, const double* w, double h, float divisor,
              int retries, int imax, float rho) {
    if (!on_) return;
    std::string text;
    for (int i = 0; i < b.n; ++i) {
      const float scaled = std::fabs(static_cast<float>(h)) * static_cast<float>(e[i]) /
                           (divisor * static_cast<float>(w[i]));
      appendReal(text, scaled, 0, 5);
      if ((i + 1) % perLine_ == 0 || i + 1 == b.n) {
        messages_.line(text, false);
        text.clear();
      }
    }
    messages_.print("Estimated error: fflg = %i", retries);
    messages_.print("State number %i has largest relative error of %r", imax + 1, realBits(rho));
  }

 private:
  void vector(const double* v, int n) {
    std::string text;
    for (int i = 0; i < n; ++i) {
      appendReal(text, static_cast<float>(v[i]), 0, 5);
      if ((i + 1) % perLine_ == 0 || i + 1 == n) {
        messages_.line(text, false);
        text.clear();
      }
    }
  }
  void vectors(const StepBlock& b) {
    vector(b.x, b.n);
    vector(b.dx, b.n);
  }

  MessageSink& messages_;
  int perLine_;
  bool on_;
};

// Error weights at the start of a step (error_weights.h); the flag records that the relative
// part won.
void updateWeights(const StepContext& ctx, const StepBlock& b, double* w, std::int32_t* flags) {
  updateErrorWeights(b.n, b.x, b.merr, b.xerr, StepContext::on(ctx.ecsitg), w, flags, b.n);
}

// The state with the largest e/w, compared in single precision; ties keep the lower index.
// A ratio that is not finite is larger than any other: the first such state is taken, so
// that an undefined error never hides behind a finite one and lets the step pass.
int largestRelativeError(const double* e, const double* w, int n) {
  int imax = 0;
  float best = static_cast<float>(e[0]) / static_cast<float>(w[0]);
  if (!std::isfinite(best)) return 0;
  for (int i = 1; i < n; ++i) {
    const float r = static_cast<float>(e[i]) / static_cast<float>(w[i]);
    if (!std::isfinite(r)) return i;
    if (r > best) {
      best = r;
      imax = i;
    }
  }
  return imax;
}

// The state a failure is blamed on: the first whose derivative at the start of the step is
// not finite, else the first whose error estimate is not finite, else imax.
int failingState(const double* k1, const double* e, int n, int imax) {
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(k1[i])) return i;
  }
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(e[i])) return i;
  }
  return imax;
}

// Step factor of a pair: 0.8/sqrt(rho) for 1(2), 0.9/rho^0.2 for 4(5).
float stepFactor(bool fifth, float rho) {
  return fifth ? 0.9f / std::pow(rho, 0.2f) : 0.8f / std::sqrt(rho);
}

struct FehlbergArrays {
  double* e;
  double* w;
  double* x0;
  double* k1;
  double* k2;
  double* k3;
  double* k4;
  double* k5;
};

FehlbergArrays fehlbergArrays(const StepBlock& b) {
  const std::int32_t* off = b.iwork;
  double* work = b.work;
  return {work + off[kErrorOffset],  work + off[kWeightOffset], work + off[kSavedStateOffset],
          work + off[kStage1Offset], work + off[kStage2Offset], work + off[kStage3Offset],
          work + off[kStage4Offset], work + off[kStage5Offset]};
}

// The two pairs are Fehlberg's (E. Fehlberg, "Low-order classical Runge-Kutta formulas with
// stepsize control and their application to some heat transfer problems", NASA TR R-315,
// 1969): RKF1(2) with nodes 0, 1/2, 1, weights 1/256 and 255/256 and the error term
// (k1 - k3)/512; RKF4(5) with nodes 0, 1/4, 3/8, 12/13, 1, 1/2, the fifth-order weights
// 16/135, 6656/12825, 28561/56430, -9/50, 2/55 (kept: local extrapolation) and the error term
// 1/360, -128/4275, -2197/75240, 1/50, 2/55. The integer forms below are these over a common
// denominator.
// Stages 2 and 3 of the 1(2) pair; k3 is left in the derivative array.
void stages12(StepContext& ctx, StepBlock& b, const FehlbergArrays& a, double t0, double h,
              StepTrace& trace) {
  double& t = *ctx.t;
  const int n = b.n;
  for (int i = 0; i < n; ++i) b.x[i] = a.x0[i] + 0.5 * h * a.k1[i];
  t = t0 + 0.5 * h;
  evaluate(ctx, b, false);
  std::copy(b.dx, b.dx + n, a.k2);
  trace.stage(2, b, t);
  const double c = h / 256.0;
  for (int i = 0; i < n; ++i) b.x[i] = a.x0[i] + c * (a.k1[i] + 255.0 * a.k2[i]);
  t = t0 + h;
  evaluate(ctx, b, false);
  trace.stage(3, b, t);
  for (int i = 0; i < n; ++i) a.e[i] = std::fabs(b.dx[i] - a.k1[i]);
}

// Stages 2 to 6 of the 4(5) pair; k6 is left in the derivative array.
void stages45(StepContext& ctx, StepBlock& b, const FehlbergArrays& a, double t0, double h,
              StepTrace& trace) {
  double& t = *ctx.t;
  const int n = b.n;
  double* x = b.x;
  double* dx = b.dx;
  for (int i = 0; i < n; ++i) x[i] = a.x0[i] + 0.25 * h * a.k1[i];
  t = t0 + 0.25 * h;
  evaluate(ctx, b, false);
  std::copy(dx, dx + n, a.k2);
  trace.stage(2, b, t);

  double c = 3.0 * h / 32.0;
  for (int i = 0; i < n; ++i) x[i] = a.x0[i] + c * (a.k1[i] + 3.0 * a.k2[i]);
  t = t0 + 3.0 * h / 8.0;
  evaluate(ctx, b, false);
  std::copy(dx, dx + n, a.k3);
  trace.stage(3, b, t);

  c = h / 2197.0;
  for (int i = 0; i < n; ++i) {
    x[i] = a.x0[i] + c * (1932.0 * a.k1[i] - 7200.0 * a.k2[i] + 7296.0 * a.k3[i]);
  }
  t = t0 + 12.0 * h / 13.0;
  evaluate(ctx, b, false);
  std::copy(dx, dx + n, a.k4);
  trace.stage(4, b, t);

  c = h / 4104.0;
  for (int i = 0; i < n; ++i) {
    x[i] =
        a.x0[i] + c * (8341.0 * a.k1[i] - 32832.0 * a.k2[i] + 29440.0 * a.k3[i] - 845.0 * a.k4[i]);
  }
  t = t0 + h;
  evaluate(ctx, b, false);
  std::copy(dx, dx + n, a.k5);
  trace.stage(5, b, t);

  c = h / 20520.0;
  for (int i = 0; i < n; ++i) {
    x[i] = a.x0[i] + c * (-6080.0 * a.k1[i] + 41040.0 * a.k2[i] - 28352.0 * a.k3[i] +
                          9295.0 * a.k4[i] - 5643.0 * a.k5[i]);
  }
  t = t0 + 0.5 * h;
  evaluate(ctx, b, false);
  trace.stage(6, b, t);

  for (int i = 0; i < n; ++i) {
    a.e[i] = std::fabs(-2090.0 * a.k1[i] + 22528.0 * a.k3[i] + 21970.0 * a.k4[i] -
                       15048.0 * a.k5[i] - 27360.0 * dx[i]);
  }
}

void fehlbergStep(StepContext& ctx, StepBlock& b, double& h, bool force, bool& stepChanged,
                  bool fifth) {
  double& t = *ctx.t;
  const double t0 = t;
  const int n = b.n;
  const FehlbergArrays a = fehlbergArrays(b);
  std::int32_t* counters = controlCounters(b.iwork);
  std::int32_t* flags = relativeErrorFlags(b.iwork, n);
  const float divisor = fifth ? 752400.0f : 512.0f;
  StepTrace trace(ctx);

  updateWeights(ctx, b, a.w, flags);
  evaluate(ctx, b, true);
  trace.start(fifth ? 5 : 2, b, t0, h);
  std::copy(b.x, b.x + n, a.x0);
  std::copy(b.dx, b.dx + n, a.k1);

  int retries = 0;
  float rho = 1.0E-37f;
  for (;;) {
    if (fifth) {
      stages45(ctx, b, a, t0, h, trace);
    } else {
      stages12(ctx, b, a, t0, h, trace);
    }
    int imax = 0;
    rho = 1.0E-37f;
    if (n > 0) {
      imax = largestRelativeError(a.e, a.w, n);
      if (retries == 0) ++counters[imax];
      rho = std::fabs(static_cast<float>(h)) * static_cast<float>(a.e[imax]) /
            (divisor * static_cast<float>(a.w[imax]));
      if (rho < 1.0E-37f) rho = 1.0E-37f;
      trace.errors(b, a.e, a.w, h, divisor, retries, imax, rho);
    }
    if (rho <= 1.0f || force) break;
    // The step cannot be reduced below MINT, nor below the smallest step that still
    // advances T (with MINT = -1, or an error estimate that is not finite, the step would
    // otherwise shrink for ever).
    const double resolution = timeResolution(t0, ctx.interval(0.0));
    if (h == b.mint || h <= resolution) {
      // At the minimum step the model has the last word: it may clear ZZIERR to accept.
      if (ctx.ierr) *ctx.ierr = kTrue;
      evaluate(ctx, b, false);
      if (!ctx.ierr || isSet(ctx.ierr)) {
        ctx.stop();
        ctx.messages->error("Can-t satisfy error criterion for state number %iin block %i",
                            failingState(a.k1, a.e, n, imax) + 1, b.block);
        // The run ends with the last accepted step, not with a rejected trial.
        std::copy(a.x0, a.x0 + n, b.x);
        std::copy(a.k1, a.k1 + n, b.dx);
        t = t0;
        stepChanged = false;
        return;
      }
      break;
    }
    ++retries;
    const float factor = std::max(0.1f, stepFactor(fifth, rho));
    h = std::max({static_cast<double>(factor) * h, b.mint, resolution});
  }

  // Accept: the higher-order solution.
  if (fifth) {
    const double c = h / 7618050.0;
    for (int i = 0; i < n; ++i) {
      b.x[i] = a.x0[i];
      addCompensated(b.x[i],
                     c * (902880.0 * a.k1[i] + 3953664.0 * a.k3[i] + 3855735.0 * a.k4[i] -
                          1371249.0 * a.k5[i] + 277020.0 * b.dx[i]),
                     b.stateCompensation ? b.stateCompensation + i : nullptr);
    }
  } else {
    const double c = h / 512.0;
    for (int i = 0; i < n; ++i) {
      b.x[i] = a.x0[i];
      addCompensated(b.x[i], c * (a.k1[i] + 510.0 * a.k2[i] + b.dx[i]),
                     b.stateCompensation ? b.stateCompensation + i : nullptr);
    }
  }
  finishTime(t, t0, h, b.timeCompensation);

  if (force) {
    stepChanged = false;
    return;
  }
  const float factor = std::clamp(stepFactor(fifth, rho), 1.0f, 5.0f);
  if (retries == 0) h = static_cast<double>(factor) * h;
  stepChanged = retries != 0 || factor != 1.0f;
}

}  // namespace

void prepareFehlberg(StepBlock& b) {
  const int n = b.n;
  std::int32_t* off = b.iwork;
  for (int k = 0; k < kFehlbergOffsets; ++k) off[k] = k * n;
  std::fill(controlCounters(b.iwork), controlCounters(b.iwork) + 2 * n, 0);
  double* w = b.work + off[kWeightOffset];
  for (int i = 0; i < n; ++i) w[i] = b.xerr[i];
}

void eulerStep(StepContext& ctx, StepBlock& b, double h) {
  double& t = *ctx.t;
  const double t0 = t;
  const bool after = StepContext::on(ctx.nxeitg);
  StepTrace trace(ctx);
  if (!after) evaluate(ctx, b, true);
  trace.start(1, b, t0, h);
  for (int i = 0; i < b.n; ++i) {
    addCompensated(b.x[i], h * b.dx[i], b.stateCompensation ? b.stateCompensation + i : nullptr);
  }
  finishTime(t, t0, h, b.timeCompensation);
  if (after) evaluate(ctx, b, true);
}

void secondOrderStep(StepContext& ctx, StepBlock& b, double h) {
  double& t = *ctx.t;
  const double t0 = t;
  const int n = b.n;
  double* x0 = b.work;
  double* k = b.work + n;
  StepTrace trace(ctx);
  evaluate(ctx, b, true);
  trace.start(2, b, t0, h);
  const double c = 2.0 * h / 3.0;
  for (int i = 0; i < n; ++i) {
    x0[i] = b.x[i];
    k[i] = b.dx[i];
    b.x[i] = x0[i] + c * b.dx[i];
  }
  t = t0 + c;
  evaluate(ctx, b, false);
  trace.stage(2, b, t);
  for (int i = 0; i < n; ++i) {
    b.x[i] = x0[i];
    addCompensated(b.x[i], 0.25 * h * (k[i] + 3.0 * b.dx[i]),
                   b.stateCompensation ? b.stateCompensation + i : nullptr);
  }
  finishTime(t, t0, h, b.timeCompensation);
}

void rungeKutta4Step(StepContext& ctx, StepBlock& b, double h) {
  double& t = *ctx.t;
  const double t0 = t;
  const int n = b.n;
  double* x0 = b.work;
  double* k = b.work + n;  // k1 + 2 k2 + 2 k3 as the stages proceed
  const double half = 0.5 * h;
  StepTrace trace(ctx);
  evaluate(ctx, b, true);
  trace.start(4, b, t0, h);
  for (int i = 0; i < n; ++i) {
    x0[i] = b.x[i];
    k[i] = b.dx[i];
    b.x[i] = x0[i] + half * b.dx[i];
  }
  t = t0 + half;
  evaluate(ctx, b, false);
  trace.stage(2, b, t);
  for (int i = 0; i < n; ++i) {
    k[i] += 2.0 * b.dx[i];
    b.x[i] = x0[i] + half * b.dx[i];
  }
  evaluate(ctx, b, false);
  trace.stage(3, b, t);
  for (int i = 0; i < n; ++i) {
    k[i] += 2.0 * b.dx[i];
    b.x[i] = x0[i] + h * b.dx[i];
  }
  t = t0 + h;
  evaluate(ctx, b, false);
  trace.stage(4, b, t);
  const double sixth = h / 6.0;
  for (int i = 0; i < n; ++i) {
    b.x[i] = x0[i];
    addCompensated(b.x[i], sixth * (k[i] + b.dx[i]),
                   b.stateCompensation ? b.stateCompensation + i : nullptr);
  }
  finishTime(t, t0, h, b.timeCompensation);
}

void fehlberg12Step(StepContext& ctx, StepBlock& b, double& h, bool force, bool& stepChanged) {
  fehlbergStep(ctx, b, h, force, stepChanged, false);
}

void fehlberg45Step(StepContext& ctx, StepBlock& b, double& h, bool force, bool& stepChanged) {
  fehlbergStep(ctx, b, h, force, stepChanged, true);
}

}  // namespace torv
