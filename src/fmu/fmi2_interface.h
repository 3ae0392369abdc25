// fmi2_interface.h - the C interface of an FMI 2.0 model (a Functional Mock-up Unit's shared
// library), written from the published standard: its types, enumerations, callback structure
// and the signatures of the functions the adapter looks up with dlsym.
#ifndef TORV_FMU_FMI2_INTERFACE_H
#define TORV_FMU_FMI2_INTERFACE_H

#include <cstddef>

extern "C" {

using fmi2Component = void*;
using fmi2ComponentEnvironment = void*;
using fmi2FMUstate = void*;
using fmi2ValueReference = unsigned int;
using fmi2Real = double;
using fmi2Integer = int;
using fmi2Boolean = int;
using fmi2Char = char;
using fmi2String = const fmi2Char*;
using fmi2Byte = char;

inline constexpr fmi2Boolean fmi2True = 1;
inline constexpr fmi2Boolean fmi2False = 0;

enum fmi2Status { fmi2OK, fmi2Warning, fmi2Discard, fmi2Error, fmi2Fatal, fmi2Pending };
enum fmi2Type { fmi2ModelExchange, fmi2CoSimulation };

using fmi2CallbackLogger = void (*)(fmi2ComponentEnvironment, fmi2String instanceName,
                                    fmi2Status status, fmi2String category, fmi2String message,
                                    ...);
using fmi2CallbackAllocateMemory = void* (*)(std::size_t count, std::size_t size);
using fmi2CallbackFreeMemory = void (*)(void* object);
using fmi2StepFinished = void (*)(fmi2ComponentEnvironment, fmi2Status status);

struct fmi2CallbackFunctions {
  fmi2CallbackLogger logger;
  fmi2CallbackAllocateMemory allocateMemory;
  fmi2CallbackFreeMemory freeMemory;
  fmi2StepFinished stepFinished;
  fmi2ComponentEnvironment componentEnvironment;
};

struct fmi2EventInfo {
  fmi2Boolean newDiscreteStatesNeeded;
  fmi2Boolean terminateSimulation;
  fmi2Boolean nominalsOfContinuousStatesChanged;
  fmi2Boolean valuesOfContinuousStatesChanged;
  fmi2Boolean nextEventTimeDefined;
  fmi2Real nextEventTime;
};

// Common functions.
using fmi2GetVersionTYPE = const char* (*)();
using fmi2InstantiateTYPE = fmi2Component (*)(fmi2String instanceName, fmi2Type type,
                                              fmi2String guid, fmi2String resourceLocation,
                                              const fmi2CallbackFunctions* functions,
                                              fmi2Boolean visible, fmi2Boolean loggingOn);
using fmi2FreeInstanceTYPE = void (*)(fmi2Component);
using fmi2SetupExperimentTYPE = fmi2Status (*)(fmi2Component, fmi2Boolean toleranceDefined,
                                               fmi2Real tolerance, fmi2Real startTime,
                                               fmi2Boolean stopTimeDefined, fmi2Real stopTime);
using fmi2ComponentCallTYPE = fmi2Status (*)(fmi2Component);  // Enter/ExitInitializationMode,
                                                              // Terminate, Reset, EnterEventMode,
                                                              // EnterContinuousTimeMode
using fmi2GetRealTYPE = fmi2Status (*)(fmi2Component, const fmi2ValueReference[], std::size_t,
                                       fmi2Real[]);
using fmi2GetIntegerTYPE = fmi2Status (*)(fmi2Component, const fmi2ValueReference[], std::size_t,
                                          fmi2Integer[]);
using fmi2GetBooleanTYPE = fmi2Status (*)(fmi2Component, const fmi2ValueReference[], std::size_t,
                                          fmi2Boolean[]);
using fmi2GetStringTYPE = fmi2Status (*)(fmi2Component, const fmi2ValueReference[], std::size_t,
                                         fmi2String[]);
using fmi2SetRealTYPE = fmi2Status (*)(fmi2Component, const fmi2ValueReference[], std::size_t,
                                       const fmi2Real[]);
using fmi2SetIntegerTYPE = fmi2Status (*)(fmi2Component, const fmi2ValueReference[], std::size_t,
                                          const fmi2Integer[]);
using fmi2SetBooleanTYPE = fmi2Status (*)(fmi2Component, const fmi2ValueReference[], std::size_t,
                                          const fmi2Boolean[]);
using fmi2SetStringTYPE = fmi2Status (*)(fmi2Component, const fmi2ValueReference[], std::size_t,
                                         const fmi2String[]);
using fmi2GetFMUstateTYPE = fmi2Status (*)(fmi2Component, fmi2FMUstate*);
using fmi2SetFMUstateTYPE = fmi2Status (*)(fmi2Component, fmi2FMUstate);
using fmi2FreeFMUstateTYPE = fmi2Status (*)(fmi2Component, fmi2FMUstate*);
using fmi2SerializedFMUstateSizeTYPE = fmi2Status (*)(fmi2Component, fmi2FMUstate,
                                                      std::size_t* size);
using fmi2SerializeFMUstateTYPE = fmi2Status (*)(fmi2Component, fmi2FMUstate, fmi2Byte bytes[],
                                                 std::size_t size);
using fmi2DeSerializeFMUstateTYPE = fmi2Status (*)(fmi2Component, const fmi2Byte bytes[],
                                                   std::size_t size, fmi2FMUstate* state);
using fmi2GetDirectionalDerivativeTYPE =
    fmi2Status (*)(fmi2Component, const fmi2ValueReference unknowns[], std::size_t unknownCount,
                   const fmi2ValueReference knowns[], std::size_t knownCount, const fmi2Real seed[],
                   fmi2Real sensitivity[]);

// Model exchange.
using fmi2NewDiscreteStatesTYPE = fmi2Status (*)(fmi2Component, fmi2EventInfo*);
using fmi2CompletedIntegratorStepTYPE = fmi2Status (*)(fmi2Component,
                                                       fmi2Boolean noSetFMUStatePriorToCurrentPoint,
                                                       fmi2Boolean* enterEventMode,
                                                       fmi2Boolean* terminateSimulation);
using fmi2SetTimeTYPE = fmi2Status (*)(fmi2Component, fmi2Real time);
using fmi2SetContinuousStatesTYPE = fmi2Status (*)(fmi2Component, const fmi2Real x[],
                                                   std::size_t nx);
using fmi2GetRealVectorTYPE = fmi2Status (*)(fmi2Component, fmi2Real values[],
                                             std::size_t n);  // GetDerivatives,
                                                              // GetEventIndicators,
                                                              // GetContinuousStates

// Co-simulation.
using fmi2DoStepTYPE = fmi2Status (*)(fmi2Component, fmi2Real currentCommunicationPoint,
                                      fmi2Real communicationStepSize,
                                      fmi2Boolean noSetFMUStatePriorToCurrentPoint);
}

#endif
