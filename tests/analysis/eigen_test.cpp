// eigen_test.cpp - the general real eigen solver against LAPACK dgeev and by eigenvector
// residuals; its balancing, shifts, tolerances and iteration limit pinned on hand-worked
// cases; and the EIGEN listing against the documented line layouts.
#include "analysis/eigen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "analysis/eigen_listing.h"
#include "analysis/eigen_steps.h"
#include "analysis/lapack_reference.h"
#include "exec/executive.h"
#include "support/test_host.h"

namespace torv::testing {
namespace {

using Complex = std::complex<double>;

// A column-major n x n matrix.
struct Dense {
  int n = 0;
  std::vector<double> v;

  explicit Dense(int order) : n(order), v(static_cast<std::size_t>(order) * order, 0.0) {}
  static Dense fromRows(const std::vector<std::vector<double>>& rows) {
    Dense m(static_cast<int>(rows.size()));
    for (int i = 1; i <= m.n; ++i)
      for (int j = 1; j <= m.n; ++j) m(i, j) = rows[i - 1][j - 1];
    return m;
  }
  double& operator()(int i, int j) { return v[std::size_t(i - 1) + std::size_t(j - 1) * n]; }
  double operator()(int i, int j) const { return v[std::size_t(i - 1) + std::size_t(j - 1) * n]; }
  double normFrobenius() const {
    double s = 0.0;
    for (double x : v) s += x * x;
    return std::sqrt(s);
  }
};

Dense multiply(const Dense& a, const Dense& b) {
  Dense c(a.n);
  for (int j = 1; j <= a.n; ++j)
    for (int k = 1; k <= a.n; ++k)
      for (int i = 1; i <= a.n; ++i) c(i, j) += a(i, k) * b(k, j);
  return c;
}

Dense randomMatrix(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Dense a(n);
  for (double& x : a.v) x = u(gen);
  return a;
}

// A random orthogonal matrix (a product of Householder reflections) and its transpose, so
// that Q D Q^T has the eigenvalues of D without an inverse to compute.
Dense randomOrthogonal(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> g;
  Dense q(n);
  for (int i = 1; i <= n; ++i) q(i, i) = 1.0;
  for (int r = 0; r < 3; ++r) {
    std::vector<double> u(static_cast<std::size_t>(n));
    double norm = 0.0;
    for (double& x : u) {
      x = g(gen);
      norm += x * x;
    }
    Dense h(n);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j)
        h(i, j) = (i == j ? 1.0 : 0.0) - 2.0 * u[i - 1] * u[j - 1] / norm;
    q = multiply(q, h);
  }
  return q;
}

Dense transpose(const Dense& a) {
  Dense t(a.n);
  for (int i = 1; i <= a.n; ++i)
    for (int j = 1; j <= a.n; ++j) t(i, j) = a(j, i);
  return t;
}

Dense similar(const Dense& d, unsigned seed) {
  const Dense q = randomOrthogonal(d.n, seed);
  return multiply(multiply(q, d), transpose(q));
}

struct Solution {
  int error = 0;
  std::vector<double> wr, wi;
  std::vector<float> zr, zi;
  std::vector<Complex> values() const {
    std::vector<Complex> out;
    for (std::size_t i = 0; i < wr.size(); ++i) out.emplace_back(wr[i], wi[i]);
    return out;
  }
  Complex vector(int row, int column, int n) const {
    const std::size_t at = std::size_t(row - 1) + std::size_t(column - 1) * n;
    return {zr[at], zi[at]};
  }
};

Solution solve(Dense a, bool vectors) {
  const std::size_t n = static_cast<std::size_t>(a.n);
  Solution s;
  s.wr.assign(n, -999.0);
  s.wi.assign(n, -999.0);
  if (vectors) {
    s.zr.assign(n * n, -999.0f);
    s.zi.assign(n * n, -999.0f);
  }
  s.error = eigenGeneral(a.n, a.v.data(), vectors, s.wr.data(), s.wi.data(),
                         vectors ? s.zr.data() : nullptr, vectors ? s.zi.data() : nullptr);
  return s;
}

// The largest distance between the two eigenvalue sets, paired greedily nearest first.
double setDistance(std::vector<Complex> ours, std::vector<Complex> reference) {
  double worst = 0.0;
  for (const Complex& z : ours) {
    auto best = std::min_element(reference.begin(), reference.end(), [&](Complex a, Complex b) {
      return std::abs(a - z) < std::abs(b - z);
    });
    if (best == reference.end()) return std::numeric_limits<double>::infinity();
    worst = std::max(worst, std::abs(*best - z));
    reference.erase(best);
  }
  return worst;
}

// max over the eigenpairs of |A v - lambda v| / (|A| |v|).
double worstResidual(const Dense& a, const Solution& s) {
  const int n = a.n;
  const double norm = std::max(a.normFrobenius(), std::numeric_limits<double>::min());
  double worst = 0.0;
  for (int j = 1; j <= n; ++j) {
    const Complex lambda(s.wr[j - 1], s.wi[j - 1]);
    double r2 = 0.0;
    double v2 = 0.0;
    for (int i = 1; i <= n; ++i) {
      Complex av = 0.0;
      for (int k = 1; k <= n; ++k) av += a(i, k) * s.vector(k, j, n);
      r2 += std::norm(av - lambda * s.vector(i, j, n));
      v2 += std::norm(s.vector(i, j, n));
    }
    if (v2 == 0.0) return std::numeric_limits<double>::infinity();
    worst = std::max(worst, std::sqrt(r2 / v2) / norm);
  }
  return worst;
}

// Every eigenvalue with a positive imaginary part is followed by its conjugate, and their
// vectors are conjugate.
void expectPairsOrdered(const Solution& s, int n, bool vectors) {
  for (int j = 1; j <= n; ++j) {
    if (s.wi[j - 1] > 0.0) {
      ASSERT_LT(j, n);
      EXPECT_EQ(s.wr[j], s.wr[j - 1]);
      EXPECT_EQ(s.wi[j], -s.wi[j - 1]);
      if (vectors) {
        for (int i = 1; i <= n; ++i) {
          EXPECT_EQ(s.vector(i, j + 1, n), std::conj(s.vector(i, j, n)));
        }
      }
      ++j;
    } else if (s.wi[j - 1] == 0.0) {
      if (!vectors) continue;
      for (int i = 1; i <= n; ++i) EXPECT_EQ(s.vector(i, j, n).imag(), 0.0f);
    } else {
      ADD_FAILURE() << "eigenvalue " << j << " has a negative imaginary part without a partner";
    }
  }
}

// The solver on one matrix, with and without vectors, against dgeev.
void checkAgainstLapack(const Dense& a, double valueTolerance, double residualTolerance) {
  int info = 0;
  const std::vector<Complex> reference = lapackEigenvalues(a.n, a.v, &info);
  ASSERT_EQ(info, 0);
  const Solution values = solve(a, false);
  const Solution both = solve(a, true);
  ASSERT_EQ(values.error, 0);
  ASSERT_EQ(both.error, 0);
  const double scale = std::max(1.0, a.normFrobenius());
  EXPECT_LE(setDistance(values.values(), reference), valueTolerance * scale);
  EXPECT_LE(setDistance(both.values(), reference), valueTolerance * scale);
  expectPairsOrdered(values, a.n, false);
  expectPairsOrdered(both, a.n, true);
  EXPECT_LE(worstResidual(a, both), residualTolerance);
}

TEST(EigenSolverTest, RandomMatricesMatchLapack) {
  for (int n : {1, 2, 3, 4, 5, 6, 7, 9, 12, 16, 25, 40, 64}) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(::testing::Message() << "n=" << n << " seed=" << seed);
      checkAgainstLapack(randomMatrix(n, 100 * n + seed), 1e-11, 2e-6);
    }
  }
}

struct StructuredCase {
  const char* name;
  Dense a;
  std::vector<Complex> expected;  // known eigenvalues, empty when only dgeev knows them
  double valueTolerance;
};

Dense diagonal(const std::vector<double>& d) {
  Dense m(static_cast<int>(d.size()));
  for (int i = 1; i <= m.n; ++i) m(i, i) = d[i - 1];
  return m;
}

// Badly scaled: D A D^-1 with D = diag(2^(k*step)) spreads the entries over many decades
// without changing the eigenvalues; balancing must undo it.
Dense badlyScaled(const Dense& a, int step) {
  Dense s = a;
  for (int i = 1; i <= a.n; ++i)
    for (int j = 1; j <= a.n; ++j) s(i, j) = std::ldexp(a(i, j), step * (i - j));
  return s;
}

std::vector<StructuredCase> structuredCases() {
  std::vector<StructuredCase> cases;
  cases.push_back({"1x1", Dense::fromRows({{-3.5}}), {-3.5}, 0.0});
  cases.push_back({"2x2 real", Dense::fromRows({{4, 1}, {2, 3}}), {5.0, 2.0}, 1e-15});
  cases.push_back({"2x2 complex", Dense::fromRows({{-1, 2}, {-2, -1}}), {{-1, 2}, {-1, -2}}, 0.0});
  cases.push_back({"2x2 double root", Dense::fromRows({{2, 1}, {0, 2}}), {2.0, 2.0}, 0.0});
  cases.push_back({"2x2 zero", Dense(2), {0.0, 0.0}, 0.0});
  cases.push_back({"2x2 off-diagonal", Dense::fromRows({{0, 1}, {1, 0}}), {1.0, -1.0}, 1e-15});
  {
    Dense j = Dense::fromRows(
        {{2, 1, 0, 0, 0}, {0, 2, 1, 0, 0}, {0, 0, 2, 0, 0}, {0, 0, 0, -1, 1}, {0, 0, 0, 0, -1}});
    // A defective matrix's eigenvalues move by the cube root of a perturbation.
    cases.push_back({"Jordan blocks", similar(j, 7), {2.0, 2.0, 2.0, -1.0, -1.0}, 2e-4});
  }
  cases.push_back({"repeated, not defective",
                   similar(diagonal({1, 1, 2, 2, 2, -3}), 11),
                   {1.0, 1.0, 2.0, 2.0, 2.0, -3.0},
                   1e-13});
  {
    Dense d = Dense::fromRows({{-1, 2, 0, 0, 0},
                               {-2, -1, 0, 0, 0},
                               {0, 0, 0.5, 3, 0},
                               {0, 0, -3, 0.5, 0},
                               {0, 0, 0, 0, 4}});
    cases.push_back(
        {"complex pairs", similar(d, 13), {{-1, 2}, {-1, -2}, {0.5, 3}, {0.5, -3}, 4.0}, 1e-13});
  }
  {
    // x^5 + 1: the cyclic companion matrix, on which the ordinary shifts stall.
    Dense c(5);
    c(1, 5) = -1.0;
    for (int i = 2; i <= 5; ++i) c(i, i - 1) = 1.0;
    std::vector<Complex> roots;
    for (int k = 0; k < 5; ++k) roots.push_back(std::polar(1.0, M_PI * (2 * k + 1) / 5.0));
    cases.push_back({"cyclic companion", c, roots, 1e-13});
  }
  cases.push_back({"badly scaled random", badlyScaled(randomMatrix(8, 5), 7), {}, 1e-10});
  cases.push_back({"badly scaled pairs",
                   badlyScaled(similar(diagonal({1e-3, 1, 10, -5, 300, 7}), 3), 10),
                   {1e-3, 1.0, 10.0, -5.0, 300.0, 7.0},
                   1e-11});
  {
    // Rows and columns that isolate eigenvalues: balancing permutes them out of the way.
    Dense a = randomMatrix(7, 17);
    for (int j = 1; j <= 7; ++j) {
      if (j != 3) a(3, j) = 0.0;  // row 3 isolates a(3,3)
      if (j != 6) a(j, 6) = 0.0;  // column 6 isolates a(6,6)
    }
    cases.push_back({"isolated rows and columns", a, {}, 1e-12});
  }
  cases.push_back({"upper triangular",
                   Dense::fromRows({{1, 2, 3, 4}, {0, 5, 6, 7}, {0, 0, 8, 9}, {0, 0, 0, 10}}),
                   {1.0, 5.0, 8.0, 10.0},
                   0.0});
  return cases;
}

TEST(EigenSolverTest, StructuredMatricesMatchLapackAndKnownValues) {
  for (const StructuredCase& c : structuredCases()) {
    SCOPED_TRACE(c.name);
    const double tolerance = std::max(c.valueTolerance, 1e-13);
    checkAgainstLapack(c.a, tolerance, 5e-6);
    if (!c.expected.empty()) {
      const Solution s = solve(c.a, true);
      EXPECT_LE(setDistance(s.values(), c.expected),
                c.valueTolerance * std::max(1.0, c.a.normFrobenius()));
    }
  }
}

TEST(EigenSolverTest, BalancingKeepsBadlyScaledEigenvaluesAccurate) {
  // The eigenvalues of D A D^-1 are those of A; without balancing the small ones would be
  // lost in the rounding of the large entries.
  const Dense a = similar(diagonal({1e-3, 1, 10, -5, 300, 7}), 3);
  const std::vector<Complex> reference = lapackEigenvalues(a.n, a.v);
  for (int step : {5, 10, 15}) {
    SCOPED_TRACE(step);
    const Solution s = solve(badlyScaled(a, step), false);
    ASSERT_EQ(s.error, 0);
    EXPECT_LE(setDistance(s.values(), reference), 1e-10);
  }
}

// ---- the method itself ----

struct BalanceCase {
  const char* name;
  std::vector<std::vector<double>> rows;
  std::vector<std::vector<double>> balanced;
  std::vector<double> scale;
  int low;
  int igh;
};

TEST(EigenStepsTest, BalancingByPowersOfTwo) {
  // Worked by hand from the balancing rule with radix 2 and acceptance factor 0.95. With
  // radix 16 the first two would scale row 1 by 1/16 and not at all; with no acceptance
  // margin the third would be scaled.
  const BalanceCase cases[] = {
      {"scale 8", {{1, 100}, {1, 1}}, {{1, 12.5}, {8, 1}}, {8, 1}, 1, 2},
      {"scale 2", {{0, 2.5}, {1, 0}}, {{0, 1.25}, {2, 0}}, {2, 1}, 1, 2},
      {"gain below 5 percent", {{0, 2.1}, {1, 0}}, {{0, 2.1}, {1, 0}}, {1, 1}, 1, 2},
      {"row isolated and pushed down",
       {{1, 0, 0}, {2, 3, 4}, {5, 6, 7}},
       {{7, 6, 5}, {4, 3, 2}, {0, 0, 1}},
       {1, 1, 1},
       1,
       2},
      {"two rows isolated from the bottom up",
       {{1, 2, 3}, {0, 4, 0}, {0, 0, 5}},
       {{1, 2, 3}, {0, 4, 0}, {0, 0, 5}},
       {1, 2, 3},
       1,
       1},
      {"triangular: all isolated",
       {{1, 2, 3}, {0, 4, 5}, {0, 0, 6}},
       {{1, 2, 3}, {0, 4, 5}, {0, 0, 6}},
       {1, 2, 3},
       1,
       1},
      {"column isolated and pushed left",
       {{1, 2, 3}, {0, 4, 5}, {0, 6, 7}},
       {{1, 2, 3}, {0, 4, 5}, {0, 6, 7}},
       {1, 1, 1},
       2,
       3},
  };
  for (const BalanceCase& c : cases) {
    SCOPED_TRACE(c.name);
    Dense a = Dense::fromRows(c.rows);
    std::vector<double> scale(static_cast<std::size_t>(a.n), -1.0);
    int low = 0;
    int igh = 0;
    eigen::balance(a.n, a.v.data(), low, igh, scale.data());
    EXPECT_EQ(low, c.low);
    EXPECT_EQ(igh, c.igh);
    EXPECT_EQ(scale, c.scale);
    EXPECT_EQ(a.v, Dense::fromRows(c.balanced).v);
  }
}

// The cyclic permutation matrix is its own Hessenberg form, and the ordinary double shift
// (0, 0) leaves it a signed permutation: only the exceptional shift gets the iteration going.
Dense cyclic3() {
  return Dense::fromRows({{0, 0, 1}, {1, 0, 0}, {0, 1, 0}});
}

TEST(EigenStepsTest, ExceptionalShiftAtTheTenthIteration) {
  for (bool vectors : {false, true}) {
    SCOPED_TRACE(vectors ? "with vectors" : "values only");
    Dense h = cyclic3();
    Dense z(3);
    for (int i = 1; i <= 3; ++i) z(i, i) = 1.0;
    std::vector<double> wr(3), wi(3);
    eigen::QrTrace trace;
    const int error =
        vectors ? eigen::hessenbergEigenvectors(3, 1, 3, h.v.data(), wr.data(), wi.data(),
                                                z.v.data(), &trace)
                : eigen::hessenbergEigenvalues(3, 1, 3, h.v.data(), wr.data(), wi.data(), &trace);
    ASSERT_EQ(error, 0);
    ASSERT_GT(trace.iterations.size(), 10u);
    for (int its = 0; its < 10; ++its) {
      const eigen::QrIteration& step = trace.iterations[static_cast<std::size_t>(its)];
      EXPECT_EQ(step.its, its);
      EXPECT_FALSE(step.exceptional);
      EXPECT_EQ(step.x, 0.0);
      EXPECT_EQ(step.y, 0.0);
      EXPECT_EQ(step.w, 0.0);
    }
    // s = |h(3,2)| + |h(2,1)| = 2: x = y = 0.75 s, w = -0.4375 s^2.
    const eigen::QrIteration& shift = trace.iterations[10];
    EXPECT_EQ(shift.its, 10);
    EXPECT_TRUE(shift.exceptional);
    EXPECT_EQ(shift.s, 2.0);
    EXPECT_EQ(shift.x, 1.5);
    EXPECT_EQ(shift.y, 1.5);
    EXPECT_EQ(shift.w, -1.75);
    std::vector<Complex> got;
    for (int i = 0; i < 3; ++i) got.emplace_back(wr[i], wi[i]);
    EXPECT_LE(
        setDistance(got, {1.0, std::polar(1.0, 2 * M_PI / 3), std::polar(1.0, -2 * M_PI / 3)}),
        1e-14);
  }
}

// Day's matrix (D. Day, "How the shifted QR algorithm fails to converge and how to fix
// it", 1996): with these exceptional shifts the iteration cycles near it, and rows 1-4 never
// split. Rows 5-6 split off first and stay valid.
Dense dayMatrix(double h) {
  Dense a(6);
  a(1, 2) = 1;
  a(2, 1) = 1;
  a(2, 3) = h;
  a(3, 2) = -h;
  a(3, 4) = 1;
  a(4, 3) = 1;
  a(1, 5) = 1;
  a(2, 6) = 1;
  a(5, 5) = 1;
  a(5, 6) = 2;
  a(6, 5) = 3;
  a(6, 6) = 4;
  return a;
}

TEST(EigenStepsTest, ThirtyIterationsThenTheErrorIndex) {
  const double root = std::sqrt(33.0);
  for (bool vectors : {false, true}) {
    SCOPED_TRACE(vectors ? "with vectors" : "values only");
    Dense h = dayMatrix(1e-6);
    Dense z(6);
    for (int i = 1; i <= 6; ++i) z(i, i) = 1.0;
    std::vector<double> wr(6, 0.0), wi(6, 0.0);
    eigen::QrTrace trace;
    const int error =
        vectors ? eigen::hessenbergEigenvectors(6, 1, 6, h.v.data(), wr.data(), wi.data(),
                                                z.v.data(), &trace)
                : eigen::hessenbergEigenvalues(6, 1, 6, h.v.data(), wr.data(), wi.data(), &trace);
    EXPECT_EQ(error, 4);
    ASSERT_EQ(trace.iterations.size(), 30u);
    for (int its = 0; its < 30; ++its) {
      const eigen::QrIteration& step = trace.iterations[static_cast<std::size_t>(its)];
      EXPECT_EQ(step.en, 4);
      EXPECT_EQ(step.its, its);
      EXPECT_EQ(step.exceptional, its == 10 || its == 20);
    }
    EXPECT_NEAR(wr[4], (5.0 - root) / 2.0, 1e-14);
    EXPECT_NEAR(wr[5], (5.0 + root) / 2.0, 1e-14);
  }
  // Through the driver the failure reaches the caller as the index, with no vectors; the
  // reference, with its newer shifts, solves it.
  const Dense a = dayMatrix(1e-6);
  int info = -1;
  const std::vector<Complex> reference = lapackEigenvalues(6, a.v, &info);
  EXPECT_EQ(info, 0);
  EXPECT_LE(setDistance(reference, {1.0, 1.0, -1.0, -1.0, (5.0 - root) / 2, (5.0 + root) / 2}),
            1e-5);
  EXPECT_EQ(solve(a, false).error, 4);
  const Solution s = solve(a, true);
  EXPECT_EQ(s.error, 4);
  for (float x : s.zr) EXPECT_EQ(x, 0.0f);
  for (float x : s.zi) EXPECT_EQ(x, 0.0f);
}

TEST(EigenSolverTest, NonFiniteEntriesAreRefusedWithTheLastIndex) {
  // A NaN or an infinity: the driver refuses the matrix with the index n (no eigenvalue is
  // valid), rather than let an infinite norm pass the diagonal off as converged values.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Dense cases[] = {
      Dense::fromRows({{nan, 1, 1}, {1, 1, 1}, {0, 1, 1}}),
      Dense::fromRows({{1, inf, 1}, {1, 1, 1}, {0, 1, 1}}),
      Dense::fromRows({{1, 1, 1}, {-inf, 1, 1}, {2, 1, 1}}),
  };
  for (const Dense& a : cases) {
    EXPECT_EQ(solve(a, false).error, 3);
    const Solution s = solve(a, true);
    EXPECT_EQ(s.error, 3);
    for (float x : s.zr) EXPECT_EQ(x, 0.0f);
  }
  // The steps themselves stop too: a NaN defeats every test, and the iteration gives up.
  Dense h = Dense::fromRows({{nan, 1, 1}, {1, 1, 1}, {0, 1, 1}});
  std::vector<double> wr(3), wi(3);
  EXPECT_EQ(eigen::hessenbergEigenvalues(3, 1, 3, h.v.data(), wr.data(), wi.data()), 3);
}

struct DeflationCase {
  bool vectors;
  double h22;
  double h33;
  double subdiagonal;  // h(3,2)
  bool splitsAtOnce;
};

TEST(EigenStepsTest, NegligibleSubdiagonalAtRelativePrecisionTwoTimesTenToTheMinus14) {
  // H = [1 1 1; 1 2 1; 0 e 3]. Values only: e is negligible when e <= 2e-14 (|h22| + |h33|)
  // = 1e-13. With vectors: when e <= 2e-14 times the norm (sum of |h|, 10 + e), about 2e-13.
  // A split at once leaves h33 exactly as the eigenvalue, with no iteration on row 3. With
  // h22 = h33 = 0 the values-only test falls back on the norm (5 + e): e <= 1e-13.
  const DeflationCase cases[] = {
      {false, 2, 3, 0.8e-13, true}, {false, 2, 3, 1.2e-13, false}, {true, 2, 3, 1.6e-13, true},
      {true, 2, 3, 2.4e-13, false}, {false, 0, 0, 0.8e-13, true},  {false, 0, 0, 1.2e-13, false},
  };
  for (const DeflationCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "vectors=" << c.vectors << " e=" << c.subdiagonal);
    Dense h = Dense::fromRows({{1, 1, 1}, {1, c.h22, 1}, {0, c.subdiagonal, c.h33}});
    Dense z(3);
    for (int i = 1; i <= 3; ++i) z(i, i) = 1.0;
    std::vector<double> wr(3), wi(3);
    eigen::QrTrace trace;
    const int error =
        c.vectors ? eigen::hessenbergEigenvectors(3, 1, 3, h.v.data(), wr.data(), wi.data(),
                                                  z.v.data(), &trace)
                  : eigen::hessenbergEigenvalues(3, 1, 3, h.v.data(), wr.data(), wi.data(), &trace);
    ASSERT_EQ(error, 0);
    const bool iteratedOnRow3 =
        std::any_of(trace.iterations.begin(), trace.iterations.end(),
                    [](const eigen::QrIteration& it) { return it.en == 3; });
    EXPECT_EQ(!iteratedOnRow3, c.splitsAtOnce);
    if (c.splitsAtOnce) {
      EXPECT_EQ(wr[2], c.h33);
    }
  }
}

TEST(EigenStepsTest, ZeroDivisorInBackSubstitutionIsRelativePrecisionTimesNorm) {
  // [1 1; 0 1] is defective: the back substitution for the second eigenvalue divides by
  // h11 - lambda = 0, replaced by 2e-14 times the norm 3. The second vector is then
  // (-1/6e-14, 1): its components' ratio gives the replacement away.
  const Solution s = solve(Dense::fromRows({{1, 1}, {0, 1}}), true);
  ASSERT_EQ(s.error, 0);
  EXPECT_EQ(s.wr, (std::vector<double>{1.0, 1.0}));
  EXPECT_EQ(s.wi, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(s.vector(1, 1, 2), Complex(1.0, 0.0));
  EXPECT_EQ(s.vector(2, 1, 2), Complex(0.0, 0.0));
  const double ratio = double(s.zr[3]) / double(s.zr[2]);
  EXPECT_NEAR(ratio, -6e-14, 6e-14 * 1e-6);
}

TEST(EigenStepsTest, BackTransformationOfBalancedVectors) {
  // Isolated rows and strong scaling: the vectors must satisfy the original matrix, not the
  // balanced one, which the residual would not forgive.
  // The second isolates two columns in turn, the second found where the first was moved,
  // so the exchanges must be undone in reverse; its transpose does the same with rows.
  const Dense scaled =
      Dense::fromRows({{1, 0, 0, 0}, {1e4, 2, 3e-4, 0}, {5, 1e6, -1, 0}, {1, 2, 3, 4}});
  const Dense chained = Dense::fromRows({{1, 3, 0, 8}, {0, 4, 0, 9}, {2, 5, 7, 1}, {0, 6, 0, 2}});
  for (const Dense& a : {scaled, chained, transpose(chained)}) {
    const Solution s = solve(a, true);
    ASSERT_EQ(s.error, 0);
    EXPECT_LE(worstResidual(a, s), 1e-6);
  }
}

TEST(EigenSolverTest, EmptyProblemDoesNothing) {
  double wr = 7.0;
  EXPECT_EQ(eigenGeneral(0, nullptr, true, &wr, &wr, nullptr, nullptr), 0);
  EXPECT_EQ(wr, 7.0);
}

TEST(EigenSortTest, HeapSortOrdersByKeyAscending) {
  struct SortCase {
    std::vector<float> keys;
    std::vector<int> order;
  };
  const SortCase cases[] = {
      {{3.0f}, {1}},
      {{2.0f, 1.0f}, {2, 1}},
      {{4.0f, 1.0f, -0.25f}, {3, 2, 1}},
      {{-1.0f, 5.0f, 0.0f, -7.0f, 2.0f, 9.0f, 3.0f}, {4, 1, 3, 5, 7, 2, 6}},
      {{1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {{8.0f, 7.0f, 6.0f, 5.0f, 4.0f, 3.0f, 2.0f, 1.0f}, {8, 7, 6, 5, 4, 3, 2, 1}},
  };
  for (const SortCase& c : cases) {
    std::vector<int> order(c.keys.size(), 0);
    heapSortByKey(c.keys.data(), static_cast<int>(c.keys.size()), order.data());
    EXPECT_EQ(order, c.order);
  }
  // Ties: any order of the tied numbers, each once.
  const std::vector<float> tied = {5.0f, 1.0f, 5.0f, 5.0f, 0.0f};
  std::vector<int> order(tied.size());
  heapSortByKey(tied.data(), 5, order.data());
  EXPECT_EQ(order[0], 5);
  EXPECT_EQ(order[1], 2);
  std::vector<int> rest(order.begin() + 2, order.end());
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<int>{1, 3, 4}));
}

// ---- the EIGEN listing ----

class EigenListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetHostRecord();
    exec.host().registerWith(&registerAll);
    ASSERT_TRUE(exec.tables().initialize(20000));
    ASSERT_EQ(exec.units().files().open(9, "print.txt", UnitForm::Formatted, UnitStatus::New), 0);
    exec.messages().setPaging(false);
  }
  std::vector<std::string> printFile() {
    exec.units().files().flushAll();
    return dir.readLines("print.txt");
  }
  void list(Dense a, bool vectors = false, bool display = false) {
    eigenListing(exec, a.n, a.v.data(), vectors, display);
  }
  static std::vector<std::string> onPrintUnit(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines) out.push_back(" " + l);
    return out;
  }

  ScratchDirectory dir;
  Executive exec;
};

const std::string kValuesMessage = "Complex eigenvalues in ascending order";
const std::string kRealHeading = "        REAL";
const std::string kComplexHeading = "        REAL        IMAGINARY       FREQUENCY    DAMPING";

TEST_F(EigenListingTest, UnstableFirstThenStableByIncreasingMagnitude) {
  // The companion matrix of (s + 1)(s + 2)(s - 0.5) = s^3 + 2.5 s^2 + 0.5 s - 1.
  list(Dense::fromRows({{-2.5, -0.5, 1}, {1, 0, 0}, {0, 1, 0}}));
  const std::vector<std::string> expected = {
      kValuesMessage, kRealHeading, "    1 0.50000000", "    2-1.00000000", "    3-2.00000000", "",
  };
  EXPECT_EQ(hostRecord().lines, expected);
  EXPECT_EQ(printFile(), onPrintUnit(expected));
  EXPECT_FALSE(exec.messages().errorFlag());
}

TEST_F(EigenListingTest, ComplexPairOnOneLineNumberedTwice) {
  // -1 +/- 2i (key 5) before -3 (key 9); frequency sqrt 5, damping 1/sqrt 5.
  list(Dense::fromRows({{-1, 2, 0}, {-2, -1, 0}, {0, 0, -3}}));
  const std::vector<std::string> expected = {
      kValuesMessage,
      kComplexHeading,
      "    1-1.00000000  +/-2.00000000     2.236070    0.447214",
      "    3-3.00000000",
      "",
  };
  EXPECT_EQ(hostRecord().lines, expected);
}

TEST_F(EigenListingTest, PureImaginaryPairCountsAsStable) {
  // Keys: 1 -> -1, +/-2i (real part 0, not positive) -> +4, -3 -> +9.
  list(Dense::fromRows({{0, 2, 0, 0}, {-2, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, -3}}));
  const std::vector<std::string> expected = {
      kValuesMessage,     kComplexHeading,
      "    1 1.00000000", "    2 0.          +/-2.00000000     2.000000    0.",
      "    4-3.00000000", "",
  };
  EXPECT_EQ(hostRecord().lines, expected);
}

TEST_F(EigenListingTest, SingleStateAndAllRealLinesCarryNumberAndRealPartOnly) {
  list(Dense::fromRows({{-3}}));
  EXPECT_EQ(hostRecord().lines,
            (std::vector<std::string>{kValuesMessage, kRealHeading, "    1-3.00000000", ""}));
  resetHostRecord();
  list(similar(diagonal({-1, -2, -3, -4, 0.25, 6}), 21));
  EXPECT_EQ(hostRecord().lines,
            (std::vector<std::string>{kValuesMessage, kRealHeading, "    1 6.00000000",
                                      "    2 0.25000000", "    3-1.00000000", "    4-2.00000000",
                                      "    5-3.00000000", "    6-4.00000000", ""}));
}

TEST_F(EigenListingTest, VectorsOfAPairAreConjugateUnitColumns) {
  // [-1 2; -2 -1]: the vectors are (1, i) and (1, -i), divided by sqrt 2.
  list(Dense::fromRows({{-1, 2}, {-2, -1}}), true, false);
  const std::vector<std::string>& lines = hostRecord().lines;
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[2], "    1-1.00000000  +/-2.00000000     2.236070    0.447214");
  EXPECT_EQ(lines[4], "Complex eigenvectors");
  EXPECT_EQ(lines[5], std::string(35, ' ') + "1" + std::string(23, ' ') + "2");
  EXPECT_EQ(lines[6], "    1 0.7071070 0.            0.7071070 0.");
  // The pair's members share their key, so either may come first.
  const std::string minusFirst = "    2 0.       -0.7071070     0.        0.7071070";
  const std::string plusFirst = "    2 0.        0.7071070     0.       -0.7071070";
  EXPECT_TRUE(lines[7] == minusFirst || lines[7] == plusFirst) << lines[7];
  EXPECT_EQ(lines[8], "");
}

TEST_F(EigenListingTest, SolverFailureIsReportedWithItsNumberAndNothingElse) {
  list(dayMatrix(1e-6), true, true);
  EXPECT_EQ(hostRecord().lines,
            (std::vector<std::string>{"Error number 4 in eigen analysis routine"}));
  EXPECT_TRUE(exec.messages().errorFlag());
}

TEST_F(EigenListingTest, NoStatesNoOutput) {
  eigenListing(exec, 0, nullptr, true, true);
  EXPECT_TRUE(hostRecord().lines.empty());
  EXPECT_TRUE(printFile().empty());
}

TEST_F(EigenListingTest, InterruptStopsAfterTheCurrentLine) {
  // The host asks to stop while the heading is written (its second line): no eigenvalue
  // line and no vectors follow.
  hostRecord().stopFromEat = hostRecord().eatMessages + 2;
  list(Dense::fromRows({{-2.5, -0.5, 1}, {1, 0, 0}, {0, 1, 0}}), true, true);
  EXPECT_EQ(hostRecord().lines, (std::vector<std::string>{kValuesMessage, kRealHeading}));
  // Stopped in the vector listing: after its message line.
  resetHostRecord();
  exec.interruptWord = 0;
  hostRecord().stopFromEat = hostRecord().eatMessages + 5;
  list(Dense::fromRows({{-1, 2}, {-2, -1}}), true, true);
  ASSERT_EQ(hostRecord().lines.size(), 5u);
  EXPECT_EQ(hostRecord().lines.back(), "Complex eigenvectors");
}

TEST_F(EigenListingTest, EigenvaluesAlwaysReachTheDisplayVectorsOnlyWithDisplay) {
  exec.sys().setLogical(HVDPRN, false);
  const Dense a = Dense::fromRows({{-1, 2}, {-2, -1}});
  list(a, true, false);
  const std::vector<std::string> values = {
      kValuesMessage, kComplexHeading, "    1-1.00000000  +/-2.00000000     2.236070    0.447214",
      ""};
  EXPECT_EQ(hostRecord().lines, values);
  const std::vector<std::string> printed = printFile();
  ASSERT_EQ(printed.size(), 9u);
  EXPECT_EQ(printed[4], " Complex eigenvectors");
  resetHostRecord();
  list(a, true, true);
  EXPECT_EQ(hostRecord().lines.size(), 9u);
  EXPECT_EQ(printFile().size(), 18u);
}

struct LayoutCase {
  bool hvdprn;
  bool display;
  int pcwprn;
  int tcwprn;
  int columnsPerGroup;
};

TEST_F(EigenListingTest, VectorColumnsPerGroupFollowTheNarrowOrWideLayout) {
  const LayoutCase cases[] = {
      {true, false, 132, 80, 3},    // copied to the display at 80 columns: narrow
      {false, false, 132, 80, 5},   // print file only, 132 columns: wide
      {false, true, 132, 80, 3},    // DISPLAY: narrow
      {false, true, 132, 132, 5},   // a wide display
      {false, false, 100, 132, 3},  // a narrow print file
  };
  // The header of a group: 12 blanks, then each column number right-aligned in 24. Five
  // columns make 132 characters, more than a print record's 130: the last two characters
  // continue in a second record.
  const auto headerRecords = [](int first, int last) {
    std::string text = std::string(12, ' ');
    for (int c = first; c <= last; ++c) text += std::string(23, ' ') + char('0' + c);
    std::vector<std::string> records = {" " + text.substr(0, 130)};
    if (text.size() > 130) records.push_back(" " + text.substr(130));
    return records;
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "HVDPRN=" << c.hvdprn << " DISPLAY=" << c.display
                                      << " PCWPRN=" << c.pcwprn << " TCWPRN=" << c.tcwprn);
    exec.sys().setLogical(HVDPRN, c.hvdprn);
    exec.sys().setInteger(PCWPRN, c.pcwprn);
    exec.sys().setInteger(TCWPRN, c.tcwprn);
    const std::size_t before = printFile().size();
    list(similar(diagonal({-1, -2, -3, -4, -5, -6}), 5), true, c.display);
    const std::vector<std::string> all = printFile();
    const std::vector<std::string> lines(all.begin() + static_cast<long>(before), all.end());
    // Message, heading, six values, blank; the vector message; two groups of a header and
    // six rows; a blank.
    const int split = c.columnsPerGroup;
    const std::vector<std::string> header1 = headerRecords(1, split);
    const std::vector<std::string> header2 = headerRecords(split + 1, 6);
    ASSERT_EQ(lines.size(), 10u + header1.size() + header2.size() + 2 * 6 + 1);
    EXPECT_EQ(lines[9], " Complex eigenvectors");
    std::size_t at = 10;
    for (const auto& [header, columns] :
         {std::pair{header1, split}, std::pair{header2, 6 - split}}) {
      for (const std::string& record : header) EXPECT_EQ(lines[at++], record);
      for (int row = 1; row <= 6; ++row) {
        const std::string& text = lines[at++];
        EXPECT_EQ(text.substr(0, 6), "     " + std::string(1, char('0' + row))) << text;
        // Each column takes 24 characters; the last one's imaginary part 0 ends in "0.".
        EXPECT_EQ(text.size(), std::size_t(1 + 5 + 24 * (columns - 1) + 10 + 3)) << text;
      }
    }
    EXPECT_EQ(lines.back(), " ");
  }
}

}  // namespace
}  // namespace torv::testing
