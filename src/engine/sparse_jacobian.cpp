// sparse_jacobian.cpp - the pattern's widest row and the grouping of structurally orthogonal
// columns (Curtis, Powell and Reid 1974), largest columns first.
#include "engine/sparse_jacobian.h"

#include <algorithm>
#include <numeric>

namespace torv {

int SparsePattern::widestRow() const {
  std::vector<int> count(static_cast<std::size_t>(std::max(rows, 0)), 0);
  for (int e = 0; e < nonZeros(); ++e) ++count[static_cast<std::size_t>(index[e])];
  return count.empty() ? 0 : *std::max_element(count.begin(), count.end());
}

ColumnGroups groupColumns(const SparsePattern& pattern) {
  const int n = pattern.columns;
  ColumnGroups groups;
  groups.groupOf.assign(static_cast<std::size_t>(n), -1);
  auto entries = [&pattern](int j) { return pattern.start[j + 1] - pattern.start[j]; };
  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&entries](int a, int b) { return entries(a) > entries(b); });
  // The columns of each row, so that a column sees the groups of its neighbours (the columns
  // that share a row with it) without a rows x groups table.
  const int rows = pattern.rows;
  std::vector<int> rowStart(static_cast<std::size_t>(rows) + 1, 0);
  for (int e = 0; e < pattern.nonZeros(); ++e) ++rowStart[pattern.index[e] + 1];
  for (int r = 0; r < rows; ++r) rowStart[r + 1] += rowStart[r];
  std::vector<int> rowColumns(static_cast<std::size_t>(pattern.nonZeros()));
  std::vector<int> fillRow(rowStart.begin(), rowStart.end() - 1);
  for (int j = 0; j < n; ++j) {
    for (int e = pattern.start[j]; e < pattern.start[j + 1]; ++e) {
      rowColumns[fillRow[pattern.index[e]]++] = j;
    }
  }
  std::vector<int> forbiddenFor;  // per group: the column that last found it taken
  for (const int j : order) {
    for (int e = pattern.start[j]; e < pattern.start[j + 1]; ++e) {
      const int r = pattern.index[e];
      for (int c = rowStart[r]; c < rowStart[r + 1]; ++c) {
        const int g = groups.groupOf[rowColumns[c]];
        if (g >= 0) forbiddenFor[g] = j;
      }
    }
    int g = 0;
    while (g < groups.count && forbiddenFor[g] == j) ++g;
    if (g == groups.count) {
      ++groups.count;
      forbiddenFor.push_back(-1);
    }
    groups.groupOf[static_cast<std::size_t>(j)] = g;
  }
  groups.first.assign(static_cast<std::size_t>(groups.count) + 1, 0);
  for (int j = 0; j < n; ++j) ++groups.first[static_cast<std::size_t>(groups.groupOf[j]) + 1];
  for (int g = 0; g < groups.count; ++g) groups.first[g + 1] += groups.first[g];
  groups.members.assign(static_cast<std::size_t>(n), 0);
  std::vector<int> fill(groups.first.begin(), groups.first.end() - 1);
  for (int j = 0; j < n; ++j) groups.members[fill[groups.groupOf[j]]++] = j;
  return groups;
}

}  // namespace torv
