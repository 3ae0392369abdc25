// dae_matrix.cpp - the large paths of the DASSL iteration matrix: LAPACK's blocked LU for a
// dense matrix, KLU on a pattern in compressed columns for a sparse one.
#include "engine/dae_matrix.h"

#include <algorithm>
#include <new>
#include <utility>

#include "engine/large_libraries.h"

namespace torv {

DaeMatrixKind daeMatrixKind(std::int64_t m, const DaeMatrixSizes& sizes) {
  if (m >= sizes.sparseFrom) return DaeMatrixKind::Sparse;
  if (m >= std::min(sizes.denseFrom, kDaeDenseFrom)) return DaeMatrixKind::Dense;
  return DaeMatrixKind::Linpack;
}

DaeMatrix::DaeMatrix(int m, DaeMatrixKind kind)
    : m_(m), kind_(kind), lapack_(std::make_unique<LapackRoutines>()) {
  // Either path may go on dense: LAPACK is loaded for both.
  loadLapack(*lapack_, loadError_);
  if (kind_ == DaeMatrixKind::Dense) {
    dense_.assign(static_cast<std::size_t>(m) * static_cast<std::size_t>(m), 0.0);
  } else {
    // A pattern of a few entries a column needs no growth when it is found.
    const std::size_t guess = static_cast<std::size_t>(m) * 8;
    pattern_.index.reserve(guess);
    values_.reserve(guess);
    pattern_.start.reserve(static_cast<std::size_t>(m) + 1);
    steps_.assign(static_cast<std::size_t>(m), 0.0);
    savedUnknowns_.assign(static_cast<std::size_t>(m), 0.0);
    savedDerivatives_.assign(static_cast<std::size_t>(m), 0.0);
    owners_.assign(static_cast<std::size_t>(m), -1);
    klu_ = std::make_unique<KluFactors>();
    if (!klu_->available() && loadError_.empty()) loadError_ = klu_->loadError();
  }
}

DaeMatrix::~DaeMatrix() = default;

void DaeMatrix::beginPattern() {
  pattern_.rows = m_;
  pattern_.columns = m_;
  pattern_.start.assign(1, 0);
  pattern_.index.clear();
  values_.clear();
  hasPattern_ = false;
}

bool DaeMatrix::finishPattern() {
  ++patterns_;
  lastByColumns_ = true;
  const std::int64_t full = static_cast<std::int64_t>(m_) * m_;
  if (4 * static_cast<std::int64_t>(pattern_.nonZeros()) > full) {
    // Too full for the sparse factors to pay: the dense path from here on.
    if (m_ > kDaeDenseLargest) return false;
    try {
      dense_.assign(static_cast<std::size_t>(full), 0.0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    for (int j = 0; j < m_; ++j) {
      double* column = dense_.data() + static_cast<std::ptrdiff_t>(j) * m_;
      for (int e = pattern_.start[j]; e < pattern_.start[j + 1]; ++e) {
        column[pattern_.index[e]] = values_[e];
      }
    }
    kind_ = DaeMatrixKind::Dense;
    klu_.reset();
    pattern_ = SparsePattern{};
    values_ = std::vector<double>{};
    return true;
  }
  groups_ = groupColumns(pattern_);
  hasPattern_ = true;
  analysed_ = false;
  return true;
}

bool DaeMatrix::takeCandidates(SparsePattern&& candidates) {
  const std::int64_t full = static_cast<std::int64_t>(m_) * m_;
  if (candidates.rows != m_ || candidates.columns != m_ ||
      4 * static_cast<std::int64_t>(candidates.nonZeros()) > full) {
    return false;
  }
  ++patterns_;
  lastByColumns_ = true;
  pattern_ = std::move(candidates);
  values_.assign(static_cast<std::size_t>(pattern_.nonZeros()), 0.0);
  groups_ = groupColumns(pattern_);
  hasPattern_ = true;
  analysed_ = false;
  return true;
}

void DaeMatrix::dropChanceCandidates() {
  std::vector<unsigned char> keep(values_.size());
  for (std::size_t k = 0; k < values_.size(); ++k) keep[k] = values_[k] != 0.0;
  prunePattern(pattern_, values_, keep);
  groups_ = groupColumns(pattern_);
  analysed_ = false;
}

double DaeMatrix::entry(int row, int column) const {
  if (kind_ == DaeMatrixKind::Dense) {
    return dense_[static_cast<std::size_t>(row) + static_cast<std::size_t>(column) * m_];
  }
  const auto begin = pattern_.index.begin() + pattern_.start[column];
  const auto end = pattern_.index.begin() + pattern_.start[column + 1];
  const auto at = std::lower_bound(begin, end, row);
  return at != end && *at == row ? values_[static_cast<std::size_t>(at - pattern_.index.begin())]
                                 : 0.0;
}

int DaeMatrix::factor(int* pivots) {
  if (kind_ == DaeMatrixKind::Dense) {
    ++factorisations_;
    int info = 0;
    if (!lapack_->loaded()) return 1;
    lapack_->dgetrf(&m_, &m_, dense_.data(), &m_, pivots, &info);
    return info;
  }
  // Ordered once per pattern; KLU then refactors on that order while it stands, and factors
  // afresh when the refactored pivots turn small.
  if (!analysed_) {
    if (!klu_->analyse(pattern_)) return 1;
    analysed_ = true;
  }
  const int factors = klu_->factorCount();
  const int refactors = klu_->refactorCount();
  const bool done = klu_->factor(values_.data());
  factorisations_ += klu_->factorCount() - factors;
  refactorisations_ += klu_->refactorCount() - refactors;
  return done ? 0 : 1;
}

void DaeMatrix::solve(const int* pivots, double* b) {
  if (kind_ == DaeMatrixKind::Dense) {
    const int one = 1;
    int info = 0;
    lapack_->dgetrs("N", &m_, &one, dense_.data(), &m_, pivots, b, &m_, &info, 1);
    return;
  }
  klu_->solve(b);
}

}  // namespace torv
