// throwing_model.cpp - a plug-in model for the host tests: X' = 1 from X = 0, and a derivative
// routine that throws std::runtime_error("model threw") once T reaches THROWT.
#include <torv/model_kit.h>

#include <stdexcept>

namespace throwing {

namespace kit = torv::kit;

struct Reals {
  double THROWT = 0.5;
  double TSTOP = 1.0;
};

constexpr kit::State kStates[] = {kit::state("X", "DX", "XIC", kit::startsAt(0.0))};
constexpr kit::Variable kReals[] = {
    TORV_ROW(Reals, THROWT, kit::kParameter),
    TORV_ROW(Reals, TSTOP, kit::kParameter),
};
constexpr kit::Declaration kDeclaration{
    .states = kStates,
    .reals = kit::block<Reals>(kReals),
    .run = {.cint = 0.1, .ialg = 5, .nstp = 10},
};

class Throwing final : public kit::Model<kDeclaration, Reals> {
 public:
  void derivatives(kit::Run& run) override {
    run.derivatives()[0] = 1.0;
    if (run.t() >= reals.THROWT) throw std::runtime_error("model threw");
  }
  void terminationTest(kit::Run& run) override {
    if (run.t() > reals.TSTOP - 0.5 * run.cint()) run.requestStop();
  }
};

}  // namespace throwing

TORV_MODEL(throwing::Throwing, throwing::kDeclaration)
