// large_linearise_test.cpp - the linearisation of large models by their pattern against the
// dense one (the same values, listings, host matrices and warnings), the matrix file of a
// 2,000-state line read back by SciPy against its closed-form A, B, C, D, and the LAPACK
// eigen path against EISPACK and the closed-form eigenvalues of the line.
//
// The sizes from which the two large paths are taken are lowered or raised through the
// analysis state (sparseLinearisationFrom, lapackEigenFrom), so that small models take both.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "analysis/analysis_fixture.h"
#include "analysis/eigen.h"
#include "analysis/lapack_reference.h"
#include "analysis/linearise.h"
#include "engine/jacobian.h"
#include "engine/sparse_jacobian.h"

namespace torv::testing {
namespace {

constexpr int kDense = 1 << 30;  // a size no list reaches: always the dense path
constexpr int kSparse = 1;       // every list: always the pattern

// A line of n states with controls U1, U2 and observables Y1, Y2:
//   X(i)' = X(i-1) - (2 + c(i)) X(i) + X(i+1) + w sin(X(i)) X(i+1)  (c(i) = 0.01 (i mod 7))
//   X(1)' gets + U1, X(n)' gets + 2 U2;  Y1 = X(1) + 3 X(n),  Y2 = X(n/2 + 1) - U2.
// With w = 0 it is linear and A is tridiagonal with the c(i) on its diagonal.
struct LineModel {
  static double diagonal(int i) { return -(2.0 + 0.01 * (i % 7)); }

  static void make(AnalysisHarness& h, int n, double w = 0.0, TorvRegisterFn reg = &registerAll) {
    StandardModelSpec shape;
    shape.states.push_back(variable("X", kDoubleType, {{1, n}}));
    for (const char* v : {"U1", "U2", "Y1", "Y2"}) shape.reals.push_back(variable(v, kDoubleType));
    h.make(makeStandardModel(shape), reg);
    double* u1 = h.var("U1");
    double* u2 = h.var("U2");
    double* y1 = h.var("Y1");
    double* y2 = h.var("Y2");
    *u1 = 0.5;
    *u2 = -0.25;
    for (int i = 0; i < n; ++i) h.exec->run().initial[i] = 1.0 + 0.001 * i;
    h.derivatives = [=](Executive& e) {
      const double* x = e.run().states;
      double* d = e.run().derivatives;
      for (int i = 0; i < n; ++i) {
        double v = diagonal(i) * x[i];
        if (i > 0) v += x[i - 1];
        if (i + 1 < n) v += x[i + 1] + w * std::sin(x[i]) * x[i + 1];
        d[i] = v;
      }
      d[0] += *u1;
      d[n - 1] += 2.0 * *u2;
      *y1 = x[0] + 3.0 * x[n - 1];
      *y2 = x[n / 2] - *u2;
    };
  }
};

// Both linearisations of the lists as they stand: dense, then by the pattern.
struct BothWays {
  std::vector<double> dense;
  SparseLinearModel sparse;
};
BothWays bothWays(AnalysisHarness& h, bool withControls) {
  BothWays out;
  AnalysisState& a = h.analysis();
  a.sparseLinearisationFrom = kDense;
  EXPECT_TRUE(linearise(*h.exec, withControls, out.dense));
  a.sparseLinearisationFrom = kSparse;
  EXPECT_TRUE(lineariseSparse(*h.exec, withControls, out.sparse));
  return out;
}

TEST(LargeLinearisation, ThePatternGivesTheColumnByColumnDifferences) {
  // A non-linear line (every entry differs from its closed form by the differences' own
  // error) and the model with algebraic variables solved out.
  struct Case {
    const char* what;
    std::function<void(AnalysisHarness&)> make;
    const char* lists;
    double tolerance;  // relative; 0: bit for bit
  };
  const Case cases[] = {
      {"non-linear line", [](AnalysisHarness& h) { LineModel::make(h, 60, 0.3); },
       "ANALYZE CONTROL U1 U2 OBSERVE Y1 Y2", 0.0},
      {"algebraic variables", [](AnalysisHarness& h) { AlgebraicModel::make(h); },
       "ANALYZE CONTROL U", 1e-15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnalysisHarness h;
    c.make(h);
    h.command(c.lists);
    const BothWays l = bothWays(h, true);
    const int rows = l.sparse.rows();
    const int columns = l.sparse.columns();
    ASSERT_EQ(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns), l.dense.size());
    int entries = 0;
    for (int j = 0; j < columns; ++j) {
      for (int i = 0; i < rows; ++i) {
        const double want = l.dense[static_cast<std::size_t>(j) * rows + i];
        const double got = l.sparse.at(i, j);
        entries += want != 0.0;
        if (c.tolerance == 0.0) {
          EXPECT_EQ(got, want) << "(" << i + 1 << ", " << j + 1 << ")";
        } else {
          EXPECT_NEAR(got, want, c.tolerance * std::fabs(want)) << "(" << i + 1 << ", " << j + 1;
        }
      }
    }
    // Only the entries that exist are kept: a tridiagonal line keeps about 3 per column.
    EXPECT_LE(l.sparse.pattern.nonZeros(), entries + columns);
  }
}

TEST(LargeLinearisation, AnEntryThatIsZeroAtThePointStaysInThePattern) {
  // X(1)' = X(2)^2 at X(2) = 0: the central difference is 0, but the perturbation moves the
  // row, so the entry is part of the pattern that later differences by groups rely on.
  AnalysisHarness h;
  StandardModelSpec shape;
  shape.states.push_back(variable("X", kDoubleType, {{1, 2}}));
  h.make(makeStandardModel(shape));
  h.derivatives = [](Executive& e) {
    const double* x = e.run().states;
    e.run().derivatives[0] = x[1] * x[1];
    e.run().derivatives[1] = -x[1];
  };
  h.command("ANALYZE");
  h.analysis().sparseLinearisationFrom = kSparse;
  SparseLinearModel l;
  ASSERT_TRUE(lineariseSparse(*h.exec, false, l));
  ASSERT_EQ(l.pattern.start, (std::vector<int>{0, 0, 2}));
  EXPECT_EQ(l.pattern.index, (std::vector<int>{0, 1}));
  EXPECT_EQ(l.at(0, 1), 0.0);
  EXPECT_EQ(l.at(1, 1), -1.0);
}

// k states X and k algebraic variables W in one block (bidiagonal residuals):
//   X(i)' = -X(i) + W(i) + U (i = 1),   0 = 2 W(i) - 0.5 W(i+1) - X(i)
// With `singular` the last residual does not depend on W.
void makeAlgebraicLine(AnalysisHarness& h, int k, bool singular = false) {
  StandardModelSpec shape;
  shape.states.push_back(variable("X", kDoubleType, {{1, k}}));
  shape.states.push_back(variable("W", kDoubleType, {{1, k}}));
  shape.reals.push_back(variable("U", kDoubleType, {}, 0.5));
  auto model = makeStandardModel(shape);
  *model->at<std::int32_t>("ZZNIST") = k;
  *model->at<std::int32_t>("ZZNAVR") = k;
  h.make(std::move(model));
  double* u = h.var("U");
  for (int i = 0; i < k; ++i) h.exec->run().initial[i] = 1.0 + 0.01 * i;
  h.derivatives = [=](Executive& e) {
    const double* x = e.run().states;
    const double* w = x + k;
    double* d = e.run().derivatives;
    for (int i = 0; i < k; ++i) {
      d[i] = -x[i] + w[i] + (i == 0 ? *u : 0.0);
      const double next = i + 1 < k ? 0.5 * w[i + 1] : 0.0;
      d[k + i] = (singular && i == k - 1) ? -x[i] : 2.0 * w[i] - next - x[i];
    }
  };
}

TEST(LargeLinearisation, ManyAlgebraicVariablesAreSolvedOutBySparseFactors) {
  constexpr int k = 40;
  AnalysisHarness h;
  makeAlgebraicLine(h, k);
  h.command("ANALYZE CONTROL U");
  AnalysisState& a = h.analysis();
  ASSERT_EQ(a.algebraic.size(), static_cast<std::size_t>(k));
  a.sparseLinearisationFrom = kSparse;
  a.sparseAlgebraicFrom = kDense;
  SparseLinearModel dense;
  ASSERT_TRUE(lineariseSparse(*h.exec, true, dense));
  a.sparseAlgebraicFrom = k;  // just reached: KLU
  SparseLinearModel klu;
  ASSERT_TRUE(lineariseSparse(*h.exec, true, klu));
  // W = M^-1 X with M upper bidiagonal (2, -0.5): W(i) = sum over j >= i of 0.5 (1/4)^(j-i)
  // X(j), so A(i, j) = -delta(i, j) + 0.5 / 4^(j - i) for j >= i, and B(1) = 1.
  for (int i = 0; i < k; ++i) {
    for (int j = 0; j < k + 1; ++j) {
      double want = 0.0;
      if (j == k) {
        want = i == 0 ? 1.0 : 0.0;
      } else if (j >= i) {
        want = (i == j ? -1.0 : 0.0) + 0.5 * std::pow(0.25, j - i);
      }
      EXPECT_NEAR(klu.at(i, j), dense.at(i, j), 1e-14) << i << " " << j;
      EXPECT_NEAR(klu.at(i, j), want, 1e-7) << i << " " << j;
    }
  }

  AnalysisHarness s;
  makeAlgebraicLine(s, k, true);
  s.command("ANALYZE");
  s.analysis().sparseLinearisationFrom = kSparse;
  s.analysis().sparseAlgebraicFrom = 1;
  EXPECT_TRUE(contains(s.command("ANALYZE JACOBIAN"), "Singular matrix for algebraic variables"));
}

// What the host's sendJacobian was given with the matrix.
std::vector<double>& hostMatrix() {
  static std::vector<double> m;
  return m;
}
void takeJacobian(int* a1, int*, int*, int*, const char* name, int* ns, int* nc, int* no,
                  void* data, int*) {
  if (*a1 != 0 || name != nullptr) return;
  const auto* d = static_cast<const double*>(data);
  hostMatrix().assign(d, d + static_cast<std::size_t>(*ns + *no) * (*ns + *nc));
}
int registerWithJacobian(const char* name, void** slot) {
  if (std::string(name) == "sendJacobian") {
    *slot = reinterpret_cast<void*>(&takeJacobian);
    return 1;
  }
  return registerAll(name, slot);
}

TEST(LargeLinearisation, ListingAndHostMatrixAreThoseOfTheDensePath) {
  AnalysisHarness h;
  LineModel::make(h, 12, 0.3);
  h.command("ANALYZE CONTROL U1 U2 OBSERVE Y1 Y2");
  h.analysis().sparseLinearisationFrom = kDense;
  const auto dense = h.command("ANALYZE JACOBIAN");
  h.analysis().sparseLinearisationFrom = kSparse;
  const auto sparse = h.command("ANALYZE JACOBIAN");
  ASSERT_GT(dense.size(), 60u);
  EXPECT_EQ(sparse, dense);

  AnalysisHarness host;
  LineModel::make(host, 12, 0.3, &registerWithJacobian);
  host.command("ANALYZE CONTROL U1 U2 OBSERVE Y1 Y2");
  host.analysis().sparseLinearisationFrom = kDense;
  hostMatrix().clear();
  host.command("ANALYZE JACOBIAN='lin'");
  const std::vector<double> denseMatrix = hostMatrix();
  host.analysis().sparseLinearisationFrom = kSparse;
  hostMatrix().clear();
  host.command("ANALYZE JACOBIAN='lin'");
  ASSERT_EQ(denseMatrix.size(), static_cast<std::size_t>((12 + 2) * (12 + 2)));
  EXPECT_EQ(hostMatrix(), denseMatrix);
}

// The checks of the Jacobian on a small model that trips all three: U enters squared with a
// unit increment (non-linear), the model clamps V to 1 (the independent changed), and Y
// counts the evaluations (not repeatable).
void makeChecksModel(AnalysisHarness& h, long& calls) {
  StandardModelSpec shape;
  shape.states.push_back(variable("X", kDoubleType, {{1, 2}}));
  for (const char* v : {"U", "V", "Y"}) shape.reals.push_back(variable(v, kDoubleType));
  h.make(makeStandardModel(shape));
  double* u = h.var("U");
  double* v = h.var("V");
  double* y = h.var("Y");
  *u = 1.0;
  *v = 1.0;
  h.derivatives = [=, &calls](Executive& e) {
    const double* x = e.run().states;
    double* d = e.run().derivatives;
    if (*v > 1.0) *v = 1.0;
    d[0] = -x[0] + *u * *u;
    d[1] = -x[1] + *v;
    *y = x[0] + 1e-3 * static_cast<double>(++calls);
  };
}

bool saysSomewhere(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

TEST(LargeLinearisation, TheChecksSayTheSameThingsOnThePattern) {
  AnalysisHarness h;
  long calls = 0;
  makeChecksModel(h, calls);
  h.command("ANALYZE CONTROL U INC 1.0 V OBSERVE Y");
  std::vector<std::string> said[2];
  for (int way = 0; way < 2; ++way) {
    h.analysis().sparseLinearisationFrom = way == 0 ? kDense : kSparse;
    calls = 0;
    for (const std::string& line : h.command("ANALYZE JACOBIAN='checks'")) {
      said[way].push_back(line);
    }
  }
  EXPECT_EQ(said[1], said[0]);
  auto has = [&](const std::string& text) { return saysSomewhere(said[1], text); };
  EXPECT_TRUE(has("Jacobian non-linear measure for row")) << ::testing::PrintToString(said[1]);
  EXPECT_TRUE(has("Independent variable V changed in Jacobian evaluation"));
  EXPECT_TRUE(has("Function evaluation not repeatable, row")) << ::testing::PrintToString(said[1]);
  EXPECT_TRUE(has(" (Y)"));
}

// k copies of the pair sin(3 X1) + X2 = 0, X1^3 - X2 - 0.5 = 0 from (3, -2): the finder
// needs several Jacobians, and the pairs share no row, so two groups cover all columns.
void makePairs(AnalysisHarness& h, int k) {
  StandardModelSpec shape;
  shape.states.push_back(variable("X", kDoubleType, {{1, 2 * k}}));
  h.make(makeStandardModel(shape));
  for (int p = 0; p < k; ++p) {
    h.exec->run().initial[2 * p] = 3.0;
    h.exec->run().initial[2 * p + 1] = -2.0;
  }
  h.derivatives = [k](Executive& e) {
    const double* x = e.run().states;
    double* d = e.run().derivatives;
    for (int p = 0; p < k; ++p) {
      d[2 * p] = std::sin(3.0 * x[2 * p]) + x[2 * p + 1];
      d[2 * p + 1] = x[2 * p] * x[2 * p] * x[2 * p] - x[2 * p + 1] - 0.5;
    }
  };
  h.command("ANALYZE");
}

TEST(LargeLinearisation, TrimsLaterJacobiansByGroupsAreTheColumnByColumnOnes) {
  constexpr int k = 6;
  {
    std::vector<std::string> said[2];
    std::vector<double> found[2];
    long evaluations[2] = {0, 0};
    for (int way = 0; way < 2; ++way) {
      AnalysisHarness h;
      makePairs(h, k);
      h.exec->sys().setLogical(HVDPRN, true);  // the working lines reach the window
      h.analysis().sparseLinearisationFrom = way == 0 ? kDense : kSparse;
      h.evaluations = 0;
      said[way] = h.command("ANALYZE TRIM");
      evaluations[way] = h.evaluations;
      found[way].assign(h.exec->run().states, h.exec->run().states + 2 * k);
    }
    const long renewed = std::count_if(said[0].begin(), said[0].end(), [](const std::string& l) {
      return l.rfind("New Jacobian evaluated. Condition number is ", 0) == 0;
    });
    ASSERT_GT(renewed, 0) << ::testing::PrintToString(said[0]);
    // The same Jacobians to the bit, so the same working, the same point found ...
    EXPECT_EQ(said[1], said[0]);
    EXPECT_EQ(found[1], found[0]);
    // ... for fewer evaluations: 2 groups (3 evaluations each with the checks) instead of 12
    // columns in every Jacobian after the first.
    EXPECT_EQ(evaluations[0] - evaluations[1], renewed * (3 * 2 * k - 3 * 2));
  }
}

TEST(LargeLinearisation, AStalePatternSendsTheTrimBackToColumns) {
  // X4' starts to depend on X2 once X1 has moved away from 3: the pattern found at the start
  // lacks that entry, and X2's group has no other column with an entry in X4's row, so the
  // grouped Jacobian sees the row move and the finder takes columns again; the working is
  // that of the column-by-column finder.
  std::vector<std::string> said[2];
  for (int way = 0; way < 2; ++way) {
    AnalysisHarness h;
    StandardModelSpec shape;
    shape.states.push_back(variable("X", kDoubleType, {{1, 4}}));
    h.make(makeStandardModel(shape));
    const double start[] = {3.0, -2.0, 1.0, 1.0};
    for (int i = 0; i < 4; ++i) h.exec->run().initial[i] = start[i];
    h.derivatives = [](Executive& e) {
      const double* x = e.run().states;
      double* d = e.run().derivatives;
      d[0] = std::sin(3.0 * x[0]) + x[1];
      d[1] = x[0] * x[0] * x[0] - x[1] - 0.5;
      d[2] = x[2] - 1.0;
      d[3] = x[3] - 1.0 + (x[0] < 2.9 ? 0.1 * x[1] : 0.0);
    };
    h.command("ANALYZE");
    h.exec->sys().setLogical(HVDPRN, true);
    h.analysis().sparseLinearisationFrom = way == 0 ? kDense : kSparse;
    said[way] = h.command("ANALYZE TRIM");
  }
  ASSERT_GE(said[0].size(), 2u);
  EXPECT_EQ(said[0][1].rfind("New Jacobian evaluated", 0), 0u) << said[0][1];
  EXPECT_EQ(said[1], said[0]);
}

// The grouped differences of the engine against the column-by-column ones on the checks
// model: Y moves under every input (it counts the evaluations), so each group holds one
// column and both make the same evaluations in the same order - the same values and the
// same words, now from the grouped code.
TEST(LargeLinearisation, GroupedDifferencesCheckInTheSameWords) {
  AnalysisHarness h;
  long calls = 0;
  makeChecksModel(h, calls);
  h.command("ANALYZE CONTROL U INC 1.0 V OBSERVE Y");
  AnalysisState& a = h.analysis();
  std::vector<JacobianIndependent> in;
  std::vector<JacobianVariable> out;
  for (const auto* list : {&a.states, &a.controls}) {
    for (const AnalysisEntry& e : *list) {
      in.push_back({{e.reference, e.offset}, e.relative, e.absolute, e.block});
    }
  }
  for (const auto* list : {&a.derivatives, &a.observables}) {
    for (const AnalysisEntry& e : *list) out.push_back({e.reference, e.offset});
  }
  const int n = static_cast<int>(in.size());
  const int m = static_cast<int>(out.size());
  const std::function<void(int)> evaluate = [&](int block) { evaluateAllBlocks(*h.exec, block); };

  SparsePattern pattern;
  pattern.rows = m;
  pattern.columns = n;
  pattern.start.assign(1, 0);
  std::vector<double> columns(static_cast<std::size_t>(m) * n);
  calls = 0;
  hostRecord().lines.clear();
  linearisationJacobian(
      *h.exec, evaluate, in, out,
      [&](int j, const double* v, const double* up, const double* down, const double* base) {
        std::copy(v, v + m, columns.begin() + static_cast<std::ptrdiff_t>(j) * m);
        for (int i = 0; i < m; ++i) {
          if (up[i] != base[i] || down[i] != base[i]) pattern.index.push_back(i);
        }
        pattern.start.push_back(static_cast<int>(pattern.index.size()));
      });
  const std::vector<std::string> byColumns = hostRecord().lines;
  const ColumnGroups groups = groupColumns(pattern);
  ASSERT_EQ(groups.count, n);

  std::vector<double> grouped(columns.size(), -1.0);
  calls = 0;
  hostRecord().lines.clear();
  ASSERT_TRUE(
      groupedLinearisationJacobian(*h.exec, evaluate, in, out, pattern, groups, grouped.data(), m));
  const std::vector<std::string> byGroups = hostRecord().lines;
  EXPECT_EQ(grouped, columns);
  ASSERT_TRUE(saysSomewhere(byColumns, "Jacobian non-linear measure for row"));
  ASSERT_TRUE(saysSomewhere(byColumns, "Independent variable V changed in Jacobian evaluation"));
  ASSERT_TRUE(saysSomewhere(byColumns, "Function evaluation not repeatable, row"));
  std::vector<std::string> sortedColumns = byColumns;
  std::vector<std::string> sortedGroups = byGroups;
  std::sort(sortedColumns.begin(), sortedColumns.end());
  std::sort(sortedGroups.begin(), sortedGroups.end());
  EXPECT_EQ(sortedGroups, sortedColumns);
}

// ---- the matrix file of a large model ----

constexpr int kLine = 2000;

TEST(LargeLinearisation, SciPyReadsTheLineMatricesOfTheMatrixFile) {
  if (!haveSciPy()) GTEST_SKIP() << "SciPy is not installed (scripts/packages.sh installs it)";
  AnalysisHarness h;
  LineModel::make(h, kLine);
  h.command("ANALYZE CONTROL U1 U2 OBSERVE Y1 Y2");
  ASSERT_LE(h.analysis().sparseLinearisationFrom, kLine);  // the default takes the pattern
  h.command("ANALYZE JACOBIAN='line'");
  // Dense double records (type 0), the name matrices and the four blocks, nothing else.
  auto record = [](std::size_t name, std::size_t elements, std::size_t size) {
    return 20 + name + 1 + elements * size;
  };
  const std::size_t n = kLine;
  const std::size_t size = record(6, n * 13, 4) + record(6, n * n, 8) + record(6, 2 * 13, 4) +
                           record(6, n * 2, 8) + record(6, 2 * 13, 4) + record(6, 2 * n, 8) +
                           record(6, 4, 8);
  EXPECT_EQ(std::filesystem::file_size("line.mat"), size);
  const std::string script =
      "import scipy.io, sys, numpy as np\n"
      "n = " +
      std::to_string(kLine) +
      "\n"
      "m = scipy.io.loadmat('line.mat')\n"
      "i = np.arange(n)\n"
      "A = np.diag(-(2.0 + 0.01 * (i % 7))) + np.diag(np.ones(n - 1), 1) + np.diag(np.ones(n - 1), "
      "-1)\n"
      "B = np.zeros((n, 2)); B[0, 0] = 1; B[n - 1, 1] = 2\n"
      "C = np.zeros((2, n)); C[0, 0] = 1; C[0, n - 1] = 3; C[1, n // 2] = 1\n"
      "D = np.array([[0.0, 0.0], [0.0, -1.0]])\n"
      "ok = True\n"
      "for k, want in (('LINE_a', A), ('LINE_b', B), ('LINE_c', C), ('LINE_d', D)):\n"
      "    good = m[k].shape == want.shape and np.allclose(m[k], want, rtol=0, atol=1e-7)\n"
      "    if not good: print(k, m[k].shape, np.abs(m[k] - want).max())\n"
      "    ok = ok and good\n"
      "names = [str(s).rstrip() for s in m['LINE_x']]\n"
      "ok = ok and names[0] == 'X(1)' and names[-1] == 'X(" +
      std::to_string(kLine) +
      ")'\n"
      "ok = ok and [str(s).rstrip() for s in m['LINE_u']] == ['U1', 'U2']\n"
      "ok = ok and [str(s).rstrip() for s in m['LINE_y']] == ['Y1', 'Y2']\n"
      "sys.exit(0 if ok else 1)\n";
  h.dir.write("check.py", script);
  EXPECT_EQ(std::system("/usr/bin/python3 check.py"), 0);
}

TEST(LargeLinearisation, AFailedStreamLeavesNoFileAndSaysSo) {
  AnalysisHarness h;
  LineModel::make(h, kLine);
  h.command("ANALYZE");
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1 << 20, 1 << 20};  // the names fit, A (32 MB) does not
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto lines = h.command("ANALYZE JACOBIAN='big'");
    const bool said = contains(lines, "Error writing to matrix file big.mat");
    ::_exit(said && !std::filesystem::exists("big.mat") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- the eigen analysis of a large A ----

// The line with a constant diagonal d: its eigenvalues are d + 2 cos(k pi / (n + 1)).
TEST(LargeEigen, LapackPathListsWhatEispackListsAndTheClosedForm) {
  constexpr int n = 40;
  AnalysisHarness h;
  StandardModelSpec shape;
  shape.states.push_back(variable("X", kDoubleType, {{1, n}}));
  h.make(makeStandardModel(shape));
  for (int i = 0; i < n; ++i) h.exec->run().initial[i] = 1.0;
  h.derivatives = [](Executive& e) {
    const double* x = e.run().states;
    double* d = e.run().derivatives;
    for (int i = 0; i < n; ++i)
      d[i] = -2.5 * x[i] + (i > 0 ? x[i - 1] : 0.0) + (i + 1 < n ? x[i + 1] : 0.0);
  };
  h.command("ANALYZE");
  AnalysisState& a = h.analysis();
  a.lapackEigenFrom = kDense;
  const auto eispack = h.command("ANALYZE EIGEN");
  const std::vector<double> eispackRe = a.eigenRe;
  a.lapackEigenFrom = n;  // just reached
  const auto lapack = h.command("ANALYZE EIGEN");
  ASSERT_EQ(lapack.size(), static_cast<std::size_t>(n + 3));
  EXPECT_EQ(lapack, eispack);
  // A size that takes minutes is said first, and the listing follows unchanged.
  a.slowEigenFrom = n;
  const auto slow = h.command("ANALYZE EIGEN");
  ASSERT_FALSE(slow.empty());
  EXPECT_EQ(slow.front(), "EIGEN of 40 states takes minutes, and Ctrl-C cannot cut it short");
  EXPECT_EQ(std::vector<std::string>(slow.begin() + 1, slow.end()), lapack);
  std::vector<double> want;
  for (int k = 1; k <= n; ++k)
    want.push_back(-2.5 + 2.0 * std::cos(k * std::numbers::pi / (n + 1)));
  std::sort(want.begin(), want.end(),
            [](double x, double y) { return std::fabs(x) < std::fabs(y); });
  ASSERT_EQ(a.eigenRe.size(), want.size());
  for (int k = 0; k < n; ++k) {
    EXPECT_NEAR(a.eigenRe[k], want[k], 1e-12) << k;
    EXPECT_EQ(a.eigenIm[k], 0.0);
    EXPECT_NEAR(a.eigenRe[k], eispackRe[k], 1e-12) << k;
  }
}

std::vector<double> randomMatrix(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> m(static_cast<std::size_t>(n) * n);
  for (double& x : m) x = u(gen);
  return m;
}

// The eigenvalues of both drivers on a matrix just above the switch, against each other and
// against the reference dgeev; the LAPACK path's vectors satisfy A v = lambda v.
TEST(LargeEigen, LapackDriverAgreesWithEispackJustAboveTheSwitch) {
  const int n = kLapackEigenFrom + 1;
  const std::vector<double> a = randomMatrix(n, 7u);
  const std::size_t nn = a.size();
  double norm = 0.0;
  for (double x : a) norm += x * x;
  norm = std::sqrt(norm);

  std::vector<double> work = a, wr(n), wi(n), er(n), ei(n);
  std::vector<float> zr(nn), zi(nn);
  ASSERT_EQ(eigenLapack(n, work.data(), true, wr.data(), wi.data(), zr.data(), zi.data()), 0);
  work = a;
  ASSERT_EQ(eigenGeneral(n, work.data(), false, er.data(), ei.data(), nullptr, nullptr), 0);
  std::vector<std::complex<double>> reference = lapackEigenvalues(n, a);
  std::vector<std::complex<double>> eispack;
  for (int i = 0; i < n; ++i) eispack.emplace_back(er[i], ei[i]);
  for (int i = 0; i < n; ++i) {
    const std::complex<double> z(wr[i], wi[i]);
    for (auto* set : {&reference, &eispack}) {
      auto best = std::min_element(set->begin(), set->end(), [&](auto x, auto y) {
        return std::abs(x - z) < std::abs(y - z);
      });
      EXPECT_LT(std::abs(*best - z), 1e-10 * norm) << i;
      set->erase(best);
    }
    // Pairs: the member with the positive imaginary part first, as the listing expects.
    if (wi[i] > 0.0) {
      ASSERT_LT(i + 1, n);
      EXPECT_EQ(wi[i + 1], -wi[i]);
    }
    // A v = lambda v for the single-precision vector v of eigenvalue i.
    double residual = 0.0;
    double length = 0.0;
    for (int r = 0; r < n; ++r) {
      std::complex<double> av = 0.0;
      for (int c = 0; c < n; ++c) {
        av += a[static_cast<std::size_t>(c) * n + r] *
              std::complex<double>(zr[static_cast<std::size_t>(i) * n + c],
                                   zi[static_cast<std::size_t>(i) * n + c]);
      }
      const std::complex<double> vr(zr[static_cast<std::size_t>(i) * n + r],
                                    zi[static_cast<std::size_t>(i) * n + r]);
      residual += std::norm(av - z * vr);
      length += std::norm(vr);
    }
    EXPECT_LT(std::sqrt(residual), 1e-5 * norm * std::sqrt(length)) << i;
  }
}

}  // namespace
}  // namespace torv::testing
