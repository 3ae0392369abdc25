// dassl.cpp - the IALG 10 step driver, DASSL's single step (coefficients, prediction,
// Newton corrector, error test, order and step selection, failure recovery), the residual,
// the finite-difference iteration matrix, the interpolation and the WNDITG/WXDITG traces.
//
// The step follows Petzold's published DASSL step routine (DDASTP) block by block; the one
// deliberate difference is the check of the unknowns against phi(:,1) before each step,
// which reports and adopts a value changed from outside the solver. Coefficient names are
// the published ones (alpha, beta, gamma, psi, sigma, cj, ck), with 0-based columns.
#include "engine/dassl.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "engine/dae_matrix.h"
#include "engine/error_weights.h"
#include "engine/integrator_trace.h"
#include "engine/linpack.h"
#include "engine/sparse_jacobian.h"
#include "engine/step_context.h"
#include "runtime/format.h"
#include "runtime/markers.h"
#include "runtime/message_sink.h"

namespace torv {

namespace {

// The corrector gives up after this many iterations without convergence (DASSL's maxit).
constexpr int kMaxIterations = 4;
// A change of cj beyond (1 - xrate)/(1 + xrate) .. its inverse calls for a new matrix.
constexpr double kJacobianRate = 0.25;
constexpr double kUround = 1.11022302462516E-16;  // 2^-53

// DASSL's weighted root-mean-square norm; a value that is not finite makes it infinite, so
// that no test can pass on it.
double weightedNorm(int m, const double* v, const double* w) {
  double largest = 0.0;
  for (int i = 0; i < m; ++i) {
    const double x = std::fabs(v[i] / w[i]);
    if (!std::isfinite(x)) return std::numeric_limits<double>::infinity();
    largest = std::max(largest, x);
  }
  if (largest <= 0.0) return 0.0;
  double sum = 0.0;
  for (int i = 0; i < m; ++i) {
    const double x = (v[i] / w[i]) / largest;
    sum += x * x;
  }
  return largest * std::sqrt(sum / m);
}

using Trace = IntegratorTrace;

// How a residual evaluation ended.
enum class Residual {
  Ok,
  Illegal,  // not finite: DASSL's ires = -1, the step is retried shorter
  Stop,     // the model asked for the run to stop: the step is abandoned
};

// One block's DASSL state, reached through its work record.
class Solver {
 public:
  Solver(StepContext& ctx, StepBlock& b)
      : ctx_(ctx),
        b_(b),
        n_(b.n),
        m_(b.n + b.navr),
        iw_(b.iwork),
        work_(b.work),
        y_(b.x),
        yp_(b.work + daeDerivativeOffset(m_)),
        w_(b.work + daeWeightOffset(m_)),
        phi_(b.work + daePhiOffset(m_)),
        e_(b.work + daeErrorOffset(m_)),
        delta_(b.work + daeDeltaOffset(m_)),
        pd_(b.work + daeMatrixOffset(m_)),
        matrix_(b.daeMatrix),
        pivots_(b.iwork + kDaeIntHeader),
        flags_(b.iwork + kDaeIntHeader + m_),
        alpha_(b.work + kDaeAlpha),
        beta_(b.work + kDaeBeta),
        gamma_(b.work + kDaeGamma),
        psi_(b.work + kDaePsi),
        sigma_(b.work + kDaeSigma) {}

  double setUp();
  void step(double& h, bool force, bool& changed);

 private:
  double* phi(int j) const { return phi_ + static_cast<std::ptrdiff_t>(j) * m_; }
  double& scalar(DaeReal at) { return work_[at]; }
  bool stopped() const { return ctx_.stopped(); }

  void checkModified();
  void firstStep(double h);
  void updateWeights();
  Residual residual(double t, bool first);
  Residual iterationMatrix(double t, int& singular, Trace& trace);
  double perturbation(int i, double h, double root) const;
  template <class Use>
  void eachRaisedColumn(double t, Use use);
  Residual columnByColumn(double t, double* dense);
  Residual findPattern(double t);
  Residual searchPattern(double t, bool& byColumns);
  Residual groupedDifferences(double t, bool& stray);
  // One try of the step: the order's indices, the corrector's outcome and the estimates.
  struct Try {
    int kp1 = 0;
    int km1 = 0;
    int nsp1 = 0;
    double x = 0.0;  // the time the try ends at
    double ck = 0.0;
    bool converged = true;
    int ier = 0;  // non-zero: the iteration matrix is singular
    Residual ires = Residual::Ok;
    int knew = 0;  // the order a failed error test drops to
    double est = 0.0;
    double terk = 0.0;
    double terkm1 = 0.0;
    double erkm1 = 0.0;
  };
  // The failures of one call of the step routine.
  struct Failures {
    int convergence = 0;  // ncf
    int singular = 0;     // nsf
    int errorTests = 0;   // nef
  };

  int stepRoutine(Trace& trace);
  void startHistory();
  Try coefficients(double xold, Trace& trace);
  double predict(const Try& a, Trace& trace);
  void correct(Try& a, Failures& f, Trace& trace);
  bool newtonIteration(Try& a, double pnorm, Trace& trace);
  void restoreHistory(const Try& a);
  bool estimateErrors(Try& a, Trace& trace);
  void accept(Try& a);
  int recover(const Try& a, Failures& f);
  void restoreLastPoint();

  StepContext& ctx_;
  StepBlock& b_;
  int n_;
  int m_;
  std::int32_t* iw_;
  double* work_;
  double* y_;
  double* yp_;
  double* w_;
  double* phi_;
  double* e_;
  double* delta_;
  double* pd_;         // the LINPACK path's matrix, in the work record
  DaeMatrix* matrix_;  // the large paths' matrix, null on the LINPACK path
  std::int32_t* pivots_;
  std::int32_t* flags_;
  double* alpha_;
  double* beta_;
  double* gamma_;
  double* psi_;
  double* sigma_;
};

double Solver::setUp() {
  std::fill(iw_, iw_ + daeIntWorkSize(m_), 0);
  std::fill(work_, work_ + daeRealWorkSize(m_), 0.0);
  iw_[kDaeMaxOrderWord] = kDaeMaxOrder;
  iw_[kDaeOrder] = 1;
  iw_[kDaeStart] = 0;
  iw_[kDaeStatus] = 1;
  for (int i = 0; i < m_; ++i) {
    w_[i] = b_.xerr ? static_cast<double>(b_.xerr[i]) : 1.0E-4;
    yp_[i] = i < n_ && b_.dx ? b_.dx[i] : 0.0;
  }
  const double cint = ctx_.interval(1.0);
  double h0 = static_cast<double>(0.001f) * cint;
  const double norm = weightedNorm(m_, yp_, w_);
  if (norm > 0.5 / h0) h0 = 0.5 / norm;
  scalar(kDaeUround) = kUround;
  scalar(kDaeStep) = h0;
  scalar(kDaeTime) = ctx_.t ? *ctx_.t : 0.0;
  std::copy(y_, y_ + m_, phi(0));
  for (int i = 0; i < m_; ++i) phi(1)[i] = h0 * yp_[i];
  return h0;
}

// The documented difference from the published step routine: a value changed since the last
// step (by the model, an ACTION or a SET between runs) is reported and taken as it is.
void Solver::checkModified() {
  MessageSink& messages = *ctx_.messages;
  double* p = phi(0);
  for (int i = 0; i < m_; ++i) {
    if (y_[i] == p[i] || (std::isnan(y_[i]) && std::isnan(p[i]))) continue;
    messages.note("State number %i modified at beginnin of DASSL", i + 1);
    messages.note("Old value %r: New value %r", realBits(static_cast<float>(p[i])),
                  realBits(static_cast<float>(y_[i])));
    p[i] = y_[i];
  }
}

// The first step after set-up or a restart: consistent algebraic variables, then the
// history of a first-order start, phi(:,1) = y and phi(:,2) = h y'.
void Solver::firstStep(double h) {
  if (b_.navr > 0) {
    ctx_.model->solveAlgebraic(b_.block);
    if (stopped()) return;
    // The solver leaves the derivatives unevaluated at its last point.
    ctx_.model->residuals(b_.block);
    for (int i = 0; i < n_; ++i) yp_[i] = b_.dx[i];
  }
  std::copy(y_, y_ + m_, phi(0));
  for (int i = 0; i < m_; ++i) phi(1)[i] = h * yp_[i];
  scalar(kDaeStep) = h;
  scalar(kDaeTime) = *ctx_.t;
}

// The error weights of every unknown, as the variable-step methods keep them (error_weights.h).
void Solver::updateWeights() {
  if (!b_.merr || !b_.xerr) return;
  updateErrorWeights(m_, y_, b_.merr, b_.xerr, StepContext::on(ctx_.ecsitg), w_, flags_, m_);
}

// G(t, y, y') into delta: for a state its model derivative minus y', for an algebraic
// variable the model's residual. The derivative slice keeps what the model wrote.
Residual Solver::residual(double t, bool first) {
  *ctx_.t = t;
  if (first && ctx_.frfl) *ctx_.frfl = kTrue;
  ctx_.model->residuals(b_.block);
  if (first && ctx_.frfl) *ctx_.frfl = 0;
  const double* f = b_.dx;
  bool finite = true;
  for (int i = 0; i < m_; ++i) {
    delta_[i] = i < n_ ? f[i] - yp_[i] : f[i];
    if (!std::isfinite(delta_[i])) finite = false;
  }
  if (stopped()) return Residual::Stop;
  return finite ? Residual::Ok : Residual::Illegal;
}

// DASSL's increment of unknown i: sqrt(uround) max(|y|, |h y'|, |w|) with the sign of h y',
// as the sum represents it.
double Solver::perturbation(int i, double h, double root) const {
  double del = root * std::max({std::fabs(y_[i]), std::fabs(h * yp_[i]), std::fabs(w_[i])});
  del = std::copysign(del, h * yp_[i]);
  return (y_[i] + del) - y_[i];
}

// Each column i in turn: y(i) + del and y'(i) + cj del, one residual at T = t, use(i, del, f)
// with the derivative slots the residual left, then y(i) and y'(i) put back.
template <class Use>
void Solver::eachRaisedColumn(double t, Use use) {
  const double cj = scalar(kDaeCj);
  const double h = scalar(kDaeStep);
  const double root = std::sqrt(scalar(kDaeUround));
  for (int i = 0; i < m_; ++i) {
    const double del = perturbation(i, h, root);
    const double ysave = y_[i];
    const double ypsave = yp_[i];
    y_[i] += del;
    yp_[i] += cj * del;
    *ctx_.t = t;
    ctx_.model->residuals(b_.block);
    use(i, del, static_cast<const double*>(b_.dx));
    y_[i] = ysave;
    yp_[i] = ypsave;
  }
}

// Column i of the dense matrix: the raised column's residual less G at the point (in e).
Residual Solver::columnByColumn(double t, double* dense) {
  Residual outcome = Residual::Ok;
  eachRaisedColumn(t, [&](int i, double del, const double* f) {
    double* column = dense + static_cast<std::ptrdiff_t>(i) * m_;
    for (int l = 0; l < m_; ++l) {
      const double g = l < n_ ? f[l] - yp_[l] : f[l];
      column[l] = (g - e_[l]) / del;
      if (!std::isfinite(column[l])) outcome = Residual::Illegal;
    }
  });
  return outcome;
}

// The sparse path's pattern: the columns as above, each keeping the rows that moved (and
// the diagonal, which KLU may pivot on), then the column groups.
Residual Solver::findPattern(double t) {
  Residual outcome = Residual::Ok;
  DaeMatrix& a = *matrix_;
  a.beginPattern();
  eachRaisedColumn(t, [&](int i, double del, const double* f) {
    for (int l = 0; l < m_; ++l) {
      const double g = l < n_ ? f[l] - yp_[l] : f[l];
      const double d = g - e_[l];
      if (d == 0.0 && l != i) continue;
      const double value = d / del;
      if (!std::isfinite(value)) outcome = Residual::Illegal;
      a.addEntry(l, value);
    }
    a.closeColumn();
  });
  if (!a.finishPattern()) {
    ctx_.messages->error("Iteration matrix of block %i too large: %i unknowns", b_.block, m_);
    ctx_.stop();
    return Residual::Stop;
  }
  return outcome;
}

// The sparse path's pattern from random groups of columns (sparse_jacobian.h): each group
// raised once, each column by its own increment times its factor, a few hundred residuals
// for a large block; then the values by grouped differences on the candidates, which leaves
// the chance ones exactly zero to drop. `byColumns` is left true when the pass column by
// column is to be made instead (it costs little more, or a row strayed from the candidates).
Residual Solver::searchPattern(double t, bool& byColumns) {
  const double cj = scalar(kDaeCj);
  const double h = scalar(kDaeStep);
  const double root = std::sqrt(scalar(kDaeUround));
  byColumns = true;
  double* del = matrix_->steps();
  double* ysave = matrix_->savedUnknowns();
  double* ypsave = matrix_->savedDerivatives();
  auto raise = [&](const int* columns, int count, const double* factor, unsigned char* moved) {
    for (int q = 0; q < count; ++q) {
      const int j = columns[q];
      del[j] = factor[j] * perturbation(j, h, root);
      ysave[j] = y_[j];
      ypsave[j] = yp_[j];
      y_[j] += del[j];
      yp_[j] += cj * del[j];
    }
    *ctx_.t = t;
    ctx_.model->residuals(b_.block);
    const double* f = b_.dx;
    for (int l = 0; l < m_; ++l) moved[l] = (l < n_ ? f[l] - yp_[l] : f[l]) != e_[l];
    for (int q = 0; q < count; ++q) {
      y_[columns[q]] = ysave[columns[q]];
      yp_[columns[q]] = ypsave[columns[q]];
    }
    return true;
  };
  GroupProbeCall<decltype(raise)> probe(raise);
  PatternSearchLimits limits;
  limits.columnPassCost = m_;
  SparsePattern candidates;
  if (findPatternByGroups(probe, m_, m_, true, limits, candidates).outcome !=
      PatternSearchResult::Found) {
    return Residual::Ok;
  }
  if (!matrix_->takeCandidates(std::move(candidates))) return Residual::Ok;
  bool stray = false;
  const Residual outcome = groupedDifferences(t, stray);
  if (stray) return Residual::Ok;
  matrix_->dropChanceCandidates();
  byColumns = false;
  return outcome;
}

// The sparse path on a pattern it has: every column of a group perturbed at once, each by
// its own increment, one residual per group. A row that moved but belongs to no column of
// the group shows that the pattern is out of date (`stray`).
Residual Solver::groupedDifferences(double t, bool& stray) {
  const double cj = scalar(kDaeCj);
  const double h = scalar(kDaeStep);
  const double root = std::sqrt(scalar(kDaeUround));
  Residual outcome = Residual::Ok;
  DaeMatrix& a = *matrix_;
  const SparsePattern& p = a.pattern();
  const ColumnGroups& groups = a.groups();
  double* values = a.values();
  double* del = a.steps();
  double* ysave = a.savedUnknowns();
  double* ypsave = a.savedDerivatives();
  int* owner = a.owners();
  stray = false;
  for (int g = 0; g < groups.count; ++g) {
    const int* begin = groups.members.data() + groups.first[g];
    const int* end = groups.members.data() + groups.first[g + 1];
    for (const int* j = begin; j != end; ++j) {
      del[*j] = perturbation(*j, h, root);
      for (int e = p.start[*j]; e < p.start[*j + 1]; ++e) owner[p.index[e]] = *j;
    }
    for (const int* j = begin; j != end; ++j) {
      ysave[*j] = y_[*j];
      ypsave[*j] = yp_[*j];
      y_[*j] += del[*j];
      yp_[*j] += cj * del[*j];
    }
    *ctx_.t = t;
    ctx_.model->residuals(b_.block);
    const double* f = b_.dx;
    for (int l = 0; l < m_ && !stray; ++l) {
      if (owner[l] < 0 && (l < n_ ? f[l] - yp_[l] : f[l]) != e_[l]) stray = true;
    }
    for (const int* j = begin; j != end; ++j) {
      for (int e = p.start[*j]; e < p.start[*j + 1]; ++e) {
        const int l = p.index[e];
        const double g = l < n_ ? f[l] - yp_[l] : f[l];
        values[e] = (g - e_[l]) / del[*j];
        if (!std::isfinite(values[e])) outcome = Residual::Illegal;
        owner[l] = -1;
      }
    }
    for (const int* j = begin; j != end; ++j) {
      y_[*j] = ysave[*j];
      yp_[*j] = ypsave[*j];
    }
    if (stray) break;
  }
  return outcome;
}

// The iteration matrix dG/dy + cj dG/dy' by differences of the residual, then its LU factors:
// column by column into the work record (LINPACK) or the block's dense matrix (LAPACK), or by
// grouped differences on the sparse pattern (KLU). delta holds G at the present point on entry
// and on return.
Residual Solver::iterationMatrix(double t, int& singular, Trace& trace) {
  // The perturbed residuals go to e, which the corrector clears before it uses it; the
  // model must not stop the run from a perturbed point.
  const std::int32_t stopOnEntry = ctx_.stfl ? *ctx_.stfl : 0;
  if (ctx_.jefl) *ctx_.jefl = kTrue;
  std::copy(delta_, delta_ + m_, e_);  // G at the point; swapped back below
  Residual outcome = Residual::Ok;
  if (!matrix_) {
    outcome = columnByColumn(t, pd_);
  } else if (!matrix_->sparse()) {
    outcome = columnByColumn(t, matrix_->dense());
  } else {
    bool stray = !matrix_->hasPattern();
    if (!stray) {
      matrix_->markGrouped();
      outcome = groupedDifferences(t, stray);
    }
    if (stray && matrix_->patternFromGroups()) outcome = searchPattern(t, stray);
    // A pattern more than a quarter full puts the matrix, as found, on the dense path.
    if (stray) outcome = findPattern(t);
  }
  std::copy(e_, e_ + m_, delta_);
  if (ctx_.jefl) *ctx_.jefl = 0;
  if (ctx_.stfl && outcome != Residual::Stop) *ctx_.stfl = stopOnEntry;
  // The derivative slice is left as the last perturbed column wrote it; the next residual
  // evaluation brings it back, so nothing reads it before then.
  if (trace.matrices()) {
    trace.message("New Jacobian evaluated - Jacobian matrix:");
    if (!matrix_) {
      trace.matrix(pd_, m_, m_);
    } else {
      const DaeMatrix& a = *matrix_;
      for (int i = 0; i < m_; ++i) trace.vector(m_, [&a, i](int j) { return a.entry(i, j); });
    }
  }
  singular = 0;
  if (outcome != Residual::Ok) return outcome;
  if (matrix_) {
    singular = matrix_->factor(pivots_);
  } else {
    dgefa(pd_, m_, m_, pivots_, &singular);
  }
  return Residual::Ok;
}

// After a failure: the unknowns and y' at the last accepted point, from phi.
void Solver::restoreLastPoint() {
  const double t = scalar(kDaeTime);
  daeInterpolate(t, t, m_, std::max(iw_[kDaeOrder], 1), phi_, psi_, y_, yp_);
  *ctx_.t = t;
}

// DASSL's step routine: one accepted step, or a negative status after repeated failures.
// Each try of the step runs the published blocks in turn: the coefficients (block 2), the
// predictor and the corrector (block 3), the error estimates (block 4), then either the
// acceptance with the next order and step (block 5) or the recovery from a failure (block 6).
int Solver::stepRoutine(Trace& trace) {
  // T itself: the driver may have put it on an output point within its tolerance.
  const double xold = *ctx_.t;
  scalar(kDaeTime) = xold;
  if (iw_[kDaeStart] == 0) startHistory();
  Failures failures;
  for (;;) {
    if (ctx_.interrupted()) {
      restoreLastPoint();
      return 0;
    }
    Try attempt = coefficients(xold, trace);
    correct(attempt, failures, trace);
    iw_[kDaeJacobianState] = 1;
    if (attempt.ires == Residual::Stop) {
      restoreHistory(attempt);
      restoreLastPoint();
      return 0;
    }
    if (attempt.converged && estimateErrors(attempt, trace)) {
      accept(attempt);
      return 1;
    }
    const int idid = recover(attempt, failures);
    if (idid != 1) {
      restoreLastPoint();
      return idid;
    }
  }
}

// The first call after set-up or a restart: order 1, no history of step sizes.
void Solver::startHistory() {
  iw_[kDaeOrder] = 1;
  iw_[kDaeOldOrder] = 0;
  scalar(kDaeOldStep) = 0.0;
  iw_[kDaeStart] = 1;
  psi_[0] = scalar(kDaeStep);
  scalar(kDaeCjOld) = 1.0 / scalar(kDaeStep);
  scalar(kDaeCj) = scalar(kDaeCjOld);
  scalar(kDaeConvergence) = 100.0;
  iw_[kDaeJacobianState] = -1;
  iw_[kDaePhase] = 0;
  iw_[kDaeConstantSteps] = 0;
}

// Block 2: the coefficients of the present order and step, phi scaled to phi*, and whether the
// change of cj calls for a new iteration matrix.
Solver::Try Solver::coefficients(double xold, Trace& trace) {
  const int k = iw_[kDaeOrder];
  const int kold = iw_[kDaeOldOrder];
  int& ns = iw_[kDaeConstantSteps];
  const double h = scalar(kDaeStep);
  const double hold = scalar(kDaeOldStep);
  double& cj = scalar(kDaeCj);
  Try a;
  a.kp1 = k + 1;
  a.km1 = k - 1;
  a.knew = k;
  if (h != hold || k != kold) ns = 0;
  ns = std::min(ns + 1, kold + 2);
  a.nsp1 = ns + 1;
  if (trace.steps()) {
    trace.message("Start of step: Order is %i, phase is %i", k, iw_[kDaePhase]);
  }
  if (a.kp1 >= ns) {
    beta_[0] = 1.0;
    alpha_[0] = 1.0;
    double temp1 = h;
    gamma_[0] = 0.0;
    sigma_[0] = 1.0;
    for (int i = 1; i < a.kp1; ++i) {
      const double temp2 = psi_[i - 1];
      psi_[i - 1] = temp1;
      beta_[i] = beta_[i - 1] * psi_[i - 1] / temp2;
      temp1 = temp2 + h;
      alpha_[i] = h / temp1;
      sigma_[i] = i * sigma_[i - 1] * alpha_[i];
      gamma_[i] = gamma_[i - 1] + alpha_[i - 1] / h;
    }
    psi_[a.kp1 - 1] = temp1;
  }
  double alphas = 0.0;
  double alpha0 = 0.0;
  for (int i = 1; i <= k; ++i) {
    alphas -= 1.0 / i;
    alpha0 -= alpha_[i - 1];
  }
  const double cjlast = cj;
  cj = -alphas / h;
  a.ck = std::max(std::fabs(alpha_[a.kp1 - 1] + alphas - alpha0), alpha_[a.kp1 - 1]);
  const double low = (1.0 - kJacobianRate) / (1.0 + kJacobianRate);
  const double ratio = cj / scalar(kDaeCjOld);
  if (ratio < low || ratio > 1.0 / low) iw_[kDaeJacobianState] = -1;
  if (cj != cjlast) scalar(kDaeConvergence) = 100.0;
  for (int j = a.nsp1; j <= a.kp1; ++j) {
    double* column = phi(j - 1);
    for (int i = 0; i < m_; ++i) column[i] *= beta_[j - 1];
  }
  a.x = xold + h;
  if (trace.steps()) {
    trace.message("Alpha vector");
    trace.vector(a.kp1, alpha_);
    trace.message("Beta vector");
    trace.vector(a.kp1, beta_);
    trace.message("Gamma vector");
    trace.vector(a.kp1, gamma_);
    trace.message("Psi vector");
    trace.vector(a.kp1, psi_);
    trace.message("Sigma vector");
    trace.vector(a.kp1, sigma_);
    trace.message("Divided difference vector: x = %r h = %r", a.x, h);
    for (int j = 0; j < a.kp1; ++j) trace.vector(m_, phi(j));
  }
  return a;
}

// Block 3, the predictor: y and y' from the scaled divided differences; returns ||y||.
double Solver::predict(const Try& a, Trace& trace) {
  for (int i = 0; i < m_; ++i) {
    y_[i] = phi(0)[i];
    yp_[i] = 0.0;
  }
  for (int j = 1; j < a.kp1; ++j) {
    const double* column = phi(j);
    for (int i = 0; i < m_; ++i) {
      y_[i] += column[i];
      yp_[i] += gamma_[j] * column[i];
    }
  }
  const double pnorm = weightedNorm(m_, y_, w_);
  if (trace.steps()) {
    trace.message("Predicted solution: x = %r, h = %r", a.x, scalar(kDaeStep));
    trace.message("State y(): Norm is %r", realBits(static_cast<float>(pnorm)));
    trace.vector(m_, y_);
    trace.message("Derivative yprime():");
    trace.vector(m_, yp_);
  }
  return pnorm;
}

// Block 3, the corrector: the modified Newton iteration from the prediction, with a new
// iteration matrix when one is due, and once more with a new one when an older one fails.
void Solver::correct(Try& a, Failures& f, Trace& trace) {
  int& jcalc = iw_[kDaeJacobianState];
  const double cj = scalar(kDaeCj);
  double& cjold = scalar(kDaeCjOld);
  double& s = scalar(kDaeConvergence);
  for (;;) {
    const double pnorm = predict(a, trace);
    ++iw_[kDaeResiduals];
    a.ires = residual(a.x, true);
    if (a.ires != Residual::Ok) {
      a.converged = false;
      return;
    }
    if (trace.steps()) {
      trace.message("Residual delta():");
      trace.vector(m_, delta_);
    }
    if (jcalc == -1) {
      ++iw_[kDaeJacobians];
      jcalc = 0;
      a.ires = iterationMatrix(a.x, a.ier, trace);
      cjold = cj;
      s = 100.0;
      if (a.ires != Residual::Ok || a.ier != 0) {
        a.converged = false;
        return;
      }
      f.singular = 0;
    }
    if (newtonIteration(a, pnorm, trace)) return;
    if (a.ires != Residual::Ok || jcalc == 0) {
      // Grouped differences cannot see a coupling that appeared in a row another column of
      // the same group holds: a corrector that fails even on a fresh grouped matrix has the
      // pattern found again with the next one.
      if (jcalc == 0 && a.ires == Residual::Ok && matrix_ && matrix_->sparse() &&
          !matrix_->lastByColumns()) {
        matrix_->forgetPattern();
      }
      a.converged = false;
      return;
    }
    jcalc = -1;  // an older matrix: once more with a new one
  }
}

// The iterations on one matrix; true when they converged.
bool Solver::newtonIteration(Try& a, double pnorm, Trace& trace) {
  const double cj = scalar(kDaeCj);
  const double cjold = scalar(kDaeCjOld);
  const double uround = scalar(kDaeUround);
  double& s = scalar(kDaeConvergence);
  std::fill(e_, e_ + m_, 0.0);
  int iteration = 0;
  double oldnrm = 0.0;
  for (;;) {
    const double temp1 = 2.0 / (1.0 + cj / cjold);
    for (int i = 0; i < m_; ++i) delta_[i] *= temp1;
    if (matrix_) {
      matrix_->solve(pivots_, delta_);
    } else {
      dgesl(pd_, m_, m_, pivots_, delta_, 0);
    }
    for (int i = 0; i < m_; ++i) {
      y_[i] -= delta_[i];
      e_[i] -= delta_[i];
      yp_[i] -= cj * delta_[i];
    }
    const double delnrm = weightedNorm(m_, delta_, w_);
    if (trace.steps()) {
      trace.message("Rotated residual, new delta():");
      trace.vector(m_, delta_);
      trace.message("Error e(): Norm is %r",
                    realBits(static_cast<float>(weightedNorm(m_, e_, w_))));
      trace.vector(m_, e_);
      trace.message("Corrector iteration: Count %i", iteration);
      trace.message("State y():");
      trace.vector(m_, y_);
    }
    if (delnrm <= 100.0 * uround * pnorm) return true;
    if (iteration > 0) {
      const double rate = std::pow(delnrm / oldnrm, 1.0 / iteration);
      scalar(kDaeRate) = rate;
      if (!(rate <= 0.90)) return false;
      s = rate / (1.0 - rate);
    } else {
      oldnrm = delnrm;
    }
    if (s * delnrm <= 0.33) return true;
    ++iteration;
    if (iteration >= kMaxIterations) return false;
    ++iw_[kDaeResiduals];
    a.ires = residual(a.x, false);
    if (trace.steps()) {
      trace.message("New evaluation: residual delta(): Rate is %r",
                    realBits(static_cast<float>(scalar(kDaeRate))));
      trace.vector(m_, delta_);
    }
    if (a.ires != Residual::Ok) return false;
  }
}

// Undoes the scaling of phi to phi* and the advance of psi made for this try.
void Solver::restoreHistory(const Try& a) {
  const double h = scalar(kDaeStep);
  for (int j = a.nsp1; j <= a.kp1; ++j) {
    const double inverse = 1.0 / beta_[j - 1];
    double* column = phi(j - 1);
    for (int i = 0; i < m_; ++i) column[i] *= inverse;
  }
  for (int i = 1; i < a.kp1; ++i) psi_[i - 1] = psi_[i] - h;
}

// Block 4: the error estimates at orders k, k - 1 and k - 2, the order a failure would drop
// to, and the error test; true when the step passes it.
bool Solver::estimateErrors(Try& a, Trace& trace) {
  const int k = iw_[kDaeOrder];
  const double enorm = weightedNorm(m_, e_, w_);
  const double erk = sigma_[k] * enorm;
  a.terk = (k + 1) * erk;
  a.est = erk;
  if (k != 1) {
    for (int i = 0; i < m_; ++i) delta_[i] = phi(a.kp1 - 1)[i] + e_[i];
    a.erkm1 = sigma_[k - 1] * weightedNorm(m_, delta_, w_);
    a.terkm1 = k * a.erkm1;
    bool lower = false;
    if (k > 2) {
      for (int i = 0; i < m_; ++i) delta_[i] += phi(k - 1)[i];
      const double erkm2 = sigma_[k - 2] * weightedNorm(m_, delta_, w_);
      const double terkm2 = (k - 1) * erkm2;
      lower = !(std::max(a.terkm1, terkm2) > a.terk);
    } else {
      lower = !(a.terkm1 > 0.5 * a.terk);
    }
    if (lower) {
      a.knew = a.km1;
      a.est = a.erkm1;
    }
  }
  const double err = a.ck * enorm;
  if (trace.steps()) {
    trace.message("Corrector converged: Estimated rel err = %r", realBits(static_cast<float>(err)));
    trace.vector(m_, e_);
  }
  return err <= 1.0;
}

// Block 5: the step is accepted; the order and step for the next one, and the differences of
// the new point.
void Solver::accept(Try& a) {
  int& k = iw_[kDaeOrder];
  int& kold = iw_[kDaeOldOrder];
  int& iphase = iw_[kDaePhase];
  const int ns = iw_[kDaeConstantSteps];
  const int maxord = iw_[kDaeMaxOrderWord];
  double& h = scalar(kDaeStep);
  const int kp1 = a.kp1;
  const int km1 = a.km1;
  ++iw_[kDaeSteps];
  const int kdiff = k - kold;
  kold = k;
  scalar(kDaeOldStep) = h;
  bool doubled = false;
  if (a.knew == km1 || k == maxord) iphase = 1;
  if (iphase == 0) {
    k = kp1;
    h *= 2.0;
    doubled = true;
  } else if (a.knew == km1) {
    k = km1;
    a.est = a.erkm1;
  } else if (k != maxord && kp1 < ns && kdiff != 1) {
    for (int i = 0; i < m_; ++i) delta_[i] = e_[i] - phi(k + 1)[i];
    const double erkp1 = weightedNorm(m_, delta_, w_) / (k + 2);
    const double terkp1 = (k + 2) * erkp1;
    if (k > 1) {
      if (a.terkm1 <= std::min(a.terk, terkp1)) {
        k = km1;
        a.est = a.erkm1;
      } else if (!(terkp1 >= a.terk)) {
        k = kp1;
        a.est = erkp1;
      }
    } else if (!(terkp1 >= 0.5 * a.terk)) {
      k = kp1;
      a.est = erkp1;
    }
  }
  if (!doubled) {
    const double r = std::pow(2.0 * a.est + 0.0001, -1.0 / (k + 1));
    if (r >= 2.0) {
      h *= 2.0;
    } else if (r <= 1.0) {
      h *= std::max(0.5, std::min(0.9, r));
    }
  }
  if (kold != maxord) std::copy(e_, e_ + m_, phi(kp1));
  for (int i = 0; i < m_; ++i) phi(kp1 - 1)[i] += e_[i];
  for (int j = kp1 - 1; j >= 1; --j) {
    double* lower = phi(j - 1);
    const double* upper = phi(j);
    for (int i = 0; i < m_; ++i) lower[i] += upper[i];
  }
  // The new point is the history's own value (the corrector's iterate differs from it by
  // rounding), so the next step's check sees no change.
  std::copy(phi(0), phi(0) + m_, y_);
  scalar(kDaeTime) = a.x;
  *ctx_.t = a.x;
}

// Block 6: the step failed; back to the last point and a shorter step. Returns 1 to try
// again, else the status of a failure repeated too often or at the minimum step.
int Solver::recover(const Try& a, Failures& f) {
  int& k = iw_[kDaeOrder];
  double& h = scalar(kDaeStep);
  const double hmin = scalar(kDaeMinimumStep);
  iw_[kDaePhase] = 1;
  restoreHistory(a);
  int idid = 1;
  if (a.converged) {
    ++f.errorTests;
    ++iw_[kDaeErrorFailures];
    if (f.errorTests == 1) {
      k = a.knew;
      const double r = 0.9 * std::pow(2.0 * a.est + 0.0001, -1.0 / (k + 1));
      h *= std::max(0.25, std::min(0.9, r));
    } else if (f.errorTests == 2) {
      k = a.knew;
      h *= 0.25;
    } else {
      k = 1;
      h *= 0.25;
    }
    // A NaN estimate would leave h NaN: a failure all the same.
    if (!(std::fabs(h) >= hmin)) idid = -6;
  } else {
    ++iw_[kDaeConvergenceFailures];
    if (a.ier != 0) {
      ++f.singular;
      h *= 0.25;
      if (!(f.singular < 3 && std::fabs(h) >= hmin)) idid = -8;
    } else {
      ++f.convergence;
      h *= 0.25;
      if (!(f.convergence < 10 && std::fabs(h) >= hmin)) {
        idid = -7;
        if (a.ires == Residual::Illegal) idid = -10;
        if (f.errorTests >= 3) idid = -9;
      }
    }
  }
  return idid;
}

void Solver::step(double& h, bool force, bool& changed) {
  changed = false;
  double& t = *ctx_.t;
  if (force) {
    // Inside the last step: the interpolated point, and a fresh start from it.
    const double to = t + h;
    daeInterpolate(scalar(kDaeTime), to, m_, std::max(iw_[kDaeOldOrder], 1), phi_, psi_, y_, yp_);
    t = to;
    scalar(kDaeTime) = to;
    std::copy(y_, y_ + m_, phi(0));
    iw_[kDaeStart] = 0;
    return;
  }
  checkModified();
  if (iw_[kDaeStart] == 0) {
    firstStep(h);
    if (stopped()) return;
  }
  const double cint = ctx_.interval(0.0);
  scalar(kDaeMinimumStep) = static_cast<double>(
      static_cast<float>(4.0 * kUround * std::max(std::fabs(t), std::fabs(t + cint))));
  updateWeights();
  int idid = 1;
  for (int i = 0; i < m_; ++i) {
    if (!(w_[i] > 0.0)) idid = -3;  // DASSL's status for a weight that is not positive
  }
  const double given = h;
  scalar(kDaeStep) = h;
  Trace trace(ctx_);
  if (idid == 1) idid = stepRoutine(trace);
  iw_[kDaeStatus] = idid;
  if (idid == 0) return;  // a stop asked by the model or the host; the run ends quietly
  if (idid != 1) {
    ctx_.messages->error("Error return from DASSL integrator: idid = %i", idid);
    ctx_.stop();
    return;
  }
  h = scalar(kDaeStep);
  changed = h != given;
}

}  // namespace

void daeInterpolate(double time, double at, int m, int k, const double* phi, const double* psi,
                    double* y, double* yprime) {
  const double temp1 = at - time;
  for (int i = 0; i < m; ++i) {
    y[i] = phi[i];
    yprime[i] = 0.0;
  }
  double c = 1.0;
  double d = 0.0;
  double gamma = temp1 / psi[0];
  for (int j = 1; j <= k; ++j) {
    d = d * gamma + c / psi[j - 1];
    c = c * gamma;
    gamma = (temp1 + psi[j - 1]) / psi[j];
    const double* column = phi + static_cast<std::ptrdiff_t>(j) * m;
    for (int i = 0; i < m; ++i) {
      y[i] += c * column[i];
      yprime[i] += d * column[i];
    }
  }
}

double prepareDae(StepContext& ctx, StepBlock& b) {
  Solver solver(ctx, b);
  return solver.setUp();
}

void daeStep(StepContext& ctx, StepBlock& b, double& h, bool force, bool& stepChanged) {
  Solver solver(ctx, b);
  solver.step(h, force, stepChanged);
}

void daeTakeUnknowns(StepBlock& b) {
  const int m = b.n + b.navr;
  std::copy(b.x, b.x + m, b.work + daePhiOffset(m));
}

}  // namespace torv
