// large_libraries.cpp - opening LAPACK and KLU by their installed names and resolving the
// routines the large-model paths call.
#include "engine/large_libraries.h"

#include <dlfcn.h>

namespace torv {

namespace {

// The shared-object names the build found (Debian's liblapack.so.3 and libklu.so.1).
#ifndef TORV_LAPACK_SONAME
#define TORV_LAPACK_SONAME "liblapack.so.3"
#endif
#ifndef TORV_KLU_SONAME
#define TORV_KLU_SONAME "libklu.so.1"
#endif

void* openLibrary(const char* name, std::string& why) {
  void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = ::dlerror();
    why = std::string("cannot load ") + name + ": " + (reason ? reason : "unknown reason");
  }
  return handle;
}

template <typename Function>
bool resolve(void* handle, const char* library, const char* symbol, Function& to,
             std::string& why) {
  void* at = ::dlsym(handle, symbol);
  if (!at) {
    why = std::string(library) + " has no " + symbol;
    return false;
  }
  to = reinterpret_cast<Function>(at);
  return true;
}

}  // namespace

bool loadLapack(LapackRoutines& r, std::string& why) {
  if (r.loaded()) return true;
  void* handle = openLibrary(TORV_LAPACK_SONAME, why);
  LapackRoutines found;
  const char* name = TORV_LAPACK_SONAME;
  if (!handle || !resolve(handle, name, "dgetrf_", found.dgetrf, why) ||
      !resolve(handle, name, "dgetrs_", found.dgetrs, why) ||
      !resolve(handle, name, "dgeev_", found.dgeev, why)) {
    return false;
  }
  r = found;
  return true;
}

bool loadKlu(KluRoutines& r, std::string& why) {
  if (r.loaded()) return true;
  void* handle = openLibrary(TORV_KLU_SONAME, why);
  KluRoutines found;
  const char* name = TORV_KLU_SONAME;
  if (!handle || !resolve(handle, name, "klu_defaults", found.defaults, why) ||
      !resolve(handle, name, "klu_analyze", found.analyze, why) ||
      !resolve(handle, name, "klu_factor", found.factor, why) ||
      !resolve(handle, name, "klu_refactor", found.refactor, why) ||
      !resolve(handle, name, "klu_solve", found.solve, why) ||
      !resolve(handle, name, "klu_rcond", found.rcond, why) ||
      !resolve(handle, name, "klu_free_symbolic", found.freeSymbolic, why) ||
      !resolve(handle, name, "klu_free_numeric", found.freeNumeric, why)) {
    return false;
  }
  r = found;
  return true;
}

}  // namespace torv
