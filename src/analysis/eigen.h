// eigen.h - the general real eigenproblem (balance, Hessenberg reduction, shifted QR, with
// the eigenvectors on request). The EIGEN listing built on it is in eigen_listing.h.
#ifndef TORV_ANALYSIS_EIGEN_H
#define TORV_ANALYSIS_EIGEN_H

namespace torv {

// Eigenvalues of the n x n matrix a (column-major, leading dimension n; overwritten) into
// wr/wi (n each; a complex pair with the positive imaginary part first). With wantVectors,
// zr/zi (n x n each, column-major) receive the eigenvectors, column j for eigenvalue j, in
// single precision; otherwise they are not touched and may be null. Returns 0, or the index
// (1-based) of an eigenvalue that did not converge: those with larger indices are valid.
int eigenGeneral(int n, double* a, bool wantVectors, double* wr, double* wi, float* zr, float* zi);

// From this order on the EIGEN analysis of a state matrix calls LAPACK's dgeev (blocked
// Hessenberg reduction and QR), which overtakes the unblocked routines above there; below it
// the results stay those of eigenGeneral, bit for bit. Measured on random matrices, one
// thread: eigenvalues alone 8.9 (ours) against 9.4 ms (dgeev) at order 200, 28 against 24 at
// 300, 633 against 242 at 800; with the vectors dgeev is ahead from about 110 (23 against 13
// ms at 200).
inline constexpr int kLapackEigenFrom = 250;
// From this order on the EIGEN listing says first that the analysis will take a while: dgeev
// takes about 2.5 s at 2,000 states and grows with the cube of the order (some 5 minutes at
// 10,000), and no interrupt reaches it inside the library.
inline constexpr int kSlowEigenFrom = 4000;

// The same contract as eigenGeneral by LAPACK's dgeev (its own balancing and QR; vectors of
// unit length). The error number is dgeev's info: the eigenvalues with larger indices are
// valid.
int eigenLapack(int n, double* a, bool wantVectors, double* wr, double* wi, float* zr, float* zi);

}  // namespace torv

#endif
