// multistep.cpp - Nordsieck prediction, the corrector iterations, the error test, the order
// and step review, the failure rules and the WNDITG/WXDITG traces of the Adams (IALG 1) and
// BDF (IALG 2) methods.
#include "engine/multistep.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/error_weights.h"
#include "engine/integrator_trace.h"
#include "engine/iteration_matrix.h"
#include "engine/jacobian.h"
#include "engine/linpack.h"
#include "engine/runge_kutta.h"
#include "engine/step_context.h"
#include "runtime/format.h"
#include "runtime/markers.h"
#include "runtime/message_sink.h"

namespace torv {

namespace {

constexpr int kAdamsTop = 7;
constexpr int kBdfTop = 6;

constexpr float single(double v) {
  return static_cast<float>(v);
}

// Gear's Nordsieck-form methods (C. W. Gear, "Numerical Initial Value Problems in Ordinary
// Differential Equations", Prentice-Hall, 1971, and his DIFSUB, Algorithm 407, Comm. ACM 14,
// 1971): the Adams-Moulton and backward-differentiation corrector vectors l below. kAdamsError
// and kBdfError take the place of DIFSUB's step-selection constants (its PERTST table); their
// values are this integrator's own, kept as they are.
// The corrector vectors l0 .. lq, row q - 1, as single-precision values.
constexpr float kAdamsL[kAdamsTop][kAdamsTop + 1] = {
    {1.0f, 1.0f},
    {0.5f, 1.0f, 0.5f},
    {single(5.0 / 12.0), 1.0f, 0.75f, single(1.0 / 6.0)},
    {0.375f, 1.0f, single(11.0 / 12.0), single(1.0 / 3.0), single(1.0 / 24.0)},
    {single(251.0 / 720.0), 1.0f, single(25.0 / 24.0), single(35.0 / 72.0), single(5.0 / 48.0),
     single(1.0 / 120.0)},
    {single(95.0 / 288.0), 1.0f, single(137.0 / 120.0), 0.625f, single(17.0 / 96.0),
     single(1.0 / 40.0), single(1.0 / 720.0)},
    {single(19087.0 / 60480.0), 1.0f, single(49.0 / 40.0), single(203.0 / 270.0),
     single(49.0 / 192.0), single(7.0 / 144.0), single(7.0 / 1440.0), single(1.0 / 5040.0)},
};
constexpr float kBdfL[kAdamsTop][kAdamsTop + 1] = {
    {1.0f, 1.0f},
    {single(2.0 / 3.0), 1.0f, single(1.0 / 3.0)},
    {single(6.0 / 11.0), 1.0f, single(6.0 / 11.0), single(1.0 / 11.0)},
    {0.48f, 1.0f, 0.7f, 0.2f, 0.02f},
    {single(60.0 / 137.0), 1.0f, single(225.0 / 274.0), single(85.0 / 274.0), single(15.0 / 274.0),
     single(1.0 / 274.0)},
    {single(20.0 / 49.0), 1.0f, single(58.0 / 63.0), single(5.0 / 12.0), single(25.0 / 252.0),
     single(1.0 / 84.0), single(1.0 / 1764.0)},
    {},
};

// Tables by order q (entry 0: T(0) = 1.0E37; zeros beyond order 7).
constexpr float kConvergence[9] = {0.0f, 0.33f, 0.25f, 0.2f, 0.17f, 0.14f, 0.13f, 0.11f, 0.0f};
constexpr float kAdamsError[9] = {1.0E37f, 2.0f,   12.0f,  24.0f, 37.89f,
                                  53.33f,  70.08f, 87.97f, 0.0f};
constexpr float kBdfError[9] = {1.0E37f, 2.0f, 4.5f, 7.33f, 10.42f, 13.7f, 17.5f, 21.3f, 0.0f};
constexpr float kAdamsNewRow[9] = {0.0f,      1.0f,      0.5f,       0.16667f, 0.04147f,
                                   0.008333f, 0.001389f, 0.0001984f, 0.0f};
constexpr float kBdfNewRow[9] = {0.0f,   1.0f,       0.5f,        0.11111f, 0.02272f,
                                 0.004f, 0.0006083f, 0.00008098f, 0.0f};
constexpr float kFactorial[9] = {1.0f, 1.0f, 2.0f, 6.0f, 24.0f, 120.0f, 720.0f, 5040.0f, 40320.0f};

struct Method {
  const float (*l)[kAdamsTop + 1];
  const float* error;
  const float* newRow;
  float threshold;  // a smaller step change is not made (it would cost a refactorisation)
};
constexpr Method kAdams = {kAdamsL, kAdamsError, kAdamsNewRow, 1.1f};
constexpr Method kBdf = {kBdfL, kBdfError, kBdfNewRow, 1.3f};

// The state with the largest a(i)/w(i), compared in single precision; ties go to the later
// state. -1 when there are no states.
template <typename Value>
int largestScaled(int n, const double* w, Value value) {
  int k = -1;
  float best = 0.0f;
  for (int i = 0; i < n; ++i) {
    const float ratio = static_cast<float>(value(i)) / static_cast<float>(w[i]);
    if (k < 0 || ratio >= best || std::isnan(ratio)) {
      best = ratio;
      k = i;
    }
  }
  return k;
}

using Trace = IntegratorTrace;

// Eliminates the algebraic unknowns from an m x m Jacobian (rows: derivatives then residuals;
// columns: states then algebraic variables): the state block becomes Jss - Jsa Jaa^-1 Jas.
// Gaussian elimination with partial pivoting among the residual rows, so nothing needs to be
// stored beyond the matrix; false (state block untouched) when Jaa is singular.
bool eliminateAlgebraic(double* a, int ld, int n, int m) {
  auto at = [a, ld](int i, int j) -> double& { return a[i + static_cast<std::ptrdiff_t>(j) * ld]; };
  for (int k = n; k < m; ++k) {
    int p = k;
    for (int i = k + 1; i < m; ++i) {
      if (std::fabs(at(i, k)) > std::fabs(at(p, k))) p = i;
    }
    if (at(p, k) == 0.0) return false;
    if (p != k) {
      for (int j = 0; j < m; ++j) std::swap(at(p, j), at(k, j));
    }
    for (int i = k + 1; i < m; ++i) {
      const double factor = at(i, k) / at(k, k);
      if (factor == 0.0) continue;
      for (int j = 0; j < m; ++j) at(i, j) -= factor * at(k, j);
    }
  }
  for (int i = 0; i < n; ++i) {
    for (int k = n; k < m; ++k) {
      const double factor = at(i, k) / at(k, k);
      if (factor == 0.0) continue;
      for (int j = 0; j < m; ++j) at(i, j) -= factor * at(k, j);
    }
  }
  return true;
}

// One block's multistep state, reached through its work record.
class Stepper {
 public:
  Stepper(StepContext& ctx, StepBlock& b)
      : ctx_(ctx),
        b_(b),
        n_(b.n),
        m_(b.n + b.navr),
        iw_(b.iwork),
        method_(b.iwork[kMultistepMethod] == 2 ? kBdf : kAdams),
        stiff_(b.iwork[kMultistepMethod] == 2),
        matrix_(stiff_ ? b.matrix : nullptr) {
    double* work = b.work;
    z_ = work + iw_[kMultistepArrayOffset];
    zs_ = work + iw_[kMultistepSavedOffset];
    e_ = work + iw_[kMultistepCorrectionOffset];
    ep_ = work + iw_[kMultistepPreviousOffset];
    c_ = work + iw_[kMultistepCompensationOffset];
    cs_ = work + iw_[kMultistepSavedCompensationOffset];
    w_ = work + iw_[kMultistepWeightOffset];
    w1_ = work + iw_[kMultistepWork1Offset];
    w2_ = work + iw_[kMultistepWork2Offset];
    hs_ = work + iw_[kMultistepStepOffset];
    jac_ = work + iw_[kMultistepJacobianOffset];
    pm_ = work + iw_[kMultistepIterationOffset];
    pivots_ = multistepPivots(iw_);
    control_ = iw_ + kMultistepHeader + n_;
    convergence_ = iw_ + kMultistepHeader + 2 * n_;
    flags_ = iw_ + kMultistepHeader + 3 * n_;
  }

  void setUp();
  void step(double& h, bool force, bool& changed);

 private:
  enum class Corrector { Converged, Diverged, Stopped };
  // What follows a try: another try at the step as it now stands, the step accepted, the
  // failure rule, a try again at once (no step change), or the step abandoned on a stop.
  enum class Outcome { Retry, Accept, FailureRule, Again, Abandon };
  // One call's settings and the history of its tries.
  struct Attempt {
    double t0 = 0.0;
    double cint = 0.0;
    double mint = 0.0;
    double maxt = 0.0;
    bool first = false;           // the first step after set-up or a restart
    bool startEvaluated = false;  // FDEITG
    bool failed = false;          // any failure in this step: the retry rescales and refactors
    bool errorFailed = false;     // an error-test failure in this step: the order may not rise
    bool firstTry = true;
  };

  double* row(double* a, int j) const { return a + static_cast<std::ptrdiff_t>(j) * n_; }
  int& order() { return iw_[kMultistepOrder]; }
  int& countdown() { return iw_[kMultistepCountdown]; }
  bool stopped() const { return ctx_.stopped(); }
  void stop() { ctx_.stop(); }
  void evaluate(bool first) { ctx_.model->derivatives(b_.block, first); }

  void updateWeights();
  void adoptStates();
  void restart();
  void rescaleSaved(double h);
  bool factorIteration(double h);
  bool factorsDue(double h) const;
  bool evaluateJacobian(bool initial);
  void predict();
  Corrector correct(double h, bool startEvaluated, int& failing, Trace& trace);
  float review(bool failing, bool noRaise, float e, float w, Trace& trace);
  bool beginTry(double h, const Attempt& a, Trace& trace);
  Outcome afterDivergence(double& h, int failing, Attempt& a, bool& changed);
  Outcome errorTest(float& r, int& worst, Attempt& a, Trace& trace);
  Outcome failureRule(float& r, double h, int worst, const Attempt& a);
  void changeStep(double& h, float r, const Attempt& a, bool& changed);
  void accept(double t0, double h);
  void abandon(double t0);
  void interpolate(double h);

  StepContext& ctx_;
  StepBlock& b_;
  int n_;
  int m_;
  std::int32_t* iw_;
  const Method& method_;
  bool stiff_;
  IterationMatrix* matrix_;  // a large block's matrix and factors; null: the work record's
  bool compensated_ = false;
  double* z_;
  double* zs_;
  double* e_;
  double* ep_;
  double* c_;
  double* cs_;
  double* w_;
  double* w1_;
  double* w2_;
  double* hs_;
  double* jac_;
  double* pm_;
  std::int32_t* pivots_;
  std::int32_t* control_;
  std::int32_t* convergence_;
  std::int32_t* flags_;
};

// The error weights of the states and the algebraic variables (error_weights.h); only the
// states keep a relative-error flag.
void Stepper::updateWeights() {
  if (!b_.merr || !b_.xerr) return;
  updateErrorWeights(m_, b_.x, b_.merr, b_.xerr, StepContext::on(ctx_.ecsitg), w_, flags_, n_);
}

// A discrete block or an event service may have changed states since the last step: the
// saved array then starts from them (the restart of the first row).
void Stepper::adoptStates() {
  for (int i = 0; i < n_; ++i) {
    if (b_.x[i] != zs_[i]) {
      zs_[i] = b_.x[i];
      cs_[i] = 0.0;
    }
  }
}

void Stepper::restart() {
  evaluate(true);
  std::copy(b_.x, b_.x + n_, zs_);
  std::copy(b_.dx, b_.dx + n_, row(zs_, 1));
  std::fill(cs_, cs_ + n_, 0.0);
  *hs_ = 1.0;
  order() = 1;
  countdown() = 1;
}

void Stepper::rescaleSaved(double h) {
  const double ratio = h / *hs_;
  double factor = 1.0;
  for (int j = 1; j <= order(); ++j) {
    factor *= ratio;
    double* zj = row(zs_, j);
    for (int i = 0; i < n_; ++i) zj[i] *= factor;
  }
  *hs_ = h;
}

// Half the convergence test's room: factors whose gamma = h l0 is within this ratio of the
// present one still make the modified Newton iteration converge, with the correction scaled.
constexpr double kKeepFactorsBelow = 0.7;
constexpr double kKeepFactorsAbove = 1.3;

// A large block keeps its factors while h l0 stays near the factored one (l0 of the order
// included), and refactors for a new Jacobian; a small block refactors at every change.
bool Stepper::factorsDue(double h) const {
  if (!matrix_) return true;
  if (matrix_->stale() || !matrix_->factored() || !matrix_->keepsFactors()) return true;
  const double gamma = h * static_cast<double>(method_.l[iw_[kMultistepOrder] - 1][0]);
  const double ratio = gamma / matrix_->factoredGamma();
  return !(ratio >= kKeepFactorsBelow && ratio <= kKeepFactorsAbove);
}

// P = I - h l0 J, factored in place.
bool Stepper::factorIteration(double h) {
  if (n_ == 0) return true;
  const double hl0 = h * static_cast<double>(method_.l[order() - 1][0]);
  if (matrix_) {
    ++iw_[kMultistepFactorisations];
    iw_[kMultistepFactoredOrder] = order();
    if (!matrix_->factor(hl0)) {
      ctx_.messages->error("Zero determinant for stiff algorithm, block %i", b_.block);
      stop();
      return false;
    }
    return true;
  }
  for (int j = 0; j < n_; ++j) {
    const double* jj = jac_ + static_cast<std::ptrdiff_t>(j) * m_;
    double* pj = pm_ + static_cast<std::ptrdiff_t>(j) * n_;
    for (int i = 0; i < n_; ++i) pj[i] = -hl0 * jj[i];
    pj[j] += 1.0;
  }
  int info = 0;
  dgefa(pm_, n_, n_, pivots_, &info);
  ++iw_[kMultistepFactorisations];
  iw_[kMultistepFactoredOrder] = order();
  if (info != 0) {
    ctx_.messages->error("Zero determinant for stiff algorithm, block %i", b_.block);
    stop();
    return false;
  }
  return true;
}

// The Jacobian at the present states and T, reduced to the states. The differences are
// central whether the CJVITG check is on or off (the check only adds its evaluations and its
// warnings), so the check cannot change the matrix, the steps or the outcome of a run; a
// Jacobian is taken only after a convergence failure, so the unchecked one's extra
// evaluations cost little.
bool Stepper::evaluateJacobian(bool initial) {
  JacobianRequest request{b_.block, m_, b_.first, b_.x, b_.dx, w_, jac_, m_, w1_, w2_};
  const bool sparse = matrix_ && matrix_->backend() == MatrixBackend::Sparse;
  if (matrix_) request.jacobian = sparse ? nullptr : matrix_->denseJacobian();
  if (sparse) request.sparse = &matrix_->sparse();
  const bool stopAsked = ctx_.model->jacobian(request);
  ++iw_[kMultistepJacobians];
  iw_[kMultistepJacobianFresh] = 1;
  if (matrix_) {
    matrix_->markStale();
    // A pattern this full factors faster dense.
    if (sparse && matrix_->sparse().dense()) matrix_->goDense();
  }
  if (stopAsked) {
    ctx_.messages->error("Stop flag set");
    stop();
    return false;
  }
  double* jacobian =
      matrix_ && matrix_->backend() != MatrixBackend::Sparse ? matrix_->denseJacobian() : jac_;
  if (m_ > n_ && !eliminateAlgebraic(jacobian, m_, n_, m_)) {
    ctx_.messages->error("Singular matrix for algebraic states");
  }
  Trace trace(ctx_);
  if (trace.matrices()) {
    trace.message(initial ? "First Jacobian evaluated - Jacobian matrix:"
                          : "New Jacobian evaluated - Jacobian matrix:");
    // A sparse Jacobian is not shown: at its sizes the listing would be the whole trace.
    if (!matrix_ || matrix_->backend() != MatrixBackend::Sparse) trace.matrix(jacobian, m_, n_);
  }
  return true;
}

// The saved array into the present one, advanced by the Pascal triangle.
void Stepper::predict() {
  const int q = order();
  std::copy(zs_, zs_ + static_cast<std::ptrdiff_t>(q + 1) * n_, z_);
  if (compensated_) std::copy(cs_, cs_ + n_, c_);
  for (int k = q; k >= 1; --k) {
    for (int j = k; j <= q; ++j) {
      double* lower = row(z_, j - 1);
      const double* upper = row(z_, j);
      if (j == 1 && compensated_) {
        for (int i = 0; i < n_; ++i) addCompensated(lower[i], upper[i], c_ + i);
      } else {
        for (int i = 0; i < n_; ++i) lower[i] += upper[i];
      }
    }
  }
}

Stepper::Corrector Stepper::correct(double h, bool startEvaluated, int& failing, Trace& trace) {
  const int q = order();
  const double l0 = static_cast<double>(method_.l[q - 1][0]);
  const double bound = static_cast<double>(kConvergence[q]);
  double* z0 = z_;
  double* z1 = row(z_, 1);
  double* residual = w1_;
  std::fill(e_, e_ + n_, 0.0);
  for (int iteration = 1; iteration <= 3; ++iteration) {
    std::copy(z0, z0 + n_, b_.x);
    evaluate(iteration == 1 && !startEvaluated);
    if (stopped()) return Corrector::Stopped;
    const double* dx = b_.dx;
    for (int i = 0; i < n_; ++i) residual[i] = z1[i] - h * dx[i];
    if (stiff_ && n_ > 0) {
      if (matrix_) {
        matrix_->solve(residual);
        // Factors of an earlier gamma: the correction scaled by 2 / (1 + gamma / gamma_f), as
        // for BDF with a modified Newton iteration.
        const double gamma = h * l0;
        if (gamma != matrix_->factoredGamma()) {
          const double scale = 2.0 / (1.0 + gamma / matrix_->factoredGamma());
          for (int i = 0; i < n_; ++i) residual[i] *= scale;
        }
      } else {
        dgesl(pm_, n_, n_, pivots_, residual, 0);
      }
    }
    bool converged = true;
    for (int i = 0; i < n_; ++i) {
      const double ri = residual[i];
      addCompensated(z0[i], -l0 * ri, compensated_ ? c_ + i : nullptr);
      z1[i] -= ri;
      e_[i] += ri;
      if (std::fabs(ri) > bound * w_[i] || std::isnan(ri)) {
        converged = false;
        failing = i;
      }
    }
    if (trace.steps()) {
      trace.message("Corrector iteration: fail flag %i, count %i", iw_[kMultistepErrorFailures],
                    iteration);
      trace.heading("Current Nordsieck vector: x =", *ctx_.t, ", h =", h);
      trace.array(z_, n_, q);
      trace.message("Current error relative to maximum");
      trace.vector(n_, [this](int i) { return e_[i] / w_[i]; });
      if (!converged) trace.message("State number %i has largest error", failing + 1);
    }
    if (converged) return Corrector::Converged;
  }
  return Corrector::Diverged;
}

// The step and order review: the step factors at orders q - 1, q and q + 1; the order moves
// when another order promises a clearly longer step (or, after a failure, any change).
float Stepper::review(bool failing, bool noRaise, float e, float w, Trace& trace) {
  const int q = order();
  const int top = iw_[kMultistepMaxOrder];
  const float* error = method_.error;

  float down = 0.0f;
  if (q > 1) {
    const double* zq = row(z_, q);
    const int k = largestScaled(n_, w_, [zq](int i) { return std::fabs(zq[i]); });
    const float ed = std::max(static_cast<float>(std::fabs(zq[k])), 1.0E-37f);
    const float wd = static_cast<float>(w_[k]);
    down = 0.7f * std::pow(wd / (ed * kFactorial[q] * error[q - 1]), 1.0f / static_cast<float>(q));
  }
  const float same = e > 1.0E-37f
                         ? 0.8f * std::pow(w / (e * error[q]), 1.0f / static_cast<float>(q + 1))
                         : 1.0E37f;
  float up = 0.0f;
  if (!noRaise && q < top && n_ > 0) {
    const int k = largestScaled(n_, w_, [this](int i) { return std::fabs(e_[i] - ep_[i]); });
    const float eu = static_cast<float>(std::fabs(e_[k] - ep_[k]));
    const float wu = static_cast<float>(w_[k]);
    up = eu > 1.0E-37f ? 0.6f * std::pow(wu / (eu * error[q + 1]), 1.0f / static_cast<float>(q + 2))
                       : 1.0E37f;
  }
  float r = std::max({up, same, down});
  if (!failing) r = std::max(r, 1.0f);
  if (trace.steps()) {
    trace.message("Step change factors at different orders");
    trace.message("Best factor %r: factor current order %r", realBits(r), realBits(same));
    trace.message("Factor one lower %r, factor one higher %r", realBits(down), realBits(up));
  }
  if ((failing || r > method_.threshold) && r != same) {
    if (r == down && q > 1) {
      order() = q - 1;
      if (failing) r = std::min(r, 1.0f);
      countdown() = order() + 1;
    } else if (r == up && q < top) {
      const int raised = q + 1;
      order() = raised;
      const double g = static_cast<double>(method_.newRow[raised]);
      double* top_row = row(z_, raised);
      for (int i = 0; i < n_; ++i) top_row[i] = -g * e_[i];
      countdown() = raised + 1;
    }
  }
  return r;
}

void Stepper::accept(double t0, double h) {
  const int q = order();
  std::copy(z_, z_ + static_cast<std::ptrdiff_t>(q + 1) * n_, zs_);
  if (compensated_) std::copy(c_, c_ + n_, cs_);
  *hs_ = h;
  finishTime(*ctx_.t, t0, h, b_.timeCompensation);
  --countdown();
  iw_[kMultistepJacobianFresh] = 0;
  std::copy(z_, z_ + n_, b_.x);
  ctx_.setOrder(q);
}

// A stop inside the step: the block stays at its last accepted point.
void Stepper::abandon(double t0) {
  std::copy(zs_, zs_ + n_, b_.x);
  *ctx_.t = t0;
}

// Moves the saved array from its own time (the step start T plus hs) to T + h: a Taylor shift
// of the Nordsieck polynomial, then rescaling to the step h.
void Stepper::interpolate(double h) {
  const int q = order();
  double& t = *ctx_.t;
  const double t0 = t;
  if (!(h > 0.0) || !(*hs_ > 0.0)) return;
  const double s = (h - *hs_) / *hs_;
  for (int k = 0; k < q; ++k) {
    for (int j = q - 1; j >= k; --j) {
      double* lower = row(zs_, j);
      const double* upper = row(zs_, j + 1);
      for (int i = 0; i < n_; ++i) lower[i] += s * upper[i];
    }
  }
  rescaleSaved(h);
  std::fill(cs_, cs_ + n_, 0.0);
  std::copy(zs_, zs_ + n_, b_.x);
  finishTime(t, t0, h, b_.timeCompensation);
}

void Stepper::setUp() {
  std::copy(b_.x, b_.x + n_, zs_);
  std::copy(b_.dx, b_.dx + n_, row(zs_, 1));
  *hs_ = 1.0;
  for (int i = 0; i < m_; ++i) w_[i] = b_.xerr ? static_cast<double>(b_.xerr[i]) : 1.0E-4;
  if (!stiff_) return;
  updateWeights();
  evaluateJacobian(true);  // a stop it asks for is reported and set there
}

// One accepted step: each try predicts, corrects and tests the error; a failure shortens the
// step or lowers the order and tries again from the saved point.
void Stepper::step(double& h, bool force, bool& changed) {
  changed = false;
  compensated_ = StepContext::on(ctx_.dpsitg);
  double& t = *ctx_.t;
  if (force) {
    interpolate(h);
    return;
  }
  int& d = countdown();
  if (d < -1) restart();
  Attempt a;
  a.t0 = t;
  a.first = d < 0;
  if (a.first) d = -d;
  adoptStates();
  a.cint = ctx_.interval(0.0);
  a.mint = std::max(b_.mint, 0.0);
  a.maxt = b_.maxt ? *b_.maxt : 1.0E37;
  a.startEvaluated = StepContext::on(ctx_.fdeitg);
  Trace trace(ctx_);

  for (;;) {
    if (!beginTry(h, a, trace)) {
      abandon(a.t0);
      return;
    }
    predict();
    t = a.t0 + h;
    int failing = -1;
    const Corrector corrector = correct(h, a.startEvaluated, failing, trace);
    if (corrector == Corrector::Stopped) {
      abandon(a.t0);
      return;
    }
    float r = 1.0f;
    int worst = failing;
    Outcome next = Outcome::Accept;
    if (corrector == Corrector::Diverged) {
      next = afterDivergence(h, failing, a, changed);
      if (next == Outcome::Abandon) {
        abandon(a.t0);
        return;
      }
      if (next == Outcome::Again) {
        t = a.t0;
        continue;
      }
    } else {
      next = errorTest(r, worst, a, trace);
    }
    if (next == Outcome::FailureRule) {
      next = failureRule(r, h, worst, a);
      if (next == Outcome::Abandon) {
        abandon(a.t0);
        return;
      }
    }
    if (next == Outcome::Accept) accept(a.t0, h);
    changeStep(h, r, a, changed);
    if (next == Outcome::Accept) return;
    t = a.t0;
  }
}

// The start of a try: the saved point, its weights, the array rescaled and the iteration
// matrix refactored when the step or the order changed, the evaluation at the start under
// FDEITG. False when the model asked for a stop.
bool Stepper::beginTry(double h, const Attempt& a, Trace& trace) {
  const int q = order();
  // Every try starts from the saved point; the weights are taken there, not at a failed
  // iterate.
  std::copy(zs_, zs_ + n_, b_.x);
  updateWeights();
  // The iteration matrix holds l0 of its order as well as h: an order change at the same
  // step needs it rebuilt too.
  if (a.first || a.failed || std::fabs(h - *hs_) > a.cint * 1.0E-15 ||
      (stiff_ && iw_[kMultistepFactoredOrder] != q)) {
    rescaleSaved(h);
    if (stiff_ && factorsDue(h) && !factorIteration(h)) return false;
  }
  if (a.startEvaluated) {
    *ctx_.t = a.t0;
    evaluate(true);
    if (stopped()) return false;
  }
  if (trace.steps()) {
    trace.message("Start of step: Order is %i", q);
    trace.heading("Saved Nordsieck vector: xsv =", a.t0, ", hsv =", *hs_);
    trace.array(zs_, n_, q);
  }
  return true;
}

// A corrector that did not converge: a new Jacobian when the present one is stale, else a
// quarter of the step, else (at the minimum step) the failure rule.
Stepper::Outcome Stepper::afterDivergence(double& h, int failing, Attempt& a, bool& changed) {
  ++convergence_[failing];
  a.failed = true;
  a.firstTry = false;
  // A grouped Jacobian cannot see a coupling that appeared in a row another column of the
  // same group has: a corrector that fails even with a fresh one has the next Jacobian
  // compared with differences over other groups (the pattern is found again when they
  // differ), once.
  const bool patternSuspect = matrix_ && matrix_->backend() == MatrixBackend::Sparse &&
                              iw_[kMultistepJacobianFresh] != 0 && !matrix_->sparse().lastChecked;
  if (patternSuspect) matrix_->sparse().verify = true;
  if (stiff_ && (iw_[kMultistepJacobianFresh] == 0 || patternSuspect)) {
    // A stale Jacobian is the likely cause: a new one at the predicted point, same step.
    const double l0 = static_cast<double>(method_.l[order() - 1][0]);
    for (int i = 0; i < n_; ++i) b_.x[i] = z_[i] + l0 * e_[i];
    const bool ok = evaluateJacobian(false);
    *ctx_.t = a.t0;
    return ok ? Outcome::Again : Outcome::Abandon;
  }
  if (h > a.mint) {
    h = std::max(0.25 * h, a.mint);
    changed = true;
    return Outcome::Again;
  }
  return Outcome::FailureRule;
}

// The error test of a converged corrector: an accepted step takes its correction into the
// array (and, when due, reviews order and step); a failed one reviews them for the retry, up
// to six times in a row before the failure rule.
Stepper::Outcome Stepper::errorTest(float& r, int& worst, Attempt& a, Trace& trace) {
  const int q = order();
  int& d = countdown();
  std::int32_t& failures = iw_[kMultistepErrorFailures];
  const int k = largestScaled(n_, w_, [this](int i) { return std::fabs(e_[i]); });
  const float e = k >= 0 ? static_cast<float>(std::fabs(e_[k])) : 0.0f;
  const float w = k >= 0 ? static_cast<float>(w_[k]) : 1.0f;
  const float limit = method_.error[q];
  if (a.firstTry && k >= 0) ++control_[k];
  if (trace.steps()) {
    trace.message("Corrector converged.");
    trace.message("Sum of all derivative differences");
    trace.vector(n_, [this](int i) { return e_[i]; });
    trace.message("State %i has largest relative error of %r", k + 1, realBits(e / w));
    trace.message("Scaled error that must be less than unity is %r", realBits(e / (w * limit)));
  }
  if (e <= w * limit) {
    failures = 0;
    for (int j = 2; j <= q; ++j) {
      const double lj = static_cast<double>(method_.l[q - 1][j]);
      double* zj = row(z_, j);
      for (int i = 0; i < n_; ++i) zj[i] -= lj * e_[i];
    }
    if (d == 1) std::copy(e_, e_ + n_, ep_);
    if (d == 0) {
      d = q + 1;
      r = review(false, a.errorFailed, e, w, trace);
    }
    return Outcome::Accept;
  }
  a.failed = true;
  a.errorFailed = true;
  a.firstTry = false;
  worst = k;
  if (failures == 6) return Outcome::FailureRule;
  ++failures;
  r = review(true, true, e, w, trace);
  return Outcome::Retry;
}

// Repeated failures: half the step one order lower, or at order 1 and the minimum step the
// model's last word (it may clear ZZIERR to accept the step).
Stepper::Outcome Stepper::failureRule(float& r, double h, int worst, const Attempt& a) {
  int& q = order();
  if (q > 1 || h > a.mint) {
    r = 0.5f;
    if (q > 1) --q;
    countdown() = q + 1;
    return Outcome::Retry;
  }
  if (ctx_.ierr) *ctx_.ierr = kTrue;
  evaluate(false);
  if (!ctx_.ierr || isSet(ctx_.ierr)) {
    stop();
    ctx_.messages->error("Can-t satisfy error criterion for state number %i in block %i", worst + 1,
                         b_.block);
    return Outcome::Abandon;
  }
  return Outcome::Accept;
}

// The step factor r applied: at least half after the first step, at most 10000 times, within
// MINT and MAXT; a change below the method's threshold is not made.
void Stepper::changeStep(double& h, float r, const Attempt& a, bool& changed) {
  if (std::isnan(r)) r = 0.5f;
  if (!a.first && r < 0.5f) r = 0.5f;
  if (r < 1.0f || r >= method_.threshold) {
    changed = true;
    const double grown = static_cast<double>(std::min(r, 10000.0f)) * h;
    h = std::min(std::max(grown, a.mint), a.maxt);
  }
}

}  // namespace

int multistepOrderLimit(int algorithm, int maxOrder) {
  const int top = algorithm == 2 ? kBdfTop : kAdamsTop;
  return std::clamp(maxOrder, 1, top);
}

void prepareMultistep(StepContext& ctx, StepBlock& b, int algorithm, int maxOrder) {
  const int n = b.n;
  const int m = n + b.navr;
  const int top = multistepOrderLimit(algorithm, maxOrder);
  std::int32_t* iw = b.iwork;
  std::fill(iw, iw + kMultistepHeader + 4 * n, 0);
  iw[kMultistepOrder] = 1;
  iw[kMultistepCountdown] = -1;
  iw[kMultistepMaxOrder] = top;
  iw[kMultistepMethod] = algorithm == 2 ? 2 : 1;
  std::int32_t at = 0;
  auto take = [&at](std::int32_t size) {
    const std::int32_t offset = at;
    at += size;
    return offset;
  };
  iw[kMultistepArrayOffset] = take((top + 1) * n);
  iw[kMultistepSavedOffset] = take((top + 1) * n);
  iw[kMultistepCorrectionOffset] = take(n);
  iw[kMultistepPreviousOffset] = take(n);
  iw[kMultistepCompensationOffset] = take(n);
  iw[kMultistepSavedCompensationOffset] = take(n);
  iw[kMultistepWeightOffset] = take(m);
  iw[kMultistepWork1Offset] = take(m);
  iw[kMultistepWork2Offset] = take(m);
  iw[kMultistepStepOffset] = take(1);
  // A large block's matrices live in its iteration matrix object.
  const bool workMatrices = algorithm == 2 && !b.matrix;
  iw[kMultistepJacobianOffset] = take(workMatrices ? m * (m + 1) : 0);
  iw[kMultistepIterationOffset] = take(workMatrices ? n * n : 0);
  std::fill(b.work, b.work + at, 0.0);
  Stepper stepper(ctx, b);
  stepper.setUp();
}

void multistepStep(StepContext& ctx, StepBlock& b, double& h, bool force, bool& stepChanged) {
  Stepper stepper(ctx, b);
  stepper.step(h, force, stepChanged);
}

void requestMultistepRestart(StepBlock& b) {
  b.iwork[kMultistepCountdown] = -2;
}

}  // namespace torv
