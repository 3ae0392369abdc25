// eigen.cpp - the general real eigenproblem: balancing, Hessenberg reduction, the shifted
// double-step QR iteration with optional eigenvectors, and the back-transformation.
//
// Written from the published descriptions of the EISPACK routines BALANC, ELMHES, ELTRAN,
// HQR, HQR2 and BALBAK (Wilkinson and Reinsch, Handbook for Automatic Computation II, and
// the EISPACK guide), with the differences named in eigen_steps.h. Indices follow the
// published 1-based notation through a small column-major view.
#include "analysis/eigen.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "analysis/eigen_steps.h"
#include "engine/large_libraries.h"

namespace torv {
namespace eigen {
namespace {

// 1-based view of a column-major n x n matrix.
class Matrix {
 public:
  Matrix(double* data, int n) : data_(data), n_(n) {}
  double& operator()(int i, int j) const {
    return data_[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * n_];
  }

 private:
  double* data_;
  std::size_t n_;
};

// |a| with the sign of b (FORTRAN SIGN: a zero b counts as positive).
double withSign(double a, double b) {
  return b >= 0.0 ? std::fabs(a) : -std::fabs(a);
}

// (ar + i ai) / (br + i bi), scaled against overflow.
void complexDivide(double ar, double ai, double br, double bi, double& cr, double& ci) {
  const double s = std::fabs(br) + std::fabs(bi);
  const double ars = ar / s;
  const double ais = ai / s;
  const double brs = br / s;
  const double bis = bi / s;
  const double d = brs * brs + bis * bis;
  cr = (ars * brs + ais * bis) / d;
  ci = (ais * brs - ars * bis) / d;
}

// Sum of |h(i, j)| over the Hessenberg part: the scale of every negligibility test.
double hessenbergNorm(int n, const Matrix& h) {
  double norm = 0.0;
  for (int i = 1; i <= n; ++i) {
    for (int j = std::max(1, i - 1); j <= n; ++j) norm += std::fabs(h(i, j));
  }
  return norm;
}

// The roots isolated by balancing are the diagonal elements outside low..igh.
void storeIsolatedRoots(int n, int low, int igh, const Matrix& h, double* wr, double* wi) {
  for (int i = 1; i <= n; ++i) {
    if (i >= low && i <= igh) continue;
    wr[i - 1] = h(i, i);
    wi[i - 1] = 0.0;
  }
}

// The QR iteration shared by the eigenvalue-only and the eigenvector forms. With z, rows
// and columns outside the active block are transformed as well and the transformations are
// accumulated into z (the eigenvector form); the negligibility test differs between them.
class ShiftedQr {
 public:
  ShiftedQr(int n, int low, int igh, double* h, double* wr, double* wi, double* z, QrTrace* trace)
      : n_(n),
        low_(low),
        igh_(igh),
        h_(h, n),
        z_(z, n),
        vectors_(z != nullptr),
        wr_(wr),
        wi_(wi),
        trace_(trace) {}

  // Returns 0, or the index of the eigenvalue that did not converge.
  int run() {
    norm_ = hessenbergNorm(n_, h_);
    storeIsolatedRoots(n_, low_, igh_, h_, wr_, wi_);
    int en = igh_;
    double t = 0.0;  // the accumulated exceptional shifts
    while (en >= low_) {
      int its = 0;
      for (;;) {
        const int l = smallSubdiagonal(en);
        double x = h_(en, en);
        if (l == en) {  // one root
          if (vectors_) h_(en, en) = x + t;
          wr_[en - 1] = x + t;
          wi_[en - 1] = 0.0;
          en -= 1;
          break;
        }
        const int na = en - 1;
        double y = h_(na, na);
        double w = h_(en, na) * h_(na, en);
        if (l == na) {  // two roots
          twoRoots(en, x, y, w, t);
          en -= 2;
          break;
        }
        if (its == kMaxIterations) return en;
        double s = 0.0;
        const bool exceptional = its == kFirstExceptionalShift || its == kSecondExceptionalShift;
        if (exceptional) {
          t += x;
          for (int i = low_; i <= en; ++i) h_(i, i) -= x;
          s = std::fabs(h_(en, na)) + std::fabs(h_(na, en - 2));
          x = 0.75 * s;
          y = x;
          w = -0.4375 * s * s;
        }
        if (trace_) trace_->iterations.push_back({en, l, its, exceptional, x, y, w, s});
        ++its;
        doubleStep(en, l, x, y, w);
      }
    }
    if (vectors_) backSubstitute();
    return 0;
  }

 private:
  // The largest l <= en with a negligible h(l, l-1), or low.
  int smallSubdiagonal(int en) const {
    for (int l = en; l > low_; --l) {
      double scale = norm_;
      if (!vectors_) {
        scale = std::fabs(h_(l - 1, l - 1)) + std::fabs(h_(l, l));
        if (scale == 0.0) scale = norm_;
      }
      if (std::fabs(h_(l, l - 1)) <= kRelativePrecision * scale) return l;
    }
    return low_;
  }

  // The trailing 2 x 2 block of rows na, en has split off: its two eigenvalues, and in the
  // eigenvector form the rotation that makes a real pair upper triangular.
  void twoRoots(int en, double x, double y, double w, double t) {
    const int na = en - 1;
    double p = (y - x) / 2.0;
    double q = p * p + w;
    double zz = std::sqrt(std::fabs(q));
    if (vectors_) {
      h_(en, en) = x + t;
      x = h_(en, en);
      h_(na, na) = y + t;
    } else {
      x += t;
    }
    if (q < 0.0) {  // complex pair, the positive imaginary part first
      wr_[na - 1] = x + p;
      wr_[en - 1] = x + p;
      wi_[na - 1] = zz;
      wi_[en - 1] = -zz;
      return;
    }
    zz = p + withSign(zz, p);
    wr_[na - 1] = x + zz;
    wr_[en - 1] = wr_[na - 1];
    if (zz != 0.0) wr_[en - 1] = x - w / zz;
    wi_[na - 1] = 0.0;
    wi_[en - 1] = 0.0;
    if (!vectors_) return;
    x = h_(en, na);
    const double s = std::fabs(x) + std::fabs(zz);
    p = x / s;
    q = zz / s;
    const double r = std::sqrt(p * p + q * q);
    p /= r;
    q /= r;
    for (int j = na; j <= n_; ++j) {
      zz = h_(na, j);
      h_(na, j) = q * zz + p * h_(en, j);
      h_(en, j) = q * h_(en, j) - p * zz;
    }
    for (int i = 1; i <= en; ++i) {
      zz = h_(i, na);
      h_(i, na) = q * zz + p * h_(i, en);
      h_(i, en) = q * h_(i, en) - p * zz;
    }
    for (int i = low_; i <= igh_; ++i) {
      zz = z_(i, na);
      z_(i, na) = q * zz + p * z_(i, en);
      z_(i, en) = q * z_(i, en) - p * zz;
    }
  }

  // One Francis double-shift step on rows l..en, started where two consecutive subdiagonal
  // elements are small enough.
  void doubleStep(int en, int l, double x, double y, double w) {
    const int na = en - 1;
    const int enm2 = na - 1;
    double p = 0.0;
    double q = 0.0;
    double r = 0.0;
    int m = enm2;
    for (; m >= l; --m) {
      const double zz = h_(m, m);
      r = x - zz;
      double s = y - zz;
      p = (r * s - w) / h_(m + 1, m) + h_(m, m + 1);
      q = h_(m + 1, m + 1) - zz - r - s;
      r = h_(m + 2, m + 1);
      s = std::fabs(p) + std::fabs(q) + std::fabs(r);
      p /= s;
      q /= s;
      r /= s;
      if (m == l) break;
      if (std::fabs(h_(m, m - 1)) * (std::fabs(q) + std::fabs(r)) <=
          kRelativePrecision * std::fabs(p) *
              (std::fabs(h_(m - 1, m - 1)) + std::fabs(zz) + std::fabs(h_(m + 1, m + 1)))) {
        break;
      }
    }
    for (int i = m + 2; i <= en; ++i) {
      h_(i, i - 2) = 0.0;
      if (i != m + 2) h_(i, i - 3) = 0.0;
    }
    const int lastColumn = vectors_ ? n_ : en;
    const int firstRow = vectors_ ? 1 : l;
    for (int k = m; k <= na; ++k) {
      const bool notLast = k != na;
      double xk = 0.0;
      if (k != m) {
        p = h_(k, k - 1);
        q = h_(k + 1, k - 1);
        r = notLast ? h_(k + 2, k - 1) : 0.0;
        xk = std::fabs(p) + std::fabs(q) + std::fabs(r);
        if (xk == 0.0) continue;
        p /= xk;
        q /= xk;
        r /= xk;
      }
      const double s = withSign(std::sqrt(p * p + q * q + r * r), p);
      if (k != m) {
        h_(k, k - 1) = -s * xk;
      } else if (l != m) {
        h_(k, k - 1) = -h_(k, k - 1);
      }
      p += s;
      const double u = p / s;
      const double v = q / s;
      const double zz = r / s;
      q /= p;
      r /= p;
      const int lastRow = std::min(en, k + 3);
      if (notLast) {
        for (int j = k; j <= lastColumn; ++j) {
          const double pj = h_(k, j) + q * h_(k + 1, j) + r * h_(k + 2, j);
          h_(k, j) -= pj * u;
          h_(k + 1, j) -= pj * v;
          h_(k + 2, j) -= pj * zz;
        }
        for (int i = firstRow; i <= lastRow; ++i) {
          const double pi = u * h_(i, k) + v * h_(i, k + 1) + zz * h_(i, k + 2);
          h_(i, k) -= pi;
          h_(i, k + 1) -= pi * q;
          h_(i, k + 2) -= pi * r;
        }
        if (vectors_) {
          for (int i = low_; i <= igh_; ++i) {
            const double pi = u * z_(i, k) + v * z_(i, k + 1) + zz * z_(i, k + 2);
            z_(i, k) -= pi;
            z_(i, k + 1) -= pi * q;
            z_(i, k + 2) -= pi * r;
          }
        }
      } else {
        for (int j = k; j <= lastColumn; ++j) {
          const double pj = h_(k, j) + q * h_(k + 1, j);
          h_(k, j) -= pj * u;
          h_(k + 1, j) -= pj * v;
        }
        for (int i = firstRow; i <= lastRow; ++i) {
          const double pi = u * h_(i, k) + v * h_(i, k + 1);
          h_(i, k) -= pi;
          h_(i, k + 1) -= pi * q;
        }
        if (vectors_) {
          for (int i = low_; i <= igh_; ++i) {
            const double pi = u * z_(i, k) + v * z_(i, k + 1);
            z_(i, k) -= pi;
            z_(i, k + 1) -= pi * q;
          }
        }
      }
    }
  }

  // The eigenvectors of the quasi-triangular matrix by back substitution, then multiplied
  // by the accumulated transformations.
  void backSubstitute() {
    if (norm_ == 0.0) return;
    const double tiny = kRelativePrecision * norm_;
    for (int en = n_; en >= 1; --en) {
      const double p = wr_[en - 1];
      const double q = wi_[en - 1];
      if (q == 0.0) {
        realVector(en, p, tiny);
      } else if (q < 0.0) {
        complexVector(en, p, q, tiny);
      }
    }
    // Vectors of the isolated roots.
    for (int i = 1; i <= n_; ++i) {
      if (i >= low_ && i <= igh_) continue;
      for (int j = i; j <= n_; ++j) z_(i, j) = h_(i, j);
    }
    for (int j = n_; j >= low_; --j) {
      const int m = std::min(j, igh_);
      for (int i = low_; i <= igh_; ++i) {
        double zz = 0.0;
        for (int k = low_; k <= m; ++k) zz += z_(i, k) * h_(k, j);
        z_(i, j) = zz;
      }
    }
  }

  void realVector(int en, double p, double tiny) {
    int m = en;
    h_(en, en) = 1.0;
    double zz = 0.0;
    double s = 0.0;
    for (int i = en - 1; i >= 1; --i) {
      const double w = h_(i, i) - p;
      double r = 0.0;
      for (int j = m; j <= en; ++j) r += h_(i, j) * h_(j, en);
      if (wi_[i - 1] < 0.0) {  // first row of a 2 x 2 block seen from below: solve with i-1
        zz = w;
        s = r;
        continue;
      }
      m = i;
      if (wi_[i - 1] == 0.0) {
        const double t = w != 0.0 ? w : tiny;
        h_(i, en) = -r / t;
        continue;
      }
      const double x = h_(i, i + 1);
      const double y = h_(i + 1, i);
      const double qq = (wr_[i - 1] - p) * (wr_[i - 1] - p) + wi_[i - 1] * wi_[i - 1];
      const double t = (x * s - zz * r) / qq;
      h_(i, en) = t;
      h_(i + 1, en) = std::fabs(x) > std::fabs(zz) ? (-r - w * t) / x : (-s - y * t) / zz;
    }
  }

  // The vector of the pair member en (negative imaginary part q) in columns na (real part)
  // and en (imaginary part); the last component is chosen imaginary so that the vector
  // matrix stays triangular.
  void complexVector(int en, double p, double q, double tiny) {
    const int na = en - 1;
    int m = na;
    if (std::fabs(h_(en, na)) > std::fabs(h_(na, en))) {
      h_(na, na) = q / h_(en, na);
      h_(na, en) = -(h_(en, en) - p) / h_(en, na);
    } else {
      complexDivide(0.0, -h_(na, en), h_(na, na) - p, q, h_(na, na), h_(na, en));
    }
    h_(en, na) = 0.0;
    h_(en, en) = 1.0;
    double zz = 0.0;
    double r = 0.0;
    double s = 0.0;
    for (int i = na - 1; i >= 1; --i) {
      const double w = h_(i, i) - p;
      double ra = 0.0;
      double sa = 0.0;
      for (int j = m; j <= en; ++j) {
        ra += h_(i, j) * h_(j, na);
        sa += h_(i, j) * h_(j, en);
      }
      if (wi_[i - 1] < 0.0) {
        zz = w;
        r = ra;
        s = sa;
        continue;
      }
      m = i;
      if (wi_[i - 1] == 0.0) {
        complexDivide(-ra, -sa, w, q, h_(i, na), h_(i, en));
        continue;
      }
      const double x = h_(i, i + 1);
      const double y = h_(i + 1, i);
      double vr = (wr_[i - 1] - p) * (wr_[i - 1] - p) + wi_[i - 1] * wi_[i - 1] - q * q;
      const double vi = (wr_[i - 1] - p) * 2.0 * q;
      if (vr == 0.0 && vi == 0.0) {
        vr = tiny * (std::fabs(w) + std::fabs(q) + std::fabs(x) + std::fabs(y) + std::fabs(zz));
      }
      complexDivide(x * r - zz * ra + q * sa, x * s - zz * sa - q * ra, vr, vi, h_(i, na),
                    h_(i, en));
      if (std::fabs(x) > std::fabs(zz) + std::fabs(q)) {
        h_(i + 1, na) = (-ra - w * h_(i, na) + q * h_(i, en)) / x;
        h_(i + 1, en) = (-sa - w * h_(i, en) - q * h_(i, na)) / x;
      } else {
        complexDivide(-r - y * h_(i, na), -s - y * h_(i, en), zz, q, h_(i + 1, na), h_(i + 1, en));
      }
    }
  }

  int n_;
  int low_;
  int igh_;
  Matrix h_;
  Matrix z_;
  bool vectors_;
  double* wr_;
  double* wi_;
  QrTrace* trace_;
  double norm_ = 0.0;
};

// Row and column j of a exchanged with m, the record kept in scale (BALANC's exchange).
void exchange(int n, const Matrix& a, int j, int m, int k, int l, double* scale) {
  scale[m - 1] = j;
  if (j == m) return;
  for (int i = 1; i <= l; ++i) std::swap(a(i, j), a(i, m));
  for (int i = k; i <= n; ++i) std::swap(a(j, i), a(m, i));
}

}  // namespace

void balance(int n, double* data, int& low, int& igh, double* scale) {
  const Matrix a(data, n);
  const double radix = kBalanceRadix;
  const double radixSquared = radix * radix;
  int k = 1;
  int l = n;
  // Rows with no off-diagonal element in columns 1..l isolate an eigenvalue: push them down.
  for (bool found = true; found && l >= 1;) {
    found = false;
    for (int j = l; j >= 1; --j) {
      bool isolated = true;
      for (int i = 1; i <= l && isolated; ++i) isolated = i == j || a(j, i) == 0.0;
      if (!isolated) continue;
      exchange(n, a, j, l, k, l, scale);
      if (l == 1) {
        low = k;
        igh = l;
        return;
      }
      --l;
      found = true;
      break;
    }
  }
  // Columns with no off-diagonal element in rows k..l: push them left.
  for (bool found = true; found;) {
    found = false;
    for (int j = k; j <= l; ++j) {
      bool isolated = true;
      for (int i = k; i <= l && isolated; ++i) isolated = i == j || a(i, j) == 0.0;
      if (!isolated) continue;
      exchange(n, a, j, k, k, l, scale);
      ++k;
      found = true;
      break;
    }
  }
  for (int i = k; i <= l; ++i) scale[i - 1] = 1.0;
  // Scale rows and columns k..l until no scaling reduces a row plus column norm enough.
  for (bool changed = true; changed;) {
    changed = false;
    for (int i = k; i <= l; ++i) {
      double c = 0.0;
      double r = 0.0;
      for (int j = k; j <= l; ++j) {
        if (j == i) continue;
        c += std::fabs(a(j, i));
        r += std::fabs(a(i, j));
      }
      // Zero sums (also by underflow) leave the row alone; so do non-finite ones, which no
      // power of the radix can balance.
      if (c == 0.0 || r == 0.0 || !std::isfinite(c) || !std::isfinite(r)) continue;
      double g = r / radix;
      double f = 1.0;
      const double s = c + r;
      while (c < g) {
        f *= radix;
        c *= radixSquared;
      }
      g = r * radix;
      while (c >= g) {
        f /= radix;
        c /= radixSquared;
      }
      if ((c + r) / f >= kBalanceAcceptance * s) continue;
      g = 1.0 / f;
      scale[i - 1] *= f;
      changed = true;
      for (int j = k; j <= n; ++j) a(i, j) *= g;
      for (int j = 1; j <= l; ++j) a(j, i) *= f;
    }
  }
  low = k;
  igh = l;
}

void reduceHessenberg(int n, int low, int igh, double* data, int* perm) {
  const Matrix a(data, n);
  for (int m = low + 1; m <= igh - 1; ++m) {
    // The pivot: the largest element of column m-1 at or below row m.
    double x = 0.0;
    int i = m;
    for (int j = m; j <= igh; ++j) {
      if (std::fabs(a(j, m - 1)) > std::fabs(x)) {
        x = a(j, m - 1);
        i = j;
      }
    }
    perm[m - 1] = i;
    if (i != m) {
      for (int j = m - 1; j <= n; ++j) std::swap(a(i, j), a(m, j));
      for (int j = 1; j <= igh; ++j) std::swap(a(j, i), a(j, m));
    }
    if (x == 0.0) continue;
    for (int r = m + 1; r <= igh; ++r) {
      double y = a(r, m - 1);
      if (y == 0.0) continue;
      y /= x;
      a(r, m - 1) = y;
      for (int j = m; j <= n; ++j) a(r, j) -= y * a(m, j);
      for (int j = 1; j <= igh; ++j) a(j, m) += y * a(j, r);
    }
  }
}

void accumulateHessenberg(int n, int low, int igh, const double* data, const int* perm,
                          double* zdata) {
  const Matrix a(const_cast<double*>(data), n);
  const Matrix z(zdata, n);
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) z(i, j) = 0.0;
    z(j, j) = 1.0;
  }
  for (int mp = igh - 1; mp >= low + 1; --mp) {
    for (int i = mp + 1; i <= igh; ++i) z(i, mp) = a(i, mp - 1);
    const int i = perm[mp - 1];
    if (i == mp) continue;
    for (int j = mp; j <= igh; ++j) {
      z(mp, j) = z(i, j);
      z(i, j) = 0.0;
    }
    z(i, mp) = 1.0;
  }
}

int hessenbergEigenvalues(int n, int low, int igh, double* h, double* wr, double* wi,
                          QrTrace* trace) {
  return ShiftedQr(n, low, igh, h, wr, wi, nullptr, trace).run();
}

int hessenbergEigenvectors(int n, int low, int igh, double* h, double* wr, double* wi, double* z,
                           QrTrace* trace) {
  return ShiftedQr(n, low, igh, h, wr, wi, z, trace).run();
}

void balanceBack(int n, int low, int igh, const double* scale, int m, double* zdata) {
  const Matrix z(zdata, n);
  if (igh != low) {
    for (int i = low; i <= igh; ++i) {
      for (int j = 1; j <= m; ++j) z(i, j) *= scale[i - 1];
    }
  }
  // Undo the isolating exchanges: those below low were made last, so undo them first
  // (low-1 down to 1), then those above igh in increasing order.
  for (int ii = 1; ii <= n; ++ii) {
    int i = ii;
    if (i >= low && i <= igh) continue;
    if (i < low) i = low - ii;
    const int k = static_cast<int>(scale[i - 1]);
    if (k == i) continue;
    for (int j = 1; j <= m; ++j) std::swap(z(i, j), z(k, j));
  }
}

// The eigenvectors packed as the QR drivers leave them, unpacked into real and imaginary
// parts in single precision.
void unpackVectors(int n, const std::vector<double>& z, const double* wi, float* zr, float* zi) {
  // Unpack: a pair's packed columns j (real part) and j+1 (imaginary part) give the vector
  // of member j and, conjugated, that of member j+1.
  const auto column = [n](int j) { return static_cast<std::size_t>(j) * n; };
  for (int j = 0; j < n; ++j) {
    const double* re = z.data() + column(j);
    const double* im = nullptr;
    double sign = 1.0;
    if (wi[j] > 0.0 && j + 1 < n) {
      im = z.data() + column(j + 1);
    } else if (wi[j] < 0.0 && j > 0) {
      re = z.data() + column(j - 1);
      im = z.data() + column(j);
      sign = -1.0;
    }
    for (int i = 0; i < n; ++i) {
      zr[column(j) + i] = static_cast<float>(re[i]);
      zi[column(j) + i] = im ? static_cast<float>(sign * im[i]) : 0.0f;
    }
  }
}

}  // namespace eigen

namespace {

// A NaN or an infinity would make the vector iteration's norm test accept every element as
// negligible and report the diagonal as converged eigenvalues: such a matrix is refused, none
// of its eigenvalues being valid, and its vectors (when asked for) are zeros.
bool notFinite(std::size_t nn, const double* a, bool wantVectors, float* zr, float* zi) {
  if (std::all_of(a, a + nn, [](double x) { return std::isfinite(x); })) return false;
  if (wantVectors) {
    std::fill(zr, zr + nn, 0.0f);
    std::fill(zi, zi + nn, 0.0f);
  }
  return true;
}

}  // namespace

int eigenGeneral(int n, double* a, bool wantVectors, double* wr, double* wi, float* zr, float* zi) {
  if (n <= 0) return 0;
  const std::size_t nn = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  if (notFinite(nn, a, wantVectors, zr, zi)) return n;
  std::vector<double> scale(static_cast<std::size_t>(n));
  std::vector<int> perm(static_cast<std::size_t>(n), 0);
  int low = 1;
  int igh = n;
  eigen::balance(n, a, low, igh, scale.data());
  eigen::reduceHessenberg(n, low, igh, a, perm.data());
  if (!wantVectors) return eigen::hessenbergEigenvalues(n, low, igh, a, wr, wi);

  std::vector<double> z(nn);
  eigen::accumulateHessenberg(n, low, igh, a, perm.data(), z.data());
  const int error = eigen::hessenbergEigenvectors(n, low, igh, a, wr, wi, z.data());
  if (error != 0) {
    // No vectors are valid: hand back zeros rather than a half-transformed basis.
    std::fill(zr, zr + nn, 0.0f);
    std::fill(zi, zi + nn, 0.0f);
    return error;
  }
  eigen::balanceBack(n, low, igh, scale.data(), n, z.data());
  eigen::unpackVectors(n, z, wi, zr, zi);
  return 0;
}

int eigenLapack(int n, double* a, bool wantVectors, double* wr, double* wi, float* zr, float* zi) {
  if (n <= 0) return 0;
  const std::size_t nn = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  if (notFinite(nn, a, wantVectors, zr, zi)) return n;
  // LAPACK is loaded on first use; without it the EISPACK path gives the same eigenvalues.
  LapackRoutines lapack;
  std::string why;
  if (!loadLapack(lapack, why)) return eigenGeneral(n, a, wantVectors, wr, wi, zr, zi);
  const char jobvl = 'N';
  const char jobvr = wantVectors ? 'V' : 'N';
  std::vector<double> z(wantVectors ? nn : 1);
  const int ldvr = wantVectors ? n : 1;
  double none = 0.0;
  const int one = 1;
  int info = 0;
  // The work size dgeev asks for, then the call.
  int query = -1;
  double best = 0.0;
  lapack.dgeev(&jobvl, &jobvr, &n, a, &n, wr, wi, &none, &one, z.data(), &ldvr, &best, &query,
               &info, 1, 1);
  int lwork = info == 0 ? static_cast<int>(best) : 0;
  lwork = std::max(lwork, wantVectors ? 4 * n : 3 * n);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  lapack.dgeev(&jobvl, &jobvr, &n, a, &n, wr, wi, &none, &one, z.data(), &ldvr, work.data(), &lwork,
               &info, 1, 1);
  if (info != 0) {
    if (wantVectors) {
      std::fill(zr, zr + nn, 0.0f);
      std::fill(zi, zi + nn, 0.0f);
    }
    return info > 0 ? info : n;
  }
  if (wantVectors) eigen::unpackVectors(n, z, wi, zr, zi);
  return 0;
}

}  // namespace torv
