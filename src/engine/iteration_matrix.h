// iteration_matrix.h - the iteration matrix P = I - gamma J of an implicit method and its
// factors, on one of three back-ends chosen from the block's size at set-up:
//  - LINPACK (dgefa/dgesl) on the block's work record, for small blocks: the method keeps
//    its own matrix there and this object only names the choice;
//  - LAPACK's blocked LU (dgetrf/dgetrs) for mid-sized dense blocks;
//  - KLU on the Jacobian's sparse pattern, the Jacobian by grouped differences, for large
//    blocks (a pattern more than a quarter full goes on with LAPACK).
// The object is sized at set-up and kept across steps and CONTINUE; nothing is allocated
// per step (a pattern found again re-sizes once).
#ifndef TORV_ENGINE_ITERATION_MATRIX_H
#define TORV_ENGINE_ITERATION_MATRIX_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sparse_jacobian.h"

namespace torv {

struct LapackRoutines;

enum class MatrixBackend { Linpack, Lapack, Sparse };

// The block sizes (states plus algebraic variables) from which each back-end pays, measured
// with bench/iteration_matrix_bench (one thread): on full matrices LAPACK's factorisation and
// solve take 0.75 of LINPACK's time at 60 unknowns and half at 100; on a Brusselator line a
// grouped Jacobian with KLU's factorisation and solve take a fifth of the dense path's time
// at 50 unknowns and a twentieth at 100. Below 100 a model is more often fully coupled, and
// there the differences are microseconds.
inline constexpr int kLapackFromSize = 60;
inline constexpr int kSparseFromSize = 100;

struct MatrixThresholds {
  int lapackFrom = kLapackFromSize;
  int sparseFrom = kSparseFromSize;
  // Keep the factors while h l0 stays near the factored one (off only to measure what that
  // saves: the large paths then refactor at every step or order change, as small ones do).
  bool keepFactors = true;
  // Find the sparse pattern from random groups of columns where that pays (off only to
  // compare with, or measure against, the pass column by column).
  bool patternFromGroups = true;
};

// The back-end of a block of n states and m unknowns. A block with algebraic variables
// (m > n) eliminates them on a dense matrix, so it stays dense.
MatrixBackend chooseMatrixBackend(int n, int m, const MatrixThresholds& thresholds);

class IterationMatrix {
 public:
  IterationMatrix();
  ~IterationMatrix();
  IterationMatrix(const IterationMatrix&) = delete;
  IterationMatrix& operator=(const IterationMatrix&) = delete;
  // Sizes the object for a block; a block of the same size keeps what it has (a CONTINUE
  // keeps the pattern; the run's first Jacobian still finds it again).
  void setUp(MatrixBackend backend, int n, int m, bool keepFactors = true);
  bool keepsFactors() const { return keepFactors_; }
  MatrixBackend backend() const { return backend_; }
  // Empty when the libraries the back-end needs were loaded, else why they were not.
  const std::string& loadError() const { return loadError_; }
  int order() const { return n_; }
  // The dense m x (m + 1) Jacobian (LAPACK), leading dimension m.
  double* denseJacobian() { return dense_.data(); }
  SparseJacobian& sparse() { return sparse_; }
  // After a sparse Jacobian whose pattern turned out dense: LAPACK from now on, with the
  // values just found.
  void goDense();
  // Forgets the sparse pattern: the next Jacobian finds it column by column.
  void forgetPattern() { sparse_.known = false; }

  // Builds P = I - gamma J from the present Jacobian and factors it; false when P is singular.
  bool factor(double gamma);
  // Solves P x = b in place with the present factors.
  void solve(double* b);
  double factoredGamma() const { return gamma_; }
  bool factored() const { return factored_; }
  // A new Jacobian that the factors do not hold yet.
  void markStale() { stale_ = true; }
  bool stale() const { return stale_; }
  // Factorisations asked for since set-up.
  int factorisations() const { return factorisations_; }

 private:
  MatrixBackend backend_ = MatrixBackend::Linpack;
  int n_ = 0;
  int m_ = 0;
  double gamma_ = 0.0;
  bool factored_ = false;
  bool stale_ = true;
  bool keepFactors_ = true;
  int factorisations_ = 0;
  std::vector<double> dense_;  // m x (m + 1) Jacobian (LAPACK)
  std::vector<double> lu_;     // n x n iteration matrix and its factors (LAPACK)
  std::vector<int> pivots_;    // n (LAPACK)
  SparseJacobian sparse_;
  std::vector<double> pvalues_;  // P on the pattern (KLU)
  int analysedVersion_ = -1;
  std::unique_ptr<KluFactors> klu_;
  std::unique_ptr<LapackRoutines> lapack_;
  std::string loadError_;
};

}  // namespace torv

#endif
