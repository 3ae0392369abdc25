// robertson.cpp - Robertson's autocatalytic reaction of three species (the ROBER problem of the
// stiff test sets):
//   Y1' = -K1 Y1 + K3 Y2 Y3,  Y2' = K1 Y1 - K3 Y2 Y3 - K2 Y2^2,  Y3' = K2 Y2^2,
// with K1 = 0.04, K2 = 3E7, K3 = 1E4 and Y = (1, 0, 0) at T = 0. The rate constants span eleven
// decades, so the problem is very stiff; Y2 rises to about 3.6E-5 within 1E-3 time units and then
// decays over 1E11. The sum Y1 + Y2 + Y3 stays 1 and every concentration stays non-negative.
#include <torv/model_kit.h>

namespace robertson {

namespace kit = torv::kit;

// /ZZCOMP/: the rate constants and the stop time, with their defaults.
struct Reals {
  double K1 = 0.04;
  double K2 = 3.0E7;
  double K3 = 1.0E4;
  double TSTOP = 40.0;        // the run ends at the communication point nearest TSTOP
  double YSUM = kit::kUnset;  // Y1 + Y2 + Y3, which the reactions conserve
};

enum StateIndex : int { kY1, kY2, kY3 };

constexpr kit::State kStates[] = {
    kit::state("Y1", "DY1", "Y1IC", kit::startsAt(1.0)),
    kit::state("Y2", "DY2", "Y2IC", kit::startsAt(0.0)),
    kit::state("Y3", "DY3", "Y3IC", kit::startsAt(0.0)),
};

constexpr kit::Variable kReals[] = {
    TORV_ROW(Reals, K1, kit::kParameter),  TORV_ROW(Reals, K2, kit::kParameter),
    TORV_ROW(Reals, K3, kit::kParameter),  TORV_ROW(Reals, TSTOP, kit::kParameter),
    TORV_ROW(Reals, YSUM, kit::kVariable),
};

// The stiff method by default.
constexpr kit::Declaration kDeclaration{
    .states = kStates,
    .reals = kit::block<Reals>(kReals),
    .run = {.cint = 0.4, .ialg = 2, .nstp = 1},
};

class Robertson final : public kit::Model<kDeclaration, Reals> {
 public:
  void derivatives(kit::Run& run) override {
    const double* y = run.states();
    double* dy = run.derivatives();
    const double slow = reals.K1 * y[kY1];
    const double back = reals.K3 * y[kY2] * y[kY3];
    const double fast = reals.K2 * y[kY2] * y[kY2];
    dy[kY1] = -slow + back;
    dy[kY2] = slow - back - fast;
    dy[kY3] = fast;
    reals.YSUM = y[kY1] + y[kY2] + y[kY3];
  }
  void terminationTest(kit::Run& run) override {
    if (run.t() > reals.TSTOP - 0.5 * run.cint()) run.requestStop();
  }
};

}  // namespace robertson

TORV_MODEL(robertson::Robertson, robertson::kDeclaration)
