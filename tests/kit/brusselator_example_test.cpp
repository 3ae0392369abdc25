// brusselator_example_test.cpp - the Brusselator line example (examples/models/brusselator):
// its derivative routine and initial profile against the equations written again here from
// Hairer and Wanner (Solving ODEs II, IV.10) in another layout (u and v apart, with the
// boundary values as ghost points), and a run of its 20-state plug-in with both stiff methods
// against CVODE on those equations.
#include <cvode/cvode.h>
#include <gtest/gtest.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../../examples/models/brusselator/brusselator.h"
#include "support/plugin_session.h"

namespace torv::testing {
namespace {

struct Parameters {
  double a = 1.0;
  double b = 3.0;
  double alpha = 0.02;
};

// The line of n grid points: u and v with u = 1, v = 3 beyond both ends; the result is
// interleaved as the example's state array is (u1, v1, u2, v2, ...).
std::vector<double> lineDerivatives(const std::vector<double>& y, const Parameters& p) {
  const std::size_t n = y.size() / 2;
  std::vector<double> u(n + 2, 1.0), v(n + 2, 3.0);
  for (std::size_t i = 0; i < n; ++i) {
    u[i + 1] = y[2 * i];
    v[i + 1] = y[2 * i + 1];
  }
  const double h = 1.0 / static_cast<double>(n + 1);
  const double d = p.alpha / (h * h);
  std::vector<double> out(y.size());
  for (std::size_t i = 1; i <= n; ++i) {
    const double reaction = u[i] * u[i] * v[i];
    out[2 * (i - 1)] = p.a + reaction - (p.b + 1.0) * u[i] + d * (u[i - 1] - 2.0 * u[i] + u[i + 1]);
    out[2 * (i - 1) + 1] = p.b * u[i] - reaction + d * (v[i - 1] - 2.0 * v[i] + v[i + 1]);
  }
  return out;
}

std::vector<double> initialProfile(std::size_t n) {
  std::vector<double> y(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i + 1) / static_cast<double>(n + 1);
    y[2 * i] = 1.0 + std::sin(2.0 * M_PI * x);
    y[2 * i + 1] = 3.0;
  }
  return y;
}

class NoServices final : public kit::Services {
 public:
  void requestStop(std::string_view) override { ++stops; }
  int debugDumpsLeft() override { return 0; }
  void setDebugDumpsLeft(int) override {}
  void writeBlockDump(int) override {}
  int stops = 0;
};

// The example's own code at N grid points, outside the executive.
template <int N>
struct ExampleCode {
  brusselator::Brusselator<N> code;
  kit::BlockList blocks = code.blocks();
  NoServices services;
  kit::Run run{*static_cast<kit::RunControlBlock*>(blocks[0]), static_cast<double*>(blocks[7]),
               static_cast<double*>(blocks[8]), static_cast<double*>(blocks[9]), services};
  brusselator::Reals& reals() { return *static_cast<brusselator::Reals*>(blocks[13]); }
  std::vector<double> derivativesAt(const std::vector<double>& y) {
    auto* x = static_cast<double*>(blocks[7]);
    std::copy(y.begin(), y.end(), x);
    code.derivatives(run);
    const auto* dx = static_cast<const double*>(blocks[8]);
    return {dx, dx + 2 * N};
  }
  std::vector<double> initialConditions() {
    const auto* ic = static_cast<const double*>(blocks[9]);
    return {ic, ic + 2 * N};
  }
};

// A point off the solution: every state different, none at the boundary values.
std::vector<double> testPoint(std::size_t states) {
  std::vector<double> y(states);
  for (std::size_t k = 0; k < states; ++k) {
    y[k] = (k % 2 == 0 ? 0.7 : 2.6) + 0.37 * std::sin(1.3 * static_cast<double>(k) + 0.4);
  }
  return y;
}

template <int N>
void expectDerivativesMatch(const Parameters& p) {
  SCOPED_TRACE(::testing::Message()
               << "N = " << N << ", A = " << p.a << ", B = " << p.b << ", ALPHA = " << p.alpha);
  ExampleCode<N> example;
  example.reals().A = p.a;
  example.reals().B = p.b;
  example.reals().ALPHA = p.alpha;
  const std::vector<double> y = testPoint(2 * N);
  const std::vector<double> theirs = example.derivativesAt(y);
  const std::vector<double> ours = lineDerivatives(y, p);
  for (std::size_t k = 0; k < ours.size(); ++k) {
    // The diffusion term is a difference of O(1) values times (N+1)^2 ALPHA.
    const double scale = 1.0 + p.alpha * (N + 1.0) * (N + 1.0);
    EXPECT_NEAR(theirs[k], ours[k], 1e-13 * scale) << "element " << k + 1;
  }
}

TEST(BrusselatorExample, DerivativesAgreeWithTheLineEquations) {
  // The defaults, and other constants (each coefficient moved) at the smallest and a larger
  // line: a slip in any term (the (N+1)^2, a boundary value, a sign) shows at some element.
  for (const Parameters& p : {Parameters{}, Parameters{1.3, 2.4, 0.035}}) {
    expectDerivativesMatch<1>(p);
    expectDerivativesMatch<10>(p);
    expectDerivativesMatch<100>(p);
  }
}

TEST(BrusselatorExample, InitialProfileAndDefaults) {
  ExampleCode<10> example;
  const std::vector<double> expected = initialProfile(10);
  const std::vector<double> ic = example.initialConditions();
  ASSERT_EQ(ic.size(), expected.size());
  for (std::size_t k = 0; k < ic.size(); ++k) EXPECT_NEAR(ic[k], expected[k], 1e-15) << k + 1;
  EXPECT_EQ(example.reals().A, 1.0);
  EXPECT_EQ(example.reals().B, 3.0);
  EXPECT_EQ(example.reals().ALPHA, 1.0 / 50.0);
  EXPECT_EQ(example.reals().TSTOP, 10.0);
  // The run ends at the communication point nearest TSTOP, not before.
  auto& control = *static_cast<kit::RunControlBlock*>(example.blocks[0]);
  control.CINT = 0.1;
  control.T = 9.9;
  example.code.terminationTest(example.run);
  EXPECT_EQ(example.services.stops, 0);
  control.T = 10.0;
  example.code.terminationTest(example.run);
  EXPECT_EQ(example.services.stops, 1);
}

// ---------------------------------------------------------------- a run against CVODE

int lineRhs(sunrealtype, N_Vector y, N_Vector ydot, void* data) {
  const auto& p = *static_cast<const Parameters*>(data);
  const auto n = static_cast<std::size_t>(N_VGetLength(y));
  const std::vector<double> in(N_VGetArrayPointer(y), N_VGetArrayPointer(y) + n);
  const std::vector<double> out = lineDerivatives(in, p);
  std::copy(out.begin(), out.end(), N_VGetArrayPointer(ydot));
  return 0;
}

// CVODE (BDF, dense Newton) from the initial profile to tEnd.
std::vector<double> cvodeLine(std::size_t n, Parameters p, double tEnd, double tolerance) {
  const std::vector<double> y0 = initialProfile(n);
  SUNContext context = nullptr;
  SUNContext_Create(nullptr, &context);
  const auto size = static_cast<sunindextype>(y0.size());
  N_Vector y = N_VNew_Serial(size, context);
  std::copy(y0.begin(), y0.end(), N_VGetArrayPointer(y));
  void* cvode = CVodeCreate(CV_BDF, context);
  CVodeInit(cvode, lineRhs, 0.0, y);
  CVodeSetUserData(cvode, &p);
  CVodeSStolerances(cvode, tolerance, tolerance);
  CVodeSetMaxNumSteps(cvode, 1000000);
  SUNMatrix a = SUNDenseMatrix(size, size, context);
  SUNLinearSolver ls = SUNLinSol_Dense(y, a, context);
  CVodeSetLinearSolver(cvode, ls, a);
  sunrealtype reached = 0.0;
  EXPECT_GE(CVode(cvode, tEnd, y, &reached, CV_NORMAL), 0);
  std::vector<double> out(N_VGetArrayPointer(y), N_VGetArrayPointer(y) + size);
  CVodeFree(&cvode);
  SUNLinSolFree(ls);
  SUNMatDestroy(a);
  N_VDestroy(y);
  SUNContext_Free(&context);
  return out;
}

// The values DISPLAY lists ("X(1)         0.77231214 X(2)         3.29001516").
std::map<std::string, double> listedValues(const std::vector<std::string>& lines) {
  std::map<std::string, double> values;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string name, text;
    while (in >> name >> text) {
      for (char& c : text) {
        if (c == 'D') c = 'E';
      }
      try {
        std::size_t used = 0;
        const double v = std::stod(text, &used);
        if (used != text.size()) break;
        values[name] = v;
      } catch (const std::exception&) {
        break;
      }
    }
  }
  return values;
}

struct RunCase {
  const char* name;
  const char* settings;
  Parameters p;
  double tEnd;
};

TEST(BrusselatorExample, PluginRunAgreesWithCvode) {
  const std::string plugin = std::string(TORV_EXAMPLE_MODELS_DIR) + "/brusselator/brusselator10.so";
  const RunCase cases[] = {
      {"defaults to T = 10", "SET CINT=1", Parameters{}, 10.0},
      {"other constants to T = 4", "SET CINT=0.5 TSTOP=4 A=1.3 B=2.4 ALPHA=0.035",
       Parameters{1.3, 2.4, 0.035}, 4.0},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> reference = cvodeLine(10, c.p, c.tEnd, 1e-11);
    for (int ialg : {2, 10}) {
      SCOPED_TRACE(::testing::Message() << "IALG " << ialg);
      ScratchDirectory dir;
      PluginSession session("-nC", true, &registerAll, plugin);
      ASSERT_EQ(session.command(c.settings), 1);
      ASSERT_EQ(session.command("SET IALG=" + std::to_string(ialg)), 1);
      ASSERT_EQ(session.command("START"), 1);
      const std::vector<std::string> run = session.take();
      for (const std::string& line : run) {
        EXPECT_EQ(line.find("Can-t satisfy"), std::string::npos) << line;
        EXPECT_EQ(line.find("Error return"), std::string::npos) << line;
      }
      ASSERT_EQ(session.command("DISPLAY T X"), 1);
      const auto values = listedValues(session.take());
      ASSERT_TRUE(values.count("T"));
      EXPECT_NEAR(values.at("T"), c.tEnd, 1e-9);
      // The default bounds, 1.0E-4 absolute and relative: measured deviations are below 1.2
      // weights (CVODE itself at these bounds: 1.1).
      for (std::size_t k = 0; k < reference.size(); ++k) {
        const std::string name = "X(" + std::to_string(k + 1) + ")";
        ASSERT_TRUE(values.count(name)) << name;
        const double weight = 1e-4 * (1.0 + std::fabs(reference[k]));
        EXPECT_LT(std::fabs(values.at(name) - reference[k]), 5.0 * weight)
            << name << " " << values.at(name) << " against " << reference[k];
      }
    }
  }
}

}  // namespace
}  // namespace torv::testing
