// trim_test.cpp - the steady-state finder: known steady states, every stop reason with its
// message, the LIST output, and the method itself followed point by point by a second,
// separately written implementation of the documented iteration.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "analysis/analysis_fixture.h"
#include "model/genrect_model.h"

namespace torv::testing {
namespace {

using Names = std::vector<std::string>;

// ---------------------------------------------------------------- the oracle
//
// The iteration as documented, for unknowns that are all states with the default error
// bounds, written without the executive: its own central differences, its own inverse
// (Gauss-Jordan), its own update and step.

using Vec = std::vector<double>;
using Mat = std::vector<Vec>;  // [row][column]
using Equations = std::function<Vec(const Vec&)>;

struct OracleOptions {
  int nitrmx = 50;
  int mumax = 1000;
  double rmsemx = 1.0e-4f;
  double fracdl = 1.0;
  double fracpm = 1.0;
};

struct OracleRun {
  std::vector<Vec> points;  // every evaluated current point
  std::string stop;         // "converged", "iterations", "local", "singular"
  int firstMu = -1;
  int fullTheta = 0;
  int dampedTheta = 0;
  int restarts = 0;
  int noImprovementSteps = 0;
};

Mat inverse(Mat a, bool& ok) {
  const std::size_t n = a.size();
  Mat inv(n, Vec(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) inv[i][i] = 1.0;
  ok = true;
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < n; ++r) {
      if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
    }
    if (a[p][c] == 0.0) {
      ok = false;
      return inv;
    }
    std::swap(a[p], a[c]);
    std::swap(inv[p], inv[c]);
    const double d = a[c][c];
    for (std::size_t k = 0; k < n; ++k) {
      a[c][k] /= d;
      inv[c][k] /= d;
    }
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      const double m = a[r][c];
      for (std::size_t k = 0; k < n; ++k) {
        a[r][k] -= m * a[c][k];
        inv[r][k] -= m * inv[c][k];
      }
    }
  }
  return inv;
}

OracleRun oracle(const Equations& f, Vec x, const OracleOptions& o) {
  const std::size_t n = x.size();
  const float rel = 1.0e-4f;  // max(ZZMERR, 1e-6)
  const float abs = 1.0e-4f;  // ZZXERR
  const float base = static_cast<float>(std::sqrt(std::ldexp(1.0, -53)));
  OracleRun out;
  Vec c(n), r(n), s(n), zb(n), fb(n), zt(n), ft(n);
  Mat js, jinv;
  int count = 0;
  int mu = 0;
  double prevS = 1.0e37f;
  double baseS = 1.0e37f;  // S at the base point of the last step
  bool fresh = false, noImprovement = true, significant = true, stepped = false;
  bool newtonWithin = false;  // the last step's whole Newton step within the error bounds

  auto jacobian = [&]() -> bool {
    Mat j(n, Vec(n));
    for (std::size_t k = 0; k < n; ++k) {
      const float delta = std::max(static_cast<float>(std::fabs(x[k])) * std::max(base, rel), abs);
      Vec xp = x;
      Vec xm = x;
      xp[k] = x[k] + static_cast<double>(delta);
      xm[k] = x[k] - static_cast<double>(delta);
      const Vec fp = f(xp);
      const Vec fm = f(xm);
      for (std::size_t i = 0; i < n; ++i) j[i][k] = (fp[i] - fm[i]) / (2.0 * delta);
    }
    for (std::size_t k = 0; k < n; ++k) {
      double sum = 0;
      for (std::size_t i = 0; i < n; ++i) sum += j[i][k] * j[i][k];
      c[k] = std::sqrt(sum);
      for (std::size_t i = 0; i < n; ++i) j[i][k] /= c[k];
      zb[k] = zt[k] = x[k] * c[k];
    }
    for (std::size_t i = 0; i < n; ++i) {
      double sum = 0;
      for (std::size_t k = 0; k < n; ++k) sum += j[i][k] * j[i][k];
      r[i] = std::sqrt(sum);
      for (std::size_t k = 0; k < n; ++k) j[i][k] /= r[i];
    }
    js = j;
    bool ok = false;
    jinv = inverse(js, ok);
    fresh = noImprovement = true;
    return ok;
  };
  auto update = [&] {
    Vec dz(n), df(n), rv(n), sv(n), u(n);
    double p = 0, d = 0;
    for (std::size_t k = 0; k < n; ++k) {
      dz[k] = zt[k] - zb[k];
      df[k] = ft[k] - fb[k];
    }
    for (std::size_t i = 0; i < n; ++i) {
      rv[i] = df[i];
      sv[i] = dz[i];
      u[i] = 0;
      for (std::size_t k = 0; k < n; ++k) {
        rv[i] -= js[i][k] * dz[k];
        sv[i] -= jinv[i][k] * df[k];
        u[i] += jinv[k][i] * dz[k];
      }
      p += dz[i] * dz[i];
    }
    for (std::size_t i = 0; i < n; ++i) d += u[i] * df[i];
    const double theta = 0.1 * p < std::fabs(d) ? 1.0 : 0.8;
    (theta == 1.0 ? out.fullTheta : out.dampedTheta)++;
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t k = 0; k < n; ++k) {
        js[i][k] += theta / p * rv[i] * dz[k];
        jinv[i][k] += theta / (theta * d + (1 - theta) * p) * sv[i] * u[k];
      }
    }
  };
  auto step = [&](double scaled) {
    Vec dn(n, 0.0), g(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t k = 0; k < n; ++k) {
        dn[i] -= jinv[i][k] * fb[k];
        g[i] -= js[k][i] * fb[k];
      }
    }
    double gg = 0, jg2 = 0, nn = 0;
    for (std::size_t i = 0; i < n; ++i) {
      double jg = 0;
      for (std::size_t k = 0; k < n; ++k) jg += js[i][k] * g[k];
      gg += g[i] * g[i];
      jg2 += jg * jg;
      nn += dn[i] * dn[i];
    }
    const double lambda = gg / jg2;
    if (!stepped) {
      mu = static_cast<int>(std::trunc(std::log2(nn / (scaled * scaled))));
      mu = std::min(std::max(mu, 0), o.mumax);
      out.firstMu = mu;
      stepped = true;
    }
    significant = false;
    newtonWithin = true;
    for (std::size_t k = 0; k < n; ++k) {
      const double dz = o.fracdl * std::pow(2.0, -mu) * (dn[k] + mu * lambda * g[k]);
      if (std::fabs(dz) > o.fracpm * c[k] * s[k]) significant = true;
      if (std::fabs(dn[k] / c[k]) > o.fracpm * s[k]) newtonWithin = false;
      zt[k] = zb[k] + dz;
      x[k] = zt[k] / c[k];
    }
    fresh = false;
  };

  if (!jacobian()) {
    out.stop = "singular";
    return out;
  }
  for (;;) {
    for (std::size_t k = 0; k < n; ++k) s[k] = std::max(std::fabs(x[k]) * rel, double{abs});
    out.points.push_back(x);
    const Vec fx = f(x);
    if (++count > o.nitrmx) {
      out.stop = "iterations";
      return out;
    }
    double r2 = 0, w = 0, s2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
      r2 += (fx[i] / s[i]) * (fx[i] / s[i]);
      w += 1 / (s[i] * s[i]);
      ft[i] = fx[i] / r[i];
      if (fresh) fb[i] = ft[i];
      s2 += ft[i] * ft[i];
    }
    const double big = std::sqrt(r2 / w);
    const double scaled = std::sqrt(s2);
    if (big <= o.rmsemx) {
      out.stop = "converged";
      return out;
    }
    if (!significant) {
      // A whole Newton step inside the error bounds, and a step that lowered S: a solution.
      out.stop = newtonWithin && scaled < baseS ? "converged" : "local";
      return out;
    }
    if (count == 1) prevS = scaled;
    if (fresh) baseS = scaled;
    if (!fresh) {
      if (scaled < prevS) {
        baseS = scaled;
        noImprovement = false;
        mu = std::max(mu - 1, 0);
        prevS = scaled;
        std::swap(zb, zt);
        std::swap(fb, ft);
        update();
      } else {
        mu = std::min(mu + 1, o.mumax);
        if (noImprovement) {
          ++out.noImprovementSteps;
        } else if (mu > 4 || mu == o.mumax) {
          for (std::size_t k = 0; k < n; ++k) x[k] = zb[k] / c[k];
          ++out.restarts;
          if (!jacobian()) {
            out.stop = "singular";
            return out;
          }
          continue;
        } else {
          update();
        }
      }
    }
    step(scaled);
  }
}

// ---------------------------------------------------------------- the models

// States X(1:n) whose derivatives are f(X); records every point the finder evaluates as
// its current point (ZZFRFL set, outside the initialisation).
class TrimModel {
 public:
  void make(const Vec& x0, Equations f) {
    StandardModelSpec shape;
    shape.states.push_back(variable("X", kDoubleType, {{1, static_cast<int>(x0.size())}}));
    shape.reals.push_back(variable("U", kDoubleType));
    shape.reals.push_back(variable("Y", kDoubleType));
    shape.reals.push_back(variable("V", kDoubleType));
    h.make(makeStandardModel(shape));
    n_ = x0.size();
    for (std::size_t k = 0; k < n_; ++k) h.exec->run().initial[k] = x0[k];
    h.derivatives = [this, f](Executive& e) {
      RunBlocks& r = e.run();
      const Vec x(r.states, r.states + n_);
      if ((*r.frfl & 1) && !(*r.icfl & 1) && !(*r.jefl & 1)) points.push_back(x);
      const Vec d = f(x);
      for (std::size_t k = 0; k < n_; ++k) r.derivatives[k] = d[k];
      if (extra) extra(e);
    };
    h.command("ANALYZE CLEAR");
    h.command("ANALYZE");  // the default lists
    // The working lines go to the print unit only, so the window shows the messages.
    h.exec->sys().setLogical(HVDPRN, false);
    points.clear();
  }
  Names trim(const std::string& options = "") {
    points.clear();
    return h.command("ANALYZE " + options + " TRIM");
  }
  Vec states() { return Vec(h.exec->run().states, h.exec->run().states + n_); }

  AnalysisHarness h;
  std::vector<Vec> points;
  std::function<void(Executive&)> extra;

 private:
  std::size_t n_ = 0;
};

// A pair of equations whose Jacobian is badly scaled and nearly singular at the start, so
// that the first step is damped, steps fail, and both Broyden weights are used.
Vec curvedValley(const Vec& x) {
  return {x[0] + 10.0 * x[1] - 11.0 + 0.5 * x[0] * x[0] - 0.5,
          x[0] + 10.2 * x[1] - 11.2 + 0.3 * x[1] * x[1] * x[1] - 0.3};
}

Vec himmelblau(const Vec& x) {
  return {x[0] * x[0] + x[1] - 11.0, x[0] + x[1] * x[1] - 7.0};
}
Vec arcTangents(const Vec& x) {
  return {std::atan(x[0] - 1.0) + 0.1 * x[1], std::atan(3.0 * (x[1] + 0.5)) + 0.01 * x[0]};
}
Vec sineCube(const Vec& x) {
  return {std::sin(3.0 * x[0]) + x[1], x[0] * x[0] * x[0] - x[1] - 0.5};
}
Vec exponential(const Vec& x) {
  return {std::exp(x[0]) - 1.0 + 0.99 * x[1], x[0] + x[1] + 0.5 * x[1] * x[1]};
}

// ---------------------------------------------------------------- tests

TEST(Trim, FollowsTheDocumentedIterationPointByPoint) {
  const struct {
    const char* what;
    Vec x0;
    Equations f;
    OracleOptions options;
    std::string setting;
    std::string stop = "converged";
  } cases[] = {
      {"valley", {5.0, -3.0}, curvedValley, {}, ""},
      {"valley, damped steps",
       {5.0, -3.0},
       curvedValley,
       {50, 1000, 1e-4f, 0.5, 1.0},
       "FRACDL=0.5"},
      {"Himmelblau from the origin: steps that fail", {0.0, 0.0}, himmelblau, {}, ""},
      {"two arc tangents: a damped start", {4.0, 4.0}, arcTangents, {}, ""},
      {"exponential", {2.0, 2.0}, exponential, {}, ""},
      {"exponential, MUMAX 2", {2.0, 2.0}, exponential, {50, 2, 1e-4f, 1.0, 1.0}, "MUMAX=2"},
      {"exponential, MUMAX 1: restarts at the cap",
       {2.0, 2.0},
       exponential,
       {50, 1, 1e-4f, 1.0, 1.0},
       "MUMAX=1"},
      {"sine and cube: a restart beyond mu 4, then a local minimum",
       {3.0, -2.0},
       sineCube,
       {},
       "",
       "local"},
      {"quadratic trio",
       {2.0, 0.5, -1.0},
       [](const Vec& x) {
         return Vec{x[0] * x[0] - 2.0 + 0.1 * x[2], x[1] - 0.5 * x[0] * x[2] - 0.3,
                    std::exp(0.2 * x[2]) - 1.0 + 0.05 * x[0]};
       },
       {},
       ""},
  };
  int fullTheta = 0, dampedTheta = 0, raisedMu = 0, failedSteps = 0, restarts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const OracleRun expected = oracle(c.f, c.x0, c.options);
    TrimModel m;
    m.make(c.x0, c.f);
    m.h.exec->sys().setLogical(CJVITG, false);  // no warnings in the way
    const Names lines = m.trim(c.setting);
    ASSERT_EQ(m.points.size(), expected.points.size()) << expected.stop;
    for (std::size_t k = 0; k < m.points.size(); ++k) {
      for (std::size_t i = 0; i < c.x0.size(); ++i) {
        EXPECT_NEAR(m.points[k][i], expected.points[k][i],
                    1e-9 * std::max(1.0, std::fabs(expected.points[k][i])))
            << "point " << k << " unknown " << i;
      }
    }
    EXPECT_EQ(expected.stop, c.stop);
    if (c.stop == "converged") {
      EXPECT_FALSE(contains(lines, kNote));
    } else {
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[0].rfind("Convergence to local minima. Residual is ", 0), 0u) << lines[0];
      EXPECT_EQ(lines[1], kNote);
    }
    restarts += expected.restarts;
    fullTheta += expected.fullTheta;
    dampedTheta += expected.dampedTheta;
    raisedMu += expected.firstMu > 0;
    failedSteps += expected.noImprovementSteps;
  }
  // The cases reach every branch the comparison is meant to pin.
  EXPECT_GT(fullTheta, 0);
  EXPECT_GT(dampedTheta, 0);
  EXPECT_GT(raisedMu, 0);
  EXPECT_GT(failedSteps, 0);
  EXPECT_GT(restarts, 1);
}

// A step that is insignificant (inside every unknown's error bounds) ends the search. Where
// the derivatives are large for small changes, the residual can stay above RMSEMX at a point
// the error bounds cannot tell from the root: that is a solution. Where there is no root,
// the step is small only because it is damped: a local minimum, reported as such.
TEST(Trim, AnInsignificantNewtonStepIsASolutionAndADampedOneALocalMinimum) {
  const struct {
    const char* what;
    Vec x0;
    Equations f;
    std::string stop;
    Vec root;  // closed form, for the solutions
    double fracdl = 1.0;
  } cases[] = {
      {"stiff cubic 1E12 (X^3 - 8)",
       {3.0},
       [](const Vec& x) { return Vec{1.0e12 * (x[0] * x[0] * x[0] - 8.0)}; },
       "converged",
       {2.0}},
      {"stiff pair",
       {3.0, 1.5},
       [](const Vec& x) {
         return Vec{1.0e9 * (x[0] * x[0] - 4.0), 1.0e10 * (x[0] * x[1] - 2.0)};
       },
       "converged",
       {2.0, 1.0}},
      {"no root in two: (X1^2 + 1 + X2^2, X2)",
       {0.7, 0.3},
       [](const Vec& x) {
         return Vec{x[0] * x[0] + 1.0 + x[1] * x[1], x[1]};
       },
       "local",
       {}},
      // Steps of a quarter of the Newton step become insignificant where the Newton step is
      // still four times the error bound: not a solution.
      {"stiff cubic with FRACDL 0.25",
       {3.0},
       [](const Vec& x) { return Vec{1.0e12 * (x[0] * x[0] * x[0] - 8.0)}; },
       "local",
       {},
       0.25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const OracleRun expected = oracle(c.f, c.x0, {50, 1000, 1e-4f, c.fracdl, 1.0});
    EXPECT_EQ(expected.stop, c.stop);
    TrimModel m;
    m.make(c.x0, c.f);
    m.h.exec->sys().setLogical(CJVITG, false);
    const Names lines = m.trim("FRACDL=" + std::to_string(c.fracdl));
    ASSERT_EQ(m.points.size(), expected.points.size());
    for (std::size_t k = 0; k < m.points.size(); ++k) {
      for (std::size_t i = 0; i < c.x0.size(); ++i) {
        EXPECT_NEAR(m.points[k][i], expected.points[k][i],
                    1e-9 * std::max(1.0, std::fabs(expected.points[k][i])))
            << "point " << k << " unknown " << i;
      }
    }
    if (c.stop == "converged") {
      EXPECT_TRUE(lines.empty()) << lines.front();
      // Not stopped by RMSEMX: the last residual is far above it...
      const Vec f = c.f(m.states());
      double largest = 0.0;
      for (double v : f) largest = std::max(largest, std::fabs(v));
      EXPECT_GT(largest, 1.0e-4);
      // ...yet the point is the root within the error bounds max(|x| 1E-4, 1E-4).
      for (std::size_t i = 0; i < c.root.size(); ++i) {
        EXPECT_NEAR(m.states()[i], c.root[i], std::max(std::fabs(c.root[i]) * 1e-4, 1e-4));
      }
    } else {
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[0].rfind("Convergence to local minima. Residual is ", 0), 0u) << lines[0];
      EXPECT_EQ(lines[1], kNote);
    }
  }
}

// The generator after a load step (RLOAD 50 from the steady state at its default load): its
// fluxes and currents have derivatives of hundreds for changes of the error bounds, so the
// residual is still about 1E-3 when the steps fall inside the bounds. The point found is
// the steady state that a 100-s run from the same start reaches, within the error bounds.
TEST(Trim, FindsTheGeneratorsSteadyStateAfterALoadStep) {
  resetHostRecord();
  ScratchDirectory dir;
  char args[4] = "-nC";
  Executive exec(makeGenrectModel());
  exec.modelInit("/models/genrect.so", args, &registerAll);
  const auto command = [&](const std::string& line) {
    hostRecord().lines.clear();
    int status = 0;
    exec.execSimCommand(line.c_str(), static_cast<int>(line.size()), &status);
    return hostRecord().lines;
  };
  for (const char* line : {"SET WESITG=.F. CJVITG=.F.", "START", "REINIT", "SET RLOAD=50"}) {
    command(line);
  }
  const Names lines = command("ANALYZE TRIM");
  EXPECT_FALSE(contains(lines, kNote));
  for (const std::string& l : lines) EXPECT_EQ(l.find("Convergence"), std::string::npos) << l;
  const RunBlocks& r = exec.run();
  const Vec trimmed(r.states, r.states + r.stateCount);
  command("SET TSTOP=100");
  command("START");
  ASSERT_EQ(r.stateCount, 13);
  for (int i = 0; i < r.stateCount; ++i) {
    const double settled = r.states[i];
    const double bound = std::max(std::fabs(settled) * static_cast<double>(r.merr[i]),
                                  static_cast<double>(r.xerr[i]));
    EXPECT_NEAR(trimmed[static_cast<std::size_t>(i)], settled, bound) << "state " << i;
  }
}

TEST(Trim, FindsTheKnownSteadyStateWithAControlAndAnObservable) {
  AnalysisHarness h;
  KnownLinearModel::make(h);
  // Unknowns X1, X2, Z and U1; equations the three derivatives and Y1 = 0, U2 = -1 fixed.
  h.command("ANALYZE CONTROL U1 OBSERVE Y1");
  const auto lines = h.command("ANALYZE TRIM");
  EXPECT_FALSE(contains(lines, kNote));
  const double u1 = -1.74 / 4.78;  // solved by hand
  const double x1 = (2.4 * u1 - 1.3) / 5.0;
  const double x2 = 2.0 * x1 - 0.5 * u1;
  const double z = 2.0 * u1 + 1.0;
  const double* x = h.exec->run().states;
  EXPECT_NEAR(*h.var("U1"), u1, 1e-6);
  EXPECT_NEAR(x[0], x1, 1e-6);
  EXPECT_NEAR(x[1], x2, 1e-6);
  EXPECT_NEAR(x[2], z, 1e-6);
  EXPECT_NEAR(*h.var("Y1"), 0.0, 1e-6);
  // The initial conditions are not changed.
  EXPECT_EQ(h.exec->run().initial[0], 1.0);
}

TEST(Trim, SolvesTheAlgebraicVariablesWithTheStates) {
  AnalysisHarness h;
  AlgebraicModel::make(h);
  h.command("ANALYZE TRIM");
  // With U = 0.5 fixed: X1 = W1, W2 = 2 X2 - U, and the residuals give X = (-0.25, 0.5)...
  // solved from the four linear equations by hand.
  const double u = 0.5;
  // 2W1 + W2 = X1 + U, W1 - 3W2 = -X2, X1 = W1, W2 = 2X2 - U:
  //   W1 + 2X2 - U = U  ->  X1 = 2U - 2X2;  X1 - 6X2 + 3U = -X2  ->  X1 = 5X2 - 3U.
  const double x2 = 5.0 * u / 7.0;
  const double x1 = 5.0 * x2 - 3.0 * u;
  const double* x = h.exec->run().states;
  EXPECT_NEAR(x[0], x1, 1e-6);
  EXPECT_NEAR(x[1], x2, 1e-6);
  EXPECT_NEAR(x[2], x1, 1e-6);
  EXPECT_NEAR(x[3], 2.0 * x2 - u, 1e-6);
}

TEST(Trim, StopReasonsAndEdgeCases) {
  TrimModel m;
  m.make({5.0, -3.0}, curvedValley);
  m.h.exec->sys().setLogical(CJVITG, false);

  // NITRMX = 1: one Jacobian, one evaluation, one step, then the second evaluation stops.
  EXPECT_EQ(m.trim("NITRMX=1"), (Names{"Too many iterations, can-t converge", kNote}));
  EXPECT_EQ(m.points.size(), 2u);
  const OracleRun once = oracle(curvedValley, {5.0, -3.0}, {1, 1000, 1e-4f, 1.0, 1.0});
  ASSERT_EQ(once.points.size(), 2u);
  EXPECT_NEAR(m.points[1][0], once.points[1][0], 1e-9);
  EXPECT_EQ(m.states(), m.points[1]);  // the model holds the last trial point

  // One control and two observables: the list lengths, nothing else.
  m.h.command("ANALYZE NITRMX=50 CONTROL U OBSERVE Y V");
  EXPECT_EQ(m.trim(), (Names{"Control list length of 1 is not equal to observable list length of 2",
                             "Overall state matrix must be square", kNote}));
  EXPECT_TRUE(m.points.empty());
  EXPECT_EQ(m.states(), (Vec{5.0, -3.0}));  // at the initial conditions
}

TEST(Trim, ControlThatInfluencesNothingAndZeroRows) {
  TrimModel m;
  m.make({5.0, -3.0}, curvedValley);
  m.extra = [&](Executive& e) { *m.h.var("Y") = e.run().states[0] - 1.0; };
  m.h.command("ANALYZE CONTROL U OBSERVE Y");
  const Names lines = m.trim();
  EXPECT_EQ(lines, (Names{"No equation depends on variable 3"}));

  // An equation that depends on nothing: the observable V stays 0.
  m.h.command("ANALYZE CLEAR");
  m.h.command("ANALYZE OBSERVE V CONTROL U");
  m.extra = [&](Executive&) { *m.h.var("V") = 0.0 * *m.h.var("U"); };
  const Names zero = m.trim();
  EXPECT_TRUE(contains(zero, "Zero row for equation number 3"));
  EXPECT_TRUE(contains(zero, "No equation depends on variable 3"));
}

TEST(Trim, AlreadySteadyEndsSilentlyAfterOneJacobian) {
  TrimModel m;
  m.make({1.0, 1.0}, [](const Vec& x) { return Vec{x[0] - 1.0, 2.0 * (x[1] - 1.0)}; });
  long before = m.h.evaluations;
  EXPECT_TRUE(m.trim().empty());
  EXPECT_EQ(m.points.size(), 1u);
  // initializeRun (1), the Jacobian (1 + 3 per unknown with the checks), one evaluation.
  EXPECT_EQ(m.h.evaluations - before, 1 + 1 + 3 * 2 + 1);
}

TEST(Trim, NothingToFindReturnsAtOnce) {
  TrimModel m;
  m.make({5.0, -3.0}, curvedValley);
  m.h.exec->run().states[0] = 7.0;
  EXPECT_TRUE(m.trim("CLEAR").empty());
  EXPECT_TRUE(m.points.empty());
  EXPECT_EQ(m.states(), (Vec{5.0, -3.0}));  // reset to the initial conditions first
}

TEST(Trim, ListShowsTheWorkingWithNoPreviousValuesAtFirst) {
  TrimModel m;
  m.make({5.0, -3.0}, curvedValley);
  m.h.exec->sys().setLogical(CJVITG, false);
  const Names lines = m.trim("LIST=.T. DISPLAY=.T. NITRMX=2");
  ASSERT_GE(lines.size(), 12u);
  std::size_t k = 0;
  EXPECT_EQ(lines[k].rfind("Jacobian evaluated. Condition number is ", 0), 0u) << lines[k];
  EXPECT_EQ(lines[++k], "");
  EXPECT_EQ(lines[++k], "State vector - iteration number 1");
  const std::string values = lines[++k];
  EXPECT_EQ(values.substr(0, 12), "X(1)        ");
  EXPECT_FLOAT_EQ(std::strtof(values.substr(12, 12).c_str(), nullptr), 5.0f);
  EXPECT_EQ(values.substr(24, 12), "X(2)        ");
  EXPECT_FLOAT_EQ(std::strtof(values.substr(36, 12).c_str(), nullptr), -3.0f);
  const std::string residual = lines[++k];
  ASSERT_EQ(residual.rfind("Derivative vector - residual is ", 0), 0u) << residual;
  EXPECT_NE(residual.find(" previous "), std::string::npos);
  EXPECT_FLOAT_EQ(std::strtof(residual.substr(residual.find(" previous ") + 10).c_str(), nullptr),
                  1.0e37f);
  // R: the equations weighted by their unknowns' scales max(|x| 1e-4, 1e-4).
  const Vec f0 = curvedValley({5.0, -3.0});
  const double s0 = 5.0e-4;
  const double s1 = 3.0e-4;
  const double weighted = std::sqrt((f0[0] * f0[0] / (s0 * s0) + f0[1] * f0[1] / (s1 * s1)) /
                                    (1 / (s0 * s0) + 1 / (s1 * s1)));
  EXPECT_NEAR(std::strtod(residual.substr(32).c_str(), nullptr), weighted, 1e-5 * weighted);
  const std::string scaled = lines[++k];
  ASSERT_EQ(scaled.rfind("             Scaled residual is ", 0), 0u) << scaled;
  EXPECT_FLOAT_EQ(std::strtof(scaled.substr(scaled.find(" previous ") + 10).c_str(), nullptr),
                  1.0e37f);
  EXPECT_EQ(lines[++k].substr(0, 12), "DX(1)       ");
  EXPECT_EQ(lines[++k], "");
  const std::string stepLine = lines[++k];
  ASSERT_EQ(stepLine.rfind("Newton step ", 0), 0u) << stepLine;
  EXPECT_NE(stepLine.find(" steep desc step "), std::string::npos);
  const OracleRun expected = oracle(curvedValley, {5.0, -3.0}, {});
  EXPECT_EQ(stepLine.substr(stepLine.find("mu  ")), "mu  " + std::to_string(expected.firstMu));
  EXPECT_EQ(lines[++k], "");
  EXPECT_EQ(lines[++k], "State vector - iteration number 2");
}

}  // namespace
}  // namespace torv::testing

namespace torv::testing {
namespace {

TEST(Trim, SingularJacobianStopsBeforeAnyStep) {
  TrimModel m;
  m.make({1.0, 2.0}, [](const Vec& x) { return Vec{x[0] + x[1], 2.0 * x[0] + 2.0 * x[1] + 1.0}; });
  const Names lines = m.trim();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("Condition of jacobian ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].size() - 19), " too low to proceed");
  EXPECT_EQ(lines[1], kNote);
  EXPECT_TRUE(m.points.empty());
}

TEST(Trim, EveryJacobianAfterTheFirstIsNew) {
  const OracleRun expected = oracle(sineCube, {3.0, -2.0}, {});
  ASSERT_GT(expected.restarts, 0);
  TrimModel m;
  m.make({3.0, -2.0}, sineCube);
  m.h.exec->sys().setLogical(CJVITG, false);
  m.h.exec->sys().setLogical(HVDPRN, true);  // the working lines reach the window
  int first = 0;
  int renewed = 0;
  for (const std::string& line : m.trim()) {
    first += line.rfind("Jacobian evaluated. Condition number is ", 0) == 0;
    renewed += line.rfind("New Jacobian evaluated. Condition number is ", 0) == 0;
  }
  EXPECT_EQ(first, 1);
  EXPECT_EQ(renewed, expected.restarts);
}

}  // namespace
}  // namespace torv::testing
