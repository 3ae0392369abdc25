// dae_matrix.h - the iteration matrix of a large differential-algebraic block (IALG 10).
//
// A small block keeps its m x m matrix in its work record and factors it with LINPACK's
// dgefa (the documented path). From kDaeDenseFrom unknowns the matrix lives here instead and
// is factored by LAPACK's blocked LU (dgetrf, dgetrs); from kDaeSparseFrom unknowns it is
// kept in compressed columns, formed by grouped differences and factored by KLU, refactored
// on the same pattern while it stands. A pattern more than a quarter full goes back to the
// dense LAPACK path. The run creates one per such block at set-up; nothing here is allocated
// per step, only when a pattern is found.
#ifndef TORV_ENGINE_DAE_MATRIX_H
#define TORV_ENGINE_DAE_MATRIX_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sparse_jacobian.h"

namespace torv {

// Measured with bench/dae_large_bench on the Brusselator line as a residual system: LINPACK's
// LU keeps up with LAPACK's blocked one up to about 100 unknowns (both cost what the m
// residuals of a matrix cost), and from there the grouped differences and KLU run the line
// two to three times as fast as either dense path. A block from 100 unknowns on takes the
// sparse path; one whose pattern is found over a quarter full goes on with LAPACK.
inline constexpr int kDaeDenseFrom = 100;
inline constexpr int kDaeSparseFrom = 100;
// The dense paths index the matrix with 32-bit integers (LAPACK's interface).
inline constexpr std::int64_t kDaeDenseLargest = 46340;

// The sizes a run picks the path by; a test lowers them to try the large paths on a small
// model. The LINPACK path is never taken from kDaeDenseFrom on (the work record has no room
// for the matrix there).
struct DaeMatrixSizes {
  int denseFrom = kDaeDenseFrom;
  int sparseFrom = kDaeSparseFrom;
  // Find the sparse pattern from random groups of columns where that pays (off only to
  // compare with the pass column by column).
  bool patternFromGroups = true;
};

enum class DaeMatrixKind { Linpack, Dense, Sparse };

DaeMatrixKind daeMatrixKind(std::int64_t m, const DaeMatrixSizes& sizes);

struct LapackRoutines;

class DaeMatrix {
 public:
  // Throws std::bad_alloc when the dense matrix cannot be had.
  DaeMatrix(int m, DaeMatrixKind kind);
  ~DaeMatrix();
  DaeMatrix(const DaeMatrix&) = delete;
  DaeMatrix& operator=(const DaeMatrix&) = delete;

  int size() const { return m_; }
  // Empty when LAPACK (and KLU, for the sparse path) were loaded, else why they were not.
  const std::string& loadError() const { return loadError_; }
  bool sparse() const { return kind_ == DaeMatrixKind::Sparse; }

  // The dense path: the m x m column-major matrix the formation fills.
  double* dense() { return dense_.data(); }

  // The sparse path. A pattern is taken column by column: begin, then for each column its
  // entries in ascending rows and a close, then finish. finishPattern returns false when the
  // pattern is over a quarter full and the matrix cannot go dense (too large for the 32-bit
  // indices, or for the memory there is).
  bool hasPattern() const { return hasPattern_; }
  void beginPattern();
  void addEntry(int row, double value) {
    pattern_.index.push_back(row);
    values_.push_back(value);
  }
  void closeColumn() { pattern_.start.push_back(static_cast<int>(pattern_.index.size())); }
  bool finishPattern();
  // A pattern found from groups of columns instead: its candidates, the values to come from
  // grouped differences, after which dropChanceCandidates leaves the pattern the pass column
  // by column gives. False, nothing taken, when the candidates are over a quarter full (the
  // pass column by column decides then).
  bool takeCandidates(SparsePattern&& candidates);
  // Whether a pattern is to be found from groups of columns (else always column by column).
  bool patternFromGroups() const { return fromGroups_; }
  void setPatternFromGroups(bool on) { fromGroups_ = on; }
  // Drops the candidates whose grouped difference is exactly zero (their rows did not move;
  // the diagonal stays) and groups the columns again.
  void dropChanceCandidates();
  // The next matrix finds the pattern again.
  void forgetPattern() { hasPattern_ = false; }
  // Whether the last matrix was the one a pattern was found with (column by column or from
  // groups) rather than grouped on a pattern it had.
  bool lastByColumns() const { return lastByColumns_; }
  void markGrouped() { lastByColumns_ = false; }
  const SparsePattern& pattern() const { return pattern_; }
  const ColumnGroups& groups() const { return groups_; }
  double* values() { return values_.data(); }
  // Scratch for the grouped differences: each perturbed column's step, each row's column.
  double* steps() { return steps_.data(); }
  double* savedUnknowns() { return savedUnknowns_.data(); }
  double* savedDerivatives() { return savedDerivatives_.data(); }
  int* owners() { return owners_.data(); }
  // The entry (row, column), 0 outside the pattern (traces only).
  double entry(int row, int column) const;

  // LU factors of the formed matrix; non-zero when it is singular. `pivots` (m) serve the
  // dense path.
  int factor(int* pivots);
  // b (m) overwritten by the solution.
  void solve(const int* pivots, double* b);

  // What the run did: patterns found, full factorisations, refactorisations on a pattern.
  std::int64_t patterns() const { return patterns_; }
  std::int64_t factorisations() const { return factorisations_; }
  std::int64_t refactorisations() const { return refactorisations_; }

 private:
  int m_;
  DaeMatrixKind kind_;
  std::vector<double> dense_;
  SparsePattern pattern_;
  ColumnGroups groups_;
  std::vector<double> values_;
  std::vector<double> steps_;
  std::vector<double> savedUnknowns_;
  std::vector<double> savedDerivatives_;
  std::vector<int> owners_;
  bool hasPattern_ = false;
  bool fromGroups_ = true;
  bool lastByColumns_ = false;
  std::unique_ptr<KluFactors> klu_;
  std::unique_ptr<LapackRoutines> lapack_;
  std::string loadError_;
  bool analysed_ = false;
  std::int64_t patterns_ = 0;
  std::int64_t factorisations_ = 0;
  std::int64_t refactorisations_ = 0;
};

}  // namespace torv

#endif
