// transmission_zeros.h - the finite transmission zeros of a linear system x' = A x + B u,
// y = C x + D u by the method of Emami-Naeini and Van Dooren: orthogonal row and column
// compressions reduce the system pencil, first of the system and then of its dual, to a
// regular pencil lambda Bf - Af whose generalized eigenvalues are the finite zeros.
//
// The system is first balanced by exact power-of-two scalings of its states, inputs and
// outputs (none moves a zero), so that units alone make no part of it negligible. Rank
// decisions then use one absolute tolerance: the 1-norm of the balanced system matrix
// [A B; C D] times 1.11022302462516E-16.
#ifndef TORV_ANALYSIS_TRANSMISSION_ZEROS_H
#define TORV_ANALYSIS_TRANSMISSION_ZEROS_H

#include <vector>

namespace torv {

inline constexpr double kZeroRankFactor = 1.11022302462516E-16;

struct TransmissionZeros {
  // Rank of D after the first reduction: the normal rank of the system pencil less n. For a
  // single-input single-output system 0 means the transfer function is identically zero.
  int normalRank = 0;
  int count = 0;  // nz, the order of the regular pencil (the number of finite zeros)
  // 0, the QZ iteration's error number, or n + 1 for a system matrix with a NaN or an
  // infinity (no zero is then valid).
  int error = 0;
  // The zeros (count of them, in no set order); a pair with the positive imaginary part
  // first. An eigenvalue with beta = 0 gives an infinite part with the sign of alpha.
  std::vector<double> re;
  std::vector<double> im;
};

// a (n x n), b (n x m), c (p x n), d (p x m), column-major, leading dimensions n, n, p, p.
TransmissionZeros transmissionZeros(int n, int m, int p, const double* a, const double* b,
                                    const double* c, const double* d);

}  // namespace torv

#endif
