// iteration_matrix.cpp - P = I - gamma J on LAPACK's dense LU or KLU's sparse one.
#include "engine/iteration_matrix.h"

#include <algorithm>
#include <cstddef>

#include "engine/large_libraries.h"

namespace torv {

MatrixBackend chooseMatrixBackend(int n, int m, const MatrixThresholds& thresholds) {
  if (m > n) return m >= thresholds.lapackFrom ? MatrixBackend::Lapack : MatrixBackend::Linpack;
  if (m >= thresholds.sparseFrom) return MatrixBackend::Sparse;
  if (m >= thresholds.lapackFrom) return MatrixBackend::Lapack;
  return MatrixBackend::Linpack;
}

void IterationMatrix::setUp(MatrixBackend backend, int n, int m, bool keepFactors) {
  const bool same = backend == backend_ && n == n_ && m == m_;
  keepFactors_ = keepFactors;
  backend_ = backend;
  n_ = n;
  m_ = m;
  factored_ = false;
  stale_ = true;
  factorisations_ = 0;
  gamma_ = 0.0;
  if (same) {
    sparse_.known = false;
    return;
  }
  dense_.clear();
  lu_.clear();
  pivots_.clear();
  sparse_ = SparseJacobian{};
  pvalues_.clear();
  analysedVersion_ = -1;
  klu_.reset();
  loadError_.clear();
  if (backend != MatrixBackend::Linpack) {
    // Either large path may go on dense: LAPACK is loaded for both.
    if (!lapack_) lapack_ = std::make_unique<LapackRoutines>();
    loadLapack(*lapack_, loadError_);
  }
  if (backend == MatrixBackend::Lapack) {
    dense_.assign(static_cast<std::size_t>(m) * static_cast<std::size_t>(m + 1), 0.0);
    lu_.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0.0);
    pivots_.assign(static_cast<std::size_t>(n), 0);
  } else if (backend == MatrixBackend::Sparse) {
    sparse_.work.size(m, m);
    klu_ = std::make_unique<KluFactors>();
    if (!klu_->available() && loadError_.empty()) loadError_ = klu_->loadError();
  }
}

IterationMatrix::IterationMatrix() = default;
IterationMatrix::~IterationMatrix() = default;

void IterationMatrix::goDense() {
  const int m = m_;
  backend_ = MatrixBackend::Lapack;
  dense_.assign(static_cast<std::size_t>(m) * static_cast<std::size_t>(m + 1), 0.0);
  lu_.assign(static_cast<std::size_t>(n_) * static_cast<std::size_t>(n_), 0.0);
  pivots_.assign(static_cast<std::size_t>(n_), 0);
  const SparsePattern& p = sparse_.pattern;
  for (int j = 0; j < p.columns; ++j) {
    for (int k = p.start[j]; k < p.start[j + 1]; ++k) {
      dense_[static_cast<std::size_t>(j) * m + p.index[k]] = sparse_.values[k];
    }
  }
  klu_.reset();
  factored_ = false;
}

bool IterationMatrix::factor(double gamma) {
  factored_ = false;
  stale_ = false;
  ++factorisations_;
  gamma_ = gamma;
  if (n_ == 0) {
    factored_ = true;
    return true;
  }
  if (backend_ == MatrixBackend::Lapack) {
    const std::size_t n = static_cast<std::size_t>(n_);
    for (std::size_t j = 0; j < n; ++j) {
      const double* jj = dense_.data() + j * static_cast<std::size_t>(m_);
      double* pj = lu_.data() + j * n;
      for (std::size_t i = 0; i < n; ++i) pj[i] = -gamma * jj[i];
      pj[j] += 1.0;
    }
    int info = 0;
    if (!lapack_ || !lapack_->loaded()) return false;
    lapack_->dgetrf(&n_, &n_, lu_.data(), &n_, pivots_.data(), &info);
    factored_ = info == 0;
    return factored_;
  }
  if (backend_ != MatrixBackend::Sparse || !klu_ || !sparse_.known) return false;
  if (analysedVersion_ != sparse_.version) {
    if (!klu_->analyse(sparse_.pattern)) return false;
    analysedVersion_ = sparse_.version;
  }
  const std::size_t nz = sparse_.values.size();
  pvalues_.resize(nz);
  for (std::size_t k = 0; k < nz; ++k) pvalues_[k] = -gamma * sparse_.values[k];
  for (int j = 0; j < n_; ++j) pvalues_[static_cast<std::size_t>(sparse_.diagonal[j])] += 1.0;
  factored_ = klu_->factor(pvalues_.data());
  return factored_;
}

void IterationMatrix::solve(double* b) {
  if (!factored_ || n_ == 0) return;
  if (backend_ == MatrixBackend::Lapack) {
    const int one = 1;
    int info = 0;
    lapack_->dgetrs("N", &n_, &one, lu_.data(), &n_, pivots_.data(), b, &n_, &info, 1);
    return;
  }
  klu_->solve(b);
}

}  // namespace torv
