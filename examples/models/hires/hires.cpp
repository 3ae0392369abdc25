// hires.cpp - the HIRES problem of the stiff test sets (Schäfer's model of the growth of plants
// under light, "High Irradiance RESponse"): eight chemical species Y1..Y8 in linear kinetics
// but for one bimolecular reaction (K Y6 Y8). Integrated from T = 0 to 321.8122; all
// concentrations stay non-negative.
#include <torv/model_kit.h>

namespace hires {

namespace kit = torv::kit;

// /ZZCOMP/: the bimolecular rate and the stop time.
struct Reals {
  double K = 280.0;
  double TSTOP = 321.8122;  // the run ends at the communication point nearest TSTOP
};

constexpr kit::State kStates[] = {
    kit::state("Y1", "DY1", "Y1IC", kit::startsAt(1.0)),
    kit::state("Y2", "DY2", "Y2IC", kit::startsAt(0.0)),
    kit::state("Y3", "DY3", "Y3IC", kit::startsAt(0.0)),
    kit::state("Y4", "DY4", "Y4IC", kit::startsAt(0.0)),
    kit::state("Y5", "DY5", "Y5IC", kit::startsAt(0.0)),
    kit::state("Y6", "DY6", "Y6IC", kit::startsAt(0.0)),
    kit::state("Y7", "DY7", "Y7IC", kit::startsAt(0.0)),
    kit::state("Y8", "DY8", "Y8IC", kit::startsAt(0.0057)),
};

constexpr kit::Variable kReals[] = {
    TORV_ROW(Reals, K, kit::kParameter),
    TORV_ROW(Reals, TSTOP, kit::kParameter),
};

// The stiff method; the communication interval divides the stop time into 100 points.
constexpr kit::Declaration kDeclaration{
    .states = kStates,
    .reals = kit::block<Reals>(kReals),
    .run = {.cint = 3.218122, .ialg = 2, .nstp = 1},
};

class Hires final : public kit::Model<kDeclaration, Reals> {
 public:
  void derivatives(kit::Run& run) override {
    const double* y = run.states();
    double* dy = run.derivatives();
    const double bound = reals.K * y[5] * y[7];
    dy[0] = -1.71 * y[0] + 0.43 * y[1] + 8.32 * y[2] + 0.0007;
    dy[1] = 1.71 * y[0] - 8.75 * y[1];
    dy[2] = -10.03 * y[2] + 0.43 * y[3] + 0.035 * y[4];
    dy[3] = 8.32 * y[1] + 1.71 * y[2] - 1.12 * y[3];
    dy[4] = -1.745 * y[4] + 0.43 * y[5] + 0.43 * y[6];
    dy[5] = -bound + 0.69 * y[3] + 1.71 * y[4] - 0.43 * y[5] + 0.69 * y[6];
    dy[6] = bound - 1.81 * y[6];
    dy[7] = -dy[6];
  }
  void terminationTest(kit::Run& run) override {
    if (run.t() > reals.TSTOP - 0.5 * run.cint()) run.requestStop();
  }
};

}  // namespace hires

TORV_MODEL(hires::Hires, hires::kDeclaration)
