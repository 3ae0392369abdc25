// linpack_test.cpp - LU factors, solves, condition estimate, inverse and determinant.
// References are hand-derived factors, exact inverses (integer for the Hilbert matrices) and
// residuals; every matrix also runs with a leading dimension larger than its order.
#include "engine/linpack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace torv {
namespace {

// Rows n+1..lda of every column hold this; no routine may touch them.
constexpr double kPad = -12345.625;

// A column-major n x n matrix stored with leading dimension lda.
struct Matrix {
  int n;
  int lda;
  std::vector<double> v;

  Matrix(int order, int leading) : n(order), lda(leading), v(size_t(order) * leading, kPad) {
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) (*this)(i, j) = 0.0;
  }
  // From rows, as the matrix is written on paper.
  static Matrix fromRows(const std::vector<std::vector<double>>& rows, int extra = 0) {
    const int n = static_cast<int>(rows.size());
    Matrix m(n, n + extra);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) m(i, j) = rows[i - 1][j - 1];
    return m;
  }
  double& operator()(int i, int j) { return v[size_t(i - 1) + size_t(j - 1) * lda]; }
  double operator()(int i, int j) const { return v[size_t(i - 1) + size_t(j - 1) * lda]; }
  double* data() { return v.data(); }

  Matrix withLeading(int leading) const {
    Matrix m(n, leading);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) m(i, j) = (*this)(i, j);
    return m;
  }
  bool padIntact() const {
    for (int j = 1; j <= n; ++j)
      for (int i = n + 1; i <= lda; ++i)
        if ((*this)(i, j) != kPad) return false;
    return true;
  }
  double norm1() const {
    double best = 0.0;
    for (int j = 1; j <= n; ++j) {
      double s = 0.0;
      for (int i = 1; i <= n; ++i) s += std::fabs((*this)(i, j));
      best = std::max(best, s);
    }
    return best;
  }
};

// The 3x3 whose factors are worked out by hand in HandWorkedFactors.
Matrix threeByThree(int extra = 0) {
  return Matrix::fromRows({{2, 1, 1}, {4, 3, 3}, {8, 7, 9}}, extra);
}

Matrix hilbert(int n, int extra = 0) {
  Matrix m(n, n + extra);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) m(i, j) = 1.0 / (i + j - 1);
  return m;
}

double binomial(int n, int k) {
  double r = 1.0;
  for (int i = 1; i <= k; ++i) r = r * (n - k + i) / i;
  return r;
}

// The exact (integer) inverse of the Hilbert matrix of order n.
Matrix hilbertInverse(int n) {
  Matrix m(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      const double c = binomial(i + j - 2, i - 1);
      const double sign = (i + j) % 2 == 0 ? 1.0 : -1.0;
      m(i, j) =
          sign * (i + j - 1) * binomial(n + i - 1, n - j) * binomial(n + j - 1, n - i) * c * c;
    }
  return m;
}

// A nonsymmetric matrix that needs a row interchange at most steps.
Matrix wavy(int n, int extra = 0) {
  Matrix m(n, n + extra);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) m(i, j) = std::sin(7.0 * i + 3.0 * j * j) + (i == j ? 0.5 : 0.0);
  return m;
}

Matrix identity(int n, int extra = 0) {
  Matrix m(n, n + extra);
  for (int i = 1; i <= n; ++i) m(i, i) = 1.0;
  return m;
}

// y = A x, or trans(A) x when transposed.
std::vector<double> multiply(const Matrix& a, const std::vector<double>& x, bool transposed) {
  std::vector<double> y(a.n, 0.0);
  for (int i = 1; i <= a.n; ++i)
    for (int j = 1; j <= a.n; ++j) y[i - 1] += (transposed ? a(j, i) : a(i, j)) * x[j - 1];
  return y;
}

double maxAbs(const std::vector<double>& x) {
  double m = 0.0;
  for (double e : x) m = std::max(m, std::fabs(e));
  return m;
}

// Gaussian elimination with partial pivoting written out element by element in the layout
// LINPACK publishes: the pivot is the first entry of largest magnitude on or below the
// diagonal, rows k and l are exchanged in columns k..n only, and the multipliers are stored
// negated below the diagonal.
struct Factors {
  Matrix lu;
  std::vector<int> pivots;
  int info = 0;
};

Factors eliminate(const Matrix& a) {
  Factors f{a, std::vector<int>(static_cast<std::size_t>(a.n)), 0};
  Matrix& m = f.lu;
  const int n = a.n;
  for (int k = 1; k <= n; ++k) {
    int l = k;
    for (int i = k + 1; i <= n; ++i)
      if (std::fabs(m(i, k)) > std::fabs(m(l, k))) l = i;
    f.pivots[static_cast<std::size_t>(k - 1)] = l;
    if (m(l, k) == 0.0) {
      if (f.info == 0) f.info = k;
      continue;
    }
    for (int j = k; j <= n; ++j) std::swap(m(k, j), m(l, j));
    const double scale = -1.0 / m(k, k);
    for (int i = k + 1; i <= n; ++i) m(i, k) *= scale;
    for (int j = k + 1; j <= n; ++j)
      for (int i = k + 1; i <= n; ++i) m(i, j) += m(k, j) * m(i, k);
  }
  return f;
}

// x with A x = b (or trans(A) x = b), by elimination with partial pivoting on a copy.
std::vector<double> solve(const Matrix& a, std::vector<double> b, bool transposed) {
  const int n = a.n;
  std::vector<std::vector<double>> m(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) m[i - 1].push_back(transposed ? a(j, i) : a(i, j));
  for (int k = 0; k < n; ++k) {
    int l = k;
    for (int i = k + 1; i < n; ++i)
      if (std::fabs(m[i][k]) > std::fabs(m[l][k])) l = i;
    std::swap(m[k], m[l]);
    std::swap(b[k], b[l]);
    for (int i = k + 1; i < n; ++i) {
      const double f = m[i][k] / m[k][k];
      for (int j = k; j < n; ++j) m[i][j] -= f * m[k][j];
      b[i] -= f * b[k];
    }
  }
  for (int k = n - 1; k >= 0; --k) {
    for (int j = k + 1; j < n; ++j) b[k] -= m[k][j] * b[j];
    b[k] /= m[k][k];
  }
  return b;
}

double sum1(const std::vector<double>& x) {
  double s = 0.0;
  for (double e : x) s += std::fabs(e);
  return s;
}

// The published condition estimate (Cline, Moler, Stewart and Wilkinson): choose e of +-1
// while solving trans(U) w = e, each sign opposing the partial sum and, looking ahead, the one
// that makes the rest of w larger, with w and e scaled down whenever |e(k) - sum| would
// exceed |u(k,k)|; then y = inverse(trans(A)) e and z = inverse(A) y, and
// rcond = (|y| / |z|) / |A| in the 1-norm. Here y and z come from separate solves with A.
double publishedRcond(const Matrix& a) {
  const Factors f = eliminate(a);
  const Matrix& u = f.lu;
  const int n = a.n;
  std::vector<double> w(static_cast<std::size_t>(n), 0.0);  // partial sums, then w
  double ek = 1.0;
  for (int k = 1; k <= n; ++k) {
    double& wk = w[static_cast<std::size_t>(k - 1)];
    const double ukk = u(k, k);
    if (wk != 0.0) ek = wk > 0.0 ? -std::fabs(ek) : std::fabs(ek);
    if (std::fabs(ek - wk) > std::fabs(ukk)) {
      const double s = std::fabs(ukk) / std::fabs(ek - wk);
      for (double& e : w) e *= s;
      ek *= s;
    }
    const double plus = (ek - wk) / ukk;
    const double minus = (-ek - wk) / ukk;
    double grow = std::fabs(ek - wk);
    double growMinus = std::fabs(-ek - wk);
    for (int j = k + 1; j <= n; ++j) {
      grow += std::fabs(w[static_cast<std::size_t>(j - 1)] + plus * u(k, j));
      growMinus += std::fabs(w[static_cast<std::size_t>(j - 1)] + minus * u(k, j));
    }
    const double chosen = grow < growMinus ? minus : plus;
    for (int j = k + 1; j <= n; ++j) w[static_cast<std::size_t>(j - 1)] += chosen * u(k, j);
    wk = chosen;
  }
  std::vector<double> e(static_cast<std::size_t>(n), 0.0);  // trans(U) w
  for (int k = 1; k <= n; ++k)
    for (int i = 1; i <= k; ++i) e[k - 1] += u(i, k) * w[static_cast<std::size_t>(i - 1)];
  const std::vector<double> y = solve(a, e, true);
  const std::vector<double> z = solve(a, y, false);
  return sum1(y) / sum1(z) / a.norm1();
}

// Matrices for the comparisons with the oracles above: interchanges at most steps, a tie
// for the pivot (the first is taken), and rows of very different scale.
std::vector<std::pair<std::string, Matrix>> oracleCases() {
  std::vector<std::pair<std::string, Matrix>> cases;
  for (int extra : {0, 2}) {
    cases.emplace_back("3x3", threeByThree(extra));
    cases.emplace_back("wavy 5", wavy(5, extra));
    cases.emplace_back("wavy 9", wavy(9, extra));
    cases.emplace_back("hilbert 4", hilbert(4, extra));
    cases.emplace_back(
        "pivot tie",
        Matrix::fromRows({{1, 2, 3, 1}, {-4, 1, 0, 2}, {4, 5, 6, 3}, {2, -3, 1, 4}}, extra));
    cases.emplace_back("scaled rows",
                       Matrix::fromRows({{1e-3, 2e-3, -1e-3}, {5, -1, 2}, {300, 100, 700}}, extra));
  }
  return cases;
}

TEST(Dgefa, FactorsAndPivotsMatchAnIndependentElimination) {
  for (const auto& [name, a] : oracleCases()) {
    SCOPED_TRACE(name + ", lda " + std::to_string(a.lda));
    const Factors expected = eliminate(a);
    Matrix lu = a;
    std::vector<int> ipvt(static_cast<std::size_t>(a.n));
    int info = -1;
    dgefa(lu.data(), lu.lda, a.n, ipvt.data(), &info);
    EXPECT_EQ(info, expected.info);
    EXPECT_EQ(ipvt, expected.pivots);
    const double scale = a.norm1();
    for (int j = 1; j <= a.n; ++j)
      for (int i = 1; i <= a.n; ++i)
        EXPECT_NEAR(lu(i, j), expected.lu(i, j), 1e-14 * scale) << i << "," << j;
    EXPECT_TRUE(lu.padIntact());
  }
}

TEST(Dgeco, RcondIsThePublishedEstimate) {
  for (const auto& [name, a] : oracleCases()) {
    SCOPED_TRACE(name + ", lda " + std::to_string(a.lda));
    Matrix lu = a;
    std::vector<int> ipvt(static_cast<std::size_t>(a.n));
    std::vector<double> z(static_cast<std::size_t>(a.n));
    double rcond = -1.0;
    dgeco(lu.data(), lu.lda, a.n, ipvt.data(), &rcond, z.data());
    // The oracle's solves lose about cond(A) times the rounding unit.
    const double expected = publishedRcond(a);
    EXPECT_NEAR(rcond / expected, 1.0, 1e-9) << rcond << " against " << expected;
  }
}

TEST(Dgefa, HandWorkedFactors) {
  // Step 1: pivot 8 (row 3); multipliers -4/8, -2/8; rows 1 and 3 of columns 2, 3 swap, then
  // column 2 becomes (7, -0.5, -0.75) and column 3 (9, -1.5, -1.25).
  // Step 2: pivot -0.75 (row 3); multiplier -(-0.5)/(-0.75) = -2/3; u33 = -1.5 - 1.25*2/3.
  // Column 1's multipliers stay where step 1 left them: LINPACK swaps only columns k..n.
  for (int extra : {0, 2}) {
    SCOPED_TRACE("lda - n = " + std::to_string(extra));
    Matrix a = threeByThree(extra);
    int ipvt[3] = {0, 0, 0};
    int info = -1;
    dgefa(a.data(), a.lda, 3, ipvt, &info);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(ipvt[0], 3);
    EXPECT_EQ(ipvt[1], 3);
    EXPECT_EQ(ipvt[2], 3);
    const double expected[3][3] = {{8, 7, 9}, {-0.5, -0.75, -1.25}, {-0.25, -2.0 / 3, -2.0 / 3}};
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) EXPECT_NEAR(a(i, j), expected[i - 1][j - 1], 1e-15) << i << j;
    EXPECT_TRUE(a.padIntact());
  }
}

struct SolveCase {
  const char* name;
  Matrix a;
  double residualTol;  // relative to ||A|| ||x||
  double errorTol;     // max |x - xtrue|
};

std::vector<SolveCase> solveCases() {
  std::vector<SolveCase> cases;
  for (int extra : {0, 3}) {
    cases.push_back({"3x3", threeByThree(extra), 1e-15, 1e-14});
    cases.push_back({"wavy 7", wavy(7, extra), 1e-15, 1e-12});
    cases.push_back({"hilbert 5", hilbert(5, extra), 1e-15, 1e-8});
    cases.push_back({"order 1", Matrix::fromRows({{-4.0}}, extra), 0.0, 0.0});
  }
  return cases;
}

TEST(Dgesl, SolvesBothJobsOverTheFactors) {
  for (const SolveCase& c : solveCases()) {
    const int n = c.a.n;
    SCOPED_TRACE(std::string(c.name) + ", lda " + std::to_string(c.a.lda));
    std::vector<double> xtrue(n);
    for (int i = 0; i < n; ++i) xtrue[i] = 1.0 + 0.5 * i * (i % 2 == 0 ? 1 : -1);

    Matrix lu = c.a;
    std::vector<int> ipvt(n);
    int info = -1;
    dgefa(lu.data(), lu.lda, n, ipvt.data(), &info);
    ASSERT_EQ(info, 0);
    for (int job : {0, 1}) {
      SCOPED_TRACE("job " + std::to_string(job));
      const std::vector<double> b = multiply(c.a, xtrue, job != 0);
      std::vector<double> x = b;
      dgesl(lu.data(), lu.lda, n, ipvt.data(), x.data(), job);
      std::vector<double> r = multiply(c.a, x, job != 0);
      for (int i = 0; i < n; ++i) r[i] -= b[i];
      EXPECT_LE(maxAbs(r), c.residualTol * c.a.norm1() * maxAbs(x) + 1e-300);
      for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], xtrue[i], c.errorTol) << "x(" << i + 1 << ")";
    }
    // Any nonzero job is the transposed solve.
    std::vector<double> x = multiply(c.a, xtrue, true);
    dgesl(lu.data(), lu.lda, n, ipvt.data(), x.data(), 7);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], xtrue[i], c.errorTol);
    EXPECT_TRUE(lu.padIntact());
  }
}

TEST(Dgedi, InverseOfTheHandMatrixIsExact) {
  // adj(A)/det(A) with det(A) = 4.
  const double expected[3][3] = {{1.5, -0.5, 0.0}, {-3.0, 2.5, -0.5}, {1.0, -1.5, 0.5}};
  Matrix a = threeByThree(1);
  int ipvt[3];
  int info = -1;
  double work[3];
  dgefa(a.data(), a.lda, 3, ipvt, &info);
  ASSERT_EQ(info, 0);
  dgedi(a.data(), a.lda, 3, ipvt, work, 1);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(a(i, j), expected[i - 1][j - 1], 1e-14) << i << j;
  EXPECT_TRUE(a.padIntact());
}

TEST(Dgedi, InverseTimesMatrixIsIdentity) {
  for (const SolveCase& c : solveCases()) {
    const int n = c.a.n;
    SCOPED_TRACE(std::string(c.name) + ", lda " + std::to_string(c.a.lda));
    Matrix inv = c.a;
    std::vector<int> ipvt(n);
    std::vector<double> work(n);
    int info = -1;
    dgefa(inv.data(), inv.lda, n, ipvt.data(), &info);
    ASSERT_EQ(info, 0);
    dgedi(inv.data(), inv.lda, n, ipvt.data(), work.data(), 1);
    EXPECT_TRUE(inv.padIntact());
    // Backward error of an inverse grows with the condition, so scale by ||A^-1|| too.
    const double tol = 1e-14 * c.a.norm1() * inv.norm1();
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) {
        double s = 0.0;
        for (int k = 1; k <= n; ++k) s += inv(i, k) * c.a(k, j);
        EXPECT_NEAR(s, i == j ? 1.0 : 0.0, tol) << i << "," << j;
      }
  }
  // The Hilbert inverse against its exact integer entries.
  Matrix inv = hilbert(4, 2);
  const Matrix exact = hilbertInverse(4);
  int ipvt[4];
  double work[4];
  int info = -1;
  dgefa(inv.data(), inv.lda, 4, ipvt, &info);
  dgedi(inv.data(), inv.lda, 4, ipvt, work, 1);
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) EXPECT_NEAR(inv(i, j), exact(i, j), 1e-9 * std::fabs(exact(i, j)));
}

TEST(Dgedi, DeterminantAsMantissaAndExponent) {
  struct Case {
    const char* name;
    Matrix a;
    double mantissa;
    double exponent;
  };
  const std::vector<Case> cases = {
      {"3x3", threeByThree(1), 4.0, 0.0},
      {"hilbert 4", hilbert(4), 1e7 / 6048000.0, -7.0},  // det = 1/6048000
      {"hilbert 5", hilbert(5), 1e12 / 266716800000.0, -12.0},
      {"-4", Matrix::fromRows({{-4.0}}), -4.0, 0.0},
      {"ten", Matrix::fromRows({{10.0}}), 1.0, 1.0},  // a mantissa of 10 moves up
      {"rows swapped", Matrix::fromRows({{0, 20}, {30, 0}}), -6.0, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = c.a.n;
    for (int job : {10, 11}) {
      Matrix a = c.a;
      std::vector<int> ipvt(n);
      std::vector<double> work(n);
      double det[2] = {0, 0};
      int info = -1;
      dgefa(a.data(), a.lda, n, ipvt.data(), &info);
      ASSERT_EQ(info, 0);
      const Matrix factors = a;
      dgedi(a.data(), a.lda, n, ipvt.data(), det, work.data(), job);
      EXPECT_NEAR(det[0], c.mantissa, 1e-10 * std::fabs(c.mantissa));
      EXPECT_EQ(det[1], c.exponent);
      if (job == 10) {
        EXPECT_EQ(a.v, factors.v) << "job 10 must leave the factors alone";
      } else {
        EXPECT_NE(a.v, factors.v) << "job 11 must also invert";
      }
    }
  }
  // A zero pivot gives a zero determinant.
  Matrix s = Matrix::fromRows({{1, 2}, {2, 4}});
  int ipvt[2];
  int info = 0;
  double det[2] = {9, 9};
  double work[2];
  dgefa(s.data(), s.lda, 2, ipvt, &info);
  dgedi(s.data(), s.lda, 2, ipvt, det, work, 10);
  EXPECT_EQ(det[0], 0.0);
}

TEST(Dgefa, ZeroPivotReportsItsColumn) {
  struct Case {
    const char* name;
    Matrix a;
    int info;
  };
  // Every elimination below is exact, so the zero pivots are exact zeros.
  const std::vector<Case> cases = {
      {"dependent rows", Matrix::fromRows({{1, 2}, {2, 4}}), 2},
      {"zero first column", Matrix::fromRows({{0, 1}, {0, 2}}), 1},
      {"zero middle column", Matrix::fromRows({{1, 0, 2}, {2, 0, 1}, {4, 0, 3}}, 2), 2},
      {"zero last column", Matrix::fromRows({{1, 2, 0}, {3, 4, 0}, {5, 6, 0}}), 3},
      {"columns 1 and 2 zero: the first is reported",
       Matrix::fromRows({{0, 0, 1}, {0, 0, 2}, {0, 0, 3}}), 1},
      {"columns 1 and 3 zero: the first is reported",
       Matrix::fromRows({{0, 1, 0}, {0, 2, 0}, {0, 3, 0}}), 1},
      {"zero matrix of order 1", Matrix::fromRows({{0.0}}, 1), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = c.a.n;
    Matrix a = c.a;
    std::vector<int> ipvt(n);
    int info = -1;
    dgefa(a.data(), a.lda, n, ipvt.data(), &info);
    EXPECT_EQ(info, c.info);
    for (int k = 1; k <= n; ++k) {
      EXPECT_GE(ipvt[k - 1], k);
      EXPECT_LE(ipvt[k - 1], n);
    }
    EXPECT_TRUE(a.padIntact());
    // The condition estimate of an exactly singular matrix is exactly zero.
    Matrix b = c.a;
    std::vector<double> z(n);
    double rcond = -1.0;
    dgeco(b.data(), b.lda, n, ipvt.data(), &rcond, z.data());
    EXPECT_EQ(rcond, 0.0);
    EXPECT_TRUE(b.padIntact());
  }
}

TEST(Dgeco, IdentityHasRcondOne) {
  for (int n : {1, 2, 3, 8}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    Matrix a = identity(n, 3);
    std::vector<int> ipvt(n);
    std::vector<double> z(n);
    double rcond = -1.0;
    dgeco(a.data(), a.lda, n, ipvt.data(), &rcond, z.data());
    EXPECT_NEAR(rcond, 1.0, 1e-15);
    EXPECT_TRUE(a.padIntact());
  }
  // Any nonzero scalar is perfectly conditioned.
  Matrix a = Matrix::fromRows({{-3.5e-200}}, 1);
  int ipvt[1];
  double z[1];
  double rcond = -1.0;
  dgeco(a.data(), a.lda, 1, ipvt, &rcond, z);
  EXPECT_DOUBLE_EQ(rcond, 1.0);
}

TEST(Dgeco, EstimateBracketsTheTrueReciprocalCondition) {
  // The estimate is ynorm/||A|| with ynorm = ||z||/||y||, z = inverse(A) y, so it can never
  // be below the true 1/(||A|| ||A^-1||) (bar rounding); LINPACK's estimate is seldom more than
  // a factor of 10 above it.
  struct Case {
    const char* name;
    Matrix a;
    double trueRcond;
  };
  std::vector<Case> cases;
  for (int n : {4, 5, 6}) {
    cases.push_back(
        {"hilbert", hilbert(n, 1), 1.0 / (hilbert(n).norm1() * hilbertInverse(n).norm1())});
  }
  // diag(1, 1e-6) mixed by a row interchange: cond1 = 1e6 exactly.
  cases.push_back({"scaled", Matrix::fromRows({{0, 1e-6}, {1, 0}}), 1e-6});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.a.n));
    const int n = c.a.n;
    Matrix a = c.a;
    Matrix f = c.a;
    std::vector<int> ipvt(n), ipvtFa(n);
    std::vector<double> z(n);
    double rcond = -1.0;
    dgeco(a.data(), a.lda, n, ipvt.data(), &rcond, z.data());
    EXPECT_GE(rcond, c.trueRcond * (1.0 - 1e-6));
    EXPECT_LE(rcond, 10.0 * c.trueRcond);
    EXPECT_GT(rcond + 1.0, 1.0);
    // The factors are DGEFA's.
    int info = -1;
    dgefa(f.data(), f.lda, n, ipvtFa.data(), &info);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(a.v, f.v);
    EXPECT_EQ(ipvt, ipvtFa);
  }
}

TEST(Dgeco, MatchesHandWorkedEstimates) {
  // Upper triangular with unit diagonal, so no interchanges and L = I; the estimator worked
  // through in exact fractions. For the 2x2 the signs of e are (1, -1) and ynorm = 12/122
  // against ||A|| = 11. The 3x3 takes the other sign at step 1 after looking ahead
  // (sm > s), the branch the 2x2 never reaches.
  struct Case {
    const char* name;
    Matrix a;
    double rcond;
  };
  const std::vector<Case> cases = {
      {"2x2", Matrix::fromRows({{1, 10}, {0, 1}}, 1), 6.0 / 671.0},
      {"3x3", Matrix::fromRows({{1, 1, 4}, {0, 1, 2}, {0, 0, 1}}, 1), 3.0 / 91.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = c.a.n;
    Matrix a = c.a;
    std::vector<int> ipvt(n);
    std::vector<double> z(n);
    double rcond = -1.0;
    dgeco(a.data(), a.lda, n, ipvt.data(), &rcond, z.data());
    EXPECT_NEAR(rcond, c.rcond, 1e-15);
    EXPECT_TRUE(a.padIntact());
  }
}

TEST(Linpack, OrderZeroDoesNothing) {
  double a[1] = {kPad};
  int ipvt[1] = {-7};
  double b[1] = {kPad};
  int info = -1;
  dgefa(a, 1, 0, ipvt, &info);
  EXPECT_EQ(info, 0);
  dgesl(a, 1, 0, ipvt, b, 0);
  dgesl(a, 1, 0, ipvt, b, 1);
  double rcond = -1.0;
  dgeco(a, 1, 0, ipvt, &rcond, b);
  double det[2] = {0, 0};
  dgedi(a, 1, 0, ipvt, det, b, 11);
  EXPECT_EQ(a[0], kPad);
  EXPECT_EQ(b[0], kPad);
  EXPECT_EQ(ipvt[0], -7);
}

}  // namespace
}  // namespace torv
