// zeros_test.cpp - finite transmission zeros: systems with known zeros (transfer functions
// in controllable canonical form), random square systems against the finite generalized
// eigenvalues of the system pencil by LAPACK dggev, the normal rank and the rank tolerance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

#include "analysis/lapack_reference.h"
#include "analysis/transmission_zeros.h"

namespace torv::testing {
namespace {

using Complex = std::complex<double>;

struct StateSpace {
  int n = 0, m = 0, p = 0;
  std::vector<double> a, b, c, d;  // column-major
  StateSpace(int order, int inputs, int outputs)
      : n(order),
        m(inputs),
        p(outputs),
        a(std::size_t(n) * n),
        b(std::size_t(n) * m),
        c(std::size_t(p) * n),
        d(std::size_t(p) * m) {}
  double& A(int i, int j) { return a[std::size_t(i) + std::size_t(j) * n]; }
  double& B(int i, int j) { return b[std::size_t(i) + std::size_t(j) * n]; }
  double& C(int i, int j) { return c[std::size_t(i) + std::size_t(j) * p]; }
  double& D(int i, int j) { return d[std::size_t(i) + std::size_t(j) * p]; }
};

// G(s) = (c_{n-1} s^{n-1} + ... + c_0) / (s^n + a_{n-1} s^{n-1} + ... + a_0) + d in the
// controllable canonical form; den and num list a_0.. and c_0.. (num up to n entries).
StateSpace canonical(const std::vector<double>& den, const std::vector<double>& num,
                     double d = 0.0) {
  const int n = static_cast<int>(den.size());
  StateSpace s(n, 1, 1);
  for (int i = 0; i + 1 < n; ++i) s.A(i, i + 1) = 1.0;
  for (int j = 0; j < n; ++j) s.A(n - 1, j) = -den[std::size_t(j)];
  s.B(n - 1, 0) = 1.0;
  for (std::size_t j = 0; j < num.size(); ++j) s.C(0, int(j)) = num[j];
  s.D(0, 0) = d;
  return s;
}

TransmissionZeros zerosOf(const StateSpace& s) {
  return transmissionZeros(s.n, s.m, s.p, s.a.data(), s.b.data(), s.c.data(), s.d.data());
}

std::vector<Complex> values(const TransmissionZeros& z) {
  std::vector<Complex> out;
  for (std::size_t i = 0; i < z.re.size(); ++i) out.emplace_back(z.re[i], z.im[i]);
  return out;
}

double setDistance(std::vector<Complex> ours, std::vector<Complex> reference) {
  if (ours.size() != reference.size()) return std::numeric_limits<double>::infinity();
  double worst = 0.0;
  for (const Complex& z : ours) {
    auto best = std::min_element(reference.begin(), reference.end(), [&](Complex x, Complex y) {
      return std::abs(x - z) < std::abs(y - z);
    });
    worst = std::max(worst, std::abs(*best - z) / std::max(1.0, std::abs(z)));
    reference.erase(best);
  }
  return worst;
}

struct KnownCase {
  const char* name;
  StateSpace system;
  int normalRank;
  std::vector<Complex> zeros;
};

TEST(TransmissionZerosTest, KnownZerosOfSingleInputSingleOutputSystems) {
  const KnownCase cases[] = {
      // x' = -x + u with y = x, y = -x, y = u - x; an output that ignores the input.
      {"y = x", canonical({1}, {1}), 1, {}},
      {"y = -x", canonical({1}, {-1}), 1, {}},
      {"y = u - x", canonical({1}, {-1}, 1.0), 1, {0.0}},
      {"y = 0", canonical({1}, {0}), 0, {}},
      {"(s+2)/((s+1)(s+3))", canonical({3, 4}, {2, 1}), 1, {-2.0}},
      {"(s+2)(s-3)/((s+1)(s+4)(s+5))", canonical({20, 29, 10}, {-6, -1, 1}), 1, {-2.0, 3.0}},
      {"(s^2+2s+5)/((s+1)(s+2)(s+3))", canonical({6, 11, 6}, {5, 2, 1}), 1, {{-1, 2}, {-1, -2}}},
      {"common factor (s+1)/((s+1)(s+2))", canonical({2, 3}, {1, 1}), 1, {-1.0}},
      {"no finite zeros 4/((s+1)(s+2))", canonical({2, 3}, {4, 0}), 1, {}},
      {"biproper (s+3)/(s+1)", canonical({1}, {2}, 1.0), 1, {-3.0}},
      {"biproper, two zeros",
       canonical({2, 3}, {-1, -2}, 1.0),
       1,
       {{-0.5, std::sqrt(3.0) / 2}, {-0.5, -std::sqrt(3.0) / 2}}},
  };
  for (const KnownCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TransmissionZeros z = zerosOf(c.system);
    EXPECT_EQ(z.error, 0);
    EXPECT_EQ(z.normalRank, c.normalRank);
    EXPECT_EQ(z.count, static_cast<int>(c.zeros.size()));
    EXPECT_LE(setDistance(values(z), c.zeros), 1e-12);
    for (std::size_t i = 0; i < z.im.size(); ++i) {
      if (z.im[i] > 0.0) {
        ASSERT_LT(i + 1, z.im.size());
        EXPECT_LT(z.im[i + 1], 0.0);
        ++i;
      }
    }
  }
}

// The finite zeros of a square system: the finite generalized eigenvalues of
// ([A B; C D], [I 0; 0 0]).
std::vector<Complex> referenceZeros(StateSpace s) {
  const int k = s.n + s.m;
  std::vector<double> pa(std::size_t(k) * k, 0.0), pb(std::size_t(k) * k, 0.0);
  const auto at = [k](int i, int j) { return std::size_t(i) + std::size_t(j) * k; };
  for (int i = 0; i < s.n; ++i) {
    pb[at(i, i)] = 1.0;
    for (int j = 0; j < s.n; ++j) pa[at(i, j)] = s.A(i, j);
    for (int j = 0; j < s.m; ++j) pa[at(i, s.n + j)] = s.B(i, j);
  }
  for (int i = 0; i < s.p; ++i) {
    for (int j = 0; j < s.n; ++j) pa[at(s.n + i, j)] = s.C(i, j);
    for (int j = 0; j < s.m; ++j) pa[at(s.n + i, s.n + j)] = s.D(i, j);
  }
  int info = -1;
  const auto eig = lapackGeneralized(k, pa, pb, &info);
  EXPECT_EQ(info, 0);
  std::vector<Complex> out;
  for (const auto& e : eig) {
    if (std::fabs(e.beta) > 1e-9 * std::abs(e.alpha)) out.push_back(e.alpha / e.beta);
  }
  return out;
}

StateSpace randomSystem(int n, int m, int p, bool withD, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  StateSpace s(n, m, p);
  for (double& x : s.a) x = u(gen);
  for (double& x : s.b) x = u(gen);
  for (double& x : s.c) x = u(gen);
  if (withD)
    for (double& x : s.d) x = u(gen);
  return s;
}

TEST(TransmissionZerosTest, RandomSquareSystemsMatchTheSystemPencil) {
  for (int inputs : {1, 2, 3}) {
    for (int n : {1, 2, 3, 5, 8, 12}) {
      for (bool withD : {false, true}) {
        SCOPED_TRACE(::testing::Message()
                     << "m=p=" << inputs << " n=" << n << " D=" << (withD ? "random" : "0"));
        const StateSpace s = randomSystem(n, inputs, inputs, withD, 31u * n + 7u * inputs + withD);
        const TransmissionZeros z = zerosOf(s);
        ASSERT_EQ(z.error, 0);
        // The normal rank of G: m, or at most n when D = 0.
        EXPECT_EQ(z.normalRank, withD ? inputs : std::min(inputs, n));
        // Generic counts: n with an invertible D, n - m with D = 0 (relative degree one).
        EXPECT_EQ(z.count, withD ? n : std::max(0, n - inputs));
        EXPECT_LE(setDistance(values(z), referenceZeros(s)), 1e-8);
      }
    }
  }
}

TEST(TransmissionZerosTest, RankDeficientFeedthroughMixesOutputRows) {
  // D of rank 1 in a 2 x 2 or 3 x 3 system: each reduction step keeps D's full-rank rows
  // beside the state equations that became outputs.
  for (int m : {2, 3}) {
    for (int n : {2, 4, 7}) {
      SCOPED_TRACE(::testing::Message() << "m=p=" << m << " n=" << n);
      StateSpace s = randomSystem(n, m, m, false, 900u + 10u * n + m);
      std::mt19937 gen(17u * n + m);
      std::uniform_real_distribution<double> u(-1.0, 1.0);
      std::vector<double> left(static_cast<std::size_t>(m)), right(static_cast<std::size_t>(m));
      for (double& x : left) x = u(gen);
      for (double& x : right) x = u(gen);
      for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) s.D(i, j) = left[std::size_t(i)] * right[std::size_t(j)];
      const TransmissionZeros z = zerosOf(s);
      ASSERT_EQ(z.error, 0);
      EXPECT_EQ(z.normalRank, std::min(m, n + 1));
      const std::vector<Complex> reference = referenceZeros(s);
      EXPECT_EQ(z.count, static_cast<int>(reference.size()));
      EXPECT_LE(setDistance(values(z), reference), 1e-8);
    }
  }
}

TEST(TransmissionZerosTest, NonSquareSystemsHaveNoZerosGenerically) {
  for (auto [m, p] : {std::pair{1, 2}, std::pair{2, 1}, std::pair{3, 1}}) {
    SCOPED_TRACE(::testing::Message() << "m=" << m << " p=" << p);
    const TransmissionZeros z = zerosOf(randomSystem(6, m, p, false, 5u + m + 10u * p));
    EXPECT_EQ(z.error, 0);
    EXPECT_EQ(z.normalRank, std::min(m, p));
    EXPECT_EQ(z.count, 0);
  }
}

TEST(TransmissionZerosTest, RankToleranceIsTheOneNormOfTheBalancedSystemTimesTheUnitRoundoff) {
  // x' = diag(-2, -1) x + (1.3, 0.7)' u, y = (0.7, 1.3) x + e u is balanced already (each
  // state's row and column, each input column and output row within a factor of two of the
  // others). The 1-norm of its system matrix is 2.7, the tolerance 3.0e-16: a d below it
  // counts as zero, leaving the one zero -1.5 of 0.91 (2s + 3) / ((s + 1)(s + 2)); one above
  // it adds a zero near -0.91 * 2 / e. (The infinity norm, 3.3, or the Frobenius norm, 3.06,
  // would decide both alike.)
  struct Case {
    double e;
    int count;
  };
  for (const Case& c : {Case{2.9e-16, 1}, Case{3.2e-16, 2}}) {
    SCOPED_TRACE(c.e);
    StateSpace s(2, 1, 1);
    s.A(0, 0) = -2.0;
    s.A(1, 1) = -1.0;
    s.B(0, 0) = 1.3;
    s.B(1, 0) = 0.7;
    s.C(0, 0) = 0.7;
    s.C(0, 1) = 1.3;
    s.D(0, 0) = c.e;
    const TransmissionZeros z = zerosOf(s);
    EXPECT_EQ(z.error, 0);
    EXPECT_EQ(z.normalRank, 1);
    ASSERT_EQ(z.count, c.count);
    std::vector<Complex> zeros = values(z);
    std::sort(zeros.begin(), zeros.end(),
              [](Complex x, Complex y) { return std::abs(x) < std::abs(y); });
    EXPECT_NEAR(zeros[0].real(), -1.5, 1e-12);
    if (c.count == 2) {
      EXPECT_NEAR(zeros[1].real() / (-0.91 * 2.0 / c.e), 1.0, 1e-6);
    }
  }
}

// A state, input or output in other units is the same system: the zeros of x' = -x + 3u,
// y = e x + u (G = (s + 1 + 3e) / (s + 1)) and of the states of G = (s - 2) / ((s + 1)(s + 3))
// rescaled by T (x = T x~) do not depend on the scales. Without balancing, the tolerance
// taken from the largest entry treats the small ones as zero and loses the zeros.
TEST(TransmissionZerosTest, ZerosDoNotDependOnTheUnitsOfStatesInputsAndOutputs) {
  for (double e : {1.0e-3, 3.1e-16, 1.0e-30}) {
    SCOPED_TRACE(e);
    StateSpace s(1, 1, 1);
    s.A(0, 0) = -1.0;
    s.B(0, 0) = 3.0;
    s.C(0, 0) = e;
    s.D(0, 0) = 1.0;
    const TransmissionZeros z = zerosOf(s);
    EXPECT_EQ(z.normalRank, 1);
    ASSERT_EQ(z.count, 1);
    EXPECT_NEAR(z.re[0], -1.0 - 3.0 * e, 1e-15);
  }
  for (double t : {1.0, 1.0e-9, 1.0e12, 1.0e40}) {
    for (double input : {1.0, 1.0e-20, 1.0e15}) {
      SCOPED_TRACE(::testing::Message() << "state scale " << t << " input scale " << input);
      // den s^2 + 4s + 3, num s - 2, then x2 measured in units of t: A(0,1) * t, A(1,0) / t,
      // B(1) / t, C(1) * t; the input in units of `input`: B * input.
      StateSpace s = canonical({3.0, 4.0}, {-2.0, 1.0});
      s.A(0, 1) *= t;
      s.A(1, 0) /= t;
      s.B(1, 0) *= input / t;
      s.C(0, 1) *= t;
      const TransmissionZeros z = zerosOf(s);
      EXPECT_EQ(z.error, 0);
      EXPECT_EQ(z.normalRank, 1);
      ASSERT_EQ(z.count, 1);
      EXPECT_NEAR(z.re[0], 2.0, 1e-12);
      EXPECT_EQ(z.im[0], 0.0);
    }
  }
}

TEST(TransmissionZerosTest, StaticSystemWithoutStates) {
  // y = d u: no states, no zeros; the rank is that of d.
  for (double d : {2.0, 0.0}) {
    const TransmissionZeros z = transmissionZeros(0, 1, 1, nullptr, nullptr, nullptr, &d);
    EXPECT_EQ(z.error, 0);
    EXPECT_EQ(z.normalRank, d != 0.0 ? 1 : 0);
    EXPECT_EQ(z.count, 0);
  }
}

TEST(TransmissionZerosTest, NonFiniteSystemIsRefused) {
  StateSpace s = canonical({2, 3}, {1, 1});
  s.C(0, 1) = std::numeric_limits<double>::quiet_NaN();
  const TransmissionZeros z = zerosOf(s);
  EXPECT_EQ(z.error, 3);
  EXPECT_EQ(z.count, 0);
  EXPECT_TRUE(z.re.empty());
}

}  // namespace
}  // namespace torv::testing
