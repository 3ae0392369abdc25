// sparse_jacobian.cpp - column groups, grouped differences and the KLU factors.
#include "engine/sparse_jacobian.h"

#include <algorithm>
#include <numeric>

#include "engine/large_libraries.h"

namespace torv {

int SparsePattern::widestRow() const {
  if (rows <= 0 || start.empty()) return 0;
  std::vector<int> count(static_cast<std::size_t>(rows), 0);
  for (int k = 0; k < nonZeros(); ++k) ++count[static_cast<std::size_t>(index[k])];
  return *std::max_element(count.begin(), count.end());
}

ColumnGroups groupColumns(const SparsePattern& pattern, bool scrambled) {
  const int n = pattern.columns;
  ColumnGroups groups;
  groups.groupOf.assign(static_cast<std::size_t>(n), -1);
  if (n <= 0) {
    groups.first.assign(1, 0);
    return groups;
  }
  // The rows' columns (the transpose), to find the columns that share a row with another.
  std::vector<int> rowStart(static_cast<std::size_t>(pattern.rows) + 1, 0);
  for (int k = 0; k < pattern.nonZeros(); ++k)
    ++rowStart[static_cast<std::size_t>(pattern.index[k]) + 1];
  std::partial_sum(rowStart.begin(), rowStart.end(), rowStart.begin());
  std::vector<int> rowColumns(static_cast<std::size_t>(pattern.nonZeros()));
  {
    std::vector<int> next(rowStart.begin(), rowStart.end() - 1);
    for (int j = 0; j < n; ++j)
      for (int k = pattern.start[j]; k < pattern.start[j + 1]; ++k)
        rowColumns[static_cast<std::size_t>(next[static_cast<std::size_t>(pattern.index[k])]++)] =
            j;
  }
  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  if (scrambled) {
    // A fixed shuffle (Fisher-Yates on a linear congruential sequence): the same groups on
    // every run, but not the regular ones a banded pattern gives in index order.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int i = n - 1; i > 0; --i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      const int k = static_cast<int>((state >> 33) % static_cast<std::uint64_t>(i + 1));
      std::swap(order[static_cast<std::size_t>(i)], order[static_cast<std::size_t>(k)]);
    }
  }
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return pattern.start[a + 1] - pattern.start[a] > pattern.start[b + 1] - pattern.start[b];
  });
  // forbidden[g] == column + 1: group g already holds a column sharing a row with `column`.
  std::vector<int> forbidden;
  for (int column : order) {
    for (int k = pattern.start[column]; k < pattern.start[column + 1]; ++k) {
      const int row = pattern.index[k];
      for (int q = rowStart[row]; q < rowStart[row + 1]; ++q) {
        const int g = groups.groupOf[static_cast<std::size_t>(rowColumns[q])];
        if (g >= 0) forbidden[static_cast<std::size_t>(g)] = column + 1;
      }
    }
    int g = 0;
    while (g < groups.count && forbidden[static_cast<std::size_t>(g)] == column + 1) ++g;
    if (g == groups.count) {
      ++groups.count;
      forbidden.push_back(0);
    }
    groups.groupOf[static_cast<std::size_t>(column)] = g;
  }
  groups.first.assign(static_cast<std::size_t>(groups.count) + 1, 0);
  for (int j = 0; j < n; ++j) ++groups.first[static_cast<std::size_t>(groups.groupOf[j]) + 1];
  std::partial_sum(groups.first.begin(), groups.first.end(), groups.first.begin());
  groups.members.resize(static_cast<std::size_t>(n));
  std::vector<int> next(groups.first.begin(), groups.first.end() - 1);
  for (int j = 0; j < n; ++j)  // ascending within each group
    groups.members[static_cast<std::size_t>(next[static_cast<std::size_t>(groups.groupOf[j])]++)] =
        j;
  return groups;
}

SparsePattern patternByColumns(DifferenceFunction& function, int m, double* x, double* f,
                               const double* base, double baseRelative, const double* minimum,
                               bool withDiagonal, std::vector<double>& values) {
  SparsePattern pattern;
  pattern.rows = m;
  pattern.columns = m;
  pattern.start.assign(static_cast<std::size_t>(m) + 1, 0);
  values.clear();
  for (int j = 0; j < m; ++j) {
    const double xj0 = x[j];
    const double lowered = xj0 - columnDelta(xj0, baseRelative, minimum[j]);
    x[j] = lowered;
    const double down = xj0 - lowered;
    function.evaluate();
    x[j] = xj0;
    for (int i = 0; i < m; ++i) {
      if (f[i] != base[i] || (withDiagonal && i == j)) {
        pattern.index.push_back(i);
        values.push_back((base[i] - f[i]) / down);
      }
    }
    pattern.start[static_cast<std::size_t>(j) + 1] = static_cast<int>(pattern.index.size());
  }
  return pattern;
}

void perturbGroup(const ColumnGroups& groups, int g, int sign, const double* x0,
                  const double* delta, double* x, double* span) {
  for (int q = groups.first[g]; q < groups.first[g + 1]; ++q) {
    const int j = groups.members[q];
    const double moved = sign > 0 ? x0[j] + delta[j] : x0[j] - delta[j];
    x[j] = moved;
    span[j] = sign > 0 ? moved - x0[j] : x0[j] - moved;
  }
}

void restoreGroup(const ColumnGroups& groups, int g, const double* x0, double* x) {
  for (int q = groups.first[g]; q < groups.first[g + 1]; ++q)
    x[groups.members[q]] = x0[groups.members[q]];
}

int readGroup(const SparsePattern& pattern, const ColumnGroups& groups, int g, const double* high,
              const double* low, const double* span, double* values, int* mark) {
  for (int q = groups.first[g]; q < groups.first[g + 1]; ++q) {
    const int j = groups.members[q];
    for (int k = pattern.start[j]; k < pattern.start[j + 1]; ++k) {
      const int i = pattern.index[k];
      values[k] = (high[i] - low[i]) / span[j];
      mark[i] = g + 1;
    }
  }
  for (int i = 0; i < pattern.rows; ++i) {
    if (mark[i] != g + 1 && high[i] != low[i]) return i;
  }
  return -1;
}

void GroupedWork::size(int rows, int columns) {
  point.assign(static_cast<std::size_t>(columns), 0.0);
  delta.assign(static_cast<std::size_t>(columns), 0.0);
  span.assign(static_cast<std::size_t>(columns), 0.0);
  high.assign(static_cast<std::size_t>(rows), 0.0);
  low.assign(static_cast<std::size_t>(rows), 0.0);
  mark.assign(static_cast<std::size_t>(rows), 0);
}

GroupedResult groupedJacobian(DifferenceFunction& function, const SparsePattern& pattern,
                              const ColumnGroups& groups, double* x, double* f, const double* base,
                              double baseRelative, const double* minimum, bool central,
                              double* values, GroupedWork& work) {
  GroupedResult result;
  const int m = pattern.rows;
  const int n = pattern.columns;
  work.size(m, n);
  for (int j = 0; j < n; ++j) {
    work.point[j] = x[j];
    work.delta[j] = columnDelta(x[j], baseRelative, minimum[j]);
  }
  for (int g = 0; g < groups.count; ++g) {
    if (central) {
      perturbGroup(groups, g, +1, work.point.data(), work.delta.data(), x, work.span.data());
      function.evaluate();
      ++result.evaluations;
      std::copy(f, f + m, work.high.begin());
    } else {
      std::copy(base, base + m, work.high.begin());
    }
    // The lowered point's span, added to the raised one's for central differences.
    if (central) {
      for (int q = groups.first[g]; q < groups.first[g + 1]; ++q) {
        const int j = groups.members[q];
        const double lowered = work.point[j] - work.delta[j];
        x[j] = lowered;
        work.span[j] += work.point[j] - lowered;
      }
    } else {
      perturbGroup(groups, g, -1, work.point.data(), work.delta.data(), x, work.span.data());
    }
    function.evaluate();
    ++result.evaluations;
    std::copy(f, f + m, work.low.begin());
    restoreGroup(groups, g, work.point.data(), x);
    const int stray = readGroup(pattern, groups, g, work.high.data(), work.low.data(),
                                work.span.data(), values, work.mark.data());
    if (stray >= 0 && result.strayRow < 0) {
      result.strayRow = stray;
      result.strayGroup = g;
    }
  }
  return result;
}

void SparseJacobian::adopt() {
  groups = groupColumns(pattern);
  alternate = groupColumns(pattern, true);
  checkValues.resize(static_cast<std::size_t>(pattern.nonZeros()));
  diagonal.assign(static_cast<std::size_t>(pattern.columns), -1);
  for (int j = 0; j < pattern.columns; ++j) {
    for (int k = pattern.start[j]; k < pattern.start[j + 1]; ++k) {
      if (pattern.index[k] == j) diagonal[static_cast<std::size_t>(j)] = k;
    }
  }
  values.resize(static_cast<std::size_t>(pattern.nonZeros()));
  work.size(pattern.rows, pattern.columns);
  known = true;
  ++version;
}

KluFactors::KluFactors() : klu_(std::make_unique<KluRoutines>()) {
  if (!loadKlu(*klu_, loadError_)) return;
  auto* common = new klu_common;
  klu_->defaults(common);
  common_ = common;
}

KluFactors::~KluFactors() {
  release();
  delete static_cast<klu_common*>(common_);
}

void KluFactors::release() {
  if (!common_) return;
  auto* common = static_cast<klu_common*>(common_);
  if (numeric_) {
    auto* numeric = static_cast<klu_numeric*>(numeric_);
    klu_->freeNumeric(&numeric, common);
    numeric_ = nullptr;
  }
  if (symbolic_) {
    auto* symbolic = static_cast<klu_symbolic*>(symbolic_);
    klu_->freeSymbolic(&symbolic, common);
    symbolic_ = nullptr;
  }
  failed_ = false;
}

bool KluFactors::analyse(const SparsePattern& pattern) {
  release();
  if (!common_ || pattern.rows != pattern.columns || pattern.rows <= 0) return false;
  pattern_ = pattern;
  auto* common = static_cast<klu_common*>(common_);
  symbolic_ = klu_->analyze(pattern_.rows, pattern_.start.data(), pattern_.index.data(), common);
  return symbolic_ != nullptr;
}

bool KluFactors::factor(const double* values) {
  if (!symbolic_) return false;
  auto* common = static_cast<klu_common*>(common_);
  auto* symbolic = static_cast<klu_symbolic*>(symbolic_);
  // Pivots this much smaller than the largest call for a fresh pivot order.
  constexpr double kSmallestReciprocalCondition = 1.0e-12;
  if (numeric_ && !failed_) {
    auto* numeric = static_cast<klu_numeric*>(numeric_);
    if (klu_->refactor(pattern_.start.data(), pattern_.index.data(), const_cast<double*>(values),
                       symbolic, numeric, common) &&
        klu_->rcond(symbolic, numeric, common) && common->rcond > kSmallestReciprocalCondition) {
      ++refactorCount_;
      return true;
    }
  }
  if (numeric_) {
    auto* numeric = static_cast<klu_numeric*>(numeric_);
    klu_->freeNumeric(&numeric, common);
    numeric_ = nullptr;
  }
  failed_ = false;
  ++factorCount_;
  numeric_ = klu_->factor(pattern_.start.data(), pattern_.index.data(), const_cast<double*>(values),
                          symbolic, common);
  if (!numeric_ || common->status != KLU_OK) {
    failed_ = true;
    return false;
  }
  return true;
}

bool KluFactors::solve(double* b) {
  if (!factored()) return false;
  auto* common = static_cast<klu_common*>(common_);
  return klu_->solve(static_cast<klu_symbolic*>(symbolic_), static_cast<klu_numeric*>(numeric_),
                     pattern_.rows, 1, b, common) != 0;
}

}  // namespace torv
