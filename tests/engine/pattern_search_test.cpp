// pattern_search_test.cpp - the Jacobian pattern found from random groups of columns: known
// patterns found exactly (after the grouped differences drop the chance candidates), the
// evaluations it takes, when it leaves the work to a pass column by column, and why each
// column's step carries its own factor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "engine/sparse_jacobian.h"

namespace torv {
namespace {

using Entries = std::set<std::pair<int, int>>;  // (row, column)

Entries entriesOf(const SparsePattern& p) {
  Entries e;
  for (int j = 0; j < p.columns; ++j)
    for (int k = p.start[j]; k < p.start[j + 1]; ++k) e.insert({p.index[k], j});
  return e;
}

// f_i = sum over the row's entries of c_ij * g(x_j), g nonlinear, the coefficients away
// from zero; evaluated on x, compared bit for bit against f at x0 by the probe.
struct SparseFunction {
  int n;
  std::vector<std::vector<std::pair<int, double>>> rows;  // (column, coefficient)
  std::vector<double> x, f;
  int evaluations = 0;
  int pairs = 0;  // rows i < pairs are g(x_2i) - g(x_2i+1) instead
  static double g(double v) { return v + 0.1 * v * v; }
  SparseFunction(int size, const Entries& entries) : n(size), rows(size), x(size), f(size) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> c(0.5, 2.0);
    for (const auto& [i, j] : entries)
      rows[i].push_back({j, random() % 2 ? c(random) : -c(random)});
    for (int j = 0; j < n; ++j) x[j] = 1.0 + 0.5 * std::sin(0.7 * j);
  }
  void operator()() {
    ++evaluations;
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      if (i < pairs) {  // exactly 0 when the pair's values match
        s = g(x[2 * i]) - g(x[2 * i + 1]);
      } else {
        for (const auto& [j, c] : rows[i]) s += c * g(x[j]);
      }
      f[i] = s;
    }
  }
};

// The probe over a SparseFunction: columns raised by factor[j] * step (or by the step alone,
// to show what equal steps lose).
struct FunctionProbe final : GroupProbe {
  SparseFunction& fn;
  std::vector<double> x0, f0;
  double step = 1e-7;
  bool scaled = true;
  explicit FunctionProbe(SparseFunction& function) : fn(function) {
    fn();
    x0 = fn.x;
    f0 = fn.f;
    fn.evaluations = 0;
  }
  bool probe(const int* columns, int count, const double* factor, unsigned char* moved) override {
    for (int q = 0; q < count; ++q)
      fn.x[columns[q]] = x0[columns[q]] + (scaled ? factor[columns[q]] : 1.0) * step;
    fn();
    fn.x = x0;
    for (int i = 0; i < fn.n; ++i) moved[i] = fn.f[i] != f0[i];
    return true;
  }
};

struct Case {
  const char* name;
  int n;
  Entries entries;
};

Entries banded(int n, int halfWidth) {
  Entries e;
  for (int i = 0; i < n; ++i)
    for (int j = std::max(0, i - halfWidth); j <= std::min(n - 1, i + halfWidth); ++j)
      e.insert({i, j});
  return e;
}

Entries arrow(int n) {
  Entries e;
  for (int i = 0; i < n; ++i) {
    e.insert({i, i});
    e.insert({0, i});
    e.insert({i, 0});
  }
  return e;
}

Entries blocks(int n, int size) {
  Entries e;
  for (int i = 0; i < n; ++i)
    for (int j = i / size * size; j < std::min(n, (i / size + 1) * size); ++j) e.insert({i, j});
  return e;
}

Entries randomEntries(int n, int perRow) {
  std::mt19937 random(20270104);
  std::uniform_int_distribution<int> column(0, n - 1);
  Entries e;
  for (int i = 0; i < n; ++i) {
    e.insert({i, i});
    for (int k = 0; k < perRow; ++k) e.insert({i, column(random)});
  }
  return e;
}

TEST(PatternSearch, KnownPatternsAreFoundExactly) {
  const Case cases[] = {
      {"banded", 3000, banded(3000, 2)},
      {"arrow", 1500, arrow(1500)},
      {"block diagonal", 2000, blocks(2000, 10)},
      {"random", 2500, randomEntries(2500, 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SparseFunction fn(c.n, c.entries);
    FunctionProbe probe(fn);
    PatternSearchLimits limits;
    limits.columnPassCost = 2 * c.n;
    SparsePattern candidates;
    const PatternSearchResult r = findPatternByGroups(probe, c.n, c.n, true, limits, candidates);
    ASSERT_EQ(r.outcome, PatternSearchResult::Found);
    EXPECT_EQ(r.evaluations, fn.evaluations);
    EXPECT_LT(r.evaluations, c.n / 2);
    EXPECT_EQ(fn.x, probe.x0);
    // Every entry is a candidate, and the chance candidates are few.
    const Entries found = entriesOf(candidates);
    for (const auto& e : c.entries) EXPECT_TRUE(found.count(e)) << e.first << ", " << e.second;
    const int chance = static_cast<int>(found.size() - c.entries.size());
    EXPECT_LE(chance, c.n * limits.chancePerRow) << "expected " << r.expectedChance;
    // The rows of each column ascend.
    for (int j = 0; j < c.n; ++j)
      EXPECT_TRUE(std::is_sorted(candidates.index.begin() + candidates.start[j],
                                 candidates.index.begin() + candidates.start[j + 1]));

    // Grouped differences on the candidates leave the chance ones at zero; dropped, the
    // pattern is the function's.
    const ColumnGroups groups = groupColumns(candidates);
    std::vector<double> values(static_cast<std::size_t>(candidates.nonZeros()));
    std::vector<double> minimum(static_cast<std::size_t>(c.n), 1e-7);
    GroupedWork work;
    DifferenceCall<SparseFunction> call(fn);
    const GroupedResult g =
        groupedJacobian(call, candidates, groups, fn.x.data(), fn.f.data(), probe.f0.data(), 1e-8,
                        minimum.data(), true, values.data(), work);
    EXPECT_EQ(g.strayRow, -1);
    std::vector<unsigned char> keep(values.size());
    for (std::size_t k = 0; k < values.size(); ++k) keep[k] = values[k] != 0.0;
    prunePattern(candidates, values, keep);
    EXPECT_EQ(entriesOf(candidates), c.entries);
    EXPECT_EQ(candidates.nonZeros(), static_cast<int>(values.size()));
  }
}

TEST(PatternSearch, EvaluationsAreTheSplitsTimesTheirGroups) {
  // Rows of three entries in 64 groups: a column not in the row passes a split with a
  // chance near 3/64; four splits leave 3000 (3/64)^4 = 0.015 chance candidates a row,
  // under the half accepted, so 4 x 64 evaluations.
  SparseFunction tri(3000, banded(3000, 1));
  FunctionProbe probe(tri);
  PatternSearchLimits limits;
  limits.columnPassCost = 6000;
  SparsePattern p;
  PatternSearchResult r = findPatternByGroups(probe, 3000, 3000, true, limits, p);
  ASSERT_EQ(r.outcome, PatternSearchResult::Found);
  EXPECT_EQ(r.splits, 4);
  EXPECT_EQ(r.groups, 64);
  EXPECT_EQ(r.evaluations, 256);
  // The same seed, the same candidates; another seed, other chance ones but every entry.
  SparsePattern again;
  findPatternByGroups(probe, 3000, 3000, true, limits, again);
  EXPECT_EQ(again.index, p.index);
  limits.seed = 99;
  findPatternByGroups(probe, 3000, 3000, true, limits, again);
  const Entries other = entriesOf(again);
  for (const auto& e : banded(3000, 1)) EXPECT_TRUE(other.count(e));

  // Rows of seven among 8000 columns: four splits leave 8000 (7/64)^4 = 1.1 chance
  // candidates a row, over the half accepted; a fifth leaves 0.12.
  SparseFunction seven(8000, banded(8000, 3));
  FunctionProbe sevenProbe(seven);
  limits.columnPassCost = 16000;
  r = findPatternByGroups(sevenProbe, 8000, 8000, true, limits, p);
  ASSERT_EQ(r.outcome, PatternSearchResult::Found);
  EXPECT_EQ(r.splits, 5);
  EXPECT_EQ(r.groups, 64);
  EXPECT_EQ(r.evaluations, 320);
  EXPECT_EQ(seven.evaluations, 320);

  // Rows of ten entries fill more than an eighth of 64 groups: the next splits take 128.
  SparseFunction wide(3000, blocks(3000, 10));
  FunctionProbe wideProbe(wide);
  r = findPatternByGroups(wideProbe, 3000, 3000, true, limits, p);
  ASSERT_EQ(r.outcome, PatternSearchResult::Found);
  EXPECT_EQ(r.groups, 128);
  EXPECT_EQ(r.evaluations % 64, 0);
  EXPECT_GT(r.evaluations, 256);
}

TEST(PatternSearch, LeavesSmallOrDenseModelsToTheColumnPass) {
  // 4 splits of 64 groups cost more than half of a 400-evaluation column pass: nothing is
  // evaluated.
  SparseFunction small(200, banded(200, 1));
  FunctionProbe probe(small);
  PatternSearchLimits limits;
  limits.columnPassCost = 400;
  SparsePattern p;
  PatternSearchResult r = findPatternByGroups(probe, 200, 200, true, limits, p);
  EXPECT_EQ(r.outcome, PatternSearchResult::ByColumns);
  EXPECT_EQ(small.evaluations, 0);
  // Rows of 300 random entries keep doubling the groups until the search would cost half
  // the column pass.
  SparseFunction dense(1200, randomEntries(1200, 300));
  FunctionProbe denseProbe(dense);
  limits.columnPassCost = 2400;
  r = findPatternByGroups(denseProbe, 1200, 1200, true, limits, p);
  EXPECT_EQ(r.outcome, PatternSearchResult::ByColumns);
  EXPECT_LE(dense.evaluations, 1200);
  // However many evaluations it may make, the groups' record stays within 32 words a row:
  // splits of 64, 128, 256, 512 and 1024 groups take 31, and the next is refused.
  dense.evaluations = 0;
  limits.columnPassCost = 1000000000;
  r = findPatternByGroups(denseProbe, 1200, 1200, true, limits, p);
  EXPECT_EQ(r.outcome, PatternSearchResult::ByColumns);
  EXPECT_EQ(dense.evaluations, 64 + 128 + 256 + 512 + 1024);
}

TEST(PatternSearch, EqualStepsLoseEntriesThatCancel) {
  // Rows i < 1000 are g(x_2i) - g(x_2i+1) with the pair's values equal: raised by the same
  // step in one group, the pair leaves its row exactly as it was, and a split that groups
  // them (about one in 64 each) loses both entries. The columns' own factors keep them.
  const int n = 2000, pairs = 1000;
  Entries e;
  for (int i = 0; i < n; ++i) {
    if (i < pairs) {
      e.insert({i, 2 * i});
      e.insert({i, 2 * i + 1});
    }
    e.insert({i, i});
  }
  SparseFunction fn(n, e);
  fn.pairs = pairs;
  for (int i = 0; i < pairs; ++i) fn.x[2 * i + 1] = fn.x[2 * i];
  FunctionProbe probe(fn);
  PatternSearchLimits limits;
  limits.columnPassCost = 2 * n;
  auto lostEntries = [&] {
    SparsePattern p;
    EXPECT_EQ(findPatternByGroups(probe, n, n, true, limits, p).outcome,
              PatternSearchResult::Found);
    const Entries found = entriesOf(p);
    int lost = 0;
    for (const auto& entry : e) lost += found.count(entry) == 0;
    return lost;
  };
  EXPECT_EQ(lostEntries(), 0);
  probe.scaled = false;
  EXPECT_GT(lostEntries(), 20);
}

}  // namespace
}  // namespace torv
