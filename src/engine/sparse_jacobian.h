// sparse_jacobian.h - Jacobians of large models by differences over groups of columns.
//
// A large model's Jacobian is mostly zeros. Its pattern is found once by perturbing each
// unknown alone; structurally orthogonal columns (no row in common) are then grouped
// (Curtis, Powell and Reid, "On the estimation of sparse Jacobian matrices", J. Inst. Maths
// Applics 13, 1974), so one evaluation with every column of a group perturbed together gives
// all of their entries. A Jacobian then costs about as many evaluations as the fullest row has
// entries instead of one per unknown. A row that moves under a group although no column of
// the group has an entry there shows that the pattern is out of date; the caller finds it
// again.
//
// Nothing here knows the executive: the model is a callback that evaluates f at x.
#ifndef TORV_ENGINE_SPARSE_JACOBIAN_H
#define TORV_ENGINE_SPARSE_JACOBIAN_H

#include <cstdint>
#include <vector>

namespace torv {

// A pattern (or a matrix with values) in compressed columns, 0-based; the rows of each column
// ascend.
struct SparsePattern {
  int rows = 0;
  int columns = 0;
  std::vector<int> start;  // columns + 1 entries
  std::vector<int> index;  // row of each entry
  int nonZeros() const { return start.empty() ? 0 : start.back(); }
  // The fullest row's entry count.
  int widestRow() const;
};

// The column groups: groupOf[j] is column j's group (0-based); the columns of group g are
// members[first[g]] .. members[first[g + 1] - 1], ascending.
struct ColumnGroups {
  int count = 0;
  std::vector<int> groupOf;
  std::vector<int> first;
  std::vector<int> members;
};

// Groups structurally orthogonal columns: each column in turn joins the first group with
// which it shares no row (the columns taken in order of decreasing entry count, ties by
// index). No two columns of a group share a row; count >= widestRow().
ColumnGroups groupColumns(const SparsePattern& pattern);

}  // namespace torv

#endif
