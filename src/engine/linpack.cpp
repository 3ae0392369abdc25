// linpack.cpp - the LINPACK general-matrix routines DGEFA, DGESL, DGECO and DGEDI.
//
// Column-oriented Gaussian elimination as LINPACK publishes it, so the inner loops are
// level-1 BLAS calls down contiguous columns. Indices below are 1-based like the pivots.
#include "engine/linpack.h"

#include <cmath>
#include <cstddef>

#include "engine/blas.h"

// Present only when OpenBLAS provides the BLAS: a weak reference stays null elsewhere.
extern "C" int openblas_get_num_threads() __attribute__((weak));
extern "C" void openblas_set_num_threads(int threads) __attribute__((weak));
extern "C" int blas_thread_shutdown_() __attribute__((weak));

namespace torv {

void keepBlasSingleThreaded() {
  if (openblas_set_num_threads == nullptr || openblas_get_num_threads == nullptr) return;
  if (openblas_get_num_threads() == 1) return;  // already so: an earlier executive, or the user
  openblas_set_num_threads(1);
  // The pool started when the library was loaded spins for a while before it sleeps; with one
  // thread it never gets work, so it is ended (the library starts it again if a later caller
  // asks for more threads).
  if (blas_thread_shutdown_ != nullptr) blas_thread_shutdown_();
}

namespace {

// Value-argument front ends for the Fortran BLAS; all our vectors have unit stride.
constexpr int kUnit = 1;

int idamax(int n, const double* x) {
  return idamax_(&n, x, &kUnit);
}
double dasum(int n, const double* x) {
  return dasum_(&n, x, &kUnit);
}
void daxpy(int n, double alpha, const double* x, double* y) {
  daxpy_(&n, &alpha, x, &kUnit, y, &kUnit);
}
double ddot(int n, const double* x, const double* y) {
  return ddot_(&n, x, &kUnit, y, &kUnit);
}
void dscal(int n, double alpha, double* x) {
  dscal_(&n, &alpha, x, &kUnit);
}
void dswap(int n, double* x, double* y) {
  dswap_(&n, x, &kUnit, y, &kUnit);
}

// Element (i, j), 1-based, of a column-major matrix.
inline std::ptrdiff_t at(int lda, int i, int j) {
  return static_cast<std::ptrdiff_t>(i - 1) + static_cast<std::ptrdiff_t>(j - 1) * lda;
}

// Fortran SIGN(a, b): |a| with the sign of b.
inline double withSignOf(double a, double b) {
  return b >= 0.0 ? std::fabs(a) : -std::fabs(a);
}

}  // namespace

void dgefa(double* a, int lda, int n, int* ipvt, int* info) {
  *info = 0;
  if (n <= 0) return;
  for (int k = 1; k < n; ++k) {
    // Pivot: the largest entry on or below the diagonal of column k.
    const int l = idamax(n - k + 1, &a[at(lda, k, k)]) + k - 1;
    ipvt[k - 1] = l;
    if (a[at(lda, l, k)] == 0.0) {
      // The column is already eliminated; record the first such column and go on.
      if (*info == 0) *info = k;
      continue;
    }
    if (l != k) {
      const double t = a[at(lda, l, k)];
      a[at(lda, l, k)] = a[at(lda, k, k)];
      a[at(lda, k, k)] = t;
    }
    // Multipliers, stored negated below the diagonal.
    dscal(n - k, -1.0 / a[at(lda, k, k)], &a[at(lda, k + 1, k)]);
    // Interchange and eliminate column by column.
    for (int j = k + 1; j <= n; ++j) {
      const double t = a[at(lda, l, j)];
      if (l != k) {
        a[at(lda, l, j)] = a[at(lda, k, j)];
        a[at(lda, k, j)] = t;
      }
      daxpy(n - k, t, &a[at(lda, k + 1, k)], &a[at(lda, k + 1, j)]);
    }
  }
  ipvt[n - 1] = n;
  if (a[at(lda, n, n)] == 0.0 && *info == 0) *info = n;
}

void dgesl(const double* a, int lda, int n, const int* ipvt, double* b, int job) {
  if (n <= 0) return;
  if (job == 0) {
    // L y = b, applying the interchanges in the order they were made.
    for (int k = 1; k < n; ++k) {
      const int l = ipvt[k - 1];
      const double t = b[l - 1];
      if (l != k) {
        b[l - 1] = b[k - 1];
        b[k - 1] = t;
      }
      daxpy(n - k, t, &a[at(lda, k + 1, k)], &b[k]);
    }
    // U x = y, by columns from the last.
    for (int k = n; k >= 1; --k) {
      b[k - 1] /= a[at(lda, k, k)];
      daxpy(k - 1, -b[k - 1], &a[at(lda, 1, k)], b);
    }
    return;
  }
  // trans(U) y = b, by inner products down the columns of U.
  for (int k = 1; k <= n; ++k) {
    const double t = ddot(k - 1, &a[at(lda, 1, k)], b);
    b[k - 1] = (b[k - 1] - t) / a[at(lda, k, k)];
  }
  // trans(L) x = y, undoing the interchanges in reverse order.
  for (int k = n - 1; k >= 1; --k) {
    b[k - 1] += ddot(n - k, &a[at(lda, k + 1, k)], &b[k]);
    const int l = ipvt[k - 1];
    if (l != k) {
      const double t = b[l - 1];
      b[l - 1] = b[k - 1];
      b[k - 1] = t;
    }
  }
}

void dgeco(double* a, int lda, int n, int* ipvt, double* rcond, double* z) {
  if (n <= 0) {
    *rcond = 0.0;
    return;
  }
  // 1-norm of A, taken before the factors overwrite it.
  double anorm = 0.0;
  for (int j = 1; j <= n; ++j) anorm = std::fmax(anorm, dasum(n, &a[at(lda, 1, j)]));

  int info = 0;
  dgefa(a, lda, n, ipvt, &info);

  // rcond = 1/(||A|| * estimate of ||inverse(A)||). The estimate is ||z||/||y|| with
  // trans(A) y = e and A z = y, e a vector of +-1 whose signs are chosen as the solve goes
  // to make y grow. Rescaling throughout keeps every quantity in range.

  // trans(U) w = e.
  double ek = 1.0;
  for (int j = 0; j < n; ++j) z[j] = 0.0;
  for (int k = 1; k <= n; ++k) {
    const double ukk = a[at(lda, k, k)];
    if (z[k - 1] != 0.0) ek = withSignOf(ek, -z[k - 1]);
    if (std::fabs(ek - z[k - 1]) > std::fabs(ukk)) {
      const double s = std::fabs(ukk) / std::fabs(ek - z[k - 1]);
      dscal(n, s, z);
      ek *= s;
    }
    double wk = ek - z[k - 1];
    double wkm = -ek - z[k - 1];
    double s = std::fabs(wk);
    double sm = std::fabs(wkm);
    if (ukk != 0.0) {
      wk /= ukk;
      wkm /= ukk;
    } else {
      wk = 1.0;
      wkm = 1.0;
    }
    if (k < n) {
      // Try both signs of e(k) and keep the one that makes the rest of w larger.
      for (int j = k + 1; j <= n; ++j) {
        const double akj = a[at(lda, k, j)];
        sm += std::fabs(z[j - 1] + wkm * akj);
        z[j - 1] += wk * akj;
        s += std::fabs(z[j - 1]);
      }
      if (s < sm) {
        const double t = wkm - wk;
        wk = wkm;
        for (int j = k + 1; j <= n; ++j) z[j - 1] += t * a[at(lda, k, j)];
      }
    }
    z[k - 1] = wk;
  }
  dscal(n, 1.0 / dasum(n, z), z);

  // trans(L) y = w.
  for (int k = n; k >= 1; --k) {
    if (k < n) z[k - 1] += ddot(n - k, &a[at(lda, k + 1, k)], &z[k]);
    if (std::fabs(z[k - 1]) > 1.0) dscal(n, 1.0 / std::fabs(z[k - 1]), z);
    const int l = ipvt[k - 1];
    const double t = z[l - 1];
    z[l - 1] = z[k - 1];
    z[k - 1] = t;
  }
  dscal(n, 1.0 / dasum(n, z), z);

  double ynorm = 1.0;

  // L v = y.
  for (int k = 1; k <= n; ++k) {
    const int l = ipvt[k - 1];
    const double t = z[l - 1];
    z[l - 1] = z[k - 1];
    z[k - 1] = t;
    if (k < n) daxpy(n - k, t, &a[at(lda, k + 1, k)], &z[k]);
    if (std::fabs(z[k - 1]) > 1.0) {
      const double s = 1.0 / std::fabs(z[k - 1]);
      dscal(n, s, z);
      ynorm *= s;
    }
  }
  {
    const double s = 1.0 / dasum(n, z);
    dscal(n, s, z);
    ynorm *= s;
  }

  // U z = v.
  for (int k = n; k >= 1; --k) {
    const double ukk = a[at(lda, k, k)];
    if (std::fabs(z[k - 1]) > std::fabs(ukk)) {
      // Also the path of an exact zero pivot: z collapses and ynorm goes to 0.
      const double s = std::fabs(ukk) / std::fabs(z[k - 1]);
      dscal(n, s, z);
      ynorm *= s;
    }
    if (ukk != 0.0) {
      z[k - 1] /= ukk;
    } else {
      z[k - 1] = 1.0;
    }
    daxpy(k - 1, -z[k - 1], &a[at(lda, 1, k)], z);
  }
  {
    const double s = 1.0 / dasum(n, z);
    dscal(n, s, z);
    ynorm *= s;
  }

  *rcond = anorm != 0.0 ? ynorm / anorm : 0.0;
}

void dgedi(double* a, int lda, int n, const int* ipvt, double* det, double* work, int job) {
  if (n <= 0) return;
  if (job / 10 != 0 && det != nullptr) {
    // Product of the pivots, one sign change per interchange, kept as mantissa and
    // decimal exponent so that large orders neither overflow nor underflow.
    constexpr double kTen = 10.0;
    det[0] = 1.0;
    det[1] = 0.0;
    for (int i = 1; i <= n; ++i) {
      if (ipvt[i - 1] != i) det[0] = -det[0];
      det[0] *= a[at(lda, i, i)];
      if (det[0] == 0.0) break;
      while (std::fabs(det[0]) < 1.0) {
        det[0] *= kTen;
        det[1] -= 1.0;
      }
      while (std::fabs(det[0]) >= kTen) {
        det[0] /= kTen;
        det[1] += 1.0;
      }
    }
  }
  if (job % 10 == 0) return;

  // inverse(U), in place, column by column.
  for (int k = 1; k <= n; ++k) {
    a[at(lda, k, k)] = 1.0 / a[at(lda, k, k)];
    dscal(k - 1, -a[at(lda, k, k)], &a[at(lda, 1, k)]);
    for (int j = k + 1; j <= n; ++j) {
      const double t = a[at(lda, k, j)];
      a[at(lda, k, j)] = 0.0;
      daxpy(k, t, &a[at(lda, 1, k)], &a[at(lda, 1, j)]);
    }
  }
  // inverse(U) * inverse(L): fold in the multipliers from the last column, then undo each
  // row interchange of the factorisation as a column interchange of the inverse.
  for (int k = n - 1; k >= 1; --k) {
    for (int i = k + 1; i <= n; ++i) {
      work[i - 1] = a[at(lda, i, k)];
      a[at(lda, i, k)] = 0.0;
    }
    for (int j = k + 1; j <= n; ++j) daxpy(n, work[j - 1], &a[at(lda, 1, j)], &a[at(lda, 1, k)]);
    const int l = ipvt[k - 1];
    if (l != k) dswap(n, &a[at(lda, 1, k)], &a[at(lda, 1, l)]);
  }
}

}  // namespace torv
