// orego.cpp - the Oregonator (OREGO of the stiff test sets), Field and Noyes' model of the
// Belousov-Zhabotinskii reaction:
//   Y1' = S (Y2 + Y1 (1 - Q Y1 - Y2)),  Y2' = (Y3 - (1 + Y1) Y2) / S,  Y3' = W (Y1 - Y3),
// with S = 77.27, W = 0.161, Q = 8.375E-6 and Y = (1, 2, 3) at T = 0. A relaxation oscillation
// with a period of about 300 in which Y1 and Y2 sweep over five decades; all stay positive.
#include <torv/model_kit.h>

namespace orego {

namespace kit = torv::kit;

// /ZZCOMP/: the parameters and the stop time.
struct Reals {
  double S = 77.27;
  double W = 0.161;
  double Q = 8.375E-6;
  double TSTOP = 360.0;  // the run ends at the communication point nearest TSTOP
};

constexpr kit::State kStates[] = {
    kit::state("Y1", "DY1", "Y1IC", kit::startsAt(1.0)),
    kit::state("Y2", "DY2", "Y2IC", kit::startsAt(2.0)),
    kit::state("Y3", "DY3", "Y3IC", kit::startsAt(3.0)),
};

constexpr kit::Variable kReals[] = {
    TORV_ROW(Reals, S, kit::kParameter),
    TORV_ROW(Reals, W, kit::kParameter),
    TORV_ROW(Reals, Q, kit::kParameter),
    TORV_ROW(Reals, TSTOP, kit::kParameter),
};

constexpr kit::Declaration kDeclaration{
    .states = kStates,
    .reals = kit::block<Reals>(kReals),
    .run = {.cint = 1.0, .ialg = 2, .nstp = 1},
};

class Orego final : public kit::Model<kDeclaration, Reals> {
 public:
  void derivatives(kit::Run& run) override {
    const double* y = run.states();
    double* dy = run.derivatives();
    dy[0] = reals.S * (y[1] + y[0] * (1.0 - reals.Q * y[0] - y[1]));
    dy[1] = (y[2] - (1.0 + y[0]) * y[1]) / reals.S;
    dy[2] = reals.W * (y[0] - y[2]);
  }
  void terminationTest(kit::Run& run) override {
    if (run.t() > reals.TSTOP - 0.5 * run.cint()) run.requestStop();
  }
};

}  // namespace orego

TORV_MODEL(orego::Orego, orego::kDeclaration)
