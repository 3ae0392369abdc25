// sparse_jacobian.cpp - column groups, grouped differences and the KLU factors.
#include "engine/sparse_jacobian.h"

#include <algorithm>
#include <bit>
#include <cmath>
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

namespace {

std::uint64_t mix64(std::uint64_t z) {  // SplitMix64's finaliser
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// One random split of the columns into `count` groups of nearly equal size, and the rows
// each group moved (a bit per group and row).
struct Split {
  int count = 0;
  int words = 0;                     // 64-bit words per row
  std::vector<int> groupOf;          // columns
  std::vector<int> first, members;   // the columns of each group
  std::vector<std::uint64_t> moved;  // rows x words
  bool movedBy(int row, int g) const {
    return (moved[static_cast<std::size_t>(row) * static_cast<std::size_t>(words) +
                  static_cast<std::size_t>(g >> 6)] >>
            (g & 63)) &
           1u;
  }
};

void shuffleInto(Split& split, int n, int count, std::uint64_t seed) {
  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  std::uint64_t state = seed;
  for (int i = n - 1; i > 0; --i) {  // Fisher-Yates
    state = mix64(state);
    const int k = static_cast<int>(state % static_cast<std::uint64_t>(i + 1));
    std::swap(order[static_cast<std::size_t>(i)], order[static_cast<std::size_t>(k)]);
  }
  split.count = count;
  split.words = (count + 63) / 64;
  split.groupOf.assign(static_cast<std::size_t>(n), 0);
  split.first.assign(static_cast<std::size_t>(count) + 1, 0);
  split.members.resize(static_cast<std::size_t>(n));
  // Position p of the shuffle goes to group p mod count; each group's columns ascend.
  for (int p = 0; p < n; ++p) split.groupOf[static_cast<std::size_t>(order[p])] = p % count;
  for (int j = 0; j < n; ++j) ++split.first[static_cast<std::size_t>(split.groupOf[j]) + 1];
  std::partial_sum(split.first.begin(), split.first.end(), split.first.begin());
  std::vector<int> next(split.first.begin(), split.first.end() - 1);
  for (int j = 0; j < n; ++j)
    split.members[static_cast<std::size_t>(next[static_cast<std::size_t>(split.groupOf[j])]++)] = j;
}

}  // namespace

double searchStepFactor(int column) {
  return 1.0 + static_cast<double>(mix64(static_cast<std::uint64_t>(column)) % 1024u) / 1024.0;
}

PatternSearchResult findPatternByGroups(GroupProbe& probe, int m, int n, bool withDiagonal,
                                        const PatternSearchLimits& limits, SparsePattern& pattern) {
  PatternSearchResult result;
  const std::int64_t cost = limits.columnPassCost > 0 ? limits.columnPassCost : n;
  int count = std::max(2, limits.firstGroups);
  const int planned = std::max(1, limits.splits);
  if (m <= 0 || n <= 0 || static_cast<std::int64_t>(count) * planned * 2 > cost) {
    result.outcome = PatternSearchResult::ByColumns;
    return result;
  }
  std::vector<double> factor(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) factor[static_cast<std::size_t>(j)] = searchStepFactor(j);
  std::vector<unsigned char> moved(static_cast<std::size_t>(m), 0);
  // Per row, the product over the splits of the share of the columns its moved groups hold:
  // times n, the candidates it is expected to get by chance.
  std::vector<double> share(static_cast<std::size_t>(m), 1.0);
  std::vector<double> width(static_cast<std::size_t>(m), 0.0);  // each row's entries, estimated
  std::vector<Split> splits;
  int words = 0;  // the moved groups' words a row, all splits
  while (true) {
    // Bounded in evaluations, splits and the memory of the moved groups (a word per row
    // for each 64 groups of a split, kMovedWords a row in all).
    constexpr int kMovedWords = 32;
    if (static_cast<int>(splits.size()) >= std::max(planned, limits.maxSplits) ||
        (result.evaluations + static_cast<std::int64_t>(count)) * 2 > cost ||
        words + (count + 63) / 64 > kMovedWords) {
      result.outcome = PatternSearchResult::ByColumns;
      return result;
    }
    words += (count + 63) / 64;
    Split& split = splits.emplace_back();
    shuffleInto(
        split, n, count,
        mix64(limits.seed + 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(splits.size())));
    split.moved.assign(static_cast<std::size_t>(m) * static_cast<std::size_t>(split.words), 0);
    for (int g = 0; g < count; ++g) {
      std::fill(moved.begin(), moved.end(), 0);
      const int first = split.first[static_cast<std::size_t>(g)];
      const int size = split.first[static_cast<std::size_t>(g) + 1] - first;
      if (size == 0) continue;
      ++result.evaluations;
      if (!probe.probe(split.members.data() + first, size, factor.data(), moved.data())) {
        result.outcome = PatternSearchResult::Stopped;
        return result;
      }
      const std::uint64_t bit = std::uint64_t{1} << (g & 63);
      for (int i = 0; i < m; ++i) {
        if (moved[static_cast<std::size_t>(i)])
          split.moved[static_cast<std::size_t>(i) * static_cast<std::size_t>(split.words) +
                      static_cast<std::size_t>(g >> 6)] |= bit;
      }
    }
    // The rows' moved groups: how full the widest row makes them, and the chance left. A
    // row that moved c of K groups has about w = log(1 - c/K) / log(1 - 1/K) entries (the
    // groups w random columns fill); the others among its candidates, n - w of them, each
    // passed every split by the share of its columns that were not entries. A row that
    // moved every group is taken as full: all its candidates may be entries.
    int widest = 0;
    double chance = 0.0;
    const double perGroup = std::log1p(-1.0 / count);
    for (int i = 0; i < m; ++i) {
      int groups = 0;
      int columns = 0;
      const std::uint64_t* row =
          split.moved.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(split.words);
      for (int w = 0; w < split.words; ++w) {
        for (std::uint64_t bits = row[w]; bits; bits &= bits - 1) {
          const int g = w * 64 + std::countr_zero(bits);
          ++groups;
          columns += split.first[static_cast<std::size_t>(g) + 1] -
                     split.first[static_cast<std::size_t>(g)];
        }
      }
      double& entries = width[static_cast<std::size_t>(i)];
      if (groups >= count) {
        entries = n;
      } else {
        widest = std::max(widest, groups);
        entries = std::max(entries, std::log1p(-static_cast<double>(groups) / count) / perGroup);
      }
      entries = std::min(entries, static_cast<double>(n));
      const double others = n - entries;
      double& passed = share[static_cast<std::size_t>(i)];
      passed *= others > 0.5 ? std::clamp((columns - entries) / others, 0.0, 1.0) : 0.0;
      chance += passed * others;
    }
    result.splits = static_cast<int>(splits.size());
    result.groups = count;
    result.expectedChance = chance;
    if (result.splits >= planned && chance <= limits.chancePerRow * m) break;
    // Rows that fill an eighth of their groups let too many columns through: more groups.
    if (widest * 8 > count) count = std::min(2 * count, n);
  }
  // The candidates, row by row: the columns in a moved group of each of the two splits with
  // the most groups (the columns bucketed by that pair of groups, so a row walks only the
  // cells of its pairs of moved groups), each checked against the other splits; then in
  // compressed columns.
  std::size_t first = 0, second = splits.size() > 1 ? 1 : 0;
  for (std::size_t r = 0; r < splits.size(); ++r) {
    if (splits[r].count > splits[first].count) first = r;
  }
  for (std::size_t r = 0; r < splits.size(); ++r) {
    if (r != first && (second == first || splits[r].count > splits[second].count)) second = r;
  }
  const Split& a = splits[first];
  const Split& b = splits[second];
  const bool paired = second != first && static_cast<std::int64_t>(a.count) * b.count <=
                                             16 * static_cast<std::int64_t>(n);
  const int cells = paired ? a.count * b.count : a.count;
  auto cellOf = [&](int j) {
    const int ga = a.groupOf[static_cast<std::size_t>(j)];
    return paired ? ga * b.count + b.groupOf[static_cast<std::size_t>(j)] : ga;
  };
  std::vector<int> cellStart(static_cast<std::size_t>(cells) + 1, 0);
  for (int j = 0; j < n; ++j) ++cellStart[static_cast<std::size_t>(cellOf(j)) + 1];
  std::partial_sum(cellStart.begin(), cellStart.end(), cellStart.begin());
  std::vector<int> cellColumns(static_cast<std::size_t>(n));
  {
    std::vector<int> next(cellStart.begin(), cellStart.end() - 1);
    for (int j = 0; j < n; ++j)
      cellColumns[static_cast<std::size_t>(next[static_cast<std::size_t>(cellOf(j))]++)] = j;
  }
  std::vector<int> rowOf, columnOf, movedB;
  rowOf.reserve(static_cast<std::size_t>(m) * 4);
  columnOf.reserve(static_cast<std::size_t>(m) * 4);
  auto groupsMoved = [](const Split& split, int i, std::vector<int>& out) {
    out.clear();
    const std::uint64_t* row =
        split.moved.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(split.words);
    for (int w = 0; w < split.words; ++w)
      for (std::uint64_t bits = row[w]; bits; bits &= bits - 1)
        out.push_back(w * 64 + std::countr_zero(bits));
  };
  std::vector<int> movedA;
  for (int i = 0; i < m; ++i) {
    bool diagonal = false;
    groupsMoved(a, i, movedA);
    if (paired) groupsMoved(b, i, movedB);
    auto walk = [&](int cell) {
      for (int q = cellStart[static_cast<std::size_t>(cell)];
           q < cellStart[static_cast<std::size_t>(cell) + 1]; ++q) {
        const int j = cellColumns[static_cast<std::size_t>(q)];
        bool everywhere = true;
        for (std::size_t r = 0; r < splits.size() && everywhere; ++r) {
          if (r != first && !(paired && r == second) &&
              !splits[r].movedBy(i, splits[r].groupOf[static_cast<std::size_t>(j)]))
            everywhere = false;
        }
        if (!everywhere) continue;
        rowOf.push_back(i);
        columnOf.push_back(j);
        if (j == i) diagonal = true;
      }
    };
    for (int ga : movedA) {
      if (!paired) {
        walk(ga);
        continue;
      }
      for (int gb : movedB) walk(ga * b.count + gb);
    }
    if (withDiagonal && !diagonal && i < n) {
      rowOf.push_back(i);
      columnOf.push_back(i);
    }
  }
  pattern = SparsePattern{};
  pattern.rows = m;
  pattern.columns = n;
  pattern.start.assign(static_cast<std::size_t>(n) + 1, 0);
  for (int j : columnOf) ++pattern.start[static_cast<std::size_t>(j) + 1];
  std::partial_sum(pattern.start.begin(), pattern.start.end(), pattern.start.begin());
  pattern.index.resize(rowOf.size());
  std::vector<int> next(pattern.start.begin(), pattern.start.end() - 1);
  for (std::size_t e = 0; e < rowOf.size(); ++e)  // rows taken in ascending order
    pattern.index[static_cast<std::size_t>(next[static_cast<std::size_t>(columnOf[e])]++)] =
        rowOf[e];
  return result;
}

void prunePattern(SparsePattern& pattern, std::vector<double>& values,
                  const std::vector<unsigned char>& keep) {
  int kept = 0;
  for (int j = 0; j < pattern.columns; ++j) {
    const int begin = pattern.start[static_cast<std::size_t>(j)];
    const int end = pattern.start[static_cast<std::size_t>(j) + 1];
    pattern.start[static_cast<std::size_t>(j)] = kept;
    for (int k = begin; k < end; ++k) {
      if (keep[static_cast<std::size_t>(k)] || pattern.index[static_cast<std::size_t>(k)] == j) {
        pattern.index[static_cast<std::size_t>(kept)] = pattern.index[static_cast<std::size_t>(k)];
        values[static_cast<std::size_t>(kept)] = values[static_cast<std::size_t>(k)];
        ++kept;
      }
    }
  }
  pattern.start[static_cast<std::size_t>(pattern.columns)] = kept;
  pattern.index.resize(static_cast<std::size_t>(kept));
  values.resize(static_cast<std::size_t>(kept));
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
  // Work of the right size is kept: it holds the point a Jacobian is being taken at.
  if (work.point.size() != static_cast<std::size_t>(pattern.columns) ||
      work.high.size() != static_cast<std::size_t>(pattern.rows))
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
