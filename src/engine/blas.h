// blas.h - the level-1 BLAS routines we take from the system's BLAS library.
//
// Fortran calling convention: every argument by pointer, default INTEGER is 32 bits,
// 1-based index from IDAMAX (0 when n < 1). Link with the BLAS found by CMake's FindBLAS.
#ifndef TORV_ENGINE_BLAS_H
#define TORV_ENGINE_BLAS_H

extern "C" {

// Index of the first element of largest |dx(i)|.
int idamax_(const int* n, const double* dx, const int* incx);
// Sum of |dx(i)|.
double dasum_(const int* n, const double* dx, const int* incx);
// dy = da*dx + dy.
void daxpy_(const int* n, const double* da, const double* dx, const int* incx, double* dy,
            const int* incy);
// Inner product of dx and dy.
double ddot_(const int* n, const double* dx, const int* incx, const double* dy, const int* incy);
// dx = da*dx.
void dscal_(const int* n, const double* da, double* dx, const int* incx);
// Exchanges dx and dy.
void dswap_(const int* n, double* dx, const int* incx, double* dy, const int* incy);

}  // extern "C"

namespace torv {

// Asks the BLAS library for one thread where it has threads of its own (OpenBLAS starts one per
// core and lets idle ones spin); vectors of a dozen entries gain nothing from sharing out.
// Does nothing with a BLAS that has no such call.
void keepBlasSingleThreaded();

}  // namespace torv

#endif  // TORV_ENGINE_BLAS_H
