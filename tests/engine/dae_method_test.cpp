// dae_method_test.cpp - the DASSL step pinned formula by formula.
//
// One step of the integrator is taken on y' = lambda y from a history the test lays out: past
// points at uneven times, loaded as modified divided differences. The result is compared with
// the method as its published description defines it, computed here from the points
// themselves (never from the integrator's arrays): the predictor is the polynomial through the
// last k + 1 points, the corrector the fixed-leading-coefficient formula
// y' = P'(t) + cj (y - P(t)) with cj = (1 + 1/2 + ... + 1/k) / h, the error test
// ck |y - P(t)| / w <= 1, the estimates at orders k - 1 and k - 2 from the divided differences
// of the new point scaled by sigma, the order choice and the step factor
// (2 est + 0.0001)^(-1/(k+1)), and the interpolation through the last k + 1 points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/dassl.h"
#include "engine/run_driver.h"
#include "engine/run_test_harness.h"

namespace torv::testing {
namespace {

// ---------------------------------------------------------------- the published method

// The divided difference [y_from, ..., y_(from + count - 1)] of points (t, y).
double dividedDifference(const std::vector<double>& t, const std::vector<double>& y, int from,
                         int count) {
  if (count == 1) return y[static_cast<std::size_t>(from)];
  const double upper = dividedDifference(t, y, from, count - 1);
  const double lower = dividedDifference(t, y, from + 1, count - 1);
  return (upper - lower) /
         (t[static_cast<std::size_t>(from)] - t[static_cast<std::size_t>(from + count - 1)]);
}

// The polynomial through the points and its derivative at s (Lagrange form; s is no node).
void interpolate(const std::vector<double>& t, const std::vector<double>& y, double s, double& p,
                 double& dp) {
  p = 0.0;
  dp = 0.0;
  for (std::size_t j = 0; j < t.size(); ++j) {
    double l = 1.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (i == j) continue;
      l *= (s - t[i]) / (t[j] - t[i]);
      sum += 1.0 / (s - t[i]);
    }
    p += y[j] * l;
    dp += y[j] * l * sum;
  }
}

// The modified divided difference phi_j at point 0 of (t, y), newest first:
// (t0 - t1)(t0 - t2)...(t0 - t_(j-1)) [y0, ..., y_(j-1)].
double modifiedDifference(const std::vector<double>& t, const std::vector<double>& y, int j) {
  double scale = 1.0;
  for (int i = 1; i < j; ++i) scale *= t[0] - t[static_cast<std::size_t>(i)];
  return scale * dividedDifference(t, y, 0, j);
}

struct Expected {
  double y = 0.0;      // the new point
  double cj = 0.0;     // the iteration coefficient
  double error = 0.0;  // ck |E| / w
  int order = 0;       // the order for the next step
  double step = 0.0;   // the step for the next step
  bool lowered = false;
  double est = 0.0;   // the estimate the step factor is taken from
  double terk = 0.0;  // the order tests' terms at orders k and k - 1
  double terkm1 = 0.0;
};

// One step of order k and step h from points (t, y), newest first (k + 1 of them), for
// y' = lambda y with weight w, in the variable-step phase (no raise: the step just changed).
Expected publishedStep(const std::vector<double>& t, const std::vector<double>& y, int k, double h,
                       double lambda, double w) {
  Expected x;
  const double tn1 = t[0] + h;
  const std::vector<double> last(t.begin(), t.begin() + k + 1);
  const std::vector<double> lastY(y.begin(), y.begin() + k + 1);
  double p = 0.0;
  double dp = 0.0;
  interpolate(last, lastY, tn1, p, dp);
  double harmonic = 0.0;
  for (int j = 1; j <= k; ++j) harmonic += 1.0 / j;
  x.cj = harmonic / h;
  x.y = (dp - x.cj * p) / (lambda - x.cj);
  const double e = x.y - p;

  // alpha_i = h / (t_(n+1) - t_(n+1-i)), i = 1 .. k + 1.
  std::vector<double> alpha(static_cast<std::size_t>(k + 2), 0.0);
  for (int i = 1; i <= k + 1; ++i)
    alpha[static_cast<std::size_t>(i)] = h / (tn1 - t[static_cast<std::size_t>(i - 1)]);
  double alpha0 = 0.0;
  for (int i = 1; i <= k; ++i) alpha0 -= alpha[static_cast<std::size_t>(i)];
  const double ak1 = alpha[static_cast<std::size_t>(k + 1)];
  const double ck = std::max(std::fabs(ak1 - harmonic - alpha0), ak1);
  x.error = ck * std::fabs(e) / w;
  // sigma_(i) = (i - 1)! alpha_2 ... alpha_i.
  auto sigma = [&alpha](int i) {
    double s = 1.0;
    for (int j = 2; j <= i; ++j) s *= (j - 1) * alpha[static_cast<std::size_t>(j)];
    return s;
  };
  // The points with the new one in front.
  std::vector<double> tt = {tn1};
  std::vector<double> yy = {x.y};
  tt.insert(tt.end(), t.begin(), t.end());
  yy.insert(yy.end(), y.begin(), y.end());
  const double erk = sigma(k + 1) * std::fabs(e) / w;
  const double terk = (k + 1) * erk;
  double est = erk;
  int knew = k;
  double erkm1 = 0.0;
  if (k > 1) {
    erkm1 = sigma(k) * std::fabs(modifiedDifference(tt, yy, k + 1)) / w;
    const double terkm1 = k * erkm1;
    x.terkm1 = terkm1;
    bool lower = false;
    if (k > 2) {
      const double erkm2 = sigma(k - 1) * std::fabs(modifiedDifference(tt, yy, k)) / w;
      lower = std::max(terkm1, (k - 1) * erkm2) <= terk;
    } else {
      lower = terkm1 <= 0.5 * terk;
    }
    if (lower) {
      knew = k - 1;
      est = erkm1;
    }
  }
  x.lowered = knew < k;
  x.order = knew;
  x.est = est;
  x.terk = terk;
  const double r = std::pow(2.0 * est + 0.0001, -1.0 / (knew + 1));
  x.step = r >= 2.0 ? 2.0 * h : r <= 1.0 ? h * std::clamp(r, 0.5, 0.9) : h;
  return x;
}

// ---------------------------------------------------------------- the integrator, held

// The block y' = lambda y stepped by the DASSL step directly, its history loaded by the test.
class HeldDae {
 public:
  // y' = rate y, or rate y^3 with `cubic`.
  explicit HeldDae(double rate, bool cubic = false) : lambda(rate) {
    harness.makeScalar(10, 1.0, [this, cubic](double x, double t) {
      if (script) return script(x, t);
      return cubic ? lambda * x * x * x : lambda * x;
    });
    RunBlocks& r = harness.exec->run();
    r.maxt[0] = 1e30;
    r.merr[0] = 0.0f;  // the weight stays what the test puts there
    *r.t = 0.0;
    r.states[0] = 1.0;
    r.derivatives[0] = lambda;
    work.assign(static_cast<std::size_t>(daeRealWorkSize(1)), 0.0);
    iwork.assign(static_cast<std::size_t>(daeIntWorkSize(1)), 0);
    b.n = 1;
    b.x = r.states;
    b.dx = r.derivatives;
    b.xerr = r.xerr;
    b.merr = r.merr;
    b.work = work.data();
    b.iwork = iwork.data();
    prepareDae(harness.exec->runDriver().stepContext(), b);
  }

  double& scalar(DaeReal at) { return work[static_cast<std::size_t>(at)]; }
  double* phi() { return work.data() + daePhiOffset(1); }
  double* psi() { return work.data() + kDaePsi; }
  int& word(DaeWord at) { return iwork[static_cast<std::size_t>(at)]; }

  // Points (t, y), newest first, k + 1 of them (more for the raise estimate); order k.
  void load(const std::vector<double>& t, const std::vector<double>& y, int k, double w) {
    RunBlocks& r = harness.exec->run();
    for (int j = 1; j <= k + 1; ++j) phi()[j - 1] = modifiedDifference(t, y, j);
    for (int i = 1; i <= k + 1; ++i) psi()[i - 1] = t[0] - t[static_cast<std::size_t>(i)];
    word(kDaeOrder) = k;
    word(kDaeOldOrder) = k;
    word(kDaePhase) = 1;
    word(kDaeJacobianState) = -1;  // a matrix for this step's cj
    word(kDaeConstantSteps) = 0;
    word(kDaeStart) = 1;
    scalar(kDaeOldStep) = t[0] - t[1];
    scalar(kDaeCj) = 1.0;
    scalar(kDaeCjOld) = 1.0;
    scalar(kDaeConvergence) = 100.0;
    work[static_cast<std::size_t>(daeWeightOffset(1))] = w;
    r.xerr[0] = static_cast<float>(w);
    r.states[0] = phi()[0];
    *r.t = t[0];
    scalar(kDaeTime) = t[0];
  }

  // One step of h; returns the proposed next step.
  double step(double h) {
    bool changed = false;
    hostRecord().lines.clear();
    daeStep(harness.exec->runDriver().stepContext(), b, h, false, changed);
    return h;
  }
  double y() const { return *b.x; }
  double t() { return *harness.exec->run().t; }
  double matrix() { return work[static_cast<std::size_t>(daeMatrixOffset(1))]; }

  double lambda;
  std::function<double(double, double)> script;  // f(x, t) in place of lambda x when set
  RunHarness harness;
  StepBlock b;
  std::vector<double> work;
  std::vector<std::int32_t> iwork;
};

struct History {
  const char* name;
  double lambda;
  int k;
  std::vector<double> t;  // newest first
  double h;
  double wiggle;  // added to the samples, alternating in sign, to make high differences large
};

// Samples of exp(lambda t) at the history times, with the alternating wiggle.
std::vector<double> samples(const History& c) {
  std::vector<double> y;
  for (std::size_t j = 0; j < c.t.size(); ++j) {
    y.push_back(std::exp(c.lambda * c.t[j]) + (j % 2 == 0 ? c.wiggle : -c.wiggle));
  }
  return y;
}

const std::vector<History>& histories() {
  static const std::vector<History> cases = {
      {"order 1", -2.0, 1, {1.0, 0.9, 0.75}, 0.12, 0.0},
      {"order 2", -2.0, 2, {1.0, 0.93, 0.8, 0.7}, 0.05, 0.0},
      {"order 3", -1.0, 3, {1.0, 0.95, 0.88, 0.83, 0.75}, 0.06, 0.0},
      {"order 4", -1.0, 4, {1.0, 0.96, 0.9, 0.85, 0.8, 0.74}, 0.05, 0.0},
      {"order 5", -0.5, 5, {1.0, 0.97, 0.93, 0.88, 0.84, 0.79, 0.73}, 0.04, 0.0},
      {"order 2, rough history", -2.0, 2, {1.0, 0.93, 0.8, 0.7}, 0.05, 1e-3},
      {"order 3, rough history", -1.0, 3, {1.0, 0.95, 0.88, 0.83, 0.75}, 0.06, 1e-4},
      {"order 4, rough history", -1.0, 4, {1.0, 0.96, 0.9, 0.85, 0.8, 0.74}, 0.05, 1e-5},
  };
  return cases;
}

// An order-2 history whose order test falls between its two halves: terkm1 between 0.5 terk
// (the order stays) and terk, found by scanning the wiggle.
History betweenTheHalves() {
  History c = {"order 2, terkm1 between 0.5 and 1 terk", -2.0, 2, {1.0, 0.93, 0.8, 0.7}, 0.05, 0.0};
  for (double wiggle = 1e-9; wiggle < 1e-1; wiggle *= 1.05) {
    c.wiggle = wiggle;
    const Expected x = publishedStep(c.t, samples(c), c.k, c.h, c.lambda, 1.0);
    const double ratio = x.terkm1 / x.terk;
    if (ratio > 0.6 && ratio < 0.9) return c;
  }
  ADD_FAILURE() << "no wiggle puts the order test between its halves";
  return c;
}

TEST(DaeMethodTest, StepFromADividedDifferenceHistoryIsThePublishedFormula) {
  bool sawLowered = false;
  bool sawKept = false;
  bool sawShortened = false;
  std::vector<History> cases = histories();
  cases.push_back(betweenTheHalves());
  for (const History& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> y = samples(c);
    const Expected unit = publishedStep(c.t, y, c.k, c.h, c.lambda, 1.0);
    // Two weights: one that lets the step pass with room, one that puts the step factor
    // (2 est + 0.0001)^(-1/(k+1)) at 0.95 (the next step is then 0.9 h) when that passes.
    const double roomy = std::max(unit.error * 4.0, 1e-12);
    const int order = unit.order;
    const double target = (std::pow(0.95, -(order + 1)) - 0.0001) / 2.0;
    std::vector<double> weights = {roomy};
    if (unit.est / target >= unit.error) weights.push_back(unit.est / target);
    for (const double w : weights) {
      SCOPED_TRACE(w);
      const Expected want = publishedStep(c.t, y, c.k, c.h, c.lambda, w);
      HeldDae d(c.lambda);
      d.load(c.t, y, c.k, w);
      const double next = d.step(c.h);
      EXPECT_EQ(d.word(kDaeStatus), 1);
      EXPECT_EQ(d.word(kDaeErrorFailures), 0);
      EXPECT_NEAR(d.t(), c.t[0] + c.h, 1e-15);
      EXPECT_NEAR(d.y(), want.y, 1e-12 * std::fabs(want.y)) << "corrected value";
      // For one unknown the factored matrix is the matrix: dG/dy + cj dG/dy' = lambda - cj.
      EXPECT_NEAR(d.matrix(), c.lambda - want.cj, 1e-6 * want.cj) << "iteration matrix";
      EXPECT_EQ(d.word(kDaeOrder), want.order) << "order for the next step";
      EXPECT_NEAR(next, want.step, 1e-9 * want.step) << "next step";
      EXPECT_EQ(d.word(kDaeSteps), 1);
      (want.lowered ? sawLowered : sawKept) = true;
      if (want.step < c.h) sawShortened = true;
    }
  }
  // The table exercises both outcomes of the order test and a shortened next step.
  EXPECT_TRUE(sawLowered);
  EXPECT_TRUE(sawKept);
  EXPECT_TRUE(sawShortened);
}

TEST(DaeMethodTest, ErrorTestPassesExactlyBelowTheErrorConstantTimesTheEstimate) {
  for (const History& c : histories()) {
    if (c.wiggle != 0.0) continue;
    SCOPED_TRACE(c.name);
    const std::vector<double> y = samples(c);
    const Expected unit = publishedStep(c.t, y, c.k, c.h, c.lambda, 1.0);  // ck |E|
    struct Side {
      double factor;
      bool passes;
    };
    for (const Side side : {Side{1.02, true}, Side{0.98, false}}) {
      const double w = unit.error * side.factor;
      HeldDae d(c.lambda);
      d.load(c.t, y, c.k, w);
      d.step(c.h);
      EXPECT_EQ(d.word(kDaeErrorFailures), side.passes ? 0 : 1) << side.factor;
      if (side.passes) {
        EXPECT_NEAR(d.t(), c.t[0] + c.h, 1e-15);
        continue;
      }
      // After a first failure the step is retried at the order the estimates chose with
      // h 0.9 (2 est + 0.0001)^(-1/(k+1)), limited to [0.25, 0.9] of h; the shorter step
      // passes here. (The corrector stops within its convergence test, so the estimate is
      // that of the converged iterate, not of the exact solution.)
      const Expected failed = publishedStep(c.t, y, c.k, c.h, c.lambda, w);
      const int k = failed.lowered ? c.k - 1 : c.k;
      const double r = 0.9 * std::pow(2.0 * failed.est + 0.0001, -1.0 / (k + 1));
      const double retried = c.h * std::clamp(r, 0.25, 0.9);
      EXPECT_NEAR(d.t() - c.t[0], retried, 1e-3 * retried) << "the retried step";
    }
  }
}

TEST(DaeMethodTest, IterationMatrixIsTheDifferenceQuotientOfTheResidual) {
  // y' = lambda y^3: at the predicted point the matrix is 3 lambda y^2 - cj to the accuracy
  // of a difference with the increment sqrt(uround) max(|y|, |h y'|, w); a larger one is off
  // by lambda y delta.
  for (const History& c : histories()) {
    if (c.wiggle != 0.0) continue;
    SCOPED_TRACE(c.name);
    std::vector<double> y;
    for (const double t : c.t)
      y.push_back(1.0 / std::sqrt(1.0 - 2.0 * c.lambda * t));  // the solution
    double p = 0.0;
    double dp = 0.0;
    const std::vector<double> last(c.t.begin(), c.t.begin() + c.k + 1);
    const std::vector<double> lastY(y.begin(), y.begin() + c.k + 1);
    interpolate(last, lastY, c.t[0] + c.h, p, dp);
    double harmonic = 0.0;
    for (int j = 1; j <= c.k; ++j) harmonic += 1.0 / j;
    const double cj = harmonic / c.h;
    HeldDae d(c.lambda, true);
    d.load(c.t, y, c.k, 1.0);
    d.step(c.h);
    const double exact = 3.0 * c.lambda * p * p - cj;
    EXPECT_NEAR(d.matrix(), exact, 1e-6 * std::fabs(exact));
  }
}

TEST(DaeMethodTest, InterpolationIsThePolynomialThroughTheLastPoints) {
  for (const History& c : histories()) {
    if (c.wiggle != 0.0) continue;
    SCOPED_TRACE(c.name);
    const std::vector<double> y = samples(c);
    const Expected probe = publishedStep(c.t, y, c.k, c.h, c.lambda, 1.0);
    HeldDae d(c.lambda);
    d.load(c.t, y, c.k, std::max(probe.error * 4.0, 1e-12));
    d.step(c.h);
    const int kold = d.word(kDaeOldOrder);
    ASSERT_EQ(kold, c.k);
    // The points of the step just taken: the new one and the last k before it.
    std::vector<double> tt = {d.t()};
    std::vector<double> yy = {d.y()};
    tt.insert(tt.end(), c.t.begin(), c.t.begin() + kold);
    yy.insert(yy.end(), y.begin(), y.begin() + kold);
    for (const double back : {0.3, 0.7, 1.3}) {  // 1.3: before the last point
      const double at = d.t() - back * c.h;
      double p = 0.0;
      double dp = 0.0;
      interpolate(tt, yy, at, p, dp);
      double yi = 0.0;
      double ypi = 0.0;
      daeInterpolate(d.t(), at, 1, kold, d.phi(), d.psi(), &yi, &ypi);
      EXPECT_NEAR(yi, p, 1e-12) << back;
      EXPECT_NEAR(ypi, dp, 1e-9) << back;
    }
  }
}

// ---------------------------------------------------------------- constant steps

// At a constant step and order the order may also rise: the estimate at k + 1 is the
// difference of this step's E and the last one's, which phi(:,k+2) holds.
struct ConstantStep {
  History history;
  std::vector<double> y;
  Expected plain;         // the step without the order above
  double previous = 0.0;  // phi_(k+2) at the last point: the last step's E
  double terk = 0.0, terkm1 = 0.0, terkp1 = 0.0;
  int order = 0;
  double step = 0.0;

  ConstantStep(const char* name, double lambda, int k, double h, double wiggle, double w) {
    history = {name, lambda, k, {}, h, wiggle};
    for (int j = 0; j <= k + 1; ++j) history.t.push_back(1.0 - j * h);  // k + 2 points
    y = samples(history);
    plain = publishedStep(history.t, y, k, h, lambda, w);
    std::vector<double> tt = {history.t[0] + h};
    std::vector<double> yy = {plain.y};
    tt.insert(tt.end(), history.t.begin(), history.t.end());
    yy.insert(yy.end(), y.begin(), y.end());
    const double e = modifiedDifference(tt, yy, k + 2);  // y - P(t): this step's E
    previous = modifiedDifference(history.t, y, k + 2);
    terkp1 = std::fabs(e - previous) / w;
    terk = std::fabs(e) / w;  // (k + 1) sigma_(k+1) |E| / w with sigma_i = 1/i
    const double erkm1 = k > 1 ? std::fabs(modifiedDifference(tt, yy, k + 1)) / w / k : 0.0;
    terkm1 = k * erkm1;
    order = k;
    double est = terk / (k + 1);
    if (plain.lowered) {
      order = k - 1;
      est = erkm1;
    } else if (k > 1) {
      if (terkm1 <= std::min(terk, terkp1)) {
        order = k - 1;
        est = erkm1;
      } else if (!(terkp1 >= terk)) {
        order = k + 1;
        est = terkp1 / (k + 2);
      }
    } else if (!(terkp1 >= 0.5 * terk)) {
      order = k + 1;
      est = terkp1 / (k + 2);
    }
    const double r = std::pow(2.0 * est + 0.0001, -1.0 / (order + 1));
    step = r >= 2.0 ? 2.0 * h : r <= 1.0 ? h * std::clamp(r, 0.5, 0.9) : h;
  }
};

TEST(DaeMethodTest, ConstantStepsWeighTheOrderAboveToo) {
  struct Case {
    const char* name;
    double lambda;
    int k;
    double h;
    double wiggle;  // negative: scanned for an order-above term between 0.5 terk and terk
  };
  const Case cases[] = {
      {"order 1", -2.0, 1, 0.02, 0.0},
      {"order 2", -2.0, 2, 0.03, 0.0},
      {"order 3", -1.0, 3, 0.05, 0.0},
      {"order 4", -1.0, 4, 0.06, 0.0},
      {"order 2, rough", -2.0, 2, 0.03, 3e-5},
      {"order 3, rough", -1.0, 3, 0.05, 1e-5},
      {"order 3, order above between the halves", -1.0, 3, 0.05, -1.0},
  };
  bool sawRaised = false;
  bool sawOther = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double wiggle = c.wiggle;
    if (wiggle < 0.0) {
      // At order 1 such a term keeps the order; above it, the order rises.
      for (wiggle = 1e-12; wiggle < 1e-2; wiggle *= 1.05) {
        const ConstantStep probe(c.name, c.lambda, c.k, c.h, wiggle, 1.0);
        if (!probe.plain.lowered && probe.terkp1 > 0.6 * probe.terk &&
            probe.terkp1 < 0.9 * probe.terk && probe.terkm1 > probe.terk) {
          break;
        }
      }
      ASSERT_LT(wiggle, 1e-2) << "no history puts the order above between the halves";
    }
    const ConstantStep unit(c.name, c.lambda, c.k, c.h, wiggle, 1.0);
    const double w = std::max(unit.plain.error * 4.0, 1e-12);
    const ConstantStep want(c.name, c.lambda, c.k, c.h, wiggle, w);

    HeldDae d(c.lambda);
    d.load(want.history.t, want.y, c.k, w);
    // The history of a constant step: no coefficient is recomputed, phi is phi* already and
    // phi(:,k+2) holds the last step's E.
    d.word(kDaeConstantSteps) = c.k + 1;
    d.scalar(kDaeOldStep) = c.h;
    for (int i = 1; i <= c.k + 1; ++i) {
      d.work[static_cast<std::size_t>(kDaeAlpha + i - 1)] = 1.0 / i;
      d.work[static_cast<std::size_t>(kDaeBeta + i - 1)] = 1.0;
      d.work[static_cast<std::size_t>(kDaeSigma + i - 1)] = 1.0 / i;
      double g = 0.0;
      for (int j = 1; j < i; ++j) g += 1.0 / (j * c.h);
      d.work[static_cast<std::size_t>(kDaeGamma + i - 1)] = g;
      d.psi()[i - 1] = i * c.h;
    }
    d.phi()[c.k + 1] = want.previous;
    const double next = d.step(c.h);
    EXPECT_EQ(d.word(kDaeErrorFailures), 0);
    EXPECT_NEAR(d.y(), want.plain.y, 1e-12 * std::fabs(want.plain.y));
    EXPECT_EQ(d.word(kDaeOrder), want.order);
    EXPECT_NEAR(next, want.step, 1e-9 * want.step);
    if (c.wiggle < 0.0) {
      EXPECT_EQ(want.order, c.k + 1);
    }
    (want.order > c.k ? sawRaised : sawOther) = true;
  }
  EXPECT_TRUE(sawRaised);
  EXPECT_TRUE(sawOther);
}

// ---------------------------------------------------------------- the start

TEST(DaeMethodTest, FirstStepsRaiseTheOrderAndDoubleTheStepUntilTheOrderTestStops) {
  // From set-up: order 1 with phi(:,2) = h y'; each accepted step in the first phase raises
  // the order by one and doubles the step (y' = -y, bound 1e-2 and no relative part).
  RunHarness h;
  h.makeScalar(10, 1.0, [](double x, double) { return -x; });
  RunBlocks& r = h.exec->run();
  r.maxt[0] = 1e30;
  r.merr[0] = 0.0f;
  r.xerr[0] = 1e-2f;
  r.states[0] = 1.0;
  r.derivatives[0] = -1.0;
  *r.t = 0.0;
  std::vector<double> work(static_cast<std::size_t>(daeRealWorkSize(1)));
  std::vector<std::int32_t> iwork(static_cast<std::size_t>(daeIntWorkSize(1)));
  StepBlock b;
  b.n = 1;
  b.x = r.states;
  b.dx = r.derivatives;
  b.xerr = r.xerr;
  b.merr = r.merr;
  b.work = work.data();
  b.iwork = iwork.data();
  const double h0 = prepareDae(h.exec->runDriver().stepContext(), b);
  EXPECT_DOUBLE_EQ(h0, static_cast<double>(0.001f));  // ||y'|| = 100 is below 0.5 / h0
  EXPECT_DOUBLE_EQ(work[static_cast<std::size_t>(daePhiOffset(1))], 1.0);
  EXPECT_DOUBLE_EQ(work[static_cast<std::size_t>(daePhiOffset(1)) + 1], -h0);
  double step = h0;
  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE(k);
    bool changed = false;
    const double given = step;
    daeStep(h.exec->runDriver().stepContext(), b, step, false, changed);
    ASSERT_EQ(iwork[kDaeStatus], 1);
    if (iwork[kDaePhase] != 0) break;  // the order test has taken over
    EXPECT_EQ(iwork[kDaeOrder], k + 1);
    EXPECT_DOUBLE_EQ(step, 2.0 * given);
    EXPECT_TRUE(changed);
  }
}

}  // namespace
}  // namespace torv::testing

namespace torv::testing {
namespace {

// The corrector's two constants, DASSL's convergence-rate limit 0.9 and its stopping test
// s ||delta|| <= 0.33 with s = rate / (1 - rate), on a scripted residual whose modified Newton
// iteration contracts by exactly rho: y' = lambda y, except that the one evaluation of the
// iteration matrix's column sees the slope lambda' = (rho cj - lambda) / (rho - 1), so the
// matrix is lambda' - cj and each correction is rho times the last. The weight sets the
// first correction's norm d0, so the corrections are d0 rho^m and the number of evaluations
// of the first try is known in advance: the prediction, the column, then one residual after
// each iteration that neither converged nor stopped.
TEST(DaeMethodTest, CorrectorStopsOnItsRateLimitAndItsConvergenceTest) {
  const History c = histories()[0];  // order 1, lambda = -2, h = 0.12
  const std::vector<double> y = samples(c);
  double p = 0.0;
  double dp = 0.0;
  interpolate({c.t[0], c.t[1]}, {y[0], y[1]}, c.t[0] + c.h, p, dp);
  const double cj = 1.0 / c.h;
  struct Case {
    const char* name;
    double rho;
    double d0;
    int evaluations;  // in the first try at t0 + h
  } cases[] = {
      // rho 0.5: s = 1, corrections d0, d0/2, d0/4: 0.325 passes 0.33, 0.335 does not.
      {"0.325 at the third correction stops", 0.5, 1.3, 4},
      {"0.335 at the third correction goes on", 0.5, 1.34, 5},
      // rho 0.89: s = 8.09; the second correction 0.0445 s = 0.36, the third 0.0396 s = 0.32.
      {"rate 0.89 is within the limit", 0.89, 0.05, 4},
      // rho 0.91: past the limit at the second correction, the try ends there.
      {"rate 0.91 is past the limit", 0.91, 0.05, 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const double lambdaMatrix = (k.rho * cj - c.lambda) / (k.rho - 1.0);
    // The first correction: the residual at the prediction over the matrix.
    const double first = std::fabs((c.lambda * p - dp) / (lambdaMatrix - cj));
    HeldDae d(c.lambda);
    d.load(c.t, y, c.k, first / k.d0);
    const double t1 = c.t[0] + c.h;
    int calls = 0;
    double predicted = 0.0;
    d.script = [&](double x, double t) {
      if (t != t1) return c.lambda * x;  // a retry at another step
      ++calls;
      if (calls == 1) predicted = x;
      if (calls == 2) return c.lambda * x + (lambdaMatrix - c.lambda) * (x - predicted);
      return c.lambda * x;
    };
    d.step(c.h);
    EXPECT_EQ(calls, k.evaluations);
  }
}

}  // namespace
}  // namespace torv::testing
