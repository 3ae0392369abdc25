// large_libraries.h - LAPACK and KLU, loaded when a large model first needs them.
//
// Only blocks and analyses past the dense thresholds call them, so a small model's session
// never maps the libraries nor pays their symbol relocations at start (about 0.6 ms of a
// 20 ms default session). Each user resolves the routines it calls when it is made; the
// dynamic loader keeps one copy of each library however many users ask, and keeps it until
// the process ends (nothing is unloaded, so a resolved routine stays valid).
#ifndef TORV_ENGINE_LARGE_LIBRARIES_H
#define TORV_ENGINE_LARGE_LIBRARIES_H

#include <klu.h>

#include <string>

namespace torv {

// The LAPACK routines, with the Fortran calling convention (hidden character lengths last).
struct LapackRoutines {
  void (*dgetrf)(const int* m, const int* n, double* a, const int* lda, int* ipiv,
                 int* info) = nullptr;
  void (*dgetrs)(const char* trans, const int* n, const int* nrhs, const double* a, const int* lda,
                 const int* ipiv, double* b, const int* ldb, int* info,
                 unsigned long transLength) = nullptr;
  void (*dgeev)(const char* jobvl, const char* jobvr, const int* n, double* a, const int* lda,
                double* wr, double* wi, double* vl, const int* ldvl, double* vr, const int* ldvr,
                double* work, const int* lwork, int* info, unsigned long jobvlLength,
                unsigned long jobvrLength) = nullptr;
  bool loaded() const { return dgetrf && dgetrs && dgeev; }
};

// The KLU routines the sparse factors call (klu.h's declarations, as pointers).
struct KluRoutines {
  int (*defaults)(klu_common* common) = nullptr;
  klu_symbolic* (*analyze)(int n, int* start, int* index, klu_common* common) = nullptr;
  klu_numeric* (*factor)(int* start, int* index, double* values, klu_symbolic* symbolic,
                         klu_common* common) = nullptr;
  int (*refactor)(int* start, int* index, double* values, klu_symbolic* symbolic,
                  klu_numeric* numeric, klu_common* common) = nullptr;
  int (*solve)(klu_symbolic* symbolic, klu_numeric* numeric, int ldim, int nrhs, double* b,
               klu_common* common) = nullptr;
  int (*rcond)(klu_symbolic* symbolic, klu_numeric* numeric, klu_common* common) = nullptr;
  int (*freeSymbolic)(klu_symbolic** symbolic, klu_common* common) = nullptr;
  int (*freeNumeric)(klu_numeric** numeric, klu_common* common) = nullptr;
  bool loaded() const {
    return defaults && analyze && factor && refactor && solve && rcond && freeSymbolic &&
           freeNumeric;
  }
};

// Loads the library and resolves every routine; false, with the reason in `why` (the library
// and the loader's words), when one is missing. The routines stay null then.
bool loadLapack(LapackRoutines& routines, std::string& why);
bool loadKlu(KluRoutines& routines, std::string& why);

}  // namespace torv

#endif
