// transmission_zeros.cpp - the Emami-Naeini and Van Dooren reduction of the system pencil
//
//     S(lambda) = [ B  A - lambda I ]
//                 [ D  C            ]
//
// (A. Emami-Naeini and P. Van Dooren, "Computation of zeros of linear multivariable
// systems", Automatica 18, 1982). One reduction step compresses the rows of D to its rank
// sigma; the output rows left with a zero D part have their C part compressed, by rows to
// its rank rho and then by columns onto the last rho states. Those rho states are then
// fixed by rows without lambda and drop out, together with the rows; the rho state
// equations left without them become outputs. The zeros are unchanged, the order falls by
// rho, and the steps repeat until D has full row rank. The same reduction of the dual system
// then makes D square and invertible, and a column compression of [D C] leaves the regular
// pencil whose generalized eigenvalues are the finite zeros.
#include "analysis/transmission_zeros.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <utility>
#include <vector>

#include "analysis/qz.h"

namespace torv {
namespace {

// A small dense column-major matrix with 0-based indices.
class Dense {
 public:
  Dense() = default;
  Dense(int rows, int cols)
      : rows_(rows), cols_(cols), v_(static_cast<std::size_t>(rows) * cols, 0.0) {}
  Dense(int rows, int cols, const double* data) : Dense(rows, cols) {
    std::copy(data, data + v_.size(), v_.begin());
  }
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  double& operator()(int i, int j) { return v_[std::size_t(i) + std::size_t(j) * rows_]; }
  double operator()(int i, int j) const { return v_[std::size_t(i) + std::size_t(j) * rows_]; }
  Dense block(int r0, int c0, int rows, int cols) const {
    Dense out(rows, cols);
    for (int j = 0; j < cols; ++j)
      for (int i = 0; i < rows; ++i) out(i, j) = (*this)(r0 + i, c0 + j);
    return out;
  }
  Dense transposed() const {
    Dense out(cols_, rows_);
    for (int j = 0; j < cols_; ++j)
      for (int i = 0; i < rows_; ++i) out(j, i) = (*this)(i, j);
    return out;
  }
  // The rows of top over the rows of bottom (equal column counts).
  static Dense stacked(const Dense& top, const Dense& bottom, int cols) {
    Dense out(top.rows() + bottom.rows(), cols);
    for (int j = 0; j < cols; ++j) {
      for (int i = 0; i < top.rows(); ++i) out(i, j) = top(i, j);
      for (int i = 0; i < bottom.rows(); ++i) out(top.rows() + i, j) = bottom(i, j);
    }
    return out;
  }
  double* data() { return v_.data(); }

 private:
  int rows_ = 0;
  int cols_ = 0;
  std::vector<double> v_;
};

struct System {
  int n = 0;
  int m = 0;
  int p = 0;
  Dense a, b, c, d;
};

// A Householder reflection H = I - beta v v^T acting on the index range first..first+len-1,
// built to map x onto a multiple of its first unit vector.
struct Householder {
  int first = 0;
  std::vector<double> v;
  double beta = 0.0;

  static Householder of(int first, const std::vector<double>& x) {
    Householder h;
    h.first = first;
    h.v = x;
    double norm = 0.0;
    for (double e : x) norm += e * e;
    norm = std::sqrt(norm);
    if (norm == 0.0) return h;  // the identity
    const double alpha = x[0] >= 0.0 ? -norm : norm;
    h.v[0] -= alpha;
    double vv = 0.0;
    for (double e : h.v) vv += e * e;
    h.beta = vv > 0.0 ? 2.0 / vv : 0.0;
    return h;
  }
  // Rows first.. of column j of m: m <- H m.
  void applyLeft(Dense& m) const {
    if (beta == 0.0) return;
    for (int j = 0; j < m.cols(); ++j) {
      double s = 0.0;
      for (std::size_t k = 0; k < v.size(); ++k) s += v[k] * m(first + int(k), j);
      s *= beta;
      for (std::size_t k = 0; k < v.size(); ++k) m(first + int(k), j) -= s * v[k];
    }
  }
  // Columns first.. of row i of m: m <- m H.
  void applyRight(Dense& m) const {
    if (beta == 0.0) return;
    for (int i = 0; i < m.rows(); ++i) {
      double s = 0.0;
      for (std::size_t k = 0; k < v.size(); ++k) s += m(i, first + int(k)) * v[k];
      s *= beta;
      for (std::size_t k = 0; k < v.size(); ++k) m(i, first + int(k)) -= s * v[k];
    }
  }
};

// Compresses the rows r0..r0+rows-1 of x (the columns being x's columns) to their rank by
// Householder reflections with column pivoting: afterwards rows r0..r0+rank-1 hold the
// full-rank part and the rest are zero in x. Each reflection is applied to the same rows of
// every matrix in also. Rank decision: the largest remaining column norm <= tol.
int compressRows(Dense& x, int r0, int rows, double tol, std::initializer_list<Dense*> also) {
  std::vector<bool> used(std::size_t(x.cols()), false);
  int rank = 0;
  for (; rank < rows; ++rank) {
    int pivot = -1;
    double best = -1.0;
    for (int j = 0; j < x.cols(); ++j) {
      if (used[std::size_t(j)]) continue;
      double s = 0.0;
      for (int i = r0 + rank; i < r0 + rows; ++i) s += x(i, j) * x(i, j);
      s = std::sqrt(s);
      if (s > best) {
        best = s;
        pivot = j;
      }
    }
    if (pivot < 0 || !(best > tol)) break;
    used[std::size_t(pivot)] = true;
    std::vector<double> column;
    for (int i = r0 + rank; i < r0 + rows; ++i) column.push_back(x(i, pivot));
    const Householder h = Householder::of(r0 + rank, column);
    h.applyLeft(x);
    for (Dense* other : also) h.applyLeft(*other);
    for (int i = r0 + rank + 1; i < r0 + rows; ++i) x(i, pivot) = 0.0;
  }
  for (int i = r0 + rank; i < r0 + rows; ++i)
    for (int j = 0; j < x.cols(); ++j) x(i, j) = 0.0;
  return rank;
}

// One system's reduction to a D of full row rank. Returns the rank of the final D.
int reduce(System& s, double tol) {
  for (;;) {
    if (s.p == 0) return 0;
    // Rows of [D C]: the rank of D first.
    const int sigma = compressRows(s.d, 0, s.p, tol, {&s.c});
    if (sigma == s.p) return sigma;
    // The output rows sigma..p-1 have D = 0: their C part, by rows.
    const int rho = s.n > 0 ? compressRows(s.c, sigma, s.p - sigma, tol, {}) : 0;
    if (rho == 0) {  // those outputs vanish identically: drop them
      s.c = s.c.block(0, 0, sigma, s.n);
      s.d = s.d.block(0, 0, sigma, s.m);
      s.p = sigma;
      return sigma;
    }
    // By columns onto the last rho states: row sigma+k keeps columns n-rho+k.. only. The
    // same orthogonal change of state coordinates goes to A (both sides), B and C.
    for (int k = rho - 1; k >= 0; --k) {
      const int row = sigma + k;
      const int target = s.n - rho + k;
      std::vector<double> x;
      for (int j = target; j >= 0; --j) x.push_back(s.c(row, j));
      // Built on the reversed columns target..0, so that the mass lands in column target.
      const Householder reversed = Householder::of(0, x);
      Householder h;
      h.first = 0;
      h.beta = reversed.beta;
      h.v.assign(reversed.v.rbegin(), reversed.v.rend());
      h.applyRight(s.c);
      h.applyRight(s.a);
      h.applyLeft(s.a);
      h.applyLeft(s.b);
      for (int j = 0; j < target; ++j) s.c(row, j) = 0.0;
    }
    // The last rho states are fixed by the rows sigma..sigma+rho-1 (no lambda in them):
    // drop both; the rho state equations become outputs ahead of the D rows.
    const int n1 = s.n - rho;
    System next;
    next.n = n1;
    next.m = s.m;
    next.p = rho + sigma;
    next.a = s.a.block(0, 0, n1, n1);
    next.b = s.b.block(0, 0, n1, s.m);
    next.c = Dense::stacked(s.a.block(n1, 0, rho, n1), s.c.block(0, 0, sigma, n1), n1);
    next.d = Dense::stacked(s.b.block(n1, 0, rho, s.m), s.d.block(0, 0, sigma, s.m), s.m);
    s = std::move(next);
  }
}

// Power-of-two scale factor f (exact to apply) that brings `norm` times f nearest to
// `target`; 1 when that is already within a factor of two.
double powerOfTwoTowards(double norm, double target) {
  const int e = static_cast<int>(std::lround(std::log2(target / norm)));
  return std::abs(e) >= 1 ? std::ldexp(1.0, e) : 1.0;
}

// Scales the system by powers of two, which change no digit: the states by a diagonal
// similarity (A -> T^-1 A T, B -> T^-1 B, C -> C T), the inputs and outputs by diagonal
// factors (columns of B and D, rows of C and D). None of these moves a zero. A model whose
// states have wildly different units (a spring constant of 1E17) otherwise has one huge
// entry in the system matrix, whose norm then sets a rank tolerance under which genuine
// entries of B, C and D fall, and zeros are lost.
//
// The states are balanced as for eigenvalues (Parlett and Reinsch: each state's row and
// column, off the diagonal and including B and C, brought to similar 1-norms); the inputs
// and outputs are then brought to the size of A, so that no part of the pencil is
// negligible only by its units. The sweeps are bounded.
void balance(System& s) {
  constexpr int kSweeps = 64;
  constexpr double kRadix = 2.0;
  for (int sweep = 0; sweep < kSweeps; ++sweep) {
    bool changed = false;
    for (int i = 0; i < s.n; ++i) {
      double col = 0.0;
      double row = 0.0;
      for (int k = 0; k < s.n; ++k) {
        if (k == i) continue;
        col += std::fabs(s.a(k, i));
        row += std::fabs(s.a(i, k));
      }
      for (int k = 0; k < s.p; ++k) col += std::fabs(s.c(k, i));
      for (int k = 0; k < s.m; ++k) row += std::fabs(s.b(i, k));
      if (col == 0.0 || row == 0.0 || !std::isfinite(col + row)) continue;
      const double sum = col + row;
      double f = 1.0;
      double c = col;
      double g = row / kRadix;
      while (c < g && f < 0x1p500) {
        f *= kRadix;
        c *= kRadix * kRadix;
      }
      g = row * kRadix;
      while (c >= g && f > 0x1p-500) {
        f /= kRadix;
        c /= kRadix * kRadix;
      }
      if ((c + row) / f >= 0.95 * sum) continue;
      changed = true;
      for (int k = 0; k < s.n; ++k) {
        s.a(k, i) *= f;
        s.a(i, k) /= f;
      }
      for (int k = 0; k < s.p; ++k) s.c(k, i) *= f;
      for (int k = 0; k < s.m; ++k) s.b(i, k) /= f;
    }
    // The size of A, to which the inputs and outputs are brought; nothing to match when A
    // is zero.
    double level = 0.0;
    for (int j = 0; j < s.n; ++j) {
      double sum = 0.0;
      for (int i = 0; i < s.n; ++i) sum += std::fabs(s.a(i, j));
      level = std::max(level, sum);
    }
    if (level > 0.0 && std::isfinite(level)) {
      for (int j = 0; j < s.m; ++j) {
        double norm = 0.0;
        for (int i = 0; i < s.n; ++i) norm += std::fabs(s.b(i, j));
        for (int i = 0; i < s.p; ++i) norm += std::fabs(s.d(i, j));
        if (norm == 0.0 || !std::isfinite(norm)) continue;
        const double f = powerOfTwoTowards(norm, level);
        if (f == 1.0) continue;
        changed = true;
        for (int i = 0; i < s.n; ++i) s.b(i, j) *= f;
        for (int i = 0; i < s.p; ++i) s.d(i, j) *= f;
      }
      for (int i = 0; i < s.p; ++i) {
        double norm = 0.0;
        for (int j = 0; j < s.n; ++j) norm += std::fabs(s.c(i, j));
        for (int j = 0; j < s.m; ++j) norm += std::fabs(s.d(i, j));
        if (norm == 0.0 || !std::isfinite(norm)) continue;
        const double f = powerOfTwoTowards(norm, level);
        if (f == 1.0) continue;
        changed = true;
        for (int j = 0; j < s.n; ++j) s.c(i, j) *= f;
        for (int j = 0; j < s.m; ++j) s.d(i, j) *= f;
      }
    }
    if (!changed) return;
  }
}

double oneNorm(const System& s) {
  double best = 0.0;
  for (int j = 0; j < s.m + s.n; ++j) {
    double sum = 0.0;
    for (int i = 0; i < s.n + s.p; ++i) {
      const bool stateRow = i < s.n;
      const bool inputColumn = j >= s.n;
      const int r = stateRow ? i : i - s.n;
      const int k = inputColumn ? j - s.n : j;
      const double x =
          stateRow ? (inputColumn ? s.b(r, k) : s.a(r, k)) : (inputColumn ? s.d(r, k) : s.c(r, k));
      sum += std::fabs(x);
    }
    best = std::max(best, sum);
  }
  return best;
}

void storeZero(TransmissionZeros& out, double ar, double ai, double beta) {
  if (beta != 0.0) {
    out.re.push_back(ar / beta);
    out.im.push_back(ai / beta);
    return;
  }
  const double inf = std::numeric_limits<double>::infinity();
  out.re.push_back(ar == 0.0 ? 0.0 : std::copysign(inf, ar));
  out.im.push_back(ai == 0.0 ? 0.0 : std::copysign(inf, ai));
}

}  // namespace

TransmissionZeros transmissionZeros(int n, int m, int p, const double* a, const double* b,
                                    const double* c, const double* d) {
  TransmissionZeros out;
  System s;
  s.n = n;
  s.m = m;
  s.p = p;
  s.a = Dense(n, n, a);
  s.b = Dense(n, m, b);
  s.c = Dense(p, n, c);
  s.d = Dense(p, m, d);
  const auto finite = [](const Dense& x) {
    for (int j = 0; j < x.cols(); ++j)
      for (int i = 0; i < x.rows(); ++i)
        if (!std::isfinite(x(i, j))) return false;
    return true;
  };
  if (!finite(s.a) || !finite(s.b) || !finite(s.c) || !finite(s.d)) {
    out.error = n + 1;
    return out;
  }
  balance(s);
  const double tol = oneNorm(s) * kZeroRankFactor;

  out.normalRank = reduce(s, tol);
  if (out.normalRank == 0) return out;
  // The dual system (A^T, C^T, B^T, D^T) has the same zeros; its reduction leaves D square.
  System dual;
  dual.n = s.n;
  dual.m = s.p;
  dual.p = s.m;
  dual.a = s.a.transposed();
  dual.b = s.c.transposed();
  dual.c = s.b.transposed();
  dual.d = s.d.transposed();
  const int sigma = reduce(dual, tol);
  const int nz = dual.n;
  if (nz == 0 || sigma == 0) return out;

  // Column compression of [D C] (sigma x (sigma + nz)) onto its last sigma columns; the
  // same columns of [B A] and [0 I] give Af and Bf.
  const int width = sigma + nz;
  Dense top(sigma, width);  // [D C]
  Dense af(nz, width);      // [B A]
  Dense bf(nz, width);      // [0 I]
  for (int j = 0; j < sigma; ++j) {
    for (int i = 0; i < sigma; ++i) top(i, j) = dual.d(i, j);
    for (int i = 0; i < nz; ++i) af(i, j) = dual.b(i, j);
  }
  for (int j = 0; j < nz; ++j) {
    for (int i = 0; i < sigma; ++i) top(i, sigma + j) = dual.c(i, j);
    for (int i = 0; i < nz; ++i) af(i, sigma + j) = dual.a(i, j);
    bf(j, sigma + j) = 1.0;
  }
  for (int k = sigma - 1; k >= 0; --k) {
    const int target = nz + k;
    std::vector<double> x;
    for (int j = target; j >= 0; --j) x.push_back(top(k, j));
    const Householder reversed = Householder::of(0, x);
    Householder h;
    h.beta = reversed.beta;
    h.v.assign(reversed.v.rbegin(), reversed.v.rend());
    h.applyRight(top);
    h.applyRight(af);
    h.applyRight(bf);
  }
  Dense af1 = af.block(0, 0, nz, nz);
  Dense bf1 = bf.block(0, 0, nz, nz);
  out.count = nz;
  if (nz == 1) {
    storeZero(out, af1(0, 0), 0.0, bf1(0, 0));
    return out;
  }
  const std::size_t count = static_cast<std::size_t>(nz);
  std::vector<double> alfr(count), alfi(count), beta(count);
  out.error =
      generalizedEigenvalues(nz, af1.data(), bf1.data(), alfr.data(), alfi.data(), beta.data());
  if (out.error != 0) return out;
  for (int i = 0; i < nz; ++i) storeZero(out, alfr[i], alfi[i], beta[i]);
  return out;
}

}  // namespace torv
