// pendulum_example_test.cpp - the pendulum example (examples/models/pendulum, a model with an
// algebraic variable) run through its own plug-in with the differential-algebraic method
// (IALG 10) and with the stiff multistep method and the implicit algebraic solver (IALG 2),
// against SUNDIALS IDA on the same index-1 equations (written again here, in expanded form),
// and the drift of the length the index-1 form does not hold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "reference/dae_reference.h"
#include "support/plugin_session.h"

namespace torv::testing {
namespace {

std::string pendulumPlugin() {
  return std::string(TORV_EXAMPLE_MODELS_DIR) + "/pendulum/pendulum.so";
}

constexpr double kG = 9.81;
constexpr double kTheta0 = 0.5;

// x, y, u, v, lambda: x' = u, y' = v, u' = -lambda x, v' = -lambda y - g, and the constraint
// x^2 + y^2 = 1 differentiated twice, solved for the terms in lambda.
void pendulum(double, const double* s, double* out) {
  out[0] = s[2];
  out[1] = s[3];
  out[2] = -s[4] * s[0];
  out[3] = -s[4] * s[1] - kG;
  out[4] = s[2] * s[2] + s[3] * s[3] - s[4] * (s[0] * s[0] + s[1] * s[1]) - kG * s[1];
}

const char* const kNames[] = {"X", "Y", "U", "V", "LAMBDA"};

// A value shown in a listing and half a unit of its last digit.
struct Shown {
  double value = 0.0;
  double rounding = 0.0;
};
using Record = std::map<std::string, Shown>;

// The OUTPUT records of a run: a record starts at each "T".
std::vector<Record> records(const std::vector<std::string>& lines) {
  std::vector<Record> out;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string name, text;
    std::vector<std::pair<std::string, Shown>> pairs;
    bool listing = true;
    while (in >> name >> text) {
      std::string value = text;
      for (char& c : value) {
        if (c == 'D') c = 'E';
      }
      std::size_t used = 0;
      double v = 0.0;
      try {
        v = std::stod(value, &used);
      } catch (const std::exception&) {
        listing = false;
        break;
      }
      if (used != value.size()) {
        listing = false;
        break;
      }
      const std::size_t point = value.find('.');
      const std::size_t mark = value.find('E');
      const std::size_t end = mark == std::string::npos ? value.size() : mark;
      const int decimals = point == std::string::npos ? 0 : static_cast<int>(end - point - 1);
      const int exponent = mark == std::string::npos ? 0 : std::stoi(value.substr(mark + 1));
      pairs.push_back({name, {v, 0.5 * std::pow(10.0, exponent - decimals)}});
    }
    if (!listing || pairs.empty()) continue;
    for (const auto& [n, s] : pairs) {
      if (n == "T") out.emplace_back();
      if (!out.empty()) out.back()[n] = s;
    }
  }
  return out;
}

struct Outcome {
  std::vector<Record> shown;
  std::vector<std::string> lines;
};

// A run of the example to TSTOP with the given method and bounds, every fifth point shown.
Outcome runPendulum(int ialg, double bound, double tstop) {
  PluginSession session("-nC", true, &registerAll, pendulumPlugin());
  EXPECT_EQ(session.command("SET CINT=0.05 TSTOP=" + std::to_string(tstop) +
                            " IALG=" + std::to_string(ialg)),
            1);
  std::ostringstream x, m;
  x << "XERROR";
  m << "MERROR";
  for (const char* n : kNames) {
    x << " " << n << "=" << bound;
    m << " " << n << "=" << bound;
  }
  EXPECT_EQ(session.command(x.str()), 1);
  EXPECT_EQ(session.command(m.str()), 1);
  EXPECT_EQ(session.command("OUTPUT T X Y U V LAMBDA DRIFT /NCIOUT=5"), 1);
  session.take();
  EXPECT_EQ(session.command("START"), 1);
  Outcome o;
  o.lines = session.take();
  o.shown = records(o.lines);
  return o;
}

reference::DaeProblem problem(double tolerance) {
  reference::DaeProblem p;
  p.differential = 4;
  p.unknowns = 5;
  p.model = pendulum;
  const double x = std::sin(kTheta0), y = -std::cos(kTheta0);
  const double lambda = -kG * y;  // at rest: the tension carries the weight's radial part
  p.y0 = {x, y, 0.0, 0.0, lambda};
  p.yp0 = {0.0, 0.0, -lambda * x, -lambda * y - kG, 0.0};
  p.relativeTolerance = tolerance;
  p.absoluteTolerance.assign(5, tolerance);
  return p;
}

// The largest deviation of a run from the reference over its shown points, in error weights
// (bound + bound |y|) after the display's rounding.
double worstDeviation(const std::vector<Record>& shown, const std::vector<double>& times,
                      const reference::DaeOutcome& ref, double bound) {
  double worst = 0.0;
  for (std::size_t k = 0; k < times.size(); ++k) {
    for (std::size_t i = 0; i < 5; ++i) {
      const double r = ref.y[k][i];
      const Shown s = shown[k + 1].at(kNames[i]);
      const double off = std::max(0.0, std::fabs(s.value - r) - s.rounding);
      worst = std::max(worst, off / (bound + bound * std::fabs(r)));
    }
  }
  return worst;
}

// Both solvers of algebraic variables follow IDA's tight solution over two and a half periods
// at bounds of 1e-8: the global error of an oscillation grows with time, IDA's own at the same
// tolerances to 27 error weights by T = 5. Measured: IALG 10 117 (its phase error, in U and V
// first), IALG 2 1.9.
TEST(PendulumExample, BothMethodsFollowIda) {
  ScratchDirectory dir;
  constexpr double kBound = 1e-8;
  constexpr double kStop = 5.0;
  std::vector<double> times;
  for (int k = 1; k <= 20; ++k) times.push_back(0.25 * k);
  const reference::DaeOutcome tight = reference::solveWithIda(problem(1e-13), 0.0, times);
  ASSERT_FALSE(tight.failed);
  const reference::DaeOutcome same = reference::solveWithIda(problem(kBound), 0.0, times);
  ASSERT_FALSE(same.failed);
  double idaWorst = 0.0;
  for (std::size_t k = 0; k < times.size(); ++k) {
    for (std::size_t i = 0; i < 5; ++i) {
      const double r = tight.y[k][i];
      idaWorst = std::max(idaWorst, std::fabs(same.y[k][i] - r) / (kBound + kBound * std::fabs(r)));
    }
  }
  for (int ialg : {10, 2}) {
    SCOPED_TRACE(::testing::Message() << "IALG " << ialg);
    const Outcome o = runPendulum(ialg, kBound, kStop);
    for (const std::string& line : o.lines) {
      EXPECT_EQ(line.find("Can-t satisfy"), std::string::npos) << line;
      EXPECT_EQ(line.find("Stop flag"), std::string::npos) << line;
      EXPECT_EQ(line.find("Condition of algebraic"), std::string::npos) << line;
    }
    ASSERT_EQ(o.shown.size(), times.size() + 1);
    EXPECT_EQ(o.shown[0].at("T").value, 0.0);
    // The first point: the states from THETA0 and the tension the algebraic solver found
    // from the guess 0.
    EXPECT_NEAR(o.shown[0].at("LAMBDA").value, kG * std::cos(kTheta0),
                o.shown[0].at("LAMBDA").rounding + 1e-7);
    for (std::size_t k = 0; k < times.size(); ++k) {
      EXPECT_NEAR(o.shown[k + 1].at("T").value, times[k], 1e-9);
    }
    const double worst = worstDeviation(o.shown, times, tight, kBound);
    std::printf("pendulum IALG %d: worst deviation %.3g error weights (IDA %.3g)\n", ialg, worst,
                idaWorst);
    EXPECT_LT(worst, ialg == 10 ? 250.0 : 20.0) << "IDA at the same tolerances: " << idaWorst;
  }
}

// The index-1 form holds the constraint's second derivative, not the length: X^2 + Y^2 - L^2
// (DRIFT, which the model computes) moves with the integration error only; over the example's
// ten seconds it stays within 1000 times the bounds. Measured: at 1e-6 (the example's own)
// IALG 10 3.5e-4, IALG 2 3.7e-5; at 1e-8 IALG 10 3.1e-6, IALG 2 1.0e-8. IDA at the same
// tolerances drifts by 3.1e-4 and 1.5e-6 at T = 10.
TEST(PendulumExample, DriftOfTheLengthStaysBounded) {
  ScratchDirectory dir;
  for (const double bound : {1e-6, 1e-8}) {
    for (int ialg : {10, 2}) {
      SCOPED_TRACE(::testing::Message() << "IALG " << ialg << ", bounds " << bound);
      const Outcome o = runPendulum(ialg, bound, 10.0);
      ASSERT_EQ(o.shown.size(), 41u);
      EXPECT_NEAR(o.shown.back().at("T").value, 10.0, 1e-9);
      double drift = 0.0;
      for (const Record& r : o.shown) drift = std::max(drift, std::fabs(r.at("DRIFT").value));
      EXPECT_LT(drift, 1000.0 * bound);
    }
  }
}

}  // namespace
}  // namespace torv::testing
