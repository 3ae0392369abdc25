// multistep_method_test.cpp - the Adams and BDF methods pinned coefficient by coefficient.
//
// The integrator is driven one step at a time on linear problems with its order, countdown and
// weights set by the test, and compared with the Nordsieck recurrence written out here from
// the published construction of the corrector vectors (never from the integrator's tables):
// prediction by the Pascal triangle, the corrector with its convergence test, the error test,
// the step and order review and the row written when the order rises.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "engine/multistep.h"
#include "engine/run_driver.h"
#include "engine/run_test_harness.h"

namespace torv::testing {
namespace {

using Rows = std::vector<std::vector<double>>;  // rows[j][i]: row j of a Nordsieck array

// ---------------------------------------------------------------- published coefficients

struct Fraction {
  std::int64_t num = 0;
  std::int64_t den = 1;
};
Fraction reduced(std::int64_t num, std::int64_t den) {
  if (den < 0) {
    num = -num;
    den = -den;
  }
  const std::int64_t g = std::gcd(num, den);
  return g == 0 ? Fraction{0, 1} : Fraction{num / g, den / g};
}
Fraction operator+(Fraction a, Fraction b) {
  return reduced(a.num * b.den + b.num * a.den, a.den * b.den);
}
Fraction operator*(Fraction a, Fraction b) {
  return reduced(a.num * b.num, a.den * b.den);
}
Fraction operator/(Fraction a, Fraction b) {
  return reduced(a.num * b.den, a.den * b.num);
}
bool operator==(Fraction a, Fraction b) {
  return a.num == b.num && a.den == b.den;
}

std::vector<Fraction> times(const std::vector<Fraction>& p, const std::vector<Fraction>& f) {
  std::vector<Fraction> out(p.size() + f.size() - 1);
  for (std::size_t i = 0; i < p.size(); ++i) {
    for (std::size_t j = 0; j < f.size(); ++j) out[i + j] = out[i + j] + p[i] * f[j];
  }
  return out;
}

// The corrector vector l0..lq in exact arithmetic. BDF: the coefficients of
// prod_{i=1..q} (1 + x/i); Adams: the integral from -1 to x of prod_{i=1..q-1} (u + i) du;
// both scaled so that l1 = 1.
std::vector<Fraction> correctorVector(bool bdf, int q) {
  std::vector<Fraction> p = {{1, 1}};
  if (bdf) {
    for (int i = 1; i <= q; ++i) p = times(p, {{1, 1}, {1, i}});
  } else {
    for (int i = 1; i < q; ++i) p = times(p, {{i, 1}, {1, 1}});
    std::vector<Fraction> integral(p.size() + 1);
    Fraction atMinusOne;
    for (std::size_t k = 0; k < p.size(); ++k) {
      const Fraction term = p[k] / Fraction{static_cast<std::int64_t>(k + 1), 1};
      integral[k + 1] = term;
      const Fraction power = {(k + 1) % 2 == 0 ? 1 : -1, 1};
      atMinusOne = atMinusOne + term * power;
    }
    integral[0] = atMinusOne * Fraction{-1, 1};
    p = integral;
  }
  const Fraction scale = p[1];
  for (Fraction& c : p) c = c / scale;
  return p;
}

// The integrator holds its coefficients as single-precision values.
std::vector<double> singlePrecision(const std::vector<Fraction>& l) {
  std::vector<double> out;
  for (Fraction c : l) {
    out.push_back(static_cast<float>(static_cast<double>(c.num) / static_cast<double>(c.den)));
  }
  return out;
}

// The documented tables by order q (entry 0 of T is T(0) = 1.0E37), single-precision values.
constexpr float kConvergence[8] = {0.0f, 0.33f, 0.25f, 0.2f, 0.17f, 0.14f, 0.13f, 0.11f};
constexpr float kErrorAdams[8] = {1.0E37f, 2.0f, 12.0f, 24.0f, 37.89f, 53.33f, 70.08f, 87.97f};
constexpr float kErrorBdf[8] = {1.0E37f, 2.0f, 4.5f, 7.33f, 10.42f, 13.7f, 17.5f, 21.3f};
constexpr float kNewRowAdams[8] = {0.0f,     1.0f,      0.5f,      0.16667f,
                                   0.04147f, 0.008333f, 0.001389f, 0.0001984f};
constexpr float kNewRowBdf[8] = {0.0f,     1.0f,   0.5f,       0.11111f,
                                 0.02272f, 0.004f, 0.0006083f, 0.00008098f};

struct Method {
  int ialg;
  const char* name;
  int top;  // highest order of the tables
  const float* error;
  const float* newRow;
  float threshold;
  bool bdf() const { return ialg == 2; }
};
const Method kAdams = {1, "Adams", 7, kErrorAdams, kNewRowAdams, 1.1f};
const Method kBdf = {2, "BDF", 6, kErrorBdf, kNewRowBdf, 1.3f};

double factorial(int q) {
  double f = 1.0;
  for (int k = 2; k <= q; ++k) f *= k;
  return f;
}
double binomial(int j, int i) {
  return factorial(j) / (factorial(i) * factorial(j - i));
}

TEST(MultistepMethodTest, PublishedConstructionGivesTheDocumentedCorrectorVectors) {
  // The construction the other tests use, checked once against the table of the method's
  // description, so that both agree before either is used to judge the integrator.
  const std::vector<std::vector<Fraction>> adams = {
      {{1, 1}, {1, 1}},
      {{1, 2}, {1, 1}, {1, 2}},
      {{5, 12}, {1, 1}, {3, 4}, {1, 6}},
      {{3, 8}, {1, 1}, {11, 12}, {1, 3}, {1, 24}},
      {{251, 720}, {1, 1}, {25, 24}, {35, 72}, {5, 48}, {1, 120}},
      {{95, 288}, {1, 1}, {137, 120}, {5, 8}, {17, 96}, {1, 40}, {1, 720}},
      {{19087, 60480}, {1, 1}, {49, 40}, {203, 270}, {49, 192}, {7, 144}, {7, 1440}, {1, 5040}},
  };
  const std::vector<std::vector<Fraction>> bdf = {
      {{1, 1}, {1, 1}},
      {{2, 3}, {1, 1}, {1, 3}},
      {{6, 11}, {1, 1}, {6, 11}, {1, 11}},
      {{12, 25}, {1, 1}, {7, 10}, {1, 5}, {1, 50}},
      {{60, 137}, {1, 1}, {225, 274}, {85, 274}, {15, 274}, {1, 274}},
      {{20, 49}, {1, 1}, {58, 63}, {5, 12}, {25, 252}, {1, 84}, {1, 1764}},
  };
  for (int q = 1; q <= 7; ++q) {
    const std::vector<Fraction> l = correctorVector(false, q);
    ASSERT_EQ(l.size(), static_cast<std::size_t>(q + 1));
    for (int j = 0; j <= q; ++j) EXPECT_TRUE(l[j] == adams[q - 1][j]) << "Adams " << q << " " << j;
  }
  for (int q = 1; q <= 6; ++q) {
    const std::vector<Fraction> l = correctorVector(true, q);
    ASSERT_EQ(l.size(), static_cast<std::size_t>(q + 1));
    for (int j = 0; j <= q; ++j) EXPECT_TRUE(l[j] == bdf[q - 1][j]) << "BDF " << q << " " << j;
  }
}

// ---------------------------------------------------------------- the recurrence

// One step of the Nordsieck recurrence for x' = A x (n = 1 or 2, A row by row), written from
// the method's description: Pascal-triangle prediction, up to three corrector iterations
// (functional for Adams, Newton on I - h l0 J for BDF) with the convergence test
// |r| <= c(q) w, then the update of rows 2..q by l.
struct Recurrence {
  bool bdf = false;
  int q = 1;
  int n = 1;
  double h = 0.125;
  std::vector<double> a;         // the model
  std::vector<double> jacobian;  // the matrix of the Newton iteration (BDF), row by row
  std::vector<double> w;
  Rows z;  // in units of h

  // Results of the last step.
  int iterations = 0;
  bool converged = false;
  std::vector<double> e;
  std::vector<double> largestResidual;  // the largest |r(i)| of each iteration
  // Per row, the largest sum of the magnitudes of the terms that made it: the scale of the
  // rounding error an implementation of the same recurrence may differ by.
  std::vector<double> termSize;

  void predict() {
    Rows p(z.size(), std::vector<double>(n, 0.0));
    termSize.assign(z.size(), 0.0);
    for (int i = 0; i <= q; ++i) {
      for (int s = 0; s < n; ++s) {
        double size = 0.0;
        for (int j = i; j <= q; ++j) {
          p[i][s] += binomial(j, i) * z[j][s];
          size += binomial(j, i) * std::fabs(z[j][s]);
        }
        termSize[i] = std::max(termSize[i], size);
      }
    }
    z = p;
  }

  std::vector<double> newton(const std::vector<double>& r, double l0) const {
    if (n == 1) return {r[0] / (1.0 - h * l0 * jacobian[0])};
    const double p00 = 1.0 - h * l0 * jacobian[0], p01 = -h * l0 * jacobian[1];
    const double p10 = -h * l0 * jacobian[2], p11 = 1.0 - h * l0 * jacobian[3];
    const double det = p00 * p11 - p01 * p10;
    return {(r[0] * p11 - p01 * r[1]) / det, (p00 * r[1] - p10 * r[0]) / det};
  }

  void step() {
    const std::vector<double> l = singlePrecision(correctorVector(bdf, q));
    const double c = kConvergence[q];
    predict();
    e.assign(n, 0.0);
    largestResidual.clear();
    converged = false;
    for (iterations = 1; iterations <= 3; ++iterations) {
      std::vector<double> r(n);
      for (int i = 0; i < n; ++i) {
        double f = 0.0;
        for (int k = 0; k < n; ++k) f += a[i * n + k] * z[0][k];
        r[i] = z[1][i] - h * f;
      }
      if (bdf) r = newton(r, l[0]);
      converged = true;
      double largest = 0.0;
      for (int i = 0; i < n; ++i) {
        z[0][i] -= l[0] * r[i];
        z[1][i] -= r[i];
        e[i] += r[i];
        largest = std::max(largest, std::fabs(r[i]));
        if (std::fabs(r[i]) > c * w[i]) converged = false;
      }
      largestResidual.push_back(largest);
      if (converged) break;
    }
    if (!converged) return;
    for (int j = 0; j <= q; ++j) {
      for (int i = 0; i < n; ++i) {
        if (j >= 2) z[j][i] -= l[j] * e[i];
        termSize[j] = std::max(termSize[j], termSize[j] + std::fabs(l[j] * e[i]));
      }
    }
  }
};

// ---------------------------------------------------------------- the integrator, held

// A block x' = A x (n = 1 or 2) stepped by the multistep routine directly. The test loads the
// saved Nordsieck array, the order, the countdown and the weights into the work record; with
// ZZMERR 0 the weights stay what the test put there.
class HeldBlock {
 public:
  HeldBlock(const Method& method, std::vector<double> matrix) : a(std::move(matrix)) {
    n = a.size() == 4 ? 2 : 1;
    StandardModelSpec shape;
    for (int i = 0; i < n; ++i) {
      VariableRow v;
      v.name = "X" + std::to_string(i + 1);
      v.type = kDoubleType;
      shape.states.push_back(v);
    }
    shape.cint = 1.0;
    shape.ialg = method.ialg;
    harness.make(makeStandardModel(shape));
    RunBlocks& r = harness.exec->run();
    for (int i = 0; i < n; ++i) {
      r.states[i] = 1.0;
      r.xerr[i] = 1e-6f;
      r.merr[i] = 0.0f;
    }
    r.maxt[0] = 1e30;
    *r.t = 0.0;
    harness.derivatives = [this](Executive& e) {
      RunBlocks& rb = e.run();
      ++evaluations;
      for (int i = 0; i < n; ++i) {
        double f = 0.0;
        for (int k = 0; k < n; ++k) f += a[static_cast<std::size_t>(i * n + k)] * rb.states[k];
        rb.derivatives[i] = f;
      }
    };
    harness.derivatives(*harness.exec);
    work.resize(static_cast<std::size_t>(realWorkSize(method.ialg, n, n, 7)));
    iwork.resize(static_cast<std::size_t>(intWorkSize(method.ialg, n, n)));
    b.n = n;
    b.x = r.states;
    b.maxt = r.maxt;
    b.dx = r.derivatives;
    b.xerr = r.xerr;
    b.merr = r.merr;
    b.work = work.data();
    b.iwork = iwork.data();
    prepareMultistep(harness.exec->runDriver().stepContext(), b, method.ialg, 7);
    evaluations = 0;
  }

  double* at(MultistepWord offset) { return work.data() + iwork[offset]; }
  double* saved(int j) { return at(kMultistepSavedOffset) + static_cast<std::ptrdiff_t>(j) * n; }
  double* weights() { return at(kMultistepWeightOffset); }
  double* previousCorrection() { return at(kMultistepPreviousOffset); }
  double& storedStep() { return *at(kMultistepStepOffset); }
  int& order() { return iwork[kMultistepOrder]; }
  int& countdown() { return iwork[kMultistepCountdown]; }
  // The Jacobian the integrator holds, row by row.
  std::vector<double> jacobian() {
    const double* jac = at(kMultistepJacobianOffset);
    std::vector<double> out;
    for (int i = 0; i < n; ++i) {
      for (int k = 0; k < n; ++k) out.push_back(jac[i + k * n]);
    }
    return out;
  }
  void setJacobian(const std::vector<double>& rowWise) {
    double* jac = at(kMultistepJacobianOffset);
    for (int i = 0; i < n; ++i) {
      for (int k = 0; k < n; ++k) jac[i + k * n] = rowWise[static_cast<std::size_t>(i * n + k)];
    }
  }

  // The saved array (rows in units of hs), order q, weights; the countdown as given.
  void load(const Rows& z, double hs, const std::vector<double>& w, int q, int d) {
    for (int j = 0; j <= q; ++j) std::copy(z[j].begin(), z[j].end(), saved(j));
    std::copy(z[0].begin(), z[0].end(), harness.exec->run().states);
    std::copy(w.begin(), w.end(), weights());
    storedStep() = hs;
    order() = q;
    countdown() = d;
  }
  Rows savedRows(int q) {
    Rows z(static_cast<std::size_t>(q + 1));
    for (int j = 0; j <= q; ++j) z[j].assign(saved(j), saved(j) + n);
    return z;
  }

  // One step from T = 0; h returns the proposed next step.
  void step(double& h) {
    *harness.exec->run().t = 0.0;
    evaluations = 0;
    multistepStep(harness.exec->runDriver().stepContext(), b, h, false, changed);
  }
  double t() { return *harness.exec->run().t; }

  RunHarness harness;
  std::vector<double> a;
  int n = 1;
  std::vector<double> work;
  std::vector<std::int32_t> iwork;
  StepBlock b;
  int evaluations = 0;
  bool changed = false;
};

// Rows of x' = A x from x0 in units of h, each row j >= 1 off the solution by the factor
// 1 + 0.3 j: every correction is then large and every coefficient shows in the result.
Rows roughStart(const std::vector<double>& a, std::vector<double> x0, double h, int q) {
  const int n = static_cast<int>(x0.size());
  Rows z = {x0};
  std::vector<double> v = x0;
  for (int j = 1; j <= q; ++j) {
    std::vector<double> next(static_cast<std::size_t>(n), 0.0);
    for (int i = 0; i < n; ++i) {
      for (int k = 0; k < n; ++k) next[i] += h * a[static_cast<std::size_t>(i * n + k)] * v[k] / j;
    }
    v = next;
    std::vector<double> row = v;
    for (double& x : row) x *= 1.0 + 0.3 * j;
    z.push_back(row);
  }
  return z;
}

// The largest deviation of a row from the recurrence, relative to `size` (the size of the
// terms that made the row).
double rowDeviation(const std::vector<double>& got, const std::vector<double>& want, double size) {
  double worst = 0.0;
  for (std::size_t i = 0; i < want.size(); ++i)
    worst = std::max(worst, std::fabs(got[i] - want[i]));
  return size > 0.0 ? worst / size : worst;
}

struct Problem {
  const Method* method;
  std::vector<double> a;
  double h;
};

TEST(MultistepMethodTest, FixedOrderAndStepFollowTheRecurrence) {
  // Each order of each method held for 12 steps on a scalar equation and on a 2 x 2 system
  // (non-symmetric, so a transposed matrix would show). Huge weights make one corrector
  // iteration converge and every error test pass; a countdown that never reaches 0 keeps the
  // review away. The Newton matrix of the recurrence uses the Jacobian the integrator holds
  // (a finite-difference estimate, within 1e-6 of A, checked below). Measured: at most
  // 1.5e-15 of the size of the terms that make a row (the sums are done in another order).
  const Problem problems[] = {
      {&kAdams, {-2.0}, 0.125},
      {&kAdams, {-1.0, 2.0, -3.0, -0.5}, 0.125},
      {&kBdf, {-20.0}, 0.125},
      {&kBdf, {-30.0, 2.0, 5.0, -1.0}, 0.125},
  };
  double worst = 0.0;
  for (const Problem& p : problems) {
    for (int q = 1; q <= p.method->top; ++q) {
      SCOPED_TRACE(::testing::Message() << p.method->name << " order " << q << " n " << p.a.size());
      HeldBlock block(*p.method, p.a);
      const int n = block.n;
      Recurrence rec;
      rec.bdf = p.method->bdf();
      rec.q = q;
      rec.n = n;
      rec.h = p.h;
      rec.a = p.a;
      rec.w.assign(static_cast<std::size_t>(n), 1e30);
      rec.z = roughStart(p.a, n == 1 ? std::vector<double>{1.0} : std::vector<double>{1.0, -0.5},
                         p.h, q);
      if (rec.bdf) {
        rec.jacobian = block.jacobian();
        for (std::size_t k = 0; k < p.a.size(); ++k) {
          ASSERT_NEAR(rec.jacobian[k], p.a[k], 1e-6 * std::max(1.0, std::fabs(p.a[k])));
        }
      }
      block.load(rec.z, p.h, rec.w, q, -1);  // -1: the first step, which factors P
      for (int s = 1; s <= 12; ++s) {
        SCOPED_TRACE(s);
        double h = p.h;
        block.step(h);
        rec.step();
        ASSERT_TRUE(rec.converged);
        ASSERT_EQ(block.evaluations, 1);
        ASSERT_EQ(block.order(), q);
        ASSERT_EQ(h, p.h);
        ASSERT_DOUBLE_EQ(block.t(), p.h);
        const Rows got = block.savedRows(q);
        for (int j = 0; j <= q; ++j) {
          const double dev = rowDeviation(got[j], rec.z[j], rec.termSize[j]);
          worst = std::max(worst, dev);
          EXPECT_LE(dev, 1e-14) << "row " << j;
        }
        rec.z = got;  // the next step starts from the integrator's array: no drift
        block.countdown() = 1000;
      }
    }
  }
  RecordProperty("worst_row_deviation", std::to_string(worst));
}

TEST(MultistepMethodTest, ConvergenceFactorDecidesTheNumberOfIterations) {
  // Each correction is about half the one before (Adams: h lambda l0 = -1/2; BDF: a Newton
  // matrix built from a Jacobian three times the true one gives r(k+1)/r(k) near 0.4). A
  // weight just above |r2|/c(q) converges at the second iteration, just below at the third;
  // just below |r3|/c(q) the three iterations allowed do not converge (a convergence failure
  // of the state, and the step is tried again).
  const struct {
    int residual;  // 2 or 3: the correction the weight is set against
    double side;
    int iterations;  // 0: no convergence
  } cases[] = {{2, 1.0 + 1e-6, 2}, {2, 1.0 - 1e-6, 3}, {3, 1.0 - 1e-6, 0}};
  for (const Method* method : {&kAdams, &kBdf}) {
    for (int q = 1; q <= method->top; ++q) {
      const double l0 = singlePrecision(correctorVector(method->bdf(), q))[0];
      const double h = 0.125;
      const double lambda = method->bdf() ? -8.0 : -0.5 / (h * l0);
      for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << method->name << " order " << q << " against r"
                                          << c.residual << " side " << c.side);
        HeldBlock block(*method, {lambda});
        Recurrence rec;
        rec.bdf = method->bdf();
        rec.q = q;
        rec.h = h;
        rec.a = {lambda};
        rec.jacobian = {3.0 * lambda};
        rec.z = roughStart(rec.a, {1.0}, h, q);
        const Rows start = rec.z;
        rec.w = {0.0};  // never converges: all three corrections
        rec.step();
        ASSERT_EQ(rec.largestResidual.size(), 3u);
        const double weight = rec.largestResidual[c.residual - 1] / kConvergence[q] * c.side;
        rec.z = start;
        rec.w = {weight};
        rec.step();
        if (method->bdf()) block.setJacobian({3.0 * lambda});
        block.load(start, h, {weight}, q, -1);
        double step = h;
        block.step(step);
        const int failures = multistepConvergenceFailures(block.iwork.data(), 1)[0];
        if (c.iterations == 0) {
          ASSERT_FALSE(rec.converged);
          EXPECT_GE(failures, 1);
          continue;
        }
        ASSERT_TRUE(rec.converged);
        ASSERT_EQ(rec.iterations, c.iterations);
        ASSERT_LE(static_cast<float>(std::fabs(rec.e[0])),
                  static_cast<float>(weight) * method->error[q]);  // the error test passes
        EXPECT_EQ(failures, 0);
        EXPECT_EQ(block.evaluations, rec.iterations);
        EXPECT_EQ(block.t(), h);
        const Rows got = block.savedRows(q);
        for (int j = 0; j <= q; ++j) {
          EXPECT_LE(rowDeviation(got[j], rec.z[j], rec.termSize[j]), 1e-14) << j;
        }
      }
    }
  }
}

// x' = 0: the correction of a step is exactly the predicted first row, and the second
// corrector iteration always converges.
TEST(MultistepMethodTest, ErrorConstantIsTheAcceptanceBoundary) {
  // E/W a hair below T(q) passes (two evaluations, one step of h); a hair above fails and
  // the step is retried.
  for (const Method* method : {&kAdams, &kBdf}) {
    for (int q = 1; q <= method->top; ++q) {
      Rows z = {{1.0}};
      double e = 0.0;
      for (int j = 1; j <= q; ++j) {
        z.push_back({std::ldexp(1.0, -j)});
        e += j * std::ldexp(1.0, -j);
      }
      const double limit = method->error[q];
      for (double side : {1.0 + 1e-4, 1.0 - 1e-4}) {
        SCOPED_TRACE(::testing::Message() << method->name << " order " << q << " side " << side);
        HeldBlock block(*method, {0.0});
        if (method->bdf()) {
          ASSERT_EQ(block.jacobian()[0], 0.0);
        }
        block.load(z, 0.125, {e / limit * side}, q, -1);
        double h = 0.125;
        block.step(h);
        if (side > 1.0) {
          EXPECT_EQ(block.evaluations, 2);
          EXPECT_EQ(block.t(), 0.125);
          EXPECT_EQ(block.order(), q);
        } else {
          EXPECT_GT(block.evaluations, 2);
        }
      }
    }
  }
}

// The review at the end of a step of x' = 0, with the three quantities it weighs set
// directly: the correction e (E against the weight 1), the corrected top row D, and the change
// U of the correction since the previous one. Each is chosen from the documented formulas so
// that the step factors at orders q - 1, q and q + 1 come out as asked; the test then computes
// the factors again from the recurrence's values and checks the order and step the
// integrator chose.
struct ReviewCase {
  double down;  // asked factors (down is ignored at order 1)
  double same;
  double up;
};

struct ReviewOutcome {
  int order;
  double stepFactor;
  bool changed;
  Rows saved;
  std::vector<double> e;
};

class ReviewTest : public ::testing::Test {
 protected:
  // Runs one reviewed step at order q; returns what the integrator did and fills `expected`.
  ReviewOutcome run(const Method& method, int q, const ReviewCase& c, ReviewOutcome& expected) {
    const float* t = method.error;
    const std::vector<double> l = singlePrecision(correctorVector(method.bdf(), q));
    const double e = 1.0 / (t[q] * std::pow(c.same / 0.8, q + 1));
    const double d = q > 1 ? 1.0 / (factorial(q) * t[q - 1] * std::pow(c.down / 0.7, q)) : 0.0;
    const double u = q < method.top ? 1.0 / (t[q + 1] * std::pow(c.up / 0.6, q + 2)) : 1.0;
    // Rows in units of h: z1 + q zq predicts e, and zq - lq e is D.
    Rows z(static_cast<std::size_t>(q + 1), std::vector<double>{0.0});
    z[0][0] = 1.0;
    if (q == 1) {
      z[1][0] = e;
    } else {
      z[q][0] = d + l[q] * e;
      z[1][0] = e - q * z[q][0];
    }
    Recurrence rec;
    rec.bdf = method.bdf();
    rec.q = q;
    rec.a = {0.0};
    rec.jacobian = {0.0};
    rec.w = {1.0};
    rec.z = z;
    rec.step();
    EXPECT_TRUE(rec.converged);

    // The documented review, in single precision, from the recurrence's values.
    const float ef = static_cast<float>(std::fabs(rec.e[0]));
    const float rSame = 0.8f * std::pow(1.0f / (ef * t[q]), 1.0f / static_cast<float>(q + 1));
    float rDown = 0.0f;
    if (q > 1) {
      const float df = std::max(static_cast<float>(std::fabs(rec.z[q][0])), 1.0E-37f);
      rDown = 0.7f * std::pow(1.0f / (df * static_cast<float>(factorial(q)) * t[q - 1]),
                              1.0f / static_cast<float>(q));
    }
    float rUp = 0.0f;
    if (q < method.top) {
      const float uf = static_cast<float>(u);
      rUp = 0.6f * std::pow(1.0f / (uf * t[q + 1]), 1.0f / static_cast<float>(q + 2));
    }
    const float r = std::max({rUp, rSame, rDown, 1.0f});
    expected = {q, 1.0, false, rec.z, rec.e};
    if (r > method.threshold && r != rSame) {
      if (r == rDown) {
        expected.order = q - 1;
      } else {
        expected.order = q + 1;
        expected.saved.push_back({-static_cast<double>(method.newRow[q + 1]) * rec.e[0]});
      }
    }
    expected.saved.resize(static_cast<std::size_t>(expected.order + 1));
    if (r >= method.threshold) {
      expected.stepFactor = r;
      expected.changed = true;
    }

    // Loaded at hs = 2h (rows scaled by 2^j, exact), so the step rescales and, for BDF,
    // factors its matrix; countdown 0 asks for the review after this step.
    HeldBlock block(method, {0.0});
    Rows loaded = z;
    for (int j = 0; j <= q; ++j) loaded[j][0] = std::ldexp(z[j][0], j);
    block.load(loaded, 0.25, {1.0}, q, 0);
    block.previousCorrection()[0] = rec.e[0] - u;
    double h = 0.125;
    block.step(h);
    EXPECT_EQ(block.t(), 0.125);
    EXPECT_EQ(block.countdown(), block.order()) << "the next review after order + 1 steps";
    return {block.order(), h / 0.125, block.changed, block.savedRows(block.order()), {}};
  }

  void check(const Method& method, int q, const ReviewCase& c, int wantOrder) {
    SCOPED_TRACE(::testing::Message() << method.name << " order " << q << " factors " << c.down
                                      << " " << c.same << " " << c.up);
    ReviewOutcome expected;
    const ReviewOutcome got = run(method, q, c, expected);
    ASSERT_EQ(expected.order, wantOrder) << "the case does not ask what it means to";
    EXPECT_EQ(got.order, expected.order);
    EXPECT_NEAR(got.stepFactor, expected.stepFactor, 1e-5 * expected.stepFactor);
    EXPECT_EQ(got.changed, expected.changed);
    ASSERT_EQ(got.saved.size(), expected.saved.size());
    for (std::size_t j = 0; j < got.saved.size(); ++j) {
      EXPECT_LE(rowDeviation(got.saved[j], expected.saved[j], std::fabs(expected.saved[j][0])),
                1e-14)
          << "row " << j;
    }
  }
};

TEST_F(ReviewTest, TheLargestFactorPicksTheOrderAndTheStep) {
  for (const Method* method : {&kAdams, &kBdf}) {
    for (int q = 1; q <= method->top; ++q) {
      check(*method, q, {1.5, 2.0, 1.2}, q);  // the present order promises most
      if (q > 1) check(*method, q, {2.5, 1.5, 1.2}, q - 1);
      if (q < method->top) check(*method, q, {1.2, 1.5, 3.0}, q + 1);  // the new top row
      if (q == method->top) check(*method, q, {1.2, 1.5, 3.0}, q);     // no order above
    }
  }
}

TEST_F(ReviewTest, ChangesSmallerThanTheThresholdAreNotMade) {
  // Adams 1.1, BDF 1.3: a best factor just below leaves step and order alone; just above it
  // changes them.
  for (const Method* method : {&kAdams, &kBdf}) {
    const double below = method->threshold * (1.0 - 1e-3);
    const double above = method->threshold * (1.0 + 1e-3);
    for (int q : {2, 3}) {
      check(*method, q, {0.9, below, 0.9}, q);
      check(*method, q, {0.9, above, 0.9}, q);
      check(*method, q, {0.9, 0.95, below}, q);
      check(*method, q, {0.9, 0.95, above}, q + 1);
      check(*method, q, {below, 0.95, 0.9}, q);
      check(*method, q, {above, 0.95, 0.9}, q - 1);
    }
  }
}

}  // namespace
}  // namespace torv::testing
