/* linear_fmu.c - a small FMI 2.0 model exchange FMU for the linearisation tests, written from
   the standard's function list. States x1, x2, input u, output y:
     der(x1) = -x1 + 2 x2 + 0.5 u + 0.1 x1^2
     der(x2) = -3 x1 - 4 x2 + 1.5 u
     y       = 2 x1 - x2 + 0.25 u + 0.3 x2^2
   fmi2GetDirectionalDerivative gives the exact partial derivatives; the Integer outputs
   ddcalls and nder count its calls and those of fmi2GetDerivatives. */
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

typedef void* fmi2Component;
typedef unsigned int fmi2ValueReference;
typedef double fmi2Real;
typedef int fmi2Integer;
typedef int fmi2Boolean;
typedef const char* fmi2String;
typedef enum { fmi2OK, fmi2Warning, fmi2Discard, fmi2Error, fmi2Fatal, fmi2Pending } fmi2Status;
typedef void (*Logger)(void*, fmi2String, fmi2Status, fmi2String, fmi2String, ...);
typedef struct {
  Logger logger;
  void* allocateMemory;
  void* freeMemory;
  void* stepFinished;
  void* componentEnvironment;
} Callbacks;
typedef struct {
  fmi2Boolean newDiscreteStatesNeeded, terminateSimulation, nominalsOfContinuousStatesChanged,
      valuesOfContinuousStatesChanged, nextEventTimeDefined;
  fmi2Real nextEventTime;
} EventInfo;

typedef struct {
  double t, x1, x2, u;
  int ddcalls, nder;
} Model;

enum { VR_TIME, VR_X1, VR_X2, VR_DX1, VR_DX2, VR_U, VR_Y, VR_DDCALLS, VR_NDER };

static double der1(const Model* m) {
  return -m->x1 + 2 * m->x2 + 0.5 * m->u + 0.1 * m->x1 * m->x1;
}
static double der2(const Model* m) {
  return -3 * m->x1 - 4 * m->x2 + 1.5 * m->u;
}
static double out(const Model* m) {
  return 2 * m->x1 - m->x2 + 0.25 * m->u + 0.3 * m->x2 * m->x2;
}

EXPORT const char* fmi2GetVersion(void) {
  return "2.0";
}
EXPORT const char* fmi2GetTypesPlatform(void) {
  return "default";
}
EXPORT fmi2Component fmi2Instantiate(fmi2String name, int type, fmi2String guid,
                                     fmi2String resources, const Callbacks* cb, fmi2Boolean visible,
                                     fmi2Boolean logging) {
  (void)name;
  (void)guid;
  (void)resources;
  (void)cb;
  (void)visible;
  (void)logging;
  if (type != 0) return NULL;
  return calloc(1, sizeof(Model));
}
EXPORT void fmi2FreeInstance(fmi2Component c) {
  free(c);
}
EXPORT fmi2Status fmi2SetDebugLogging(fmi2Component c, fmi2Boolean on, size_t n,
                                      const fmi2String cats[]) {
  (void)c;
  (void)on;
  (void)n;
  (void)cats;
  return fmi2OK;
}
EXPORT fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean td, fmi2Real tol, fmi2Real t0,
                                      fmi2Boolean sd, fmi2Real stop) {
  (void)td;
  (void)tol;
  (void)sd;
  (void)stop;
  ((Model*)c)->t = t0;
  return fmi2OK;
}
EXPORT fmi2Status fmi2EnterInitializationMode(fmi2Component c) {
  (void)c;
  return fmi2OK;
}
EXPORT fmi2Status fmi2ExitInitializationMode(fmi2Component c) {
  (void)c;
  return fmi2OK;
}
EXPORT fmi2Status fmi2Terminate(fmi2Component c) {
  (void)c;
  return fmi2OK;
}
EXPORT fmi2Status fmi2Reset(fmi2Component c) {
  memset(c, 0, sizeof(Model));
  return fmi2OK;
}

EXPORT fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[], size_t n,
                              fmi2Real v[]) {
  Model* m = c;
  for (size_t k = 0; k < n; ++k) {
    switch (vr[k]) {
      case VR_TIME:
        v[k] = m->t;
        break;
      case VR_X1:
        v[k] = m->x1;
        break;
      case VR_X2:
        v[k] = m->x2;
        break;
      case VR_DX1:
        v[k] = der1(m);
        break;
      case VR_DX2:
        v[k] = der2(m);
        break;
      case VR_U:
        v[k] = m->u;
        break;
      case VR_Y:
        v[k] = out(m);
        break;
      default:
        return fmi2Error;
    }
  }
  return fmi2OK;
}
EXPORT fmi2Status fmi2SetReal(fmi2Component c, const fmi2ValueReference vr[], size_t n,
                              const fmi2Real v[]) {
  Model* m = c;
  for (size_t k = 0; k < n; ++k) {
    if (vr[k] == VR_X1)
      m->x1 = v[k];
    else if (vr[k] == VR_X2)
      m->x2 = v[k];
    else if (vr[k] == VR_U)
      m->u = v[k];
    else
      return fmi2Error;
  }
  return fmi2OK;
}
EXPORT fmi2Status fmi2GetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t n,
                                 fmi2Integer v[]) {
  Model* m = c;
  for (size_t k = 0; k < n; ++k) {
    if (vr[k] == VR_DDCALLS)
      v[k] = m->ddcalls;
    else if (vr[k] == VR_NDER)
      v[k] = m->nder;
    else
      return fmi2Error;
  }
  return fmi2OK;
}
EXPORT fmi2Status fmi2SetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t n,
                                 const fmi2Integer v[]) {
  (void)c;
  (void)vr;
  (void)v;
  return n == 0 ? fmi2OK : fmi2Error;
}
EXPORT fmi2Status fmi2GetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t n,
                                 fmi2Boolean v[]) {
  (void)c;
  (void)vr;
  (void)v;
  return n == 0 ? fmi2OK : fmi2Error;
}
EXPORT fmi2Status fmi2SetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t n,
                                 const fmi2Boolean v[]) {
  (void)c;
  (void)vr;
  (void)v;
  return n == 0 ? fmi2OK : fmi2Error;
}
EXPORT fmi2Status fmi2GetString(fmi2Component c, const fmi2ValueReference vr[], size_t n,
                                fmi2String v[]) {
  (void)c;
  (void)vr;
  (void)v;
  return n == 0 ? fmi2OK : fmi2Error;
}
EXPORT fmi2Status fmi2SetString(fmi2Component c, const fmi2ValueReference vr[], size_t n,
                                const fmi2String v[]) {
  (void)c;
  (void)vr;
  (void)v;
  return n == 0 ? fmi2OK : fmi2Error;
}

EXPORT fmi2Status fmi2EnterEventMode(fmi2Component c) {
  (void)c;
  return fmi2OK;
}
EXPORT fmi2Status fmi2NewDiscreteStates(fmi2Component c, EventInfo* e) {
  (void)c;
  memset(e, 0, sizeof *e);
  return fmi2OK;
}
EXPORT fmi2Status fmi2EnterContinuousTimeMode(fmi2Component c) {
  (void)c;
  return fmi2OK;
}
EXPORT fmi2Status fmi2CompletedIntegratorStep(fmi2Component c, fmi2Boolean noSet,
                                              fmi2Boolean* enter, fmi2Boolean* terminate) {
  (void)c;
  (void)noSet;
  *enter = 0;
  *terminate = 0;
  return fmi2OK;
}
EXPORT fmi2Status fmi2SetTime(fmi2Component c, fmi2Real t) {
  ((Model*)c)->t = t;
  return fmi2OK;
}
EXPORT fmi2Status fmi2SetContinuousStates(fmi2Component c, const fmi2Real x[], size_t n) {
  if (n != 2) return fmi2Error;
  ((Model*)c)->x1 = x[0];
  ((Model*)c)->x2 = x[1];
  return fmi2OK;
}
EXPORT fmi2Status fmi2GetDerivatives(fmi2Component c, fmi2Real dx[], size_t n) {
  Model* m = c;
  if (n != 2) return fmi2Error;
  m->nder += 1;
  dx[0] = der1(m);
  dx[1] = der2(m);
  return fmi2OK;
}
EXPORT fmi2Status fmi2GetEventIndicators(fmi2Component c, fmi2Real z[], size_t n) {
  (void)c;
  (void)z;
  return n == 0 ? fmi2OK : fmi2Error;
}
EXPORT fmi2Status fmi2GetContinuousStates(fmi2Component c, fmi2Real x[], size_t n) {
  if (n != 2) return fmi2Error;
  x[0] = ((Model*)c)->x1;
  x[1] = ((Model*)c)->x2;
  return fmi2OK;
}
EXPORT fmi2Status fmi2GetNominalsOfContinuousStates(fmi2Component c, fmi2Real x[], size_t n) {
  (void)c;
  for (size_t k = 0; k < n; ++k) x[k] = 1.0;
  return fmi2OK;
}

/* The partial derivative of unknown `of` by known `by`, from the equations above. */
static int partial(const Model* m, fmi2ValueReference of, fmi2ValueReference by, double* d) {
  if (by != VR_X1 && by != VR_X2 && by != VR_U) return 0;
  switch (of) {
    case VR_DX1:
      *d = by == VR_X1 ? -1 + 0.2 * m->x1 : by == VR_X2 ? 2 : 0.5;
      return 1;
    case VR_DX2:
      *d = by == VR_X1 ? -3 : by == VR_X2 ? -4 : 1.5;
      return 1;
    case VR_Y:
      *d = by == VR_X1 ? 2 : by == VR_X2 ? -1 + 0.6 * m->x2 : 0.25;
      return 1;
    default:
      return 0;
  }
}
EXPORT fmi2Status fmi2GetDirectionalDerivative(fmi2Component c, const fmi2ValueReference u[],
                                               size_t nu, const fmi2ValueReference z[], size_t nz,
                                               const fmi2Real dz[], fmi2Real du[]) {
  Model* m = c;
  m->ddcalls += 1;
  for (size_t i = 0; i < nu; ++i) {
    du[i] = 0;
    for (size_t k = 0; k < nz; ++k) {
      double d = 0;
      if (!partial(m, u[i], z[k], &d)) return fmi2Error;
      du[i] += d * dz[k];
    }
  }
  return fmi2OK;
}
