// pendulum.cpp - a point mass on a massless rod of length L, in Cartesian coordinates, as a
// differential-algebraic model: the tension is an algebraic variable, not a state.
//
// With the pivot at the origin, y upwards, the positions X, Y, the velocities U, V and the
// tension per unit mass and length LAMBDA:
//   X' = U,  Y' = V,  U' = -LAMBDA X,  V' = -LAMBDA Y - G,
// and the rod holds X^2 + Y^2 = L^2. That constraint does not involve LAMBDA (index 3);
// differentiated twice it does, and that index-1 form is the residual the model gives:
//   0 = X U' + Y V' + U^2 + V^2  (= U^2 + V^2 - LAMBDA (X^2 + Y^2) - G Y).
// The solvers keep that residual at 0; the length itself is not held, so X^2 + Y^2 - L^2
// (DRIFT) drifts with the integration error, which makes it a measure of the run's accuracy.
// The run starts at the angle THETA0 from the downward vertical with the angular velocity
// OMEGA0; LAMBDA's initial guess (LAMBDAIC, 0) need not be consistent: the algebraic solver
// finds the starting tension before the first step.
#include <torv/model_kit.h>

#include <cmath>

namespace pendulum {

namespace kit = torv::kit;

// /ZZCOMP/: the parameters with their defaults, and the computed variables.
struct Reals {
  double L = 1.0;               // rod length
  double G = 9.81;              // gravity
  double THETA0 = 0.5;          // initial angle from the downward vertical (radians)
  double OMEGA0 = 0.0;          // initial angular velocity (radians per time unit)
  double TSTOP = 10.0;          // the run ends at the communication point nearest TSTOP
  double DRIFT = kit::kUnset;   // X^2 + Y^2 - L^2, which the exact solution keeps 0
  double ENERGY = kit::kUnset;  // (U^2 + V^2) / 2 + G Y per unit mass, conserved as well
};

enum StateIndex : int { kX, kY, kU, kV };

constexpr kit::State kStates[] = {
    kit::state("X", "DX", "XIC", kit::computedStart()),
    kit::state("Y", "DY", "YIC", kit::computedStart()),
    kit::state("U", "DU", "UIC", kit::computedStart()),
    kit::state("V", "DV", "VIC", kit::computedStart()),
};
constexpr kit::Algebraic kAlgebraic[] = {
    kit::algebraic("LAMBDA", "RLAMBDA", "LAMBDAIC", kit::startsAt(0.0)),
};

constexpr kit::Variable kReals[] = {
    TORV_ROW(Reals, L, kit::kParameter),      TORV_ROW(Reals, G, kit::kParameter),
    TORV_ROW(Reals, THETA0, kit::kParameter), TORV_ROW(Reals, OMEGA0, kit::kParameter),
    TORV_ROW(Reals, TSTOP, kit::kParameter),  TORV_ROW(Reals, DRIFT, kit::kVariable),
    TORV_ROW(Reals, ENERGY, kit::kVariable),
};

// The differential-algebraic method by default, at bounds that keep the drift near 1e-6.
constexpr kit::Declaration kDeclaration{
    .states = kStates,
    .algebraic = kAlgebraic,
    .reals = kit::block<Reals>(kReals),
    .run =
        {.cint = 0.05, .ialg = 10, .nstp = 1, .absoluteError = 1.0E-6f, .relativeError = 1.0E-6f},
};

class Pendulum final : public kit::Model<kDeclaration, Reals> {
 public:
  void initial(kit::Run& run) override {
    double* ic = run.initialConditions();
    const double s = std::sin(reals.THETA0);
    const double c = std::cos(reals.THETA0);
    ic[kX] = reals.L * s;
    ic[kY] = -reals.L * c;
    ic[kU] = reals.L * reals.OMEGA0 * c;
    ic[kV] = reals.L * reals.OMEGA0 * s;
  }
  void derivatives(kit::Run& run) override {
    const double* x = run.states();
    const double lambda = run.algebraic()[0];
    double* dx = run.derivatives();
    dx[kX] = x[kU];
    dx[kY] = x[kV];
    dx[kU] = -lambda * x[kX];
    dx[kV] = -lambda * x[kY] - reals.G;
    run.residuals()[0] = x[kX] * dx[kU] + x[kY] * dx[kV] + x[kU] * x[kU] + x[kV] * x[kV];
    reals.DRIFT = x[kX] * x[kX] + x[kY] * x[kY] - reals.L * reals.L;
    reals.ENERGY = 0.5 * (x[kU] * x[kU] + x[kV] * x[kV]) + reals.G * x[kY];
  }
  void terminationTest(kit::Run& run) override {
    if (run.t() > reals.TSTOP - 0.5 * run.cint()) run.requestStop();
  }
};

}  // namespace pendulum

TORV_MODEL(pendulum::Pendulum, pendulum::kDeclaration)
