// fmu_model.cpp - an FMI 2.0 model exchange FMU behind the model kit.
//
// The FMU's variables are laid out in the kit's blocks: its continuous states, their
// derivatives and their starts in /ZZCOMS/, /ZZCOMD/ and /ZZCOMZ/; Booleans in /ZZCOMU/;
// other Reals in /ZZCOMP/; Integers, enumerations and Strings in /ZZCOMC/. Within a block the
// values the FMU computes come first, then its inputs, then its parameters, each group one
// contiguous run, so a derivative evaluation moves them with one fmi2Get/fmi2Set call per
// group and no look-up.
#include "fmu/fmu_model.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "fmu/fmi2_interface.h"
#include "fmu/fmu_archive.h"
#include "fmu/fmu_description.h"
#include "fmu/fmu_names.h"

namespace torv::fmu {

namespace fs = std::filesystem;

namespace {

// The length of a String variable's row: longer texts are cut when they are read.
constexpr std::size_t kStringLength = 40;
// Event iteration ends after this many rounds: an FMU whose discrete states never settle
// would otherwise hold the run forever.
constexpr int kMostEventIterations = 1000;
// Logger messages shown at one point of the run; more are counted, not shown.
constexpr std::size_t kMostNotes = 50;
// The largest modelDescription.xml read.
constexpr std::uintmax_t kLargestDescription = std::uintmax_t{64} << 20;

const char* statusName(int s) {
  switch (s) {
    case fmi2OK:
      return "fmi2OK";
    case fmi2Warning:
      return "fmi2Warning";
    case fmi2Discard:
      return "fmi2Discard";
    case fmi2Error:
      return "fmi2Error";
    case fmi2Fatal:
      return "fmi2Fatal";
    case fmi2Pending:
      return "fmi2Pending";
  }
  return "an unknown status";
}

// What an FMU call that failed throws; the kit reports it and stops the run.
class FmuFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Api {
  fmi2GetVersionTYPE getVersion = nullptr;
  fmi2InstantiateTYPE instantiate = nullptr;
  fmi2FreeInstanceTYPE freeInstance = nullptr;
  fmi2SetupExperimentTYPE setupExperiment = nullptr;
  fmi2ComponentCallTYPE enterInitializationMode = nullptr;
  fmi2ComponentCallTYPE exitInitializationMode = nullptr;
  fmi2ComponentCallTYPE terminate = nullptr;
  fmi2ComponentCallTYPE reset = nullptr;
  fmi2GetRealTYPE getReal = nullptr;
  fmi2GetIntegerTYPE getInteger = nullptr;
  fmi2GetBooleanTYPE getBoolean = nullptr;
  fmi2GetStringTYPE getString = nullptr;
  fmi2SetRealTYPE setReal = nullptr;
  fmi2SetIntegerTYPE setInteger = nullptr;
  fmi2SetBooleanTYPE setBoolean = nullptr;
  fmi2SetStringTYPE setString = nullptr;
  fmi2ComponentCallTYPE enterEventMode = nullptr;
  fmi2NewDiscreteStatesTYPE newDiscreteStates = nullptr;
  fmi2ComponentCallTYPE enterContinuousTimeMode = nullptr;
  fmi2CompletedIntegratorStepTYPE completedIntegratorStep = nullptr;
  fmi2SetTimeTYPE setTime = nullptr;
  fmi2SetContinuousStatesTYPE setContinuousStates = nullptr;
  fmi2GetRealVectorTYPE getDerivatives = nullptr;
  fmi2GetRealVectorTYPE getEventIndicators = nullptr;
  fmi2GetRealVectorTYPE getContinuousStates = nullptr;
  fmi2DoStepTYPE doStep = nullptr;  // co-simulation
  // SAVE and RESTORE, where the FMU can.
  fmi2GetFMUstateTYPE getFMUstate = nullptr;
  fmi2SetFMUstateTYPE setFMUstate = nullptr;
  fmi2FreeFMUstateTYPE freeFMUstate = nullptr;
  fmi2SerializedFMUstateSizeTYPE serializedFMUstateSize = nullptr;
  fmi2SerializeFMUstateTYPE serializeFMUstate = nullptr;
  fmi2DeSerializeFMUstateTYPE deSerializeFMUstate = nullptr;
  // The linearisation, where the FMU provides directional derivatives.
  fmi2GetDirectionalDerivativeTYPE getDirectionalDerivative = nullptr;
};

// The values of one type in one block: value references parallel to the block's elements,
// and the ends of the computed, input and parameter groups.
struct Group {
  std::vector<fmi2ValueReference> vr;
  std::size_t computedEnd = 0;
  std::size_t continuousInputEnd = 0;  // continuous inputs, set at every evaluation, come first
  std::size_t inputEnd = 0;
  // Whether element k is set at initialisation (a parameter or an input with a start).
  std::vector<char> settable;
  // Whether element k is an output (causality "output"), not a local.
  std::vector<char> output;
};

std::string upper(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string printable(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, 400)) {
    out += static_cast<unsigned char>(c) < 32 || c == 127 ? ' ' : c;
  }
  return out;
}

}  // namespace

class FmuCode final : public kit::ModelCode {
 public:
  ~FmuCode() override {
    if (component_ != nullptr && !fatal_) {
      if (initialised_ && api_.terminate != nullptr) api_.terminate(component_);
      api_.freeInstance(component_);
    }
    // The library stays mapped: an FMU may leave exit-time code of its own behind.
  }

  bool open(const std::string& path, std::string& error);

  kit::BlockList blocks() override {
    return {&control_,           &delayCount_,    &algebraicCount_, &algorithm_,
            &stepCount_,         &maximumStep_,   &minimumStep_,    states_.data(),
            derivatives_.data(), initial_.data(), absolute_.data(), relative_.data(),
            logicals_.data(),    reals_.data(),   others_.data()};
  }

  void initial(kit::Run& run) override;
  void saved(kit::Services& services, std::string_view file) override;
  void restored(kit::Services& services, std::string_view file) override;
  void derivatives(kit::Run& run) override;
  void terminationTest(kit::Run& run) override;
  // The event indicators are the executive's state events.
  int stateEventCount() const override {
    return coSimulation_ ? 0 : static_cast<int>(indicators_.size());
  }
  bool jacobian(kit::Run& run, std::span<const double* const> knowns,
                std::span<const double* const> unknowns, double* j, std::size_t ld) override;

  kit::TableView tables_{};
  kit::Declaration declaration_{};
  std::vector<std::string> mapping_;

 private:
  static void logger(fmi2ComponentEnvironment env, fmi2String instance, fmi2Status status,
                     fmi2String category, fmi2String message, ...);

  // Fails with the FMU's name and the call unless the status lets the run go on.
  void check(int status, const char* call) {
    if (status == fmi2OK || status == fmi2Warning) return;
    if (status == fmi2Fatal) fatal_ = true;
    throw FmuFailure("FMU " + id_ + ": " + call + " returned " + statusName(status));
  }
  void usable(const char* call) const {
    if (fatal_) {
      throw FmuFailure("FMU " + id_ + ": " + call + " not called, the FMU gave fmi2Fatal before");
    }
    if (component_ == nullptr) throw FmuFailure("FMU " + id_ + ": no instance for " + call);
  }
  void flushNotes(kit::Run& run);
  void pushStarts();
  void pushInputs();
  // The FMU at time t with the continuous states x and the current inputs (throws on failure).
  void placeAt(double t, const double* x);
  void pushDiscreteInputs();
  std::vector<std::int32_t> discreteInputs() const;
  void readComputed();
  void readStrings(bool all);
  bool eventIteration();
  void takeEvent(kit::Services& services, bool inputsChanged);
  void giveIndicators(kit::Services& services);
  void layOut(const Description& d);
  void buildTables();

  std::string path_;
  std::string id_;
  UnpackedFmu unpacked_;
  Api api_;
  fmi2CallbackFunctions callbacks_{};
  fmi2Component component_ = nullptr;
  bool fatal_ = false;
  bool initialised_ = false;
  bool coSimulation_ = false;  // the FMU steps itself (fmi2DoStep); there are no states here
  double lastStepEnd_ = 0.0;   // where the last fmi2DoStep ended
  bool terminated_ = false;
  bool nextEventTimeDefined_ = false;
  double nextEventTime_ = 0.0;
  double startTime_ = 0.0;
  std::size_t stopTime_ = 0;  // TSTOP's element of /ZZCOMP/
  std::vector<std::string> notes_;
  std::size_t notesDropped_ = 0;

  // The FMU's continuous states (there may be none: one hidden state then keeps the
  // executive's integrator in work).
  std::size_t fmuStates_ = 0;
  std::vector<fmi2ValueReference> stateVr_, derivativeVr_;
  std::vector<char> stateStartSettable_;
  std::vector<double> indicators_;

  Group real_, integer_, boolean_, string_;
  std::vector<fmi2Boolean> booleanScratch_;
  std::vector<std::int32_t> pushedDiscrete_;  // the discrete inputs as last given to the FMU

  // The storage blocks.
  kit::RunControlBlock control_{};
  kit::DelayStateCountBlock delayCount_{};
  kit::AlgebraicCountBlock algebraicCount_{};
  kit::AlgorithmBlock algorithm_{};
  kit::StepCountBlock stepCount_{};
  kit::MaximumStepBlock maximumStep_{};
  kit::MinimumStepBlock minimumStep_{};
  std::vector<double> states_, derivatives_, initial_;
  std::vector<float> absolute_, relative_;
  std::vector<std::int32_t> logicals_;
  std::vector<double> reals_;
  std::vector<std::int32_t> others_;  // integers, then the strings' characters

  // The declaration's storage and the tables built from it.
  std::deque<std::string> names_;
  std::vector<kit::State> stateRows_;
  std::vector<kit::Variable> logicalRows_, realRows_, otherRows_;
  std::vector<std::int32_t> tableRows_, tableDescriptors_;
  std::string tableNames_;
};

void FmuCode::logger(fmi2ComponentEnvironment env, fmi2String instance, fmi2Status status,
                     fmi2String category, fmi2String message, ...) {
  auto* self = static_cast<FmuCode*>(env);
  if (self == nullptr) return;
  if (self->notes_.size() >= kMostNotes) {
    ++self->notesDropped_;
    return;
  }
  char text[512] = "";
  if (message != nullptr) {
    va_list args;
    va_start(args, message);
    std::vsnprintf(text, sizeof text, message, args);
    va_end(args);
  }
  std::string line = "FMU " + self->id_;
  if (instance != nullptr && self->id_ != instance) line += std::string(" (") + instance + ")";
  line += " [";
  line += category != nullptr ? category : "";
  line += std::string(category != nullptr && *category ? ", " : "") + statusName(status) + "]: ";
  self->notes_.push_back(printable(line + text));
}

void FmuCode::flushNotes(kit::Run& run) {
  for (const std::string& n : notes_) run.services().note(n);
  if (notesDropped_ > 0) {
    run.services().note("FMU " + id_ + ": " + std::to_string(notesDropped_) +
                        " more messages of its logger not shown");
  }
  notes_.clear();
  notesDropped_ = 0;
}

bool FmuCode::open(const std::string& path, std::string& error) {
  path_ = path;
  const std::string what = "FMU " + path;
  if (!unpacked_.unpack(path, error)) return false;
  const fs::path dir = unpacked_.directory();
  const fs::path descriptionPath = dir / "modelDescription.xml";
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(descriptionPath, ec);
  if (ec) {
    error = what + ": the archive holds no modelDescription.xml";
    return false;
  }
  if (size > kLargestDescription) {
    error = what + ": its modelDescription.xml is too large";
    return false;
  }
  std::ifstream in(descriptionPath, std::ios::binary);
  std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Description d;
  std::string why;
  if (!parseDescription(xml, d, why)) {
    error = what + ": modelDescription.xml: " + why;
    return false;
  }
  // Model exchange when the FMU offers it: the executive then integrates its states.
  coSimulation_ = !d.modelExchange.present;
  if (coSimulation_ && !d.coSimulation.present) {
    error = what + ": modelDescription.xml offers neither model exchange nor co-simulation";
    return false;
  }
  id_ = coSimulation_ ? d.coSimulation.modelIdentifier : d.modelExchange.modelIdentifier;
  const bool idSafe = !id_.empty() && std::all_of(id_.begin(), id_.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
  if (!idSafe) {
    error = what + ": modelDescription.xml: the modelIdentifier \"" + printable(id_) +
            "\" is not a C name";
    return false;
  }
  const fs::path binary = dir / "binaries" / "linux64" / (id_ + ".so");
  if (!fs::is_regular_file(binary, ec)) {
    std::string platforms;
    for (const auto& entry : fs::directory_iterator(dir / "binaries", ec)) {
      if (!platforms.empty()) platforms += ", ";
      platforms += entry.path().filename().string();
    }
    error = what + " has no binary for this platform (binaries/linux64/" + id_ + ".so)" +
            (platforms.empty() ? std::string(" and none for any other")
                               : "; it has binaries for " + platforms);
    return false;
  }
  void* library = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    error = what + ": cannot load binaries/linux64/" + id_ +
            ".so: " + (reason != nullptr ? reason : "unknown error");
    return false;
  }
  std::string missing;
  auto resolve = [&](auto& slot, const char* name, bool required) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(library, name));
    if (slot == nullptr && required && missing.empty()) missing = name;
  };
  resolve(api_.getVersion, "fmi2GetVersion", true);
  resolve(api_.instantiate, "fmi2Instantiate", true);
  resolve(api_.freeInstance, "fmi2FreeInstance", true);
  resolve(api_.setupExperiment, "fmi2SetupExperiment", true);
  resolve(api_.enterInitializationMode, "fmi2EnterInitializationMode", true);
  resolve(api_.exitInitializationMode, "fmi2ExitInitializationMode", true);
  resolve(api_.terminate, "fmi2Terminate", true);
  resolve(api_.reset, "fmi2Reset", true);
  resolve(api_.getReal, "fmi2GetReal", true);
  resolve(api_.getInteger, "fmi2GetInteger", true);
  resolve(api_.getBoolean, "fmi2GetBoolean", true);
  resolve(api_.getString, "fmi2GetString", true);
  resolve(api_.setReal, "fmi2SetReal", true);
  resolve(api_.setInteger, "fmi2SetInteger", true);
  resolve(api_.setBoolean, "fmi2SetBoolean", true);
  resolve(api_.setString, "fmi2SetString", true);
  resolve(api_.enterEventMode, "fmi2EnterEventMode", !coSimulation_);
  resolve(api_.newDiscreteStates, "fmi2NewDiscreteStates", !coSimulation_);
  resolve(api_.enterContinuousTimeMode, "fmi2EnterContinuousTimeMode", !coSimulation_);
  resolve(api_.completedIntegratorStep, "fmi2CompletedIntegratorStep", !coSimulation_);
  resolve(api_.setTime, "fmi2SetTime", !coSimulation_);
  resolve(api_.setContinuousStates, "fmi2SetContinuousStates", !coSimulation_);
  resolve(api_.getDerivatives, "fmi2GetDerivatives", !coSimulation_);
  resolve(api_.getEventIndicators, "fmi2GetEventIndicators", !coSimulation_);
  resolve(api_.getContinuousStates, "fmi2GetContinuousStates", !coSimulation_);
  resolve(api_.doStep, "fmi2DoStep", coSimulation_);
  const Interface& used = coSimulation_ ? d.coSimulation : d.modelExchange;
  if (used.canGetAndSetFMUstate && used.canSerializeFMUstate) {
    resolve(api_.getFMUstate, "fmi2GetFMUstate", true);
    resolve(api_.setFMUstate, "fmi2SetFMUstate", true);
    resolve(api_.freeFMUstate, "fmi2FreeFMUstate", true);
    resolve(api_.serializedFMUstateSize, "fmi2SerializedFMUstateSize", true);
    resolve(api_.serializeFMUstate, "fmi2SerializeFMUstate", true);
    resolve(api_.deSerializeFMUstate, "fmi2DeSerializeFMUstate", true);
  }
  if (!coSimulation_ && used.providesDirectionalDerivative) {
    resolve(api_.getDirectionalDerivative, "fmi2GetDirectionalDerivative", true);
  }
  if (!missing.empty()) {
    error = what + ": binaries/linux64/" + id_ + ".so has no function " + missing;
    return false;
  }
  const char* version = api_.getVersion();
  if (version == nullptr || std::strncmp(version, "2.", 2) != 0) {
    error =
        what + ": fmi2GetVersion gives " + (version ? printable(version) : "nothing") + ", not 2.0";
    return false;
  }
  layOut(d);
  buildTables();
  callbacks_.logger = &FmuCode::logger;
  callbacks_.componentEnvironment = this;
  const std::string resources = "file://" + (dir / "resources").string();
  component_ =
      api_.instantiate(id_.c_str(), coSimulation_ ? fmi2CoSimulation : fmi2ModelExchange,
                       d.guid.c_str(), resources.c_str(), &callbacks_, fmi2False, fmi2False);
  if (component_ == nullptr) {
    error = what + ": fmi2Instantiate gave no instance";
    for (const std::string& n : notes_) error += "\n" + n;
    return false;
  }
  return true;
}

void FmuCode::layOut(const Description& d) {
  NameTable names;
  auto keep = [&](const std::string& name) -> std::string_view {
    return names_.emplace_back(name);
  };
  auto note = [&](const std::string& fmuName, const std::string& torvName) {
    if (upper(fmuName) != torvName) mapping_.push_back(fmuName + " -> " + torvName);
  };
  // The run's stop time is TORV's own parameter, after the FMU's Reals.
  const std::string stopName = names.take("TSTOP");
  const std::size_t count = d.variables.size();
  std::vector<char> placed(count, 0);
  // A co-simulation FMU's states are its own: they are variables here.
  fmuStates_ = coSimulation_ ? 0 : d.derivatives.size();
  const std::size_t n = std::max<std::size_t>(fmuStates_, 1);
  for (std::size_t i = 0; i < fmuStates_; ++i) {
    const std::size_t di = static_cast<std::size_t>(d.derivatives[i] - 1);
    const ScalarVariable& dv = d.variables[di];
    const std::size_t si = static_cast<std::size_t>(dv.derivativeOf - 1);
    const ScalarVariable& sv = d.variables[si];
    placed[di] = placed[si] = 1;
    const std::string stateName = names.take(mappedName(sv.name));
    const std::string derivativeName = names.take(mappedName(dv.name));
    const std::string icName = names.take(stateName + "IC");
    note(sv.name, stateName);
    note(dv.name, derivativeName);
    mapping_.push_back("start of " + sv.name + " -> " + icName);
    stateVr_.push_back(sv.valueReference);
    derivativeVr_.push_back(dv.valueReference);
    const bool settable = sv.initial == Initial::kExact || sv.initial == Initial::kApprox ||
                          (sv.initial == Initial::kNone && sv.hasStart);
    stateStartSettable_.push_back(settable ? 1 : 0);
    stateRows_.push_back(kit::state(keep(stateName), keep(derivativeName), keep(icName),
                                    settable ? kit::startsAt(sv.startReal) : kit::computedStart()));
  }
  if (fmuStates_ == 0) {
    // An FMU without continuous states: one hidden state that never moves.
    const std::string stateName = names.take("NOSTATE");
    const std::string derivativeName = names.take("DNOSTATE");
    const std::string icName = names.take("NOSTATEIC");
    stateRows_.push_back(
        kit::state(keep(stateName), keep(derivativeName), keep(icName), kit::fixedStart(0.0)));
  }

  // The other variables in three groups per type: computed, inputs, parameters.
  struct Pick {
    std::size_t index;
    std::string name;
  };
  std::vector<Pick> byGroup[4][3];
  for (std::size_t k = 0; k < count; ++k) {
    const ScalarVariable& v = d.variables[k];
    if (placed[k] || v.causality == Causality::kIndependent) continue;
    const int type = v.type == VarType::kReal      ? 0
                     : v.type == VarType::kBoolean ? 2
                     : v.type == VarType::kString  ? 3
                                                   : 1;
    const int group = v.causality == Causality::kInput       ? 1
                      : v.causality == Causality::kParameter ? 2
                                                             : 0;
    const std::string name = names.take(mappedName(v.name));
    note(v.name, name);
    byGroup[type][group].push_back({k, name});
  }
  // Continuous Real inputs first: only they may be set between events.
  std::stable_partition(byGroup[0][1].begin(), byGroup[0][1].end(), [&](const Pick& p) {
    return d.variables[p.index].variability == Variability::kContinuous;
  });
  Group* groups[4] = {&real_, &integer_, &boolean_, &string_};
  std::size_t elements[4] = {0, 0, 0, 0};
  for (int type = 0; type < 4; ++type) {
    Group& g = *groups[type];
    for (int group = 0; group < 3; ++group) {
      for (const Pick& p : byGroup[type][group]) {
        const ScalarVariable& v = d.variables[p.index];
        g.vr.push_back(v.valueReference);
        const bool settable =
            (group == 2 && v.variability != Variability::kConstant) || (group == 1 && v.hasStart);
        g.settable.push_back(settable ? 1 : 0);
        g.output.push_back(v.causality == Causality::kOutput ? 1 : 0);
        ++elements[type];
      }
      if (group == 0) g.computedEnd = g.vr.size();
      if (group == 1) g.inputEnd = g.vr.size();
    }
    g.continuousInputEnd = g.computedEnd;
    if (type == 0) {
      for (const Pick& p : byGroup[0][1]) {
        if (d.variables[p.index].variability == Variability::kContinuous) ++g.continuousInputEnd;
      }
    }
  }
  // Storage, at least one element each so every block has an address.
  states_.assign(n, 0.0);
  derivatives_.assign(n, 0.0);
  initial_.assign(n, 0.0);
  absolute_.assign(n, 0.0f);
  relative_.assign(n, 0.0f);
  reals_.assign(elements[0] + 1, 0.0);
  logicals_.assign(std::max<std::size_t>(elements[2], 1), 0);
  const std::size_t stringWords = elements[3] * kStringLength / 4;
  others_.assign(std::max<std::size_t>(elements[1] + stringWords, 1), 0);
  booleanScratch_.assign(logicals_.size(), 0);
  indicators_.assign(static_cast<std::size_t>(d.numberOfEventIndicators), 0.0);

  // Rows, with the starts as the values before the first run.
  std::size_t at[4] = {0, 0, 0, 0};
  auto* strings = reinterpret_cast<char*>(others_.data() + elements[1]);
  for (int type = 0; type < 4; ++type) {
    for (int group = 0; group < 3; ++group) {
      for (const Pick& p : byGroup[type][group]) {
        const ScalarVariable& v = d.variables[p.index];
        const kit::Role role = group == 2 ? kit::kParameter : kit::kVariable;
        kit::Variable row;
        row.name = keep(p.name);
        row.role = role;
        const std::size_t k = at[type]++;
        if (type == 0) {
          row.type = kit::Type::kDouble;
          row.offset = 8 * k;
          row.bytes = row.elementBytes = 8;
          reals_[k] = v.hasStart ? v.startReal : kit::kUnset;
          realRows_.push_back(row);
        } else if (type == 1) {
          row.type = kit::Type::kInteger;
          row.offset = 4 * k;
          row.bytes = row.elementBytes = 4;
          others_[k] = static_cast<std::int32_t>(v.startInteger);
          otherRows_.push_back(row);
        } else if (type == 2) {
          row.type = kit::Type::kLogical;
          row.offset = 4 * k;
          row.bytes = row.elementBytes = 4;
          logicals_[k] = v.startInteger != 0 ? kit::kTrue : kit::kFalse;
          logicalRows_.push_back(row);
        } else {
          row.type = kit::Type::kCharacter;
          row.offset = 4 * elements[1] + kStringLength * k;
          row.bytes = row.elementBytes = kStringLength;
          char* text = strings + kStringLength * k;
          std::memset(text, ' ', kStringLength);
          std::memcpy(text, v.startString.data(), std::min(kStringLength, v.startString.size()));
          otherRows_.push_back(row);
        }
      }
    }
  }
  stopTime_ = elements[0];
  reals_[stopTime_] = d.hasStopTime ? d.stopTime : 1.0;
  kit::Variable stop;
  stop.name = keep(stopName);
  stop.role = kit::kParameter;
  stop.offset = 8 * stopTime_;
  stop.bytes = stop.elementBytes = 8;
  realRows_.push_back(stop);
  // Strings come after the integers in /ZZCOMC/: their rows follow in that order already.
  declaration_.states = stateRows_;
  declaration_.logicals = {logicalRows_, 4 * elements[2]};
  declaration_.reals = {realRows_, 8 * (elements[0] + 1)};
  declaration_.others = {otherRows_, 4 * elements[1] + kStringLength * elements[3]};
  kit::RunDefaults run;
  if (d.hasStepSize && d.stepSize > 0.0) {
    run.cint = d.stepSize;
  } else if (d.hasStopTime && d.stopTime > d.startTime) {
    run.cint = (d.stopTime - d.startTime) / 500.0;
  }
  if (d.hasTolerance && d.tolerance > 0.0) {
    run.absoluteError = run.relativeError = static_cast<float>(d.tolerance);
  }
  declaration_.run = run;
  kit::resetRunBlocks(blocks(), declaration_);
  startTime_ = d.hasStartTime ? d.startTime : 0.0;
  control_.T = control_.ZZTICG = startTime_;
}

void FmuCode::buildTables() {
  int descriptor = 0;
  int rows = 0;
  kit::detail::forEachRow(declaration_, [&](const kit::detail::RowView& r) {
    std::int32_t type = r.type;
    if (kit::detail::descriptorWords(r) > 0) {
      type |= (descriptor + 1) << kit::kDescriptorShift;
      if (kit::detail::isHeader(r)) {
        tableDescriptors_.push_back(1);
        tableDescriptors_.push_back(r.headerBytes);
        descriptor += 2;
      } else {
        for (int j = 0; j < r.rank; ++j) {
          tableDescriptors_.push_back(r.bounds[static_cast<std::size_t>(j)].lower);
          tableDescriptors_.push_back(r.bounds[static_cast<std::size_t>(j)].upper);
        }
        tableDescriptors_.push_back(0);
        tableDescriptors_.push_back(-1);
        descriptor += 2 * r.rank + 2;
      }
    }
    tableRows_.push_back(type);
    tableRows_.push_back(r.offset);
    tableRows_.push_back(static_cast<std::int32_t>(tableNames_.size() + 1));
    tableNames_.append(r.name).push_back(';');
    ++rows;
  });
  tableRows_.insert(tableRows_.end(), {0, 0, 0});
  if (tableDescriptors_.empty()) tableDescriptors_.push_back(0);
  tables_ = {tableRows_.data(), tableNames_.c_str(), tableDescriptors_.data(), rows, descriptor};
}

void FmuCode::pushStarts() {
  for (std::size_t i = 0; i < fmuStates_; ++i) {
    if (!stateStartSettable_[i]) continue;
    check(api_.setReal(component_, &stateVr_[i], 1, &initial_[i]), "fmi2SetReal");
  }
  for (std::size_t k = 0; k < real_.vr.size(); ++k) {
    if (real_.settable[k]) {
      check(api_.setReal(component_, &real_.vr[k], 1, &reals_[k]), "fmi2SetReal");
    }
  }
  for (std::size_t k = 0; k < integer_.vr.size(); ++k) {
    if (integer_.settable[k]) {
      check(api_.setInteger(component_, &integer_.vr[k], 1, &others_[k]), "fmi2SetInteger");
    }
  }
  for (std::size_t k = 0; k < boolean_.vr.size(); ++k) {
    if (boolean_.settable[k]) {
      const fmi2Boolean b = kit::isTrue(logicals_[k]) ? fmi2True : fmi2False;
      check(api_.setBoolean(component_, &boolean_.vr[k], 1, &b), "fmi2SetBoolean");
    }
  }
  const char* strings = reinterpret_cast<const char*>(others_.data() + integer_.vr.size());
  for (std::size_t k = 0; k < string_.vr.size(); ++k) {
    if (!string_.settable[k]) continue;
    std::string text(strings + kStringLength * k, kStringLength);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    const fmi2String value = text.c_str();
    check(api_.setString(component_, &string_.vr[k], 1, &value), "fmi2SetString");
  }
}

void FmuCode::placeAt(double t, const double* x) {
  pushInputs();
  check(api_.setTime(component_, t), "fmi2SetTime");
  if (fmuStates_ > 0) {
    check(api_.setContinuousStates(component_, x, fmuStates_), "fmi2SetContinuousStates");
  }
}

void FmuCode::pushInputs() {
  if (const std::size_t m = real_.continuousInputEnd - real_.computedEnd; m > 0) {
    check(api_.setReal(component_, &real_.vr[real_.computedEnd], m, &reals_[real_.computedEnd]),
          "fmi2SetReal");
  }
}

std::vector<std::int32_t> FmuCode::discreteInputs() const {
  std::vector<std::int32_t> words;
  const auto* r = reinterpret_cast<const std::int32_t*>(reals_.data() + real_.continuousInputEnd);
  words.insert(words.end(), r, r + 2 * (real_.inputEnd - real_.continuousInputEnd));
  words.insert(words.end(), others_.begin() + static_cast<std::ptrdiff_t>(integer_.computedEnd),
               others_.begin() + static_cast<std::ptrdiff_t>(integer_.inputEnd));
  words.insert(words.end(), logicals_.begin() + static_cast<std::ptrdiff_t>(boolean_.computedEnd),
               logicals_.begin() + static_cast<std::ptrdiff_t>(boolean_.inputEnd));
  const auto* text = others_.data() + integer_.vr.size();
  words.insert(words.end(), text + string_.computedEnd * kStringLength / 4,
               text + string_.inputEnd * kStringLength / 4);
  return words;
}

void FmuCode::pushDiscreteInputs() {
  if (const std::size_t m = real_.inputEnd - real_.continuousInputEnd; m > 0) {
    check(api_.setReal(component_, &real_.vr[real_.continuousInputEnd], m,
                       &reals_[real_.continuousInputEnd]),
          "fmi2SetReal");
  }
  if (const std::size_t m = integer_.inputEnd - integer_.computedEnd; m > 0) {
    check(api_.setInteger(component_, &integer_.vr[integer_.computedEnd], m,
                          &others_[integer_.computedEnd]),
          "fmi2SetInteger");
  }
  if (const std::size_t m = boolean_.inputEnd - boolean_.computedEnd; m > 0) {
    for (std::size_t k = boolean_.computedEnd; k < boolean_.inputEnd; ++k) {
      booleanScratch_[k] = kit::isTrue(logicals_[k]) ? fmi2True : fmi2False;
    }
    check(api_.setBoolean(component_, &boolean_.vr[boolean_.computedEnd], m,
                          &booleanScratch_[boolean_.computedEnd]),
          "fmi2SetBoolean");
  }
  const char* strings = reinterpret_cast<const char*>(others_.data() + integer_.vr.size());
  for (std::size_t k = string_.computedEnd; k < string_.inputEnd; ++k) {
    std::string text(strings + kStringLength * k, kStringLength);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    const fmi2String value = text.c_str();
    check(api_.setString(component_, &string_.vr[k], 1, &value), "fmi2SetString");
  }
  pushedDiscrete_ = discreteInputs();
}

void FmuCode::readComputed() {
  if (real_.computedEnd > 0) {
    check(api_.getReal(component_, real_.vr.data(), real_.computedEnd, reals_.data()),
          "fmi2GetReal");
  }
  if (integer_.computedEnd > 0) {
    check(api_.getInteger(component_, integer_.vr.data(), integer_.computedEnd, others_.data()),
          "fmi2GetInteger");
  }
  if (boolean_.computedEnd > 0) {
    check(api_.getBoolean(component_, boolean_.vr.data(), boolean_.computedEnd,
                          booleanScratch_.data()),
          "fmi2GetBoolean");
    for (std::size_t k = 0; k < boolean_.computedEnd; ++k) {
      logicals_[k] = booleanScratch_[k] != fmi2False ? kit::kTrue : kit::kFalse;
    }
  }
}

void FmuCode::readStrings(bool all) {
  const std::size_t m = all ? string_.vr.size() : string_.computedEnd;
  char* strings = reinterpret_cast<char*>(others_.data() + integer_.vr.size());
  for (std::size_t k = 0; k < m; ++k) {
    fmi2String value = nullptr;
    check(api_.getString(component_, &string_.vr[k], 1, &value), "fmi2GetString");
    char* text = strings + kStringLength * k;
    std::memset(text, ' ', kStringLength);
    if (value != nullptr) std::memcpy(text, value, std::min(kStringLength, std::strlen(value)));
  }
}

bool FmuCode::eventIteration() {
  fmi2EventInfo info{};
  info.newDiscreteStatesNeeded = fmi2True;
  bool statesChanged = false;
  for (int round = 0; info.newDiscreteStatesNeeded != fmi2False; ++round) {
    if (round == kMostEventIterations) {
      throw FmuFailure("FMU " + id_ +
                       ": fmi2NewDiscreteStates still asks for another round after " +
                       std::to_string(kMostEventIterations));
    }
    info = fmi2EventInfo{};
    check(api_.newDiscreteStates(component_, &info), "fmi2NewDiscreteStates");
    statesChanged = statesChanged || info.valuesOfContinuousStatesChanged != fmi2False;
    if (info.terminateSimulation != fmi2False) {
      terminated_ = true;
      break;
    }
  }
  nextEventTimeDefined_ = info.nextEventTimeDefined != fmi2False;
  nextEventTime_ = info.nextEventTime;
  return statesChanged;
}

// At an event the executive located (or one at a communication point): the FMU's event
// iteration at the present time and states, what it changed taken back, and its next time
// event handed to the executive's schedule.
void FmuCode::takeEvent(kit::Services& services, bool inputsChanged) {
  check(api_.enterEventMode(component_), "fmi2EnterEventMode");
  if (inputsChanged) pushDiscreteInputs();
  const bool changed = eventIteration();
  if (!terminated_) {
    check(api_.enterContinuousTimeMode(component_), "fmi2EnterContinuousTimeMode");
  }
  if (changed && fmuStates_ > 0) {
    check(api_.getContinuousStates(component_, states_.data(), fmuStates_),
          "fmi2GetContinuousStates");
  }
  services.timeEvent(nextEventTimeDefined_ ? nextEventTime_ : HUGE_VAL);
}

// The linearisation by the FMU's directional derivatives: states and continuous Real inputs
// are the knowns, derivatives and Real outputs the unknowns, one call per known with a unit
// seed. Other variables have none in FMI 2.0 model exchange: the linearisation then takes
// differences.
bool FmuCode::jacobian(kit::Run& run, std::span<const double* const> knowns,
                       std::span<const double* const> unknowns, double* j, std::size_t ld) {
  if (api_.getDirectionalDerivative == nullptr || !initialised_ || terminated_) return false;
  auto indexIn = [](const double* at, const std::vector<double>& block, std::size_t from,
                    std::size_t to) -> std::ptrdiff_t {
    const double* begin = block.data();
    if (at < begin + from || at >= begin + to) return -1;
    return at - begin;
  };
  std::vector<fmi2ValueReference> knownVr, unknownVr;
  for (const double* at : knowns) {
    if (const std::ptrdiff_t k = indexIn(at, states_, 0, fmuStates_); k >= 0) {
      knownVr.push_back(stateVr_[static_cast<std::size_t>(k)]);
    } else if (const std::ptrdiff_t r =
                   indexIn(at, reals_, real_.computedEnd, real_.continuousInputEnd);
               r >= 0) {
      knownVr.push_back(real_.vr[static_cast<std::size_t>(r)]);
    } else {
      return false;
    }
  }
  for (const double* at : unknowns) {
    if (const std::ptrdiff_t k = indexIn(at, derivatives_, 0, fmuStates_); k >= 0) {
      unknownVr.push_back(derivativeVr_[static_cast<std::size_t>(k)]);
    } else if (const std::ptrdiff_t r = indexIn(at, reals_, 0, real_.computedEnd);
               r >= 0 && real_.output[static_cast<std::size_t>(r)] != 0) {
      unknownVr.push_back(real_.vr[static_cast<std::size_t>(r)]);
    } else {
      return false;
    }
  }
  usable("fmi2GetDirectionalDerivative");
  try {
    // The FMU at the point the linearisation is about.
    placeAt(run.t(), states_.data());
    const fmi2Real seed = 1.0;
    for (std::size_t c = 0; c < knownVr.size(); ++c) {
      check(api_.getDirectionalDerivative(component_, unknownVr.data(), unknownVr.size(),
                                          &knownVr[c], 1, &seed, j + c * ld),
            "fmi2GetDirectionalDerivative");
    }
  } catch (...) {
    flushNotes(run);
    throw;
  }
  flushNotes(run);
  return true;
}

// The indicators' present values, for the executive's crossing search.
void FmuCode::giveIndicators(kit::Services& services) {
  if (indicators_.empty()) return;
  check(api_.getEventIndicators(component_, indicators_.data(), indicators_.size()),
        "fmi2GetEventIndicators");
  for (std::size_t k = 0; k < indicators_.size(); ++k) {
    services.stateEvent(static_cast<int>(k) + 1, indicators_[k]);
  }
}

void FmuCode::initial(kit::Run& run) {
  flushNotes(run);
  usable("fmi2SetupExperiment");
  if (initialised_) {
    initialised_ = false;
    check(api_.reset(component_), "fmi2Reset");
  }
  terminated_ = false;
  try {
    check(api_.setupExperiment(component_, fmi2False, 0.0, run.t(), fmi2False, 0.0),
          "fmi2SetupExperiment");
    pushStarts();
    pushedDiscrete_ = discreteInputs();
    check(api_.enterInitializationMode(component_), "fmi2EnterInitializationMode");
    check(api_.exitInitializationMode(component_), "fmi2ExitInitializationMode");
    initialised_ = true;
    if (coSimulation_) {
      run.services().note("FMU " + id_ +
                          " is a co-simulation FMU: it steps itself with fmi2DoStep over every "
                          "communication interval, so IALG, NSTP, MAXT, MINT and the error "
                          "bounds do not apply to it");
      lastStepEnd_ = run.t();
      readComputed();
      readStrings(true);
      flushNotes(run);
      return;
    }
    eventIteration();
    run.services().timeEvent(nextEventTimeDefined_ ? nextEventTime_ : HUGE_VAL);
    if (!terminated_)
      check(api_.enterContinuousTimeMode(component_), "fmi2EnterContinuousTimeMode");
    if (fmuStates_ > 0) {
      check(api_.getContinuousStates(component_, states_.data(), fmuStates_),
            "fmi2GetContinuousStates");
      // The run starts from the states the FMU settled on.
      std::copy(states_.begin(), states_.begin() + static_cast<std::ptrdiff_t>(fmuStates_),
                initial_.begin());
    }
    giveIndicators(run.services());
    readComputed();
    readStrings(true);
  } catch (...) {
    flushNotes(run);
    throw;
  }
  flushNotes(run);
}

void FmuCode::derivatives(kit::Run& run) {
  if (coSimulation_) {
    run.derivatives()[0] = 0.0;  // the hidden state; the FMU advances at fmi2DoStep
    return;
  }
  if (!initialised_) {
    throw FmuFailure("FMU " + id_ + ": derivatives asked for before the FMU was initialised");
  }
  if (terminated_) {
    // The FMU asked for the end: it takes no more states, and the run stops at this point.
    std::fill(derivatives_.begin(), derivatives_.end(), 0.0);
    return;
  }
  usable("fmi2GetDerivatives");
  try {
    placeAt(run.t(), run.states());
    if (run.services().servicingEvent()) {
      const bool inputsChanged = !pushedDiscrete_.empty() && discreteInputs() != pushedDiscrete_;
      takeEvent(run.services(), inputsChanged);
      readStrings(false);
      if (terminated_) {
        readComputed();
        std::fill(derivatives_.begin(), derivatives_.end(), 0.0);
        flushNotes(run);
        run.requestStop("FMU " + id_ + " asked to end the simulation");
        return;
      }
    }
    if (fmuStates_ > 0) {
      check(api_.getDerivatives(component_, run.derivatives(), fmuStates_), "fmi2GetDerivatives");
    } else {
      run.derivatives()[0] = 0.0;
    }
    readComputed();
    giveIndicators(run.services());
  } catch (...) {
    // What the FMU logged about its failure comes before the message that stops the run.
    flushNotes(run);
    throw;
  }
}

void FmuCode::terminationTest(kit::Run& run) {
  flushNotes(run);
  if (coSimulation_ && !terminated_ && initialised_ && !run.initialising()) {
    usable("fmi2DoStep");
    try {
      pushInputs();
      if (!pushedDiscrete_.empty() && discreteInputs() != pushedDiscrete_) pushDiscreteInputs();
      const double h = run.t() - lastStepEnd_;
      if (h > 0.0) {
        check(api_.doStep(component_, lastStepEnd_, h, fmi2True), "fmi2DoStep");
        lastStepEnd_ = run.t();
      }
      readComputed();
      readStrings(false);
    } catch (...) {
      flushNotes(run);
      throw;
    }
    flushNotes(run);
  } else if (!coSimulation_ && !terminated_ && initialised_ && !run.initialising()) {
    usable("fmi2CompletedIntegratorStep");
    try {
      placeAt(run.t(), states_.data());
      fmi2Boolean enterEventMode = fmi2False;
      fmi2Boolean terminate = fmi2False;
      check(api_.completedIntegratorStep(component_, fmi2True, &enterEventMode, &terminate),
            "fmi2CompletedIntegratorStep");
      if (terminate != fmi2False) terminated_ = true;
      // State events and time events were taken where the executive located them; what is
      // left for here is an event the step's completion asks for, and discrete inputs, which
      // may change only at an event: a SET or ACTION that changed one makes one.
      const bool inputsChanged = !pushedDiscrete_.empty() && discreteInputs() != pushedDiscrete_;
      if ((enterEventMode != fmi2False || inputsChanged) && !terminated_) {
        takeEvent(run.services(), inputsChanged);
      }
      if (fmuStates_ > 0 && !terminated_) {
        check(api_.getDerivatives(component_, derivatives_.data(), fmuStates_),
              "fmi2GetDerivatives");
      }
      if (!terminated_) giveIndicators(run.services());
      readComputed();
      readStrings(false);
    } catch (...) {
      flushNotes(run);
      throw;
    }
    flushNotes(run);
  }
  if (terminated_) {
    run.requestStop("FMU " + id_ + " asked to end the simulation");
  } else if (run.t() > reals_[stopTime_] - 0.5 * run.cint()) {
    // The run ends at the communication point nearest TSTOP.
    run.requestStop();
  }
}

// The FMU's own state goes beside the save file, in its serialised form: the save file keeps
// its documented layout.
// The file begins with the adapter's own part of the state (the pending time event), then
// holds the FMU's serialised bytes.
std::string stateFileOf(std::string_view file) {
  return std::string(file) + ".fmustate";
}

constexpr char kStateMark[8] = {'T', 'O', 'R', 'V', 'F', 'M', 'U', '1'};
struct StateHeader {
  char mark[8];
  double nextEventTime;
  std::int64_t nextEventTimeDefined;
};

void FmuCode::saved(kit::Services& services, std::string_view file) {
  const std::string stateFile = stateFileOf(file);
  if (api_.serializeFMUstate == nullptr) {
    services.note("FMU " + id_ +
                  " cannot give its own state (canGetAndSetFMUstate and canSerializeFMUstate "
                  "are not both true): only its variables are saved, and a RESTORE does not "
                  "take it back to this point");
    return;
  }
  if (!initialised_) {
    services.note("FMU " + id_ + " is not initialised yet: only its variables are saved");
    std::remove(stateFile.c_str());
    return;
  }
  usable("fmi2GetFMUstate");
  fmi2FMUstate state = nullptr;
  check(api_.getFMUstate(component_, &state), "fmi2GetFMUstate");
  std::size_t size = 0;
  std::vector<fmi2Byte> bytes;
  try {
    check(api_.serializedFMUstateSize(component_, state, &size), "fmi2SerializedFMUstateSize");
    bytes.resize(size);
    check(api_.serializeFMUstate(component_, state, bytes.data(), size), "fmi2SerializeFMUstate");
  } catch (...) {
    api_.freeFMUstate(component_, &state);
    throw;
  }
  api_.freeFMUstate(component_, &state);
  // Written whole under another name first, so a failed write leaves no half state file.
  const std::string partial = stateFile + ".partial";
  std::FILE* out = std::fopen(partial.c_str(), "wb");
  StateHeader header{};
  std::memcpy(header.mark, kStateMark, sizeof kStateMark);
  header.nextEventTime = nextEventTime_;
  header.nextEventTimeDefined = nextEventTimeDefined_ ? 1 : 0;
  bool ok = out != nullptr && std::fwrite(&header, sizeof header, 1, out) == 1 &&
            std::fwrite(bytes.data(), 1, size, out) == size;
  if (out != nullptr && std::fclose(out) != 0) ok = false;
  if (ok && std::rename(partial.c_str(), stateFile.c_str()) != 0) ok = false;
  if (!ok) {
    std::remove(partial.c_str());
    services.error("FMU " + id_ + ": cannot write its state on " + stateFile);
    return;
  }
  services.note("FMU " + id_ + ": its own state saved on " + stateFile);
}

void FmuCode::restored(kit::Services& services, std::string_view file) {
  const std::string stateFile = stateFileOf(file);
  std::error_code ec;
  if (!fs::exists(stateFile, ec)) {
    if (api_.serializeFMUstate == nullptr) {
      services.note("FMU " + id_ +
                    " cannot take back its own state: only its variables are "
                    "restored; START initialises it from them");
    } else {
      services.note("FMU " + id_ + ": no " + stateFile +
                    ", only its variables are restored; START initialises it from them");
    }
    return;
  }
  if (api_.deSerializeFMUstate == nullptr) {
    services.error("FMU " + id_ + " cannot take back the state in " + stateFile);
    return;
  }
  std::ifstream in(stateFile, std::ios::binary);
  std::vector<fmi2Byte> bytes((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
  StateHeader header{};
  if ((!in.eof() && in.fail()) || bytes.size() < sizeof header) {
    services.error("FMU " + id_ + ": cannot read " + stateFile);
    return;
  }
  std::memcpy(&header, bytes.data(), sizeof header);
  if (std::memcmp(header.mark, kStateMark, sizeof kStateMark) != 0) {
    services.error("FMU " + id_ + ": " + stateFile + " is not a saved FMU state");
    return;
  }
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(sizeof header));
  usable("fmi2DeSerializeFMUstate");
  fmi2FMUstate state = nullptr;
  check(api_.deSerializeFMUstate(component_, bytes.data(), bytes.size(), &state),
        "fmi2DeSerializeFMUstate");
  try {
    check(api_.setFMUstate(component_, state), "fmi2SetFMUstate");
  } catch (...) {
    api_.freeFMUstate(component_, &state);
    throw;
  }
  api_.freeFMUstate(component_, &state);
  initialised_ = true;
  terminated_ = false;
  lastStepEnd_ = control_.T;
  nextEventTime_ = header.nextEventTime;
  nextEventTimeDefined_ = header.nextEventTimeDefined != 0;
  // The time event pending at the save is pending again.
  if (!coSimulation_) services.timeEvent(nextEventTimeDefined_ ? nextEventTime_ : HUGE_VAL);
  if (!coSimulation_ && fmuStates_ > 0) {
    // The FMU's states and the restored variables agree from here on.
    check(api_.getContinuousStates(component_, states_.data(), fmuStates_),
          "fmi2GetContinuousStates");
    giveIndicators(services);
  }
  services.note("FMU " + id_ + ": its own state restored from " + stateFile);
}

std::unique_ptr<kit::ModelCode> openFmu(const std::string& path, std::string& error) {
  auto code = std::make_unique<FmuCode>();
  if (!code->open(path, error)) return nullptr;
  return code;
}

const kit::TableView& fmuTables(const kit::ModelCode& code) {
  return static_cast<const FmuCode&>(code).tables_;
}

const kit::Declaration& fmuDeclaration(const kit::ModelCode& code) {
  return static_cast<const FmuCode&>(code).declaration_;
}

const std::vector<std::string>& fmuNameMapping(const kit::ModelCode& code) {
  return static_cast<const FmuCode&>(code).mapping_;
}

}  // namespace torv::fmu
