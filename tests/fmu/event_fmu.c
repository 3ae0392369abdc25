/* event_fmu.c - a small FMI 2.0 model exchange FMU for the adapter's tests, written from the
   standard's function list. One state x with der(x) = 1 from x = 0; at the time event
   t = TEVENT (a parameter) x is reset to 0, COUNT goes up and a logger message is sent.
   MODE (an Integer parameter) picks a fault: 1 makes fmi2GetDerivatives return fmi2Error once
   t >= TEVENT, 2 asks for the end of the simulation at the time event. */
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
  Logger logger;
  void* env;
  double t, x, tevent;
  int mode, count, flag;
  int eventDone;
} Model;

enum { VR_TIME, VR_X, VR_DX, VR_TEVENT, VR_MODE, VR_COUNT, VR_FLAG, VR_LABEL };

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
  (void)visible;
  (void)logging;
  if (type != 0) return NULL;
  Model* m = calloc(1, sizeof(Model));
  m->logger = cb->logger;
  m->env = cb->componentEnvironment;
  m->tevent = 0.5;
  return m;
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
  Model* m = c;
  m->x = 0;
  m->count = 0;
  m->flag = 0;
  m->eventDone = 0;
  m->tevent = 0.5;
  m->mode = 0;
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
      case VR_X:
        v[k] = m->x;
        break;
      case VR_DX:
        v[k] = 1.0;
        break;
      case VR_TEVENT:
        v[k] = m->tevent;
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
    if (vr[k] == VR_X)
      m->x = v[k];
    else if (vr[k] == VR_TEVENT)
      m->tevent = v[k];
    else
      return fmi2Error;
  }
  return fmi2OK;
}
EXPORT fmi2Status fmi2GetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t n,
                                 fmi2Integer v[]) {
  Model* m = c;
  for (size_t k = 0; k < n; ++k) {
    if (vr[k] == VR_MODE)
      v[k] = m->mode;
    else if (vr[k] == VR_COUNT)
      v[k] = m->count;
    else
      return fmi2Error;
  }
  return fmi2OK;
}
EXPORT fmi2Status fmi2SetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t n,
                                 const fmi2Integer v[]) {
  Model* m = c;
  for (size_t k = 0; k < n; ++k) {
    if (vr[k] == VR_MODE)
      m->mode = v[k];
    else
      return fmi2Error;
  }
  return fmi2OK;
}
EXPORT fmi2Status fmi2GetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t n,
                                 fmi2Boolean v[]) {
  Model* m = c;
  for (size_t k = 0; k < n; ++k) {
    if (vr[k] == VR_FLAG)
      v[k] = m->flag;
    else
      return fmi2Error;
  }
  return fmi2OK;
}
EXPORT fmi2Status fmi2SetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t n,
                                 const fmi2Boolean v[]) {
  (void)c;
  (void)vr;
  (void)n;
  (void)v;
  return fmi2Error;
}
EXPORT fmi2Status fmi2GetString(fmi2Component c, const fmi2ValueReference vr[], size_t n,
                                fmi2String v[]) {
  Model* m = c;
  for (size_t k = 0; k < n; ++k) {
    if (vr[k] == VR_LABEL)
      v[k] = m->count > 0 ? "after" : "before";
    else
      return fmi2Error;
  }
  return fmi2OK;
}
EXPORT fmi2Status fmi2SetString(fmi2Component c, const fmi2ValueReference vr[], size_t n,
                                const fmi2String v[]) {
  (void)c;
  (void)vr;
  (void)n;
  (void)v;
  return fmi2Error;
}

EXPORT fmi2Status fmi2EnterEventMode(fmi2Component c) {
  (void)c;
  return fmi2OK;
}
EXPORT fmi2Status fmi2NewDiscreteStates(fmi2Component c, EventInfo* e) {
  Model* m = c;
  memset(e, 0, sizeof *e);
  if (!m->eventDone && m->t >= m->tevent - 1e-12) {
    m->eventDone = 1;
    m->count += 1;
    m->flag = 1;
    m->x = 0;
    e->valuesOfContinuousStatesChanged = 1;
    m->logger(m->env, "events", fmi2OK, "logEvents", "time event at t = %g", m->t);
    if (m->mode == 2) e->terminateSimulation = 1;
  }
  if (!m->eventDone) {
    e->nextEventTimeDefined = 1;
    e->nextEventTime = m->tevent;
  }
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
  if (n != 1) return fmi2Error;
  ((Model*)c)->x = x[0];
  return fmi2OK;
}
EXPORT fmi2Status fmi2GetDerivatives(fmi2Component c, fmi2Real dx[], size_t n) {
  Model* m = c;
  if (n != 1) return fmi2Error;
  if (m->mode == 1 && m->t >= m->tevent) {
    m->logger(m->env, "events", fmi2Error, "logStatusError", "no derivative after t = %g",
              m->tevent);
    return fmi2Error;
  }
  dx[0] = 1.0;
  return fmi2OK;
}
EXPORT fmi2Status fmi2GetEventIndicators(fmi2Component c, fmi2Real z[], size_t n) {
  (void)c;
  (void)z;
  return n == 0 ? fmi2OK : fmi2Error;
}
EXPORT fmi2Status fmi2GetContinuousStates(fmi2Component c, fmi2Real x[], size_t n) {
  if (n != 1) return fmi2Error;
  x[0] = ((Model*)c)->x;
  return fmi2OK;
}
EXPORT fmi2Status fmi2GetNominalsOfContinuousStates(fmi2Component c, fmi2Real x[], size_t n) {
  (void)c;
  for (size_t k = 0; k < n; ++k) x[k] = 1.0;
  return fmi2OK;
}

/* The state for SAVE and RESTORE: a copy of the model, serialised as its bytes. */
EXPORT fmi2Status fmi2GetFMUstate(fmi2Component c, void** state) {
  if (*state == NULL) *state = malloc(sizeof(Model));
  memcpy(*state, c, sizeof(Model));
  return fmi2OK;
}
EXPORT fmi2Status fmi2SetFMUstate(fmi2Component c, void* state) {
  memcpy(c, state, sizeof(Model));
  return fmi2OK;
}
EXPORT fmi2Status fmi2FreeFMUstate(fmi2Component c, void** state) {
  (void)c;
  free(*state);
  *state = NULL;
  return fmi2OK;
}
EXPORT fmi2Status fmi2SerializedFMUstateSize(fmi2Component c, void* state, size_t* size) {
  (void)c;
  (void)state;
  *size = sizeof(Model);
  return fmi2OK;
}
EXPORT fmi2Status fmi2SerializeFMUstate(fmi2Component c, void* state, char bytes[], size_t size) {
  (void)c;
  if (size != sizeof(Model)) return fmi2Error;
  memcpy(bytes, state, size);
  return fmi2OK;
}
EXPORT fmi2Status fmi2DeSerializeFMUstate(fmi2Component c, const char bytes[], size_t size,
                                          void** state) {
  (void)c;
  if (size != sizeof(Model)) return fmi2Error;
  *state = malloc(sizeof(Model));
  memcpy(*state, bytes, size);
  return fmi2OK;
}
