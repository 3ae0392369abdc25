// sparse_jacobian_test.cpp - column groups, the pattern and grouped differences of a sparse
// nonlinear function against plain column-by-column differences and its analytic Jacobian,
// the out-of-date pattern, and KLU's solutions against LAPACK's dgesv.
#include "engine/sparse_jacobian.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

extern "C" void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv,
                       double* b, const int* ldb, int* info);

namespace torv {
namespace {

// A pattern from a predicate on (row, column).
template <class P>
SparsePattern patternOf(int n, P has) {
  SparsePattern p;
  p.rows = p.columns = n;
  p.start.push_back(0);
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i)
      if (has(i, j)) p.index.push_back(i);
    p.start.push_back(static_cast<int>(p.index.size()));
  }
  return p;
}

std::set<std::set<int>> groupSets(const ColumnGroups& g) {
  std::set<std::set<int>> sets;
  for (int k = 0; k < g.count; ++k)
    sets.insert(std::set<int>(g.members.begin() + g.first[k], g.members.begin() + g.first[k + 1]));
  return sets;
}

// Every column in exactly one group, listed ascending under it, and no two columns of a
// group sharing a row.
void expectSoundGroups(const SparsePattern& p, const ColumnGroups& g) {
  ASSERT_EQ(static_cast<int>(g.groupOf.size()), p.columns);
  ASSERT_EQ(static_cast<int>(g.first.size()), g.count + 1);
  ASSERT_EQ(static_cast<int>(g.members.size()), p.columns);
  EXPECT_GE(g.count, p.widestRow());
  for (int k = 0; k < g.count; ++k) {
    std::vector<int> rowOwner(static_cast<std::size_t>(p.rows), -1);
    for (int q = g.first[k]; q < g.first[k + 1]; ++q) {
      const int j = g.members[q];
      EXPECT_EQ(g.groupOf[j], k);
      if (q > g.first[k]) {
        EXPECT_LT(g.members[q - 1], j);
      }
      for (int e = p.start[j]; e < p.start[j + 1]; ++e) {
        EXPECT_EQ(rowOwner[p.index[e]], -1)
            << "columns " << rowOwner[p.index[e]] << " and " << j << " share row " << p.index[e];
        rowOwner[p.index[e]] = j;
      }
    }
  }
}

TEST(ColumnGroups, KnownPatternsGiveTheirGroups) {
  const SparsePattern tri = patternOf(7, [](int i, int j) { return std::abs(i - j) <= 1; });
  const ColumnGroups g = groupColumns(tri);
  EXPECT_EQ(tri.widestRow(), 3);
  EXPECT_EQ(g.count, 3);
  EXPECT_EQ(groupSets(g), (std::set<std::set<int>>{{0, 3, 6}, {1, 4}, {2, 5}}));
  expectSoundGroups(tri, g);
  // Scrambled, a longer band is grouped differently (the check of a grouped Jacobian
  // compares the two), still soundly.
  const SparsePattern band = patternOf(40, [](int i, int j) { return std::abs(i - j) <= 2; });
  const ColumnGroups plain = groupColumns(band);
  const ColumnGroups scrambled = groupColumns(band, true);
  expectSoundGroups(band, scrambled);
  EXPECT_EQ(plain.count, 5);
  EXPECT_NE(groupSets(plain), groupSets(scrambled));

  const SparsePattern arrow = patternOf(9, [](int i, int j) { return i == j || i == 0 || j == 0; });
  EXPECT_EQ(groupColumns(arrow).count, 9);
  EXPECT_EQ(arrow.widestRow(), 9);

  const SparsePattern diagonal = patternOf(12, [](int i, int j) { return i == j; });
  const ColumnGroups d = groupColumns(diagonal);
  EXPECT_EQ(d.count, 1);
  expectSoundGroups(diagonal, d);

  // An empty column joins the first group; no columns, no groups.
  const SparsePattern gap = patternOf(4, [](int i, int j) { return j != 2 && i == j; });
  EXPECT_EQ(groupColumns(gap).count, 1);
  EXPECT_EQ(groupColumns(SparsePattern{}).count, 0);
}

TEST(ColumnGroups, RandomPatternsGiveOrthogonalGroups) {
  std::mt19937 random(20270104);
  for (const double density : {0.01, 0.05, 0.2, 0.6}) {
    for (const int n : {1, 17, 150}) {
      std::uniform_real_distribution<double> u(0.0, 1.0);
      std::vector<char> has(static_cast<std::size_t>(n) * n);
      for (auto& h : has) h = u(random) < density;
      const SparsePattern p =
          patternOf(n, [&](int i, int j) { return i == j || has[std::size_t(i) * n + j]; });
      SCOPED_TRACE(testing::Message() << "n " << n << " density " << density);
      expectSoundGroups(p, groupColumns(p));
      expectSoundGroups(p, groupColumns(p, true));
    }
  }
}

// A sparse nonlinear function of a line of cells, like a reaction-diffusion chain, with an
// optional long-range coupling from the last unknown into row 0 (off until switched on).
struct Chain {
  int n;
  std::vector<double> x, f;
  bool coupled = false;
  int evaluations = 0;
  explicit Chain(int size) : n(size), x(size), f(size) {
    for (int i = 0; i < n; ++i) x[i] = 1.0 + 0.37 * std::sin(1.3 * i) + (i % 3 == 0 ? 0.0 : 1e3);
  }
  void operator()() {
    ++evaluations;
    for (int i = 0; i < n; ++i) {
      const double left = i > 0 ? x[i - 1] : 0.5;
      const double right = i + 1 < n ? x[i + 1] : 0.25;
      f[i] = left * left - 2.0 * x[i] * std::sin(x[i]) + std::exp(1e-3 * right);
      if (coupled && i == 0) f[i] += 3.0 * x[n - 1] * x[n - 1];
    }
  }
  // d f_i / d x_j.
  double exact(int i, int j) const {
    double d = 0.0;
    if (j == i - 1) d += 2.0 * x[j];
    if (j == i) d += -2.0 * (std::sin(x[i]) + x[i] * std::cos(x[i]));
    if (j == i + 1) d += 1e-3 * std::exp(1e-3 * x[j]);
    if (coupled && i == 0 && j == n - 1) d += 6.0 * x[j];
    return d;
  }
};

constexpr double kBase = 1.0536712127723509e-08;

TEST(GroupedDifferences, PatternAndValuesMatchColumnByColumnDifferences) {
  Chain chain(40);
  DifferenceCall<Chain> call(chain);
  const std::vector<double> minimum(40, 1e-6);
  chain();
  const std::vector<double> base = chain.f;
  const std::vector<double> x0 = chain.x;
  std::vector<double> columnValues;
  chain.evaluations = 0;
  const SparsePattern p = patternByColumns(call, 40, chain.x.data(), chain.f.data(), base.data(),
                                           kBase, minimum.data(), true, columnValues);
  EXPECT_EQ(chain.evaluations, 40);
  EXPECT_EQ(chain.x, x0);
  const SparsePattern tri = patternOf(40, [](int i, int j) { return std::abs(i - j) <= 1; });
  EXPECT_EQ(p.start, tri.start);
  EXPECT_EQ(p.index, tri.index);

  // The reference: each column alone, by backward differences, written out here.
  std::vector<double> reference;
  for (int j = 0; j < 40; ++j) {
    const double d = std::max(std::fabs(x0[j]) * kBase, minimum[j]);
    chain.x = x0;
    chain.x[j] = x0[j] - d;
    const double down = x0[j] - chain.x[j];
    chain();
    for (int e = p.start[j]; e < p.start[j + 1]; ++e)
      reference.push_back((base[p.index[e]] - chain.f[p.index[e]]) / down);
  }
  chain.x = x0;
  EXPECT_EQ(columnValues, reference);

  const ColumnGroups groups = groupColumns(p);
  ASSERT_EQ(groups.count, 3);
  std::vector<double> values(static_cast<std::size_t>(p.nonZeros()));
  GroupedWork work;
  chain.evaluations = 0;
  GroupedResult r = groupedJacobian(call, p, groups, chain.x.data(), chain.f.data(), base.data(),
                                    kBase, minimum.data(), false, values.data(), work);
  EXPECT_EQ(r.evaluations, 3);
  EXPECT_EQ(chain.evaluations, 3);
  EXPECT_EQ(r.strayRow, -1);
  EXPECT_EQ(chain.x, x0);
  // Each row sees only its own column of a group move, so the values are the same bits.
  EXPECT_EQ(values, reference);

  // Central differences: two evaluations a group, and second-order close to the exact
  // Jacobian (a one-sided or halved difference is off by far more).
  r = groupedJacobian(call, p, groups, chain.x.data(), chain.f.data(), base.data(), kBase,
                      minimum.data(), true, values.data(), work);
  EXPECT_EQ(r.evaluations, 6);
  EXPECT_EQ(chain.x, x0);
  for (int j = 0; j < 40; ++j) {
    for (int e = p.start[j]; e < p.start[j + 1]; ++e) {
      const double exact = chain.exact(p.index[e], j);
      // Truncation O(delta^2) plus the rounding of f (about 1e6 here) over the step.
      const double delta = std::max(std::fabs(x0[j]) * kBase, minimum[j]);
      EXPECT_NEAR(values[e], exact, 1e-6 * (1.0 + std::fabs(exact)) + 1e-15 * 2e6 / delta)
          << "row " << p.index[e] << " column " << j;
    }
  }
}

TEST(GroupedDifferences, ACouplingThatAppearsShowsAsAStrayRow) {
  Chain chain(12);
  DifferenceCall<Chain> call(chain);
  const std::vector<double> minimum(12, 1e-6);
  chain();
  std::vector<double> base = chain.f;
  std::vector<double> values;
  const SparsePattern p = patternByColumns(call, 12, chain.x.data(), chain.f.data(), base.data(),
                                           kBase, minimum.data(), false, values);
  const ColumnGroups groups = groupColumns(p);
  GroupedWork work;
  values.resize(static_cast<std::size_t>(p.nonZeros()));
  for (const bool central : {false, true}) {
    chain.coupled = true;
    chain();
    base = chain.f;
    const GroupedResult r =
        groupedJacobian(call, p, groups, chain.x.data(), chain.f.data(), base.data(), kBase,
                        minimum.data(), central, values.data(), work);
    EXPECT_EQ(r.strayRow, 0) << central;
    EXPECT_EQ(r.strayGroup, groups.groupOf[11]) << central;
    // Found again, the pattern holds the new entry and no group strays.
    chain();
    base = chain.f;
    std::vector<double> fresh;
    const SparsePattern q = patternByColumns(call, 12, chain.x.data(), chain.f.data(), base.data(),
                                             kBase, minimum.data(), false, fresh);
    EXPECT_EQ(q.nonZeros(), p.nonZeros() + 1);
    const ColumnGroups qg = groupColumns(q);
    std::vector<double> qv(static_cast<std::size_t>(q.nonZeros()));
    chain();
    base = chain.f;
    EXPECT_EQ(groupedJacobian(call, q, qg, chain.x.data(), chain.f.data(), base.data(), kBase,
                              minimum.data(), central, qv.data(), work)
                  .strayRow,
              -1);
    chain.coupled = false;
  }
}

// A random sparse matrix with a dominant diagonal (dense copy too), column-major.
struct SparseCase {
  SparsePattern pattern;
  std::vector<double> values, dense;
};

SparseCase randomCase(int n, std::mt19937& random, double density, bool dominant) {
  std::uniform_real_distribution<double> u(-1.0, 1.0), p01(0.0, 1.0);
  SparseCase c;
  c.dense.assign(static_cast<std::size_t>(n) * n, 0.0);
  c.pattern.rows = c.pattern.columns = n;
  c.pattern.start.push_back(0);
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      if (i == j || p01(random) < density) {
        double v = u(random);
        if (i == j && dominant) v += (v < 0 ? -1.0 : 1.0) * n * density * 2.0 + 1.0;
        c.pattern.index.push_back(i);
        c.values.push_back(v);
        c.dense[std::size_t(j) * n + i] = v;
      }
    }
    c.pattern.start.push_back(static_cast<int>(c.pattern.index.size()));
  }
  return c;
}

std::vector<double> lapackSolve(int n, std::vector<double> a, std::vector<double> b) {
  std::vector<int> pivots(static_cast<std::size_t>(n));
  int one = 1, info = 0;
  dgesv_(&n, &one, a.data(), &n, pivots.data(), b.data(), &n, &info);
  EXPECT_EQ(info, 0);
  return b;
}

TEST(KluFactors, SolvesAsLapackDoesAndRefactorsWhileThePatternStands) {
  std::mt19937 random(7);
  for (const int n : {1, 5, 60, 400}) {
    SparseCase c = randomCase(n, random, n > 100 ? 0.01 : 0.1, n % 2 == 0);
    KluFactors klu;
    ASSERT_TRUE(klu.analyse(c.pattern));
    for (int round = 0; round < 3; ++round) {
      if (round > 0) {  // new values on the same pattern
        for (std::size_t k = 0; k < c.values.size(); ++k) c.values[k] *= 1.0 + 0.1 * round;
        std::fill(c.dense.begin(), c.dense.end(), 0.0);
        for (int j = 0; j < n; ++j)
          for (int k = c.pattern.start[j]; k < c.pattern.start[j + 1]; ++k)
            c.dense[std::size_t(j) * n + c.pattern.index[k]] = c.values[k];
      }
      ASSERT_TRUE(klu.factor(c.values.data())) << n;
      std::vector<double> b(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) b[i] = std::cos(0.7 * i) + 0.1 * round;
      const std::vector<double> expected = lapackSolve(n, c.dense, b);
      ASSERT_TRUE(klu.solve(b.data()));
      double scale = 0.0;
      for (double v : expected) scale = std::max(scale, std::fabs(v));
      for (int i = 0; i < n; ++i) EXPECT_NEAR(b[i], expected[i], 1e-10 * scale) << n << " " << i;
    }
    EXPECT_EQ(klu.factorCount() + klu.refactorCount(), 3);
    EXPECT_GE(klu.refactorCount(), 1) << n;
  }
}

TEST(KluFactors, ASingularMatrixIsReportedNotSolved) {
  // Two equal columns; then a matrix with an empty column on the same pattern.
  SparsePattern p;
  p.rows = p.columns = 3;
  p.start = {0, 2, 4, 5};
  p.index = {0, 1, 0, 1, 2};
  KluFactors klu;
  double b[3] = {1, 2, 3};
  EXPECT_FALSE(klu.solve(b));
  const double regular[5] = {2, 1, 1, 3, 4};
  const double singular[5] = {1, 2, 1, 2, 4};
  EXPECT_FALSE(klu.factor(regular));  // not analysed yet
  ASSERT_TRUE(klu.analyse(p));
  EXPECT_FALSE(klu.factor(singular));
  EXPECT_FALSE(klu.factored());
  EXPECT_FALSE(klu.solve(b));
  // After a good factorisation, singular values on the refactor path are caught as well.
  ASSERT_TRUE(klu.factor(regular));
  ASSERT_TRUE(klu.solve(b));
  EXPECT_NEAR(2 * b[0] + 1 * b[1], 1.0, 1e-14);
  EXPECT_FALSE(klu.factor(singular));
  EXPECT_FALSE(klu.solve(b));
  ASSERT_TRUE(klu.factor(regular));
  EXPECT_FALSE(klu.analyse(SparsePattern{}));
  EXPECT_FALSE(klu.factored());
}

}  // namespace
}  // namespace torv
