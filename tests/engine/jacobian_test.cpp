// jacobian_test.cpp - the integrator and linearisation Jacobians: differences and their cost,
// perturbation sizes, the nonlinearity and repeatability warnings, restored flags and values.
#include "engine/jacobian.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/run_test_harness.h"

namespace torv::testing {
namespace {

std::vector<std::string> linesFrom(std::size_t first) {
  const auto& lines = hostRecord().lines;
  return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(first, lines.size())), lines.end()};
}

// A model whose states are the elements of X(1:m); f(x, dx) fills the derivatives.
class IntegratorJacobianTest : public ::testing::Test {
 protected:
  void make(int m, std::function<void(double*, double*)> f) {
    StandardModelSpec shape;
    VariableRow x;
    x.name = "X";
    x.type = kDoubleType;
    x.dims = {{1, m}};
    shape.states.push_back(x);
    h.make(makeStandardModel(shape));
    m_ = m;
    h.derivatives = [this, f](Executive& e) {
      RunBlocks& r = e.run();
      seen.emplace_back(r.states, r.states + m_);
      jeflSeen.push_back((*r.jefl & 1) != 0);
      f(r.states, r.derivatives);
    };
  }

  // The Jacobian at the present states with minimum perturbations w; returns m x (m + 1).
  std::vector<double> jacobian(const std::vector<double>& w, bool* stopAsked = nullptr,
                               bool alwaysCentral = false) {
    std::vector<double> j(static_cast<std::size_t>(m_ * (m_ + 1)));
    std::vector<double> work1(static_cast<std::size_t>(m_));
    std::vector<double> work2(static_cast<std::size_t>(m_));
    RunBlocks& r = h.exec->run();
    seen.clear();
    jeflSeen.clear();
    first = hostRecord().lines.size();
    const bool asked = integratorJacobian(*h.exec, 1, m_, 0, r.states, r.derivatives, w.data(),
                                          j.data(), m_, work1.data(), work2.data(), alwaysCentral);
    if (stopAsked) *stopAsked = asked;
    return j;
  }

  RunHarness h;
  int m_ = 0;
  std::vector<std::vector<double>> seen;  // the states at each evaluation
  std::vector<bool> jeflSeen;
  std::size_t first = 0;  // the first message line of the last call
};

TEST_F(IntegratorJacobianTest, LinearModelGivesItsMatrixAtTheDocumentedCost) {
  // f = A x: every difference scheme gives A, the extra column and the derivative vector
  // hold f(x0), and the states are back at x0.
  make(2, [](double* x, double* d) {
    d[0] = -2.0 * x[0] + 1.0 * x[1];
    d[1] = 3.0 * x[0] - 4.0 * x[1];
  });
  const struct {
    bool check;
    bool central;
    std::size_t evaluations;  // 2 + 3m checked, 2 + 2m central, 2 + m backward
  } cases[] = {{true, false, 8}, {true, true, 8}, {false, true, 6}, {false, false, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "CJVITG " << c.check << " TSMITG " << c.central);
    h.exec->sys().setLogical(CJVITG, c.check);
    h.exec->sys().setLogical(TSMITG, c.central);
    RunBlocks& r = h.exec->run();
    r.states[0] = 1.5;
    r.states[1] = -0.5;
    const std::vector<double> j = jacobian({1e-4, 1e-4});
    EXPECT_EQ(seen.size(), c.evaluations);
    const double a[4] = {-2.0, 3.0, 1.0, -4.0};  // column-major
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(j[static_cast<std::size_t>(k)], a[k], 1e-9) << k;
    EXPECT_DOUBLE_EQ(j[4], -3.5);
    EXPECT_DOUBLE_EQ(j[5], 6.5);
    EXPECT_EQ(r.states[0], 1.5);
    EXPECT_EQ(r.states[1], -0.5);
    EXPECT_DOUBLE_EQ(r.derivatives[0], -3.5);
    EXPECT_TRUE(linesFrom(first).empty());
  }
}

TEST_F(IntegratorJacobianTest, AlwaysCentralGivesTheSameMatrixWithOrWithoutTheCheck) {
  // The stiff method's request: central differences either way, the check's repeat and
  // warnings on top. f = x^2 at 1 with d = 0.5: central (2.25 - 0.25)/1 = 2 (one-sided 1.5);
  // f2 = x1^3 warns as non-linear only when checked.
  make(2, [](double* x, double* d) {
    d[0] = x[0] * x[0];
    d[1] = x[1] * x[1] * x[1];
  });
  std::vector<double> matrices[2];
  for (int check = 0; check < 2; ++check) {
    SCOPED_TRACE(::testing::Message() << "CJVITG " << check);
    h.exec->sys().setLogical(CJVITG, check != 0);
    h.exec->sys().setLogical(TSMITG, false);
    RunBlocks& r = h.exec->run();
    r.states[0] = 1.0;
    r.states[1] = 1.0;
    matrices[check] = jacobian({0.5, 0.5}, nullptr, true);
    EXPECT_EQ(seen.size(), check ? 8u : 6u);  // 2 + 3m checked, 2 + 2m central
    EXPECT_EQ(matrices[check][0], 2.0);
    EXPECT_EQ(matrices[check][3], (3.375 - 0.125) / 1.0);
    EXPECT_EQ(linesFrom(first).empty(), check == 0);
  }
  EXPECT_EQ(matrices[0], matrices[1]);
}

TEST_F(IntegratorJacobianTest, PerturbationIsTheLargerOfRelativeAndMinimum) {
  // x = 0 moves by its minimum perturbation; x = 1e5 by |x| times the square root of 2^-53.
  make(2, [](double* x, double* d) {
    d[0] = x[0];
    d[1] = x[1];
  });
  RunBlocks& r = h.exec->run();
  r.states[0] = 0.0;
  r.states[1] = 1.0e5;
  jacobian({1e-4, 1e-4});
  const double big = 1.0e5 * kBaseRelativePerturbation;
  const std::vector<std::vector<double>> expected = {
      {0.0, 1e5},       {1e-4, 1e5},      {-1e-4, 1e5},     {1e-4, 1e5},
      {0.0, 1e5 + big}, {0.0, 1e5 - big}, {0.0, 1e5 + big}, {0.0, 1e5}};
  EXPECT_EQ(seen, expected);
}

TEST_F(IntegratorJacobianTest, DifferencesDivideByTheStepsAsRepresented) {
  // f = x at 1e5 + 0.1, where x +- d is rounded: the central difference divides by
  // ((x + d) - x) + (x - (x - d)) and the backward one by x - (x - d), so both give exactly 1;
  // dividing by 2d or d would not. f = x^2 at 1 with d = 0.5 tells the schemes apart:
  // central (2.25 - 0.25)/1 = 2, backward (1 - 0.25)/0.5 = 1.5.
  const struct {
    bool check;    // CJVITG
    bool central;  // TSMITG
    double identity;
    double square;
  } cases[] = {{true, false, 1.0, 2.0}, {false, true, 1.0, 2.0}, {false, false, 1.0, 1.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "CJVITG " << c.check << " TSMITG " << c.central);
    make(2, [](double* x, double* d) {
      d[0] = x[0];
      d[1] = x[1] * x[1];
    });
    h.exec->sys().setLogical(CJVITG, c.check);
    h.exec->sys().setLogical(TSMITG, c.central);
    RunBlocks& r = h.exec->run();
    const double x0 = 1.0e5 + 0.1;
    const double d = x0 * kBaseRelativePerturbation;
    ASSERT_NE((x0 + d) - x0, d);  // the rounding the case relies on
    ASSERT_NE(x0 - (x0 - d), d);
    r.states[0] = x0;
    r.states[1] = 1.0;
    const std::vector<double> j = jacobian({1e-9, 0.5});
    EXPECT_EQ(j[0], c.identity);
    EXPECT_EQ(j[1], 0.0);
    EXPECT_EQ(j[2], 0.0);
    EXPECT_EQ(j[3], c.square);
  }
}

TEST_F(IntegratorJacobianTest, NonlinearityTestBoundaries) {
  // f = f0 + x^2 at x = 1 with d = 1: a = 1 and b = 4. A warning needs 4 TJNITG <= 1 (so
  // 0.25 warns and 0.26 does not) and b above 1e-6 |f(x)| (so an offset of 1e5 warns and one
  // of 1e8 does not). The measure a/b is 0.25.
  const struct {
    float tjnitg;
    double offset;
    bool warned;
  } cases[] = {{0.25f, 0.0, true}, {0.26f, 0.0, false}, {0.2f, 1.0e5, true}, {0.2f, 1.0e8, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "TJNITG " << c.tjnitg << " offset " << c.offset);
    const double offset = c.offset;
    make(1, [offset](double* x, double* d) { d[0] = offset + x[0] * x[0]; });
    h.exec->sys().setReal(TJNITG, c.tjnitg);
    h.exec->run().states[0] = 1.0;
    jacobian({1.0});
    const std::vector<std::string> lines = linesFrom(first);
    if (!c.warned) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Jacobian non-linear measure for row 1and column 1 is 0.25000000");
  }
}

TEST_F(IntegratorJacobianTest, NonlinearityWarningNamesTheElements) {
  // f1 = x2^2 at x2 = 1 perturbed by d: a = d^2, b = 4d, a warning when 0.2 * 4d <= d^2.
  make(2, [](double* x, double* d) {
    d[0] = x[1] * x[1];  // row 1 is the nonlinear one, in column 2
    d[1] = 2.0 * x[0];
  });
  // The measure a/b = d/4 in the real format: sign, six significant digits (the leading 0
  // counts as one) and zeros up to ten characters.
  const struct {
    double delta;
    const char* measure;  // empty: no warning
  } cases[] = {{0.5, ""}, {0.79, ""}, {0.81, " 0.20250000"}, {1.0, " 0.25000000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delta);
    RunBlocks& r = h.exec->run();
    r.states[0] = 0.0;
    r.states[1] = 1.0;
    *r.t = 2.5;
    jacobian({1e-4, c.delta});
    const std::vector<std::string> lines = linesFrom(first);
    if (*c.measure == 0) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    const std::vector<std::string> expected = {
        std::string("Jacobian non-linear measure for row 1and column 2 is") + c.measure,
        "State name X(2)", "Derivative name DX(1)", "Independent variable value  2.50000000",
        std::string(72, '-')};
    EXPECT_EQ(lines, expected);
  }
}

TEST_F(IntegratorJacobianTest, ExtremaAndOneSidedKinksAreNotNonlinear) {
  // f = x^2 at 0.1 with a perturbation of 1 straddles the minimum; max(x, 0) at 0 is flat on
  // one side, which the integrator Jacobian (unlike the linearisation) does not report.
  make(2, [](double* x, double* d) {
    d[0] = x[0] * x[0];
    d[1] = std::max(x[1], 0.0);
  });
  RunBlocks& r = h.exec->run();
  r.states[0] = 0.1;
  r.states[1] = 0.0;
  jacobian({1.0, 1.0});
  EXPECT_TRUE(linesFrom(first).empty());
}

TEST_F(IntegratorJacobianTest, EvaluationsThatDoNotRepeatAreReportedOncePerRow) {
  int calls = 0;
  make(2, [&calls](double* x, double* d) {
    ++calls;
    d[0] = x[0];
    d[1] = x[1] + 1e-3 * calls;  // drifts with every call, seen first in column 1
  });
  jacobian({1e-4, 1e-4});
  const std::vector<std::string> expected = {
      "Derivative function evaluation not repeatable for row number 2",
      "associated column name X(1)", "Independent variable value  0.", std::string(72, '-')};
  EXPECT_EQ(linesFrom(first), expected);
}

TEST_F(IntegratorJacobianTest, ModelThatChangesAStateIsReportedPerColumn) {
  // The model pins x1 at or above 1, so lowering it is undone by the evaluation.
  make(2, [](double* x, double* d) {
    if (x[0] < 1.0) x[0] = 1.0;
    d[0] = x[0];
    d[1] = x[1];
  });
  RunBlocks& r = h.exec->run();
  r.states[0] = 1.0;
  h.exec->sys().setLogical(CJVITG, false);
  jacobian({1e-4, 1e-4});
  const std::vector<std::string> expected = {"State changed in Jacobian evaluation, state X(1)"};
  EXPECT_EQ(linesFrom(first), expected);
  EXPECT_EQ(r.states[0], 1.0);
}

TEST_F(IntegratorJacobianTest, StopRequestsAreUndoneAndReported) {
  make(1, [this](double* x, double* d) {
    d[0] = x[0];
    h.exec->runDriver().requestStop("");
  });
  RunBlocks& r = h.exec->run();
  for (bool stopOnEntry : {false, true}) {
    SCOPED_TRACE(stopOnEntry);
    *r.stfl = stopOnEntry ? -1 : 0;
    bool asked = false;
    jacobian({1e-4}, &asked);
    EXPECT_EQ(asked, !stopOnEntry);
    EXPECT_EQ((*r.stfl & 1) != 0, stopOnEntry);
    for (bool on : jeflSeen) EXPECT_TRUE(on);
    EXPECT_EQ(*r.jefl & 1, 0);
  }
}

// Model variables P1, P2 (double), R (single) and the dependents Y1, Y2 (double), computed by
// the evaluation the linear analysis passes.
class LinearisationJacobianTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StandardModelSpec shape;
    for (const char* name : {"P1", "P2", "Y1", "Y2"}) {
      VariableRow v;
      v.name = name;
      v.type = kDoubleType;
      shape.reals.push_back(v);
    }
    VariableRow r;
    r.name = "R";
    r.type = kRealType;
    shape.others.push_back(r);
    h.make(makeStandardModel(shape));
    p1 = h.model->at<double>("P1");
    p2 = h.model->at<double>("P2");
    y1 = h.model->at<double>("Y1");
    y2 = h.model->at<double>("Y2");
    rr = h.model->at<float>("R");
    evaluate = [this] {
      seen.push_back(*p1);
      jeflSeen.push_back((*h.exec->run().jefl & 1) != 0);
      *y1 = *p1 * *p2;
      *y2 = 3.0 * *p1 + static_cast<double>(*rr);
    };
  }
  JacobianVariable variable(const char* name) { return {h.exec->dictionary().find(name), 0}; }
  std::vector<double> linearise(const std::vector<JacobianIndependent>& in,
                                const std::vector<JacobianVariable>& out) {
    std::vector<double> j(in.size() * out.size());
    seen.clear();
    jeflSeen.clear();
    first = hostRecord().lines.size();
    linearisationJacobian(*h.exec, evaluate, in, out, j.data(), static_cast<int>(out.size()));
    return j;
  }

  RunHarness h;
  double* p1 = nullptr;
  double* p2 = nullptr;
  double* y1 = nullptr;
  double* y2 = nullptr;
  float* rr = nullptr;
  std::function<void()> evaluate;
  std::vector<double> seen;  // P1 at each evaluation
  std::vector<bool> jeflSeen;
  std::size_t first = 0;
  int calls = 0;
};

TEST_F(LinearisationJacobianTest, CentralDifferencesOverTheListsInOrder) {
  for (bool check : {true, false}) {
    SCOPED_TRACE(check);
    h.exec->sys().setLogical(CJVITG, check);
    *p1 = 2.0;
    *p2 = 5.0;
    *rr = 0.5f;
    // Relative perturbations of 2^-10 make every perturbed value and every difference
    // exact, so the quotient (f+ - f-)/(2 d) must give the derivatives exactly.
    const float relative = 1.0f / 1024.0f;
    const std::vector<double> j = linearise({{variable("P1"), relative, 0.0f},
                                             {variable("P2"), relative, 0.0f},
                                             {variable("R"), relative, 0.0f}},
                                            {variable("Y1"), variable("Y2")});
    // Column by column: d(Y1, Y2)/dP1, d/dP2, d/dR.
    const std::vector<double> expected = {5.0, 3.0, 2.0, 0.0, 0.0, 1.0};
    EXPECT_EQ(j, expected);
    EXPECT_EQ(seen.size(), check ? 10u : 7u);  // 1 + 3 per independent, or 1 + 2
    EXPECT_EQ(*p1, 2.0);
    EXPECT_EQ(*p2, 5.0);
    EXPECT_EQ(*rr, 0.5f);
    for (bool on : jeflSeen) EXPECT_TRUE(on);
    EXPECT_EQ(*h.exec->run().jefl & 1, 0);
    EXPECT_TRUE(linesFrom(first).empty());
  }
}

TEST_F(LinearisationJacobianTest, PerturbationInSinglePrecision) {
  // max(|x| * max(base, relative), minimum), computed in single precision.
  const struct {
    double x;
    float relative;
    float minimum;
  } cases[] = {{0.0, 1e-4f, 1e-3f}, {200.0, 1e-4f, 1e-6f}, {3.0, 0.0f, 0.0f}};
  h.exec->sys().setLogical(CJVITG, false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    *p1 = c.x;
    linearise({{variable("P1"), c.relative, c.minimum}}, {variable("Y1")});
    const float relative = std::max(static_cast<float>(kBaseRelativePerturbation), c.relative);
    const float delta = std::max(static_cast<float>(std::fabs(c.x)) * relative, c.minimum);
    const std::vector<double> expected = {c.x, c.x + static_cast<double>(delta),
                                          c.x - static_cast<double>(delta)};
    EXPECT_EQ(seen, expected);
  }
}

TEST_F(LinearisationJacobianTest, WarningsOfTheChecks) {
  const struct {
    const char* what;
    std::function<void()> evaluate;
    std::vector<std::string> lines;
  } cases[] = {
      {"one-sided kink",
       [this] { *y1 = std::max(*p1, 0.0); },
       {"Jacobian non-linear measure for row 1 and column 1 is 0.50000000"}},
      {"minimum", [this] { *y1 = (*p1 - 0.1) * (*p1 - 0.1); }, {}},
      {"drift",
       [this] { *y1 = *p1 + 1e-3 * ++calls; },  // evaluations that drift
       {"Function evaluation not repeatable, row 1 (Y1)"}},
      {"changed independent",
       [this] {
         if (*p1 > 0.5) *p1 = 0.5;
         *y1 = *p1;
       },
       {"Independent variable P1 changed in Jacobian evaluation"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    *p1 = 0.0;
    evaluate = c.evaluate;
    linearise({{variable("P1"), 0.0f, 1.0f}}, {variable("Y1")});
    EXPECT_EQ(linesFrom(first), c.lines);
    EXPECT_EQ(*p1, 0.0);
  }
}

TEST_F(LinearisationJacobianTest, StopFlagIsLeftAsTheModelSetIt) {
  evaluate = [this] {
    *y1 = *p1;
    h.exec->runDriver().requestStop("");
  };
  *h.exec->run().stfl = 0;
  linearise({{variable("P1"), 1e-4f, 1e-4f}}, {variable("Y1")});
  EXPECT_TRUE(*h.exec->run().stfl & 1);
}

}  // namespace
}  // namespace torv::testing
