// implicit_solver_test.cpp - the implicit algebraic solver: solutions to the tolerance, the
// failures with their messages, when fresh Jacobians are taken, the Broyden updates, the block
// storage with its save and restore, the traces, and runs with an algebraic variable.
#include "engine/implicit_solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "engine/run_test_harness.h"
#include "engine/runge_kutta.h"

namespace torv::testing {
namespace {

VariableRow var(std::string name, int type, double initial = 0.0, int n = 0) {
  VariableRow s;
  s.name = std::move(name);
  s.type = type;
  s.initial = initial;
  if (n > 0) s.dims = {{1, n}};
  return s;
}

// Blocks of one integrated state each followed by navr[b] algebraic variables: X and Z in
// block 1, Y and W in block 2 (Z and W arrays when there is more than one).
std::unique_ptr<BuiltModel> makeAlgebraicModel(const std::vector<int>& navr, int ialg) {
  const int blocks = static_cast<int>(navr.size());
  const int states = blocks + std::accumulate(navr.begin(), navr.end(), 0);
  auto m = std::make_unique<BuiltModel>();
  m->block("ZZCOMI")
      .add(var("T", kDoubleType))
      .add(var("ZZTICG", kDoubleType))
      .add(var("CINT", kDoubleType, 0.1))
      .add(var("ZZIERR", kLogicalType))
      .add(var("ZZNBLK", kIntegerType, blocks))
      .add(var("ZZICON", kIntegerType))
      .add(var("ZZSTFL", kLogicalType))
      .add(var("ZZFRFL", kLogicalType))
      .add(var("ZZICFL", kLogicalType))
      .add(var("ZZRNFL", kLogicalType))
      .add(var("ZZJEFL", kLogicalType))
      .add(var("ZZSEED", kIntegerType, 55555555))
      .add(var("ZZNIST", kIntegerType, 1, blocks));
  m->block("ZZCOMJ").add(var("ZZNDST", kIntegerType, 0, blocks));
  m->block("ZZCOMV").add(var("ZZNAVR", kIntegerType, 0, blocks));
  m->block("ZZCOMA").add(var("IALG", kIntegerType, ialg, blocks));
  m->block("ZZCOMN").add(var("NSTP", kIntegerType, 10, blocks));
  m->block("ZZCOMH").add(var("MAXT", kDoubleType, 0.01, blocks));
  m->block("ZZCOMG").add(var("MINT", kDoubleType, 1.0e-12, blocks));
  const char* stateNames[] = {"X", "Y"};
  const char* algebraicNames[] = {"Z", "W"};
  for (const char* suffix : {"", "D", "IC"}) {
    const std::string s = suffix;
    m->block(s == "" ? "ZZCOMS" : s == "D" ? "ZZCOMD" : "ZZCOMZ");
    for (int b = 0; b < blocks; ++b) {
      auto name = [&s](const char* base) { return s == "IC" ? base + s : s + base; };
      m->add(var(name(stateNames[b]), kDoubleType));
      m->add(var(name(algebraicNames[b]), kDoubleType, 0.0, navr[b] > 1 ? navr[b] : 0));
    }
  }
  m->block("ZZCOMX").add(var("ZZXERR", kRealType, 1e-4, states));
  m->block("ZZCOMM").add(var("ZZMERR", kRealType, 1e-4, states));
  m->block("ZZCOMU");
  m->block("ZZCOMP");
  m->block("ZZCOMC");
  m->finish();
  // The counts are in place before the executive reserves the solver storage.
  std::int32_t* n = m->at<std::int32_t>("ZZNAVR");
  for (int b = 0; b < blocks; ++b) n[b] = navr[b];
  return m;
}

// The real root of z^3 + z = x (Cardano; the discriminant is always positive).
double cubicRoot(double x) {
  const double d = std::sqrt(x * x / 4.0 + 1.0 / 27.0);
  return std::cbrt(x / 2.0 + d) + std::cbrt(x / 2.0 - d);
}

class ImplicitSolverTest : public ::testing::Test {
 protected:
  void make(std::vector<int> navr, int ialg = 5) {
    navr_ = navr;
    h.make(makeAlgebraicModel(navr, ialg));
    h.derivatives = [this](Executive& e) {
      RunBlocks& r = e.run();
      const int b = e.runDriver().derivativeBlock();
      const bool jacobian = (*r.jefl & 1) != 0;
      if (jacobian && !inJacobian) jacobians.push_back(iterations);
      inJacobian = jacobian;
      if (!jacobian && (*r.frfl & 1)) ++iterations;
      blocksSeen.push_back(b);
      const int f = first(b);
      r.derivatives[f] = rate(r.states[f], r.states + f + 1);
      residual(b, r.states[f], r.states + f + 1, r.derivatives + f + 1);
    };
  }

  int first(int block) const {
    int f = 0;
    for (int b = 1; b < block; ++b) f += 1 + navr_[static_cast<std::size_t>(b - 1)];
    return f;
  }
  double& x(int block = 1) { return h.exec->run().states[first(block)]; }
  double* z(int block = 1) { return h.exec->run().states + first(block) + 1; }
  float* xerr(int block = 1) { return h.exec->run().xerr + first(block) + 1; }
  float* merr(int block = 1) { return h.exec->run().merr + first(block) + 1; }

  // One direct solve, in the INITIAL section or not.
  int solve(bool initial, int block = 1) {
    RunBlocks& r = h.exec->run();
    *r.icfl = initial ? -1 : 0;
    *r.frfl = 0;
    iterations = 0;
    jacobians.clear();
    blocksSeen.clear();
    inJacobian = false;
    hostRecord().lines.clear();
    return solveImplicit(*h.exec, block);
  }

  bool said(const std::string& line) const { return h.said(line); }
  std::vector<std::string> linesStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& l : hostRecord().lines) {
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
  }

  RunHarness h;
  std::vector<int> navr_;
  std::function<double(double, const double*)> rate = [](double, const double* z) { return -z[0]; };
  std::function<void(int, double, const double*, double*)> residual =
      [](int, double x, const double* z, double* r) { r[0] = z[0] * z[0] * z[0] + z[0] - x; };
  int iterations = 0;          // evaluations with ZZFRFL set outside a Jacobian
  std::vector<int> jacobians;  // iterations done when each Jacobian evaluation began
  std::vector<int> blocksSeen;
  bool inJacobian = false;
};

// ---------------------------------------------------------------- solutions

TEST_F(ImplicitSolverTest, CubicSolvedToTheTolerance) {
  make({1});
  for (double target : {0.5, 2.0, 10.0, -7.0, 1000.0}) {
    for (double start : {0.0, 0.9}) {
      SCOPED_TRACE(::testing::Message() << target << " from " << start << " of the root");
      const double root = cubicRoot(target);
      x() = target;
      z()[0] = start * root;
      ASSERT_EQ(solve(true), 0);
      // The last step was below a third of the weight max(|z| ZZMERR, ZZXERR).
      EXPECT_LE(std::fabs(z()[0] - root), 0.33 * std::max(std::fabs(root) * 1e-4, 1e-4));
      // In the INITIAL section the Jacobian comes first; near the root updates then do.
      ASSERT_FALSE(jacobians.empty());
      EXPECT_EQ(jacobians[0], 0);
      if (start > 0.0) {
        EXPECT_EQ(jacobians.size(), 1u);
      }

      // Outside it the kept J and H serve a nearby point without a new Jacobian.
      x() = target * 1.001;
      ASSERT_EQ(solve(false), 0);
      const double moved = cubicRoot(target * 1.001);
      EXPECT_LE(std::fabs(z()[0] - moved), 0.33 * std::max(std::fabs(moved) * 1e-4, 1e-4));
      EXPECT_TRUE(jacobians.empty());
    }
  }
}

TEST_F(ImplicitSolverTest, TwoCoupledVariablesKeepHTheInverseOfJ) {
  make({2});
  // z1^3 + z2 = x, z1 + 2 z2 + z2^3 / 10 = 1.
  residual = [](int, double x, const double* z, double* r) {
    r[0] = z[0] * z[0] * z[0] + z[1] - x;
    r[1] = z[0] + 2.0 * z[1] + z[1] * z[1] * z[1] / 10.0 - 1.0;
  };
  x() = 3.0;
  z()[0] = 1.0;
  ASSERT_EQ(solve(true), 0);
  const ImplicitStorage st = implicitStorage(*h.exec, 1);
  ASSERT_EQ(st.k, 2);
  const std::vector<double> entryJ(st.jacobian, st.jacobian + 4);
  x() = 3.5;
  ASSERT_EQ(solve(false), 0);
  EXPECT_TRUE(jacobians.empty());
  double r[2];
  residual(1, x(), z(), r);
  EXPECT_LT(std::hypot(r[0], r[1]), 1e-3);
  // The updates moved J, and H followed as its inverse (to the single precision of sT s).
  EXPECT_NE(std::vector<double>(st.jacobian, st.jacobian + 4), entryJ);
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      const double p =
          st.jacobian[i] * st.inverse[2 * j] + st.jacobian[i + 2] * st.inverse[1 + 2 * j];
      EXPECT_NEAR(p, i == j ? 1.0 : 0.0, 1e-6) << i << "," << j;
    }
  }
}

TEST_F(ImplicitSolverTest, ExactlyZeroResidualEndsAtOnce) {
  make({1});
  for (bool initial : {true, false}) {
    SCOPED_TRACE(initial);
    x() = 2.0;
    z()[0] = 1.0;  // 1 + 1 - 2 = 0
    ASSERT_EQ(solve(initial), 0);
    EXPECT_EQ(z()[0], 1.0);
    EXPECT_EQ(iterations, 1);
    EXPECT_EQ(jacobians, initial ? std::vector<int>{0} : std::vector<int>{});
  }
}

TEST_F(ImplicitSolverTest, DampingShortensTheStepWhileTheFreshJacobianIsKept) {
  // z^3 + z = 10 from z = 0: the scaled entry Jacobian is 1, so the Newton step N is 10 and,
  // in one dimension, the steepest-descent term t g equals N. Each iteration without
  // improvement raises mu, and a fresh Jacobian is not updated, so the steps from the best
  // point z = 0 are 2^-mu (1 + mu) N: 10, 10, 7.5, 5, 3.125, 1.875.
  make({1});
  std::vector<double> points;
  residual = [this, &points](int, double x, const double* z, double* r) {
    if (!inJacobian) points.push_back(z[0]);
    r[0] = z[0] * z[0] * z[0] + z[0] - x;
  };
  x() = 10.0;
  z()[0] = 0.0;
  ASSERT_EQ(solve(true), 0);
  const double expected[] = {0.0, 10.0, 10.0, 7.5, 5.0, 3.125, 1.875};
  ASSERT_GE(points.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_NEAR(points[i], expected[i], 1e-6) << "iteration " << i + 1;
  }
}

TEST_F(ImplicitSolverTest, DampedBroydenUpdateKeepsHTheInverse) {
  // Kept matrices set by hand: scales 1, H = [[0.05, -1], [1, 0.05]], J its inverse, and the
  // residual z - b. The first step d = H b makes things worse (no update at the first
  // iteration, whose two points coincide); the second iteration then updates between the two
  // points with s = d, y = d, and sT H y = 0.05 sT s is below a tenth of sigma: the damped
  // update, theta = 0.8. The host's stop at the third evaluation ends the solve there.
  make({2});
  const double b[2] = {1.0, 2.0};
  residual = [this, &b](int, double, const double* z, double* r) {
    if (iterations == 3) h.exec->interruptWord = 1;
    r[0] = z[0] - b[0];
    r[1] = z[1] - b[1];
  };
  const ImplicitStorage st = implicitStorage(*h.exec, 1);
  const double hm[4] = {0.05, 1.0, -1.0, 0.05};  // column-major
  const double det = hm[0] * hm[3] - hm[2] * hm[1];
  const double jm[4] = {hm[3] / det, -hm[1] / det, -hm[2] / det, hm[0] / det};
  std::copy(hm, hm + 4, st.inverse);
  std::copy(jm, jm + 4, st.jacobian);
  std::fill(st.columnScales, st.columnScales + 2, 1.0);
  std::fill(st.rowScales, st.rowScales + 2, 1.0);
  z()[0] = 0.0;
  z()[1] = 0.0;
  EXPECT_EQ(solve(false), 0);
  h.exec->interruptWord = 0;
  EXPECT_EQ(iterations, 3);
  EXPECT_TRUE(jacobians.empty());

  const double d[2] = {hm[0] * b[0] + hm[2] * b[1], hm[1] * b[0] + hm[3] * b[1]};
  const float sigma = static_cast<float>(d[0] * d[0] + d[1] * d[1]);
  const double hd[2] = {hm[0] * d[0] + hm[2] * d[1], hm[1] * d[0] + hm[3] * d[1]};
  const double jd[2] = {jm[0] * d[0] + jm[2] * d[1], jm[1] * d[0] + jm[3] * d[1]};
  const double dhd = d[0] * hd[0] + d[1] * hd[1];
  ASSERT_LT(std::fabs(dhd), 0.1 * sigma);
  const double theta = 0.8f;
  const double dh[2] = {d[0] * hm[0] + d[1] * hm[1], d[0] * hm[2] + d[1] * hm[3]};
  const double hFactor = theta / ((1.0 - theta) * sigma + theta * dhd);
  for (int col = 0; col < 2; ++col) {
    for (int row = 0; row < 2; ++row) {
      const int at = row + 2 * col;
      EXPECT_NEAR(st.jacobian[at], jm[at] + theta / sigma * (d[row] - jd[row]) * d[col], 1e-9);
      EXPECT_NEAR(st.inverse[at], hm[at] + hFactor * (d[row] - hd[row]) * dh[col], 1e-9);
    }
  }
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      const double p =
          st.jacobian[i] * st.inverse[2 * j] + st.jacobian[i + 2] * st.inverse[1 + 2 * j];
      EXPECT_NEAR(p, i == j ? 1.0 : 0.0, 1e-6) << i << "," << j;
    }
  }
  // The third point is the second step from the best point z = 0 with the updated J' and H'
  // and mu = 1: (N + t g) / 2 with N = -H' rho, g = -J'^T rho, rho = -b.
  const double* j2 = st.jacobian;
  const double* h2 = st.inverse;
  const double nn[2] = {h2[0] * b[0] + h2[2] * b[1], h2[1] * b[0] + h2[3] * b[1]};
  const double g[2] = {j2[0] * b[0] + j2[1] * b[1], j2[2] * b[0] + j2[3] * b[1]};
  const double jg[2] = {j2[0] * g[0] + j2[2] * g[1], j2[1] * g[0] + j2[3] * g[1]};
  const double t = (g[0] * g[0] + g[1] * g[1]) / (jg[0] * jg[0] + jg[1] * jg[1]);
  for (int i = 0; i < 2; ++i) EXPECT_NEAR(z()[i], (nn[i] + t * g[i]) / 2.0, 1e-9) << i;
}

// ---------------------------------------------------------------- failures

TEST_F(ImplicitSolverTest, EntryJacobianFailuresNameEveryCulprit) {
  using Residual = std::function<void(int, double, const double*, double*)>;
  const struct {
    const char* what;
    int k;
    Residual residual;
    std::vector<std::string> lines;
  } cases[] = {
      {"zero column",
       2,
       [](int, double, const double* z, double* r) {
         r[0] = z[0] - 1.0;
         r[1] = z[0] + 1.0;
       },
       {"No residual depends on variable Z(2)"}},
      {"zero row",
       2,
       [](int, double x, const double* z, double* r) {
         r[0] = z[0] + z[1] - 1.0;
         r[1] = x;
       },
       {"No variable affects residual DZ(2)"}},
      {"columns, then rows, each in index order",
       3,
       [](int, double x, const double* z, double* r) {
         r[0] = z[0] - 1.0;
         r[1] = x;
         r[2] = 2.0 * x;
       },
       {"No residual depends on variable Z(2)", "No residual depends on variable Z(3)",
        "No variable affects residual DZ(2)", "No variable affects residual DZ(3)"}},
      {"scalar",
       1,
       [](int, double x, const double*, double* r) { r[0] = x; },
       {"No residual depends on variable Z", "No variable affects residual DZ"}},
      {"singular",
       2,
       [](int, double, const double* z, double* r) {
         r[0] = z[0] + z[1];
         r[1] = z[0] + z[1];
       },
       {"Jacobian evaluated. Condition number is  0.",
        "Condition of algebraic state jacobian  0.          too low to proceed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    make({c.k});
    residual = c.residual;
    x() = 1.0;
    for (int i = 0; i < c.k; ++i) z()[i] = 0.5;
    EXPECT_EQ(solve(true), 1);
    std::vector<std::string> seen;
    for (const std::string& l : hostRecord().lines) {
      if (l.rfind("No ", 0) == 0 || l.find("ondition") != std::string::npos) seen.push_back(l);
    }
    EXPECT_EQ(seen, c.lines);
    EXPECT_EQ(iterations, 0);  // no step was taken
    for (int i = 0; i < c.k; ++i) EXPECT_EQ(z()[i], 0.5);
    EXPECT_TRUE(h.exec->messages().errorFlag());
    // Through the run driver's entry the failure stops the run.
    *h.exec->run().stfl = 0;
    *h.exec->run().icfl = -1;
    solveImplicitLoop(*h.exec, 1);
    EXPECT_TRUE(h.stopped());
  }
}

TEST_F(ImplicitSolverTest, FiftyIterationsWithoutTheStepTestFail) {
  // First (z - 1)^3 = 1, leaving J and H of the cubic at z = 2. Then the triple root of
  // (z - 1)^3 = 0 from z = 2: the kept Jacobian is exact there, but a triple root converges
  // only linearly, and with ZZXERR 1e-30 and no relative bound the steps never fall below a
  // third of the weight: the iterations improve, none is small enough.
  make({1});
  double shift = 1.0;
  residual = [&shift](int, double, const double* z, double* r) {
    const double e = z[0] - 1.0;
    r[0] = e * e * e - shift;
  };
  z()[0] = 2.5;
  ASSERT_EQ(solve(true), 0);
  ASSERT_NEAR(z()[0], 2.0, 1e-4);
  z()[0] = 2.0;
  shift = 0.0;
  xerr()[0] = 1e-30f;
  merr()[0] = 0.0f;
  EXPECT_EQ(solve(false), 1);
  EXPECT_TRUE(said("Too many iterations, can-t converge"));
  EXPECT_EQ(iterations, 50);
  // Kept from the last call, the Jacobian is not fresh: the tenth iteration renews it.
  ASSERT_FALSE(jacobians.empty());
  EXPECT_EQ(jacobians[0], 10);
  EXPECT_LT(std::fabs(z()[0] - 1.0), 0.01);
}

TEST_F(ImplicitSolverTest, NoImprovementRenewsTheJacobianOnceWhenMuReachesFive) {
  make({1});
  residual = [](int, double x, const double* z, double* r) { r[0] = z[0] - x; };
  x() = 1.0;
  ASSERT_EQ(solve(true), 0);
  // Now a residual that grows with every evaluation, whatever z is: no iteration improves
  // on the first, so mu climbs by one per iteration.
  h.exec->sys().setLogical(CJVITG, false);
  int count = 0;
  residual = [&count](int, double, const double*, double* r) { r[0] = 1.0 + count++; };
  EXPECT_EQ(solve(false), 0);
  // mu = 5 after the sixth iteration: one fresh Jacobian there, and none at the tenth,
  // because it is still fresh. 2^mu is a 32-bit shift, negative at mu = 31 (iteration 32),
  // which passes the step test.
  EXPECT_EQ(jacobians, std::vector<int>{6});
  EXPECT_EQ(iterations, 32);
}

// ---------------------------------------------------------------- traces

TEST_F(ImplicitSolverTest, IterationTraceUnderWnditg) {
  make({1});
  h.exec->sys().setLogical(WNDITG, true);
  h.exec->sys().setLogical(WXDITG, true);
  x() = 2.0;
  z()[0] = 0.0;
  ASSERT_EQ(solve(true), 0);
  EXPECT_TRUE(said("New Jacobian evaluated - Jacobian matrix"));
  // The scaled 1 x 1 Jacobian is 1, and so is its condition; on entry without "New ".
  EXPECT_TRUE(said("Jacobian evaluated. Condition number is  1.00000000"));
  EXPECT_TRUE(said("State vector - iteration number 1"));
  EXPECT_TRUE(said("State vector - iteration number 2"));
  const auto residuals = linesStartingWith("Residual vector - current rms ");
  ASSERT_EQ(static_cast<int>(residuals.size()), iterations);
  // Nothing to compare with on the first iteration: both previous values are 1.0E37.
  EXPECT_EQ(residuals[0].substr(residuals[0].size() - 20), "previous  1.0000E+37");
  EXPECT_EQ(linesStartingWith("           Scaled residual is ").size(), residuals.size());
  EXPECT_EQ(linesStartingWith("  Newton step ").size(), residuals.size());
  const auto steps = linesStartingWith("Relative step ");
  ASSERT_FALSE(steps.empty());
  // The scalar Newton step has the length of the scaled residual: mu starts at 0.
  EXPECT_EQ(steps[0].substr(26), "              mu 0");
}

// The scaling of a linear residual's Jacobian A as the entry evaluation makes it: column
// norms c, then row norms q of the column-scaled matrix; s = the scaled matrix.
struct Scaled2 {
  double c[2];
  double q[2];
  double s[2][2];
};
Scaled2 scale2(const double (&a)[2][2]) {
  Scaled2 m;
  for (int j = 0; j < 2; ++j) {
    m.c[j] = std::hypot(a[0][j], a[1][j]);
    for (int i = 0; i < 2; ++i) m.s[i][j] = a[i][j] / m.c[j];
  }
  for (int i = 0; i < 2; ++i) {
    m.q[i] = std::hypot(m.s[i][0], m.s[i][1]);
    for (int j = 0; j < 2; ++j) m.s[i][j] /= m.q[i];
  }
  return m;
}

// The 12-character real field that starts at `at` in a trace line.
double field(const std::string& line, std::size_t at) {
  return std::stod(line.substr(at, 12));
}

TEST_F(ImplicitSolverTest, FirstStepInTheInitialSection) {
  // Linear residuals A z - b from z = 0: the entry Jacobian is A, so the first step is
  // computed here independently: scaled residual rho = -b / q, Newton step N = -S^-1 rho,
  // steepest descent g = -S^T rho with t = |g|^2 / |S g|^2, the first damping
  // mu = trunc(log2(|N|^2 / R^2)), the step d = 2^-mu (N + mu t g), the relative step
  // |d / (c w)| with w = ZZXERR at 0.
  make({2});
  const double a[2][2] = {{1.0, 2.0}, {1.0, 2.001}};
  const double rhs[2] = {3.0, 1.0};
  residual = [&a, &rhs](int, double, const double* z, double* r) {
    r[0] = a[0][0] * z[0] + a[0][1] * z[1] - rhs[0];
    r[1] = a[1][0] * z[0] + a[1][1] * z[1] - rhs[1];
  };
  h.exec->sys().setLogical(WNDITG, true);
  z()[0] = 0.0;
  z()[1] = 0.0;
  ASSERT_EQ(solve(true), 0);
  const Scaled2 m = scale2(a);
  const auto& sm = m.s;
  const double rho[2] = {-rhs[0] / m.q[0], -rhs[1] / m.q[1]};
  const double det = sm[0][0] * sm[1][1] - sm[0][1] * sm[1][0];
  const double n[2] = {-(sm[1][1] * rho[0] - sm[0][1] * rho[1]) / det,
                       -(-sm[1][0] * rho[0] + sm[0][0] * rho[1]) / det};
  const double g[2] = {-(sm[0][0] * rho[0] + sm[1][0] * rho[1]),
                       -(sm[0][1] * rho[0] + sm[1][1] * rho[1])};
  const double sg[2] = {sm[0][0] * g[0] + sm[0][1] * g[1], sm[1][0] * g[0] + sm[1][1] * g[1]};
  const double t = (g[0] * g[0] + g[1] * g[1]) / (sg[0] * sg[0] + sg[1] * sg[1]);
  const double r2 = rho[0] * rho[0] + rho[1] * rho[1];
  const int mu = static_cast<int>(std::trunc(std::log2((n[0] * n[0] + n[1] * n[1]) / r2)));
  ASSERT_GT(mu, 3);
  const double w = static_cast<double>(1e-4f);
  double relative = 0.0;
  double newton = 0.0;
  double descent = 0.0;
  for (int j = 0; j < 2; ++j) {
    const double d = std::ldexp(n[j] + mu * t * g[j], -mu);
    relative += std::pow(d / (m.c[j] * w), 2);
    newton += std::pow(n[j] / m.c[j], 2);
    descent += std::pow(t * g[j] / m.c[j], 2);
  }

  const auto scaled = linesStartingWith("           Scaled residual is ");
  const auto steps = linesStartingWith("  Newton step ");
  const auto relatives = linesStartingWith("Relative step ");
  ASSERT_FALSE(scaled.empty());
  ASSERT_FALSE(steps.empty());
  ASSERT_FALSE(relatives.empty());
  EXPECT_NEAR(field(scaled[0], 30), std::sqrt(r2), 1e-5 * std::sqrt(r2));
  EXPECT_NEAR(field(steps[0], 14), std::sqrt(newton), 1e-5 * std::sqrt(newton));
  EXPECT_NEAR(field(steps[0], 43), std::sqrt(descent), 1e-5 * std::sqrt(descent));
  EXPECT_NEAR(field(relatives[0], 14), std::sqrt(relative), 1e-5 * std::sqrt(relative));
  EXPECT_EQ(relatives[0].substr(26), "              mu " + std::to_string(mu));
  double r[2];
  residual(1, 0.0, z(), r);
  EXPECT_LT(std::hypot(r[0], r[1]), 1e-3);
}

TEST_F(ImplicitSolverTest, LaterJacobiansReuseTheEntryScales) {
  // Entry scales from A; then the residual 2 A z + m^2 u, m the iterations so far (fixed
  // during a Jacobian evaluation): no iteration ever improves on the first, so the Jacobian
  // evaluated when mu reaches 5 stays, and it is 2 A divided by the entry scales.
  make({2});
  const double a[2][2] = {{2.0, 1.0}, {1.0, 3.0}};
  bool second = false;
  residual = [this, &a, &second](int, double, const double* z, double* r) {
    const double f = second ? 2.0 : 1.0;
    const double m2 = second ? static_cast<double>(iterations) * iterations : 0.0;
    r[0] = f * (a[0][0] * z[0] + a[0][1] * z[1]) + (second ? m2 : -1.0);
    r[1] = f * (a[1][0] * z[0] + a[1][1] * z[1]) + (second ? 2.0 * m2 : -2.0);
  };
  ASSERT_EQ(solve(true), 0);
  const Scaled2 m = scale2(a);
  const ImplicitStorage st = implicitStorage(*h.exec, 1);
  for (int j = 0; j < 2; ++j) {
    EXPECT_NEAR(st.columnScales[j], m.c[j], 1e-8 * m.c[j]);
    EXPECT_NEAR(st.rowScales[j], m.q[j], 1e-8 * m.q[j]);
  }
  second = true;
  z()[0] = 0.0;
  z()[1] = 0.0;
  ASSERT_EQ(solve(false), 0);
  EXPECT_EQ(jacobians, std::vector<int>{6});
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      EXPECT_NEAR(st.jacobian[i + 2 * j], 2.0 * m.s[i][j], 1e-8) << i << "," << j;
      const double p =
          st.jacobian[i] * st.inverse[2 * j] + st.jacobian[i + 2] * st.inverse[1 + 2 * j];
      EXPECT_NEAR(p, i == j ? 1.0 : 0.0, 1e-12) << i << "," << j;
    }
  }
}

// ---------------------------------------------------------------- storage

TEST_F(ImplicitSolverTest, BlocksKeepTheirOwnStorageAndEvaluations) {
  make({1, 2});
  residual = [](int block, double x, const double* z, double* r) {
    if (block == 1) {
      r[0] = z[0] * z[0] * z[0] + z[0] - x;
    } else {
      r[0] = z[0] + z[1] - x;
      r[1] = z[0] - z[1] * z[1] * z[1];
    }
  };
  const ImplicitStorage one = implicitStorage(*h.exec, 1);
  const ImplicitStorage two = implicitStorage(*h.exec, 2);
  ASSERT_EQ(one.k, 1);
  ASSERT_EQ(two.k, 2);
  // (2k + 12) k doubles each, side by side, none shared.
  const double* oneEnd = one.jacobian + 14;
  const double* twoEnd = two.jacobian + 32;
  EXPECT_TRUE(oneEnd <= two.jacobian || twoEnd <= one.jacobian);
  EXPECT_EQ(implicitStorage(*h.exec, 3).k, 0);

  x(1) = 2.0;
  x(2) = 2.0;
  for (int b : {1, 2}) {
    ASSERT_EQ(solve(true, b), 0) << b;
    // Every evaluation of a solve is made for the block being solved.
    EXPECT_EQ(std::count(blocksSeen.begin(), blocksSeen.end(), b),
              static_cast<long>(blocksSeen.size()));
  }
  const std::vector<double> oneJ(one.jacobian, one.jacobian + implicitMatrixSize(1));
  x(2) = 2.1;
  ASSERT_EQ(solve(false, 2), 0);
  EXPECT_EQ(std::vector<double>(one.jacobian, one.jacobian + implicitMatrixSize(1)), oneJ);
  EXPECT_NEAR(z(1)[0], 1.0, 1e-4);
  EXPECT_TRUE(jacobians.empty());
}

TEST_F(ImplicitSolverTest, SaveAndRestoreTheMatricesAroundAnEvent) {
  make({2});
  residual = [](int, double x, const double* z, double* r) {
    r[0] = z[0] * z[0] * z[0] + z[1] - x;
    r[1] = z[0] - z[1];
  };
  x() = 2.0;
  ASSERT_EQ(solve(true), 0);
  const int n = implicitMatrixSize(2);
  ASSERT_EQ(n, 12);  // J, H, the column and the row scales
  std::vector<double> saved(n + 1, -7.0);
  saveImplicitMatrix(*h.exec, 1, saved.data());
  EXPECT_EQ(saved[n], -7.0);
  const ImplicitStorage st = implicitStorage(*h.exec, 1);
  EXPECT_EQ(std::vector<double>(st.jacobian, st.jacobian + n),
            std::vector<double>(saved.begin(), saved.begin() + n));
  x() = 2.5;
  ASSERT_EQ(solve(false), 0);  // updates J and H
  EXPECT_NE(std::vector<double>(st.jacobian, st.jacobian + n),
            std::vector<double>(saved.begin(), saved.begin() + n));
  restoreImplicitMatrix(*h.exec, 1, saved.data());
  EXPECT_EQ(std::vector<double>(st.jacobian, st.jacobian + n),
            std::vector<double>(saved.begin(), saved.begin() + n));
}

TEST_F(ImplicitSolverTest, WithoutAnEntryJacobianTheFirstCallMakesOne) {
  // A CONTINUE before any START reaches the solver outside the INITIAL section with storage
  // that no Jacobian ever filled: it evaluates one with new scales instead of dividing by 0.
  make({1});
  x() = 10.0;
  z()[0] = 1.8;
  ASSERT_EQ(solve(false), 0);
  EXPECT_EQ(jacobians, std::vector<int>{0});
  EXPECT_NEAR(z()[0], cubicRoot(10.0), 1e-4);
}

// ---------------------------------------------------------------- runs

// x' = -z with z^3 + z = x: (3/2) z^2 + ln z = (3/2) z0^2 + ln z0 - t.
double referenceZ(double z0, double t) {
  const double c = 1.5 * z0 * z0 + std::log(z0) - t;
  double z = z0;
  for (int k = 0; k < 100; ++k) z -= (1.5 * z * z + std::log(z) - c) / (3.0 * z + 1.0 / z);
  return z;
}

TEST_F(ImplicitSolverTest, RungeKuttaStepsSolveTheLoopAtEveryStage) {
  make({1});
  RunBlocks& r = h.exec->run();
  r.initial[0] = 2.0;  // z0 = 1
  r.initial[1] = 0.5;  // a poor guess the initialisation must correct
  *r.t = 0.0;
  h.exec->runDriver().initializeRun();
  EXPECT_NEAR(z()[0], 1.0, 1e-5);
  EXPECT_EQ(r.derivatives[0], -z()[0]);  // the first derivatives after the solve
  std::vector<double> work(2);
  StepBlock b;
  b.block = 1;
  b.n = 1;
  b.navr = 1;
  b.x = r.states;
  b.dx = r.derivatives;
  b.xerr = r.xerr;
  b.merr = r.merr;
  b.work = work.data();
  for (int step = 0; step < 100; ++step)
    rungeKutta4Step(h.exec->runDriver().stepContext(), b, 0.01);
  ASSERT_FALSE(h.stopped());
  const double zt = referenceZ(1.0, 1.0);
  EXPECT_NEAR(*r.t, 1.0, 1e-12);
  EXPECT_NEAR(x(), zt * zt * zt + zt, 1e-6);
}

TEST_F(ImplicitSolverTest, RunWithAnAlgebraicVariable) {
  for (int ialg : {5, 9}) {
    SCOPED_TRACE(ialg);
    make({1}, ialg);
    RunBlocks& r = h.exec->run();
    r.initial[0] = 2.0;
    r.initial[1] = 0.5;
    h.stopTime = 1.05;  // the last point at 1
    h.run(1);
    ASSERT_FALSE(h.points.empty());
    for (const Point& p : h.points) {
      const double zt = referenceZ(1.0, p.t);
      EXPECT_NEAR(p.x[0], zt * zt * zt + zt, 1e-6) << p.t;
      EXPECT_NEAR(p.x[1], zt, 1e-6) << p.t;
    }
    EXPECT_NEAR(h.points.back().t, 1.0, 1e-9);
  }
}

}  // namespace
}  // namespace torv::testing
