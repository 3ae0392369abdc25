// kit_model.cpp - the kit's model behind the Model interface, the load-time check of its
// declaration, and the run-time blocks at their declared defaults.
#include "model/kit_model.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "exec/executive.h"
#include "runtime/system_variables.h"

namespace torv {

namespace kit {

void resetRunBlocks(const BlockList& blocks, const Declaration& d) {
  const int n = stateElements(d);
  auto& control = *static_cast<RunControlBlock*>(blocks[0]);
  control.T = 0.0;
  control.ZZTICG = 0.0;
  control.CINT = d.run.cint;
  control.ZZIERR = kFalse;
  control.ZZNBLK = 1;
  control.ZZICON = 0;
  control.ZZSTFL = kFalse;
  control.ZZFRFL = kFalse;
  control.ZZICFL = kFalse;
  control.ZZRNFL = kFalse;
  control.ZZJEFL = kFalse;
  control.ZZSEED = d.run.seed;
  control.ZZNIST = n;
  static_cast<DelayStateCountBlock*>(blocks[1])->ZZNDST = 0;
  static_cast<AlgebraicCountBlock*>(blocks[2])->ZZNAVR = algebraicElements(d);
  static_cast<AlgorithmBlock*>(blocks[3])->IALG = d.run.ialg;
  static_cast<StepCountBlock*>(blocks[4])->NSTP = d.run.nstp;
  static_cast<MaximumStepBlock*>(blocks[5])->MAXT = d.run.maxt;
  static_cast<MinimumStepBlock*>(blocks[6])->MINT = d.run.mint;
  auto* states = static_cast<double*>(blocks[7]);
  auto* derivatives = static_cast<double*>(blocks[8]);
  auto* initial = static_cast<double*>(blocks[9]);
  auto* absolute = static_cast<float*>(blocks[10]);
  auto* relative = static_cast<float*>(blocks[11]);
  int at = 0;
  // The states, then the algebraic variables, in every state-sized block.
  auto reset = [&](const InitialCondition& start, int elements) {
    for (int e = 0; e < elements; ++e, ++at) {
      states[at] = kUnset;
      derivatives[at] = kUnset;
      initial[at] = start.kind == Start::kComputed ? kUnset : start.value;
      absolute[at] = d.run.absoluteError;
      relative[at] = d.run.relativeError;
    }
  };
  for (const State& s : d.states) reset(s.start, s.elements);
  for (const Algebraic& a : d.algebraic) reset(a.start, a.elements);
}

}  // namespace kit

void debugDumpPoint(kit::Services& services, int block) {
  const int dumps = services.debugDumpsLeft();
  if (dumps > 0) {
    services.writeBlockDump(block);
    services.setDebugDumpsLeft(dumps - 1);
  }
}

namespace {

// A model's routines are C++ and may throw; nothing may leave them across the plug-in's C
// entry points. Whatever they throw is reported and stops the run, as a state that is not
// finite does. Returns false when the routine threw.
template <typename Routine>
bool callModelCode(Executive& exec, std::string_view routine, Routine&& call) {
  try {
    call();
    return true;
  } catch (const std::exception& e) {
    exec.modelFault(routine, e.what());
  } catch (...) {
    exec.modelFault(routine, "an exception that is not a std::exception");
  }
  return false;
}

// The executive's side of what the equations need during a run.
class ExecutiveServices final : public kit::Services {
 public:
  explicit ExecutiveServices(Executive& exec) : exec_(exec) {}
  void requestStop(std::string_view message) override { exec_.requestStop(message); }
  int debugDumpsLeft() override { return exec_.sys().integer(NDBUG); }
  void setDebugDumpsLeft(int count) override { exec_.sys().setInteger(NDBUG, count); }
  void writeBlockDump(int block) override { exec_.blockDump(block); }
  void note(std::string_view text) override { exec_.messages().noteText(text); }
  void error(std::string_view text) override { exec_.messages().errorText(std::string(text)); }
  void stateEvent(int number, double value) override {
    exec_.runDriver().updateStateEvent(number, value);
  }
  void timeEvent(double time) override { exec_.runDriver().scheduleModelTimeEvent(time); }
  bool servicingEvent() const override { return exec_.runDriver().servicingEvent(); }

 private:
  Executive& exec_;
};

class KitModel final : public Model {
 public:
  KitModel(const kit::TableView& tables, const kit::Declaration& declaration,
           std::unique_ptr<kit::ModelCode> code)
      : tables_(tables),
        verdict_(kit::check(declaration)),
        stateElements_(kit::stateElements(declaration)),
        code_(std::move(code)),
        blocks_(code_->blocks()) {}

  DictionaryData dictionary() const override {
    return {tables_.rows, tables_.names, tables_.descriptors};
  }

  std::string declarationProblem() const override {
    if (verdict_.ok()) return {};
    std::string text(kit::describe(verdict_.problem));
    if (!verdict_.name.empty()) text.append(": ").append(verdict_.name);
    return text;
  }

  void* runtimeBlock(std::string_view name) override {
    for (int k = 0; k < kit::kBlockCount; ++k) {
      const std::string_view b = kit::kBlockNames[k];
      if (b.size() == name.size() + 2 && b.substr(1, name.size()) == name) return blocks_[k];
    }
    return nullptr;
  }

  void mainRoutine(Executive& exec) override {
    exec_ = &exec;
    if (exec.runRequestCode() == 0) {
      // The model registers its own blocks; the executive has registered the others.
      for (int k = kit::kRunBlockCount; k < kit::kBlockCount; ++k) {
        exec.registerBlock(kit::kBlockNames[k], blocks_[k]);
      }
      if (const int events = code_->stateEventCount(); events > 0) {
        exec.runDriver().declareStateEvents(events);
      }
      return;
    }
    ExecutiveServices services(exec);
    kit::Run run = makeRun(services);
    exec.runModel(
        [&] { callModelCode(exec, "the model's INITIAL section", [&] { code_->initial(run); }); },
        [&] {
          callModelCode(exec, "the model's termination test", [&] { code_->terminationTest(run); });
        });
  }

  void derivatives(Executive& exec) override {
    ExecutiveServices services(exec);
    kit::Run run = makeRun(services);
    if (!callModelCode(exec, "the model's derivative routine", [&] { code_->derivatives(run); })) {
      // The step in progress ends with derivatives of 0 where the routine left them half
      // done; nothing after the failure is logged (RunDriver::communicationPoint).
      const RunBlocks& r = exec.run();
      if (r.derivatives) std::fill(r.derivatives, r.derivatives + r.stateCount, 0.0);
      return;
    }
    debugDumpPoint(services, 1);
  }

  void stateSaved(Executive& exec, const std::string& file) override {
    ExecutiveServices services(exec);
    guardedOutsideRun(services, "save", [&] { code_->saved(services, file); });
  }
  void stateRestored(Executive& exec, const std::string& file) override {
    ExecutiveServices services(exec);
    guardedOutsideRun(services, "restore", [&] { code_->restored(services, file); });
  }

  bool analyticJacobian(Executive& exec, std::span<const double* const> knowns,
                        std::span<const double* const> unknowns, double* j, int ld) override {
    ExecutiveServices services(exec);
    kit::Run run = makeRun(services);
    // A model whose Jacobian fails says why; the linearisation then takes differences.
    try {
      return code_->jacobian(run, knowns, unknowns, j, static_cast<std::size_t>(ld));
    } catch (const std::exception& e) {
      services.note("The model's Jacobian threw \"" +
                    std::string(std::string_view(e.what()).substr(0, 200)) +
                    "\": the linearisation takes differences");
    } catch (...) {
      services.note("The model's Jacobian threw an exception: the linearisation takes differences");
    }
    return false;
  }

  void setLimiterLeak(bool on) override {
    // Called by the steady-state finder, outside a run: a model that throws here keeps its
    // limiters as they were, and says so.
    try {
      code_->setLimiterLeak(on);
    } catch (const std::exception& e) {
      limiterFault(e.what());
    } catch (...) {
      limiterFault("an exception that is not a std::exception");
    }
  }

 private:
  // Outside a run a throw fails the command, with what was thrown.
  template <typename Call>
  static void guardedOutsideRun(kit::Services& services, std::string_view what, Call&& call) {
    try {
      call();
    } catch (const std::exception& e) {
      services.error("The model's " + std::string(what) + " threw \"" +
                     std::string(std::string_view(e.what()).substr(0, 200)) + "\"");
    } catch (...) {
      services.error("The model's " + std::string(what) + " threw an exception");
    }
  }

  kit::Run makeRun(kit::Services& services) {
    return kit::Run(*static_cast<kit::RunControlBlock*>(blocks_[0]),
                    static_cast<double*>(blocks_[7]), static_cast<double*>(blocks_[8]),
                    static_cast<double*>(blocks_[9]), services, stateElements_);
  }

  void limiterFault(std::string_view what) {
    if (exec_ == nullptr) return;
    std::string text = "The model's limiter setting threw \"";
    text.append(what.substr(0, 200)).append("\"");
    for (char& c : text) {
      if (static_cast<unsigned char>(c) < 32) c = ' ';
    }
    exec_->messages().errorText(text);
  }

  Executive* exec_ = nullptr;  // the executive whose model this is, known from modelInit on
  kit::TableView tables_;
  kit::Verdict verdict_;
  int stateElements_;  // where the algebraic variables begin in the state-sized blocks
  std::unique_ptr<kit::ModelCode> code_;
  kit::BlockList blocks_;
};

}  // namespace

std::unique_ptr<Model> makeKitModel(const kit::TableView& tables,
                                    const kit::Declaration& declaration,
                                    std::unique_ptr<kit::ModelCode> code) {
  return std::make_unique<KitModel>(tables, declaration, std::move(code));
}

std::unique_ptr<Model> makeKitModel(const kit::Definition& definition) {
  return makeKitModel(definition.tables, *definition.declaration, definition.create());
}

}  // namespace torv
