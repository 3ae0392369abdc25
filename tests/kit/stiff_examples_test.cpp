// stiff_examples_test.cpp - the stiff test problems among the example models (Robertson, HIRES,
// OREGO) run through their own plug-ins with both stiff methods (IALG 2 and 10), against CVODE
// solutions of the same equations (written again here) at very tight tolerances and against the
// reference values published with the IVP test set for stiff solvers (Hairer and Wanner,
// "Solving ODEs II"; Mazzia and Magherini's Test Set for IVP Solvers, problems ROBER, HIRES,
// OREGO); and the Jacobian check, which must not change a run.
#include <cvode/cvode.h>
#include <gtest/gtest.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <cmath>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/plugin_session.h"

namespace torv::testing {
namespace {

std::string examplePlugin(const std::string& name) {
  return std::string(TORV_EXAMPLE_MODELS_DIR) + "/" + name + "/" + name + ".so";
}

// A value shown in a listing and half a unit of its last digit (what the display rounds off).
struct Shown {
  double value = 0.0;
  double rounding = 0.0;
};

// The last value shown for each name in listing lines ("Y1  0.71582768 Y2  9.1856D-06").
std::map<std::string, Shown> lastValues(const std::vector<std::string>& lines) {
  std::map<std::string, Shown> values;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string name, text;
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
        break;  // not a listing line
      }
      if (used != value.size()) break;
      const std::size_t point = value.find('.');
      const std::size_t mark = value.find('E');
      const std::size_t end = mark == std::string::npos ? value.size() : mark;
      const int decimals = point == std::string::npos ? 0 : static_cast<int>(end - point - 1);
      const int exponent = mark == std::string::npos ? 0 : std::stoi(value.substr(mark + 1));
      values[name] = {v, 0.5 * std::pow(10.0, exponent - decimals)};
    }
  }
  return values;
}

using RightHandSide = std::function<void(const double*, double*)>;

struct CvodeOutcome {
  std::vector<double> y;
  std::vector<double> peak;  // the largest |y| on the way: the running maximum of the weights
  long steps = 0, evaluations = 0, jacobianEvaluations = 0, factorisations = 0;
};

int cvodeRhs(sunrealtype, N_Vector y, N_Vector ydot, void* data) {
  (*static_cast<const RightHandSide*>(data))(N_VGetArrayPointer(y), N_VGetArrayPointer(ydot));
  return 0;
}

// CVODE (BDF, dense Newton with its difference-quotient Jacobian) from T = 0 to tEnd.
CvodeOutcome cvodeSolve(RightHandSide f, std::vector<double> y0, double tEnd, double rtol,
                        std::vector<double> atol) {
  const auto n = static_cast<sunindextype>(y0.size());
  SUNContext context = nullptr;
  SUNContext_Create(nullptr, &context);
  N_Vector y = N_VNew_Serial(n, context);
  N_Vector at = N_VNew_Serial(n, context);
  for (sunindextype i = 0; i < n; ++i) {
    N_VGetArrayPointer(y)[i] = y0[static_cast<std::size_t>(i)];
    N_VGetArrayPointer(at)[i] = atol[static_cast<std::size_t>(i)];
  }
  void* cvode = CVodeCreate(CV_BDF, context);
  CVodeInit(cvode, cvodeRhs, 0.0, y);
  CVodeSetUserData(cvode, &f);
  CVodeSVtolerances(cvode, rtol, at);
  CVodeSetMaxNumSteps(cvode, 10000000);
  SUNMatrix a = SUNDenseMatrix(n, n, context);
  SUNLinearSolver ls = SUNLinSol_Dense(y, a, context);
  CVodeSetLinearSolver(cvode, ls, a);
  CVodeSetStopTime(cvode, tEnd);
  sunrealtype reached = 0.0;
  CvodeOutcome out;
  out.peak.assign(y0.size(), 0.0);
  for (std::size_t i = 0; i < y0.size(); ++i) out.peak[i] = std::fabs(y0[i]);
  while (reached < tEnd) {
    const int flag = CVode(cvode, tEnd, y, &reached, CV_ONE_STEP);
    EXPECT_GE(flag, 0);
    if (flag < 0) break;
    for (sunindextype i = 0; i < n; ++i) {
      double& p = out.peak[static_cast<std::size_t>(i)];
      p = std::max(p, std::fabs(N_VGetArrayPointer(y)[i]));
    }
  }
  out.y.assign(N_VGetArrayPointer(y), N_VGetArrayPointer(y) + n);
  long v = 0;
  CVodeGetNumSteps(cvode, &v);
  out.steps = v;
  CVodeGetNumRhsEvals(cvode, &v);
  out.evaluations = v;
  long fd = 0;
  CVodeGetNumLinRhsEvals(cvode, &fd);
  out.evaluations += fd;
  CVodeGetNumJacEvals(cvode, &v);
  out.jacobianEvaluations = v;
  CVodeGetNumLinSolvSetups(cvode, &v);
  out.factorisations = v;
  CVodeFree(&cvode);
  SUNLinSolFree(ls);
  SUNMatDestroy(a);
  N_VDestroy(at);
  N_VDestroy(y);
  SUNContext_Free(&context);
  return out;
}

// The problems, written again from their published definitions.
void robertson(const double* y, double* d) {
  d[0] = -0.04 * y[0] + 1.0e4 * y[1] * y[2];
  d[2] = 3.0e7 * y[1] * y[1];
  d[1] = -d[0] - d[2];
}
void hires(const double* y, double* d) {
  d[0] = -1.71 * y[0] + 0.43 * y[1] + 8.32 * y[2] + 0.0007;
  d[1] = 1.71 * y[0] - 8.75 * y[1];
  d[2] = -10.03 * y[2] + 0.43 * y[3] + 0.035 * y[4];
  d[3] = 8.32 * y[1] + 1.71 * y[2] - 1.12 * y[3];
  d[4] = -1.745 * y[4] + 0.43 * y[5] + 0.43 * y[6];
  d[5] = -280.0 * y[5] * y[7] + 0.69 * y[3] + 1.71 * y[4] - 0.43 * y[5] + 0.69 * y[6];
  d[6] = 280.0 * y[5] * y[7] - 1.81 * y[6];
  d[7] = -d[6];
}
void orego(const double* y, double* d) {
  d[0] = 77.27 * (y[1] + y[0] * (1.0 - 8.375e-6 * y[0] - y[1]));
  d[1] = (y[2] - (1.0 + y[0]) * y[1]) / 77.27;
  d[2] = 0.161 * (y[0] - y[2]);
}

struct StiffCase {
  const char* name;
  const char* plugin;
  RightHandSide f;
  std::vector<double> y0;
  double tEnd;
  const char* settings;       // CINT, TSTOP
  std::vector<double> bound;  // XERROR of each state; MERROR is `relative` for all
  double relative;
  std::vector<double> published;  // the test set's reference values at tEnd
  double tolerance;  // allowed deviation, in units of bound + relative max |y| (the weight)
  const char* tightSettings = nullptr;  // more settings of the tight run
  // The methods that stay bounded and non-negative at the default bounds (1e-4 for every
  // state). To 1e11 Robertson's y2 (1e-13 at the end) is not held at all by them: IALG 10
  // still ends near the reference (y1 2.104e-8 against 2.083e-8), IALG 2 does not, and CVODE
  // at those tolerances diverges within the first few time units.
  std::vector<int> defaultAlgorithms = {2, 10};
};
void PrintTo(const StiffCase& c, std::ostream* os) {
  *os << c.name;
}

std::string stateName(std::size_t i) {
  return "Y" + std::to_string(i + 1);
}

// Sets the bounds, runs START with the given algorithm and returns the last shown values.
std::map<std::string, Shown> runCase(const StiffCase& c, int ialg, bool tight,
                                     std::vector<std::string>* shown = nullptr) {
  PluginSession session("-nC", true, &registerAll, examplePlugin(c.plugin));
  EXPECT_EQ(session.command(c.settings), 1);
  if (tight && c.tightSettings) {
    EXPECT_EQ(session.command(c.tightSettings), 1);
  }
  EXPECT_EQ(session.command("SET IALG=" + std::to_string(ialg)), 1);
  std::string names;
  for (std::size_t i = 0; i < c.y0.size(); ++i) names += " " + stateName(i);
  if (tight) {
    std::ostringstream x, m;
    x << "XERROR";
    m << "MERROR";
    for (std::size_t i = 0; i < c.y0.size(); ++i) {
      x << " " << stateName(i) << "=" << c.bound[i];
      m << " " << stateName(i) << "=" << c.relative;
    }
    // A command line holds 132 characters; the rest would be dropped.
    EXPECT_LE(x.str().size(), 132u);
    EXPECT_LE(m.str().size(), 132u);
    EXPECT_EQ(session.command(x.str()), 1);
    EXPECT_EQ(session.command(m.str()), 1);
  }
  EXPECT_EQ(session.command("OUTPUT T" + names + " /NCIOUT=1000000"), 1);
  session.take();
  EXPECT_EQ(session.command("START"), 1);
  const std::vector<std::string> lines = session.take();
  if (shown) *shown = lines;
  return lastValues(lines);
}

class StiffExample : public ::testing::TestWithParam<StiffCase> {};

TEST_P(StiffExample, TightRunReachesTheReferenceWithBothStiffMethods) {
  const StiffCase c = GetParam();
  ScratchDirectory dir;
  std::vector<double> atol(c.bound.size());
  for (std::size_t i = 0; i < atol.size(); ++i) atol[i] = c.bound[i] * 1e-4;
  const CvodeOutcome ref = cvodeSolve(c.f, c.y0, c.tEnd, c.relative * 1e-4, atol);
  // CVODE and the published values agree to far below the run's tolerance.
  for (std::size_t i = 0; i < c.published.size(); ++i) {
    EXPECT_NEAR(ref.y[i], c.published[i], 1e-7 * std::fabs(c.published[i]) + atol[i])
        << stateName(i);
  }
  // CVODE at the run's own bounds, the yardstick of the tolerances below: its own deviation
  // from the tight solution, in the same units, is 5.7 (Robertson to 40), 4e-6 (to 1e11), 8.2
  // (HIRES, Y7) and 16 (OREGO, Y2).
  for (int ialg : {2, 10}) {
    SCOPED_TRACE(::testing::Message() << "IALG " << ialg);
    std::vector<std::string> shown;
    const auto values = runCase(c, ialg, true, &shown);
    ASSERT_TRUE(values.count("T"));
    EXPECT_NEAR(values.at("T").value, c.tEnd, 1e-6 * c.tEnd);
    for (const std::string& line : shown) {
      EXPECT_EQ(line.find("Can-t satisfy"), std::string::npos) << line;
      EXPECT_EQ(line.find("Error return"), std::string::npos) << line;
    }
    // The error weights are the bounds and the running maximum of the relative bound times
    // |y|; the display's rounding comes on top.
    for (std::size_t i = 0; i < c.y0.size(); ++i) {
      const Shown y = values.at(stateName(i));
      const double weight = c.bound[i] + c.relative * ref.peak[i];
      EXPECT_LT(std::fabs(y.value - ref.y[i]), c.tolerance * weight + y.rounding)
          << stateName(i) << " " << y.value << " against " << ref.y[i];
    }
  }
}

TEST_P(StiffExample, DefaultRunStaysBoundedAndNonNegative) {
  const StiffCase c = GetParam();
  ScratchDirectory dir;
  for (int ialg : c.defaultAlgorithms) {
    SCOPED_TRACE(::testing::Message() << "IALG " << ialg);
    const auto values = runCase(c, ialg, false);
    ASSERT_TRUE(values.count("T"));
    EXPECT_NEAR(values.at("T").value, c.tEnd, 1e-6 * c.tEnd);
    double scale = 0.0;
    for (double v : c.published) scale = std::max(scale, std::fabs(v));
    for (std::size_t i = 0; i < c.y0.size(); ++i) {
      const double y = values.at(stateName(i)).value;
      EXPECT_GE(y, -1e-4) << stateName(i);  // no more than the default absolute bound below 0
      EXPECT_LT(std::fabs(y), 10.0 * scale + 10.0) << stateName(i);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Problems, StiffExample,
    ::testing::Values(
        // Robertson to 40: y1 = 0.7158270687, y2 = 9.185534764e-6, y3 = 0.2841637457.
        StiffCase{"Robertson40",
                  "robertson",
                  robertson,
                  {1.0, 0.0, 0.0},
                  40.0,
                  "SET CINT=0.4 TSTOP=40",
                  {1e-10, 1e-14, 1e-10},
                  1e-7,
                  {0.7158270687193, 9.185534764e-6, 0.2841637457},
                  0.5},  // measured 0.03
        // Robertson to 1e11 (the test set's end point).
        StiffCase{"Robertson1e11",
                  "robertson",
                  robertson,
                  {1.0, 0.0, 0.0},
                  1e11,
                  "SET CINT=1E9 TSTOP=1E11",
                  {1e-12, 1e-18, 1e-12},
                  1e-8,
                  {0.2083340149701255e-07, 0.8333360770334713e-13, 0.9999999791665050},
                  0.5,  // measured 0.03
                  nullptr,
                  {10}},
        StiffCase{"Hires",
                  "hires",
                  hires,
                  {1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0057},
                  321.8122,
                  "SET CINT=3.218122 TSTOP=321.8122",
                  std::vector<double>(8, 1e-10),
                  1e-7,
                  {0.7371312573325668e-3, 0.1442485726316185e-3, 0.5888729740967575e-4,
                   0.1175651343283149e-2, 0.2386356198831331e-2, 0.6238968252742796e-2,
                   0.2849998395185769e-2, 0.2850001604814231e-2},
                  30.0},  // measured 10 (Y7, IALG 10), CVODE 8.2
        // OREGO sweeps Y2 over five decades: the weights follow the present |y| (ECSITG), not
        // its running maximum, or the low phases would be held only to 1e-3.
        StiffCase{"Orego",
                  "orego",
                  orego,
                  {1.0, 2.0, 3.0},
                  360.0,
                  "SET CINT=1 TSTOP=360",
                  {1e-8, 1e-8, 1e-8},
                  1e-8,
                  {0.1000814870318523e1, 0.1228178521549917e4, 0.1320554942846706e3},
                  40.0,  // measured 14 (Y2, IALG 10), CVODE 16
                  "SET ECSITG=.T."}),
    [](const auto& info) { return std::string(info.param.name); });

// The Jacobian check reports, but the matrix the stiff method uses is the same with or without
// it: Robertson's kinetics at the default bounds end at the same point either way. Before, the
// check chose central differences and no check one-sided ones, both moving y2 (about 1e-5) by
// its whole absolute bound of 1e-4: the one-sided quotient of y2^2 had the wrong sign, and
// which of the two runs went negative and stopped ("Can-t satisfy error criterion") depended on
// the communication interval (at 0.4 the unchecked one, at 0.2 the checked one).
TEST(StiffJacobianCheck, CheckingTheJacobianDoesNotChangeTheRun) {
  ScratchDirectory dir;
  const CvodeOutcome ref =
      cvodeSolve(robertson, {1.0, 0.0, 0.0}, 40.0, 1e-12, {1e-16, 1e-20, 1e-16});
  for (const char* cint : {"0.1", "0.4", "1"}) {
    SCOPED_TRACE(::testing::Message() << "CINT " << cint);
    std::map<std::string, Shown> ends[2];
    std::vector<std::string> statistics[2];
    for (int check = 0; check < 2; ++check) {
      PluginSession session("-nC", true, &registerAll, examplePlugin("robertson"));
      ASSERT_EQ(session.command(std::string("SET IALG=2 TSTOP=40 CINT=") + cint), 1);
      ASSERT_EQ(session.command(check ? "SET CJVITG=.T." : "SET CJVITG=.F."), 1);
      ASSERT_EQ(session.command("OUTPUT T Y1 Y2 Y3 /NCIOUT=1000"), 1);
      session.take();
      ASSERT_EQ(session.command("START"), 1);
      const std::vector<std::string> shown = session.take();
      for (const std::string& line : shown) {
        EXPECT_EQ(line.find("Can-t satisfy"), std::string::npos) << line;
        if (line.find("pc fail") != std::string::npos ||
            line.find("Number of") != std::string::npos)
          statistics[check].push_back(line);
      }
      ends[check] = lastValues(shown);
      ASSERT_TRUE(ends[check].count("T"));
      EXPECT_NEAR(ends[check].at("T").value, 40.0, 1e-9);
      // The default bounds are 1e-4 absolute and relative.
      EXPECT_NEAR(ends[check].at("Y1").value, ref.y[0], 2e-3) << "CJVITG " << check;
      EXPECT_GT(ends[check].at("Y2").value, 0.0);
    }
    for (const char* name : {"Y1", "Y2", "Y3"}) {
      EXPECT_EQ(ends[0].at(name).value, ends[1].at(name).value) << name;
    }
    // The same steps: the same failures and controls, Jacobians and factorisations.
    EXPECT_EQ(statistics[0], statistics[1]);
    EXPECT_FALSE(statistics[0].empty());
  }
}

}  // namespace
}  // namespace torv::testing
