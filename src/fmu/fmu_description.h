// fmu_description.h - what TORV reads from an FMU's modelDescription.xml (FMI 2.0).
#ifndef TORV_FMU_FMU_DESCRIPTION_H
#define TORV_FMU_FMU_DESCRIPTION_H

#include <string>
#include <vector>

namespace torv::fmu {

enum class VarType { kReal, kInteger, kBoolean, kString, kEnumeration };
enum class Causality { kParameter, kCalculatedParameter, kInput, kOutput, kLocal, kIndependent };
enum class Variability { kConstant, kFixed, kTunable, kDiscrete, kContinuous };
enum class Initial { kNone, kExact, kApprox, kCalculated };

struct ScalarVariable {
  std::string name;
  std::string description;
  unsigned int valueReference = 0;
  VarType type = VarType::kReal;
  Causality causality = Causality::kLocal;
  Variability variability = Variability::kContinuous;
  Initial initial = Initial::kNone;
  bool hasStart = false;
  double startReal = 0.0;
  long long startInteger = 0;  // Integer, Enumeration and Boolean (0 or 1)
  std::string startString;
  int derivativeOf = 0;  // 1-based index of the state this Real is the derivative of; 0: none
};

// One interface (model exchange or co-simulation) the FMU offers.
struct Interface {
  bool present = false;
  std::string modelIdentifier;
  bool canGetAndSetFMUstate = false;
  bool canSerializeFMUstate = false;
  bool providesDirectionalDerivative = false;
  bool canHandleVariableCommunicationStepSize = false;
};

struct Description {
  std::string fmiVersion;
  std::string modelName;
  std::string guid;
  int numberOfEventIndicators = 0;
  Interface modelExchange;
  Interface coSimulation;
  bool hasStartTime = false, hasStopTime = false, hasTolerance = false, hasStepSize = false;
  double startTime = 0.0, stopTime = 0.0, tolerance = 0.0, stepSize = 0.0;
  std::vector<ScalarVariable> variables;
  std::vector<int> derivatives;  // 1-based indices of the derivatives, in state order
  std::vector<int> outputs;      // 1-based indices of the outputs
};

// Reads `xml` (the text of a modelDescription.xml). False with `error` set on a document that
// is not well-formed XML, not FMI 2.0, or that breaks the rules TORV relies on (every variable
// named, with a value reference and one type; a derivative naming a Real variable).
bool parseDescription(const std::string& xml, Description& out, std::string& error);

}  // namespace torv::fmu

#endif
