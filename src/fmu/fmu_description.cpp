// fmu_description.cpp - modelDescription.xml read with expat.
#include "fmu/fmu_description.h"

#include <expat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace torv::fmu {

namespace {

struct Parser {
  Description* out = nullptr;
  std::vector<std::string> path;  // element names from the root
  std::string error;
  XML_Parser xml = nullptr;
  bool inVariable = false;
  bool variableTyped = false;

  void fail(const std::string& text) {
    if (error.empty()) {
      error = text + " (line " + std::to_string(XML_GetCurrentLineNumber(xml)) + ")";
    }
    XML_StopParser(xml, XML_FALSE);
  }
};

const char* attribute(const char** attributes, std::string_view name) {
  for (int k = 0; attributes[k] != nullptr; k += 2) {
    if (name == attributes[k]) return attributes[k + 1];
  }
  return nullptr;
}

bool toDouble(const char* text, double& value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text, &end);
  while (*end == ' ') ++end;
  return *end == '\0' && errno != ERANGE;
}

bool toInteger(const char* text, long long& value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoll(text, &end, 10);
  while (*end == ' ') ++end;
  return *end == '\0' && errno != ERANGE;
}

bool toFlag(const char* text) {
  return text != nullptr && std::strcmp(text, "true") == 0;
}

void readInterface(Interface& i, const char** a) {
  i.present = true;
  if (const char* id = attribute(a, "modelIdentifier")) i.modelIdentifier = id;
  i.canGetAndSetFMUstate = toFlag(attribute(a, "canGetAndSetFMUstate"));
  i.canSerializeFMUstate = toFlag(attribute(a, "canSerializeFMUstate"));
  i.providesDirectionalDerivative = toFlag(attribute(a, "providesDirectionalDerivative"));
  i.canHandleVariableCommunicationStepSize =
      toFlag(attribute(a, "canHandleVariableCommunicationStepSize"));
}

void startVariable(Parser& p, const char** a) {
  ScalarVariable v;
  const char* name = attribute(a, "name");
  if (name == nullptr || *name == '\0') return p.fail("a ScalarVariable has no name");
  v.name = name;
  long long vr = 0;
  if (!toInteger(attribute(a, "valueReference"), vr) || vr < 0 || vr > 0xFFFFFFFFLL) {
    return p.fail("the ScalarVariable " + v.name + " has no valid valueReference");
  }
  v.valueReference = static_cast<unsigned int>(vr);
  if (const char* d = attribute(a, "description")) v.description = d;
  struct Word {
    const char* text;
    int value;
  };
  auto pick = [&](const char* key, std::initializer_list<Word> words, int& value) {
    const char* given = attribute(a, key);
    if (given == nullptr) return true;
    for (const Word& w : words) {
      if (std::strcmp(given, w.text) == 0) {
        value = w.value;
        return true;
      }
    }
    p.fail("the ScalarVariable " + v.name + " has the unknown " + key + " \"" + given + "\"");
    return false;
  };
  int causality = static_cast<int>(Causality::kLocal);
  int variability = static_cast<int>(Variability::kContinuous);
  int initial = static_cast<int>(Initial::kNone);
  if (!pick("causality",
            {{"parameter", 0},
             {"calculatedParameter", 1},
             {"input", 2},
             {"output", 3},
             {"local", 4},
             {"independent", 5}},
            causality) ||
      !pick("variability",
            {{"constant", 0}, {"fixed", 1}, {"tunable", 2}, {"discrete", 3}, {"continuous", 4}},
            variability) ||
      !pick("initial", {{"exact", 1}, {"approx", 2}, {"calculated", 3}}, initial)) {
    return;
  }
  v.causality = static_cast<Causality>(causality);
  v.variability = static_cast<Variability>(variability);
  v.initial = static_cast<Initial>(initial);
  p.out->variables.push_back(std::move(v));
  p.inVariable = true;
  p.variableTyped = false;
}

void startType(Parser& p, std::string_view element, const char** a) {
  ScalarVariable& v = p.out->variables.back();
  if (p.variableTyped) return p.fail("the ScalarVariable " + v.name + " has two types");
  p.variableTyped = true;
  const char* start = attribute(a, "start");
  if (element == "Real") {
    v.type = VarType::kReal;
    if (start != nullptr && !toDouble(start, v.startReal)) {
      return p.fail("the Real " + v.name + " has the start value \"" + start +
                    "\", which is not a number");
    }
    long long d = 0;
    if (const char* derivative = attribute(a, "derivative")) {
      if (!toInteger(derivative, d) || d < 1 || d > 100000000) {
        return p.fail("the Real " + v.name + " has a derivative attribute that is no index");
      }
      v.derivativeOf = static_cast<int>(d);
    }
  } else if (element == "Integer" || element == "Enumeration") {
    v.type = element == "Integer" ? VarType::kInteger : VarType::kEnumeration;
    if (start != nullptr && !toInteger(start, v.startInteger)) {
      return p.fail("the " + std::string(element) + " " + v.name + " has the start value \"" +
                    start + "\", which is not a whole number");
    }
  } else if (element == "Boolean") {
    v.type = VarType::kBoolean;
    if (start != nullptr) {
      if (std::strcmp(start, "true") == 0 || std::strcmp(start, "1") == 0) {
        v.startInteger = 1;
      } else if (std::strcmp(start, "false") == 0 || std::strcmp(start, "0") == 0) {
        v.startInteger = 0;
      } else {
        return p.fail("the Boolean " + v.name + " has the start value \"" + start +
                      "\", which is not true or false");
      }
    }
  } else {
    v.type = VarType::kString;
    if (start != nullptr) v.startString = start;
  }
  v.hasStart = start != nullptr;
}

void XMLCALL onStart(void* data, const XML_Char* element, const XML_Char** a) {
  Parser& p = *static_cast<Parser*>(data);
  const std::string_view e = element;
  const std::size_t depth = p.path.size();
  // A copy: the path grows next, and may move its strings.
  const std::string parent = depth > 0 ? p.path.back() : std::string();
  p.path.emplace_back(e);
  if (depth == 0) {
    if (e != "fmiModelDescription") return p.fail("the root element is not fmiModelDescription");
    const char* version = attribute(a, "fmiVersion");
    if (version == nullptr || std::strncmp(version, "2.", 2) != 0) {
      return p.fail(std::string("the fmiVersion is ") + (version ? version : "missing") +
                    ", not 2.0");
    }
    p.out->fmiVersion = version;
    if (const char* n = attribute(a, "modelName")) p.out->modelName = n;
    if (const char* g = attribute(a, "guid")) p.out->guid = g;
    long long count = 0;
    if (const char* n = attribute(a, "numberOfEventIndicators")) {
      if (!toInteger(n, count) || count < 0 || count > 1000000) {
        return p.fail("numberOfEventIndicators is not a count");
      }
    }
    p.out->numberOfEventIndicators = static_cast<int>(count);
    return;
  }
  if (depth == 1 && e == "ModelExchange") return readInterface(p.out->modelExchange, a);
  if (depth == 1 && e == "CoSimulation") return readInterface(p.out->coSimulation, a);
  if (depth == 1 && e == "DefaultExperiment") {
    Description& d = *p.out;
    d.hasStartTime = toDouble(attribute(a, "startTime"), d.startTime);
    d.hasStopTime = toDouble(attribute(a, "stopTime"), d.stopTime);
    d.hasTolerance = toDouble(attribute(a, "tolerance"), d.tolerance);
    d.hasStepSize = toDouble(attribute(a, "stepSize"), d.stepSize);
    return;
  }
  if (depth == 2 && parent == "ModelVariables" && e == "ScalarVariable") return startVariable(p, a);
  if (depth == 3 && p.inVariable &&
      (e == "Real" || e == "Integer" || e == "Boolean" || e == "String" || e == "Enumeration")) {
    return startType(p, e, a);
  }
  if (depth == 3 && e == "Unknown" && (parent == "Derivatives" || parent == "Outputs")) {
    long long index = 0;
    if (!toInteger(attribute(a, "index"), index) || index < 1 ||
        index > static_cast<long long>(p.out->variables.size())) {
      return p.fail("an Unknown of " + std::string(parent) + " has no valid index");
    }
    (parent == "Derivatives" ? p.out->derivatives : p.out->outputs)
        .push_back(static_cast<int>(index));
  }
}

void XMLCALL onEnd(void* data, const XML_Char*) {
  Parser& p = *static_cast<Parser*>(data);
  if (p.path.size() == 3 && p.inVariable) {
    if (!p.variableTyped) {
      return p.fail("the ScalarVariable " + p.out->variables.back().name + " has no type");
    }
    p.inVariable = false;
  }
  if (!p.path.empty()) p.path.pop_back();
}

}  // namespace

bool parseDescription(const std::string& xml, Description& out, std::string& error) {
  out = Description{};
  Parser p;
  p.out = &out;
  p.xml = XML_ParserCreate(nullptr);
  if (p.xml == nullptr) {
    error = "cannot make an XML parser";
    return false;
  }
  XML_SetUserData(p.xml, &p);
  XML_SetElementHandler(p.xml, onStart, onEnd);
  const bool parsed =
      XML_Parse(p.xml, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
  if (!parsed && p.error.empty()) {
    p.error = std::string(XML_ErrorString(XML_GetErrorCode(p.xml))) + " (line " +
              std::to_string(XML_GetCurrentLineNumber(p.xml)) + ")";
  }
  XML_ParserFree(p.xml);
  if (p.error.empty() && out.fmiVersion.empty()) p.error = "no fmiModelDescription element";
  if (p.error.empty()) {
    const int count = static_cast<int>(out.variables.size());
    for (int index : out.derivatives) {
      const ScalarVariable& d = out.variables[static_cast<std::size_t>(index - 1)];
      if (d.type != VarType::kReal || d.derivativeOf < 1 || d.derivativeOf > count ||
          out.variables[static_cast<std::size_t>(d.derivativeOf - 1)].type != VarType::kReal) {
        p.error = "the derivative " + d.name + " does not name a Real state";
        break;
      }
    }
  }
  if (!p.error.empty()) {
    error = p.error;
    return false;
  }
  return true;
}

}  // namespace torv::fmu
