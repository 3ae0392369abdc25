// dae_large_test.cpp - IALG 10 on its large paths: the iteration matrix by LAPACK's LU and by
// grouped differences with KLU. The paths are tried on small blocks by lowering the sizes they
// start from (RunDriver::daeMatrixSizes); each must follow the same solution as the LINPACK
// path, the sparse one against IDA too, find its pattern again when a column gains an entry,
// and go dense on a pattern over a quarter full. The work sizes keep the m x m matrix only on
// the LINPACK path.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "engine/dae_matrix.h"
#include "engine/dassl.h"
#include "engine/run_driver.h"
#include "engine/run_test_harness.h"
#include "reference/dae_reference.h"

namespace torv::testing {
namespace {

using ModelFunction = std::function<void(double, const double*, double*)>;

constexpr const char* kLabels[] = {
    "              Total number of steps ", "     Number of residual evaluations ",
    "     Number of Jacobian evaluations ", "      Number of error test failures ",
    "Number of convergence test failures "};
enum Counter { kSteps, kResiduals, kJacobians, kErrorFailures, kConvergenceFailures };

// One block of n differential and a algebraic unknowns, held in one array state U.
class LargeDae {
 public:
  LargeDae(int n, int a, double cint, ModelFunction f, const std::vector<double>& y0, float bound)
      : function(std::move(f)) {
    StandardModelSpec shape;
    VariableRow u;
    u.name = "U";
    u.type = kDoubleType;
    u.dims = {{1, n + a}};
    shape.states.push_back(u);
    shape.cint = cint;
    shape.ialg = 10;
    auto model = makeStandardModel(shape);
    model->at<std::int32_t>("ZZNIST")[0] = n;
    model->at<std::int32_t>("ZZNAVR")[0] = a;
    h.make(std::move(model));
    RunBlocks& r = h.exec->run();
    for (int i = 0; i < n + a; ++i) {
      r.initial[i] = y0[static_cast<std::size_t>(i)];
      r.xerr[i] = bound;
      r.merr[i] = bound;
    }
    r.maxt[0] = 1.0E30;
    h.derivatives = [this](Executive& e) {
      RunBlocks& rb = e.run();
      function(*rb.t, rb.states, rb.derivatives);
      if (watch) watch(e);
    };
  }
  void sizes(int denseFrom, int sparseFrom) {
    h.exec->runDriver().daeMatrixSizes() = DaeMatrixSizes{denseFrom, sparseFrom};
  }
  // The matrix of the block while the run goes (null on the LINPACK path).
  DaeMatrix* matrix() {
    WorkRecord* wr = h.exec->runDriver().workRecord(1);
    return wr ? wr->daeMatrix.get() : nullptr;
  }
  long counter(Counter c) const {
    const std::string label = kLabels[c];
    for (const std::string& l : hostRecord().lines) {
      if (l.rfind(label, 0) == 0) return std::stol(l.substr(label.size()));
    }
    return -1;
  }
  bool said(const std::string& prefix) const {
    for (const std::string& l : hostRecord().lines) {
      if (l.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  RunHarness h;
  ModelFunction function;
  std::function<void(Executive&)> watch;
};

// The Brusselator line written as a residual system: u' and v' of each of N cells, and the
// reaction term w = u^2 v of each cell as an algebraic variable (unknowns u, v, then w).
struct Brusselator {
  int cells;
  void operator()(double, const double* y, double* out) const {
    const int N = cells;
    const double alpha = 0.02 * (N + 1) * (N + 1);
    const double* u = y;
    const double* v = y + N;
    const double* w = y + 2 * N;
    for (int i = 0; i < N; ++i) {
      const double ul = i > 0 ? u[i - 1] : 1.0;
      const double ur = i < N - 1 ? u[i + 1] : 1.0;
      const double vl = i > 0 ? v[i - 1] : 3.0;
      const double vr = i < N - 1 ? v[i + 1] : 3.0;
      out[i] = 1.0 + w[i] - 4.0 * u[i] + alpha * (ul - 2.0 * u[i] + ur);
      out[N + i] = 3.0 * u[i] - w[i] + alpha * (vl - 2.0 * v[i] + vr);
      out[2 * N + i] = w[i] - u[i] * u[i] * v[i];
    }
  }
  std::vector<double> start() const {
    std::vector<double> y(static_cast<std::size_t>(3 * cells));
    for (int i = 0; i < cells; ++i) {
      const double x = (i + 1.0) / (cells + 1.0);
      const double u = 1.0 + std::sin(2.0 * std::numbers::pi * x);
      y[static_cast<std::size_t>(i)] = u;
      y[static_cast<std::size_t>(cells + i)] = 3.0;
      y[static_cast<std::size_t>(2 * cells + i)] = u * u * 3.0;
    }
    return y;
  }
};

enum class Path { Linpack, Dense, Sparse };

struct Outcome {
  std::vector<Point> points;
  long counts[5] = {};
  bool sawMatrix = false;
  bool sparse = false;
  std::int64_t patterns = 0;
  int nonZeros = 0;
};

Outcome runBrusselator(Path path, int cells, double stop, float bound,
                       bool patternFromGroups = true) {
  const Brusselator f{cells};
  LargeDae d(2 * cells, cells, 0.1, f, f.start(), bound);
  if (path == Path::Dense) d.sizes(1, INT_MAX);
  if (path == Path::Sparse) d.sizes(1, 1);
  d.h.exec->runDriver().daeMatrixSizes().patternFromGroups = patternFromGroups;
  Outcome o;
  d.watch = [&d, &o](Executive&) {
    if (DaeMatrix* a = d.matrix()) {
      o.sawMatrix = true;
      o.sparse = a->sparse();
      o.patterns = a->patterns();
      o.nonZeros = a->pattern().nonZeros();
    }
  };
  d.h.stopTime = stop;
  d.h.run(1);
  o.points = d.h.points;
  for (int c = 0; c < 5; ++c) o.counts[c] = d.counter(static_cast<Counter>(c));
  return o;
}

// The largest difference of two runs' unknowns at their common points, in weights.
double worstDifference(const Outcome& a, const Outcome& b, double bound) {
  double worst = 0.0;
  EXPECT_EQ(a.points.size(), b.points.size());
  for (std::size_t k = 0; k < std::min(a.points.size(), b.points.size()); ++k) {
    EXPECT_DOUBLE_EQ(a.points[k].t, b.points[k].t);
    for (std::size_t i = 0; i < a.points[k].x.size(); ++i) {
      const double x = a.points[k].x[i];
      worst = std::max(worst, std::fabs(x - b.points[k].x[i]) / (bound + bound * std::fabs(x)));
    }
  }
  return worst;
}

// ---------------------------------------------------------------- the three paths

TEST(DaeLargeTest, ThePathsFollowOneSolutionAndReportInTheSameWords) {
  constexpr int kCells = 10;  // 30 unknowns
  constexpr float kBound = 1e-6f;
  const Outcome linpack = runBrusselator(Path::Linpack, kCells, 2.0, kBound);
  const Outcome dense = runBrusselator(Path::Dense, kCells, 2.0, kBound);
  const Outcome sparse = runBrusselator(Path::Sparse, kCells, 2.0, kBound);
  for (const Outcome* o : {&linpack, &dense, &sparse}) {
    for (long c : o->counts) EXPECT_GE(c, 0) << "a statistics line is missing";
  }
  EXPECT_FALSE(linpack.sawMatrix);
  EXPECT_TRUE(dense.sawMatrix && !dense.sparse);
  EXPECT_TRUE(sparse.sawMatrix && sparse.sparse);
  ASSERT_FALSE(linpack.points.empty());
  EXPECT_NEAR(linpack.points.back().t, 1.9, 1e-12);
  const double dl = worstDifference(linpack, dense, kBound);
  const double sl = worstDifference(linpack, sparse, kBound);
  std::printf(
      "LINPACK %ld steps %ld residuals %ld matrices; LAPACK %ld %ld %ld (%.3g); KLU %ld "
      "%ld %ld (%.3g)\n",
      linpack.counts[kSteps], linpack.counts[kResiduals], linpack.counts[kJacobians],
      dense.counts[kSteps], dense.counts[kResiduals], dense.counts[kJacobians], dl,
      sparse.counts[kSteps], sparse.counts[kResiduals], sparse.counts[kJacobians], sl);
  // The factors differ only by rounding: the same steps, the same solution to far below the
  // tolerance.
  EXPECT_LT(dl, 1e-3);
  EXPECT_LT(sl, 1e-3);
  for (const Counter c : {kSteps, kJacobians, kErrorFailures, kConvergenceFailures}) {
    EXPECT_EQ(dense.counts[c], linpack.counts[c]) << kLabels[c];
    EXPECT_EQ(sparse.counts[c], linpack.counts[c]) << kLabels[c];
  }
  EXPECT_EQ(dense.counts[kResiduals], linpack.counts[kResiduals]);
  // The first matrix finds the pattern column by column (m residuals); every later one takes
  // one residual per column group. The line's three-point stencil and the cell's reaction give
  // rows of up to five entries, so between 5 and 12 groups of the 30 columns.
  const long matrices = sparse.counts[kJacobians];
  ASSERT_GT(matrices, 1);
  const long saved = dense.counts[kResiduals] - sparse.counts[kResiduals];
  ASSERT_EQ(saved % (matrices - 1), 0) << saved;
  const long groups = 3 * kCells - saved / (matrices - 1);
  EXPECT_GE(groups, 5);
  EXPECT_LE(groups, 12);
}

TEST(DaeLargeTest, APatternFromGroupsRunsAsThePassColumnByColumn) {
  // 600 unknowns: the residuals of a pattern found from groups (four splits of 64) instead of
  // 600 column by column; the grouped differences on the candidates give the pattern and
  // the bits of that pass, so the run is the same run.
  constexpr int kCells = 200;
  constexpr float kBound = 1e-5f;
  const Outcome columns = runBrusselator(Path::Sparse, kCells, 1.0, kBound, false);
  const Outcome groups = runBrusselator(Path::Sparse, kCells, 1.0, kBound, true);
  ASSERT_TRUE(groups.sparse && columns.sparse);
  EXPECT_EQ(groups.nonZeros, columns.nonZeros);
  EXPECT_EQ(groups.patterns, columns.patterns);
  EXPECT_LT(worstDifference(groups, columns, kBound), 1.0);
  ASSERT_EQ(groups.points.size(), columns.points.size());
  EXPECT_EQ(groups.points.back().x, columns.points.back().x);
  for (const Counter c : {kSteps, kJacobians, kErrorFailures, kConvergenceFailures})
    EXPECT_EQ(groups.counts[c], columns.counts[c]) << kLabels[c];
  // Each pattern: 256 residuals and the candidates' groups instead of 600.
  EXPECT_GE(columns.counts[kResiduals] - groups.counts[kResiduals],
            (600 - 256 - 16) * groups.patterns);
}

TEST(DaeLargeTest, SparsePathAgreesWithIda) {
  constexpr int kCells = 20;  // 60 unknowns
  const Brusselator f{kCells};
  LargeDae d(2 * kCells, kCells, 0.5, f, f.start(), 1e-6f);
  d.sizes(1, 1);
  bool sparse = false;
  d.watch = [&d, &sparse](Executive&) {
    if (d.matrix()) sparse = d.matrix()->sparse();
  };
  d.h.stopTime = 10.0;
  d.h.run(1);
  ASSERT_TRUE(sparse);
  ASSERT_FALSE(d.said("Error return"));
  ASSERT_GE(d.h.points.size(), 19u);

  reference::DaeProblem p;
  p.differential = 2 * kCells;
  p.unknowns = 3 * kCells;
  p.model = f;
  p.y0 = f.start();
  p.yp0.assign(p.y0.size(), 0.0);
  std::vector<double> out(p.y0.size());
  f(0.0, p.y0.data(), out.data());
  for (int i = 0; i < 2 * kCells; ++i) p.yp0[static_cast<std::size_t>(i)] = out[i];
  p.relativeTolerance = 1e-10;
  p.absoluteTolerance.assign(p.y0.size(), 1e-10);
  std::vector<double> times;
  for (const Point& pt : d.h.points) {
    if (pt.t > 0.0) times.push_back(pt.t);
  }
  const reference::DaeOutcome tight = reference::solveWithIda(p, 0.0, times);
  ASSERT_FALSE(tight.failed);
  double worst = 0.0;
  std::size_t k = 0;
  for (const Point& pt : d.h.points) {
    if (pt.t <= 0.0) continue;
    for (std::size_t i = 0; i < pt.x.size(); ++i) {
      const double ref = tight.y[k][i];
      worst = std::max(worst, std::fabs(pt.x[i] - ref) / (1e-6 + 1e-6 * std::fabs(ref)));
    }
    ++k;
  }
  std::printf("Brusselator DAE, 60 unknowns, KLU path: worst scaled error %.3g over %zu points\n",
              worst, k);
  // A global error of some local tolerances, as the LINPACK path gives on the small models;
  // a wrong column of the matrix costs convergence, not this bound, so the counts above pin it.
  EXPECT_LT(worst, 30.0);
}

// ---------------------------------------------------------------- the pattern

// Twelve unknowns coupled to their neighbours (a tridiagonal pattern, a quarter full less two:
// groups {1,4,7,10} {2,5,8,11} {3,6,9,12}), and from T = 1 on, U1 drives U12 as well: a new
// entry of column 1 in a row that no other column of its group holds.
constexpr int kChain = 12;
void growingChain(double t, const double* y, double* out) {
  for (int i = 0; i < kChain; ++i) {
    out[i] = -2.0 * y[i] + 0.5 * ((i > 0 ? y[i - 1] : 0.0) + (i < kChain - 1 ? y[i + 1] : 0.0));
  }
  if (t > 1.0) out[kChain - 1] += 3.0 * (t - 1.0) * (t - 1.0) * y[0];
}

TEST(DaeLargeTest, PatternIsFoundAgainWhenAColumnGainsAnEntry) {
  std::vector<double> y0;
  for (int i = 0; i < kChain; ++i) y0.push_back(1.0 + 0.25 * i - 0.05 * i * i);
  std::vector<Point> reference;
  {
    LargeDae d(kChain, 0, 0.1, growingChain, y0, 1e-7f);
    d.h.stopTime = 3.0;
    d.h.run(1);
    reference = d.h.points;
  }
  LargeDae d(kChain, 0, 0.1, growingChain, y0, 1e-7f);
  d.sizes(1, 1);
  std::int64_t patternsBefore = 0;
  std::int64_t patterns = 0;
  bool entry = false;
  d.watch = [&](Executive& e) {
    DaeMatrix* a = d.matrix();
    if (!a || !a->hasPattern()) return;
    if (*e.run().t <= 1.0) patternsBefore = a->patterns();
    patterns = a->patterns();
    const SparsePattern& p = a->pattern();
    entry = false;
    for (int k = p.start[0]; k < p.start[1]; ++k) entry = entry || p.index[k] == kChain - 1;
  };
  d.h.stopTime = 3.0;
  d.h.run(1);
  ASSERT_FALSE(d.said("Error return"));
  EXPECT_EQ(patternsBefore, 1) << "no pattern found again while it stood";
  EXPECT_GE(patterns, 2);
  EXPECT_TRUE(entry) << "the new entry (12, 1) is in the pattern";
  ASSERT_EQ(d.h.points.size(), reference.size());
  double worst = 0.0;
  for (std::size_t k = 0; k < reference.size(); ++k) {
    for (int i = 0; i < kChain; ++i) {
      const double x = reference[k].x[static_cast<std::size_t>(i)];
      worst = std::max(worst, std::fabs(d.h.points[k].x[static_cast<std::size_t>(i)] - x) /
                                  (1e-7 + 1e-7 * std::fabs(x)));
    }
  }
  EXPECT_LT(worst, 1e-2);
}

// The chain again, but from T = 1 on U1 drives U3 strongly: row 3 is held by column 4, of
// U1's group, so the grouped differences show no stray row; they put the new entry on (3, 4)
// instead. The corrector fails on such a fresh matrix, and the pattern is found again.
void hiddenCoupling(double t, const double* y, double* out) {
  for (int i = 0; i < kChain; ++i) {
    out[i] = -2.0 * y[i] + 0.5 * ((i > 0 ? y[i - 1] : 0.0) + (i < kChain - 1 ? y[i + 1] : 0.0));
  }
  if (t > 1.0) out[2] += 1.0E4 * (t - 1.0) * y[0];
}

TEST(DaeLargeTest, CorrectorFailingOnAFreshGroupedMatrixFindsThePatternAgain) {
  std::vector<double> y0;
  for (int i = 0; i < kChain; ++i) y0.push_back(1.0 + 0.25 * i - 0.05 * i * i);
  std::vector<Point> reference;
  {
    LargeDae d(kChain, 0, 0.1, hiddenCoupling, y0, 1e-7f);
    d.h.stopTime = 3.0;
    d.h.run(1);
    reference = d.h.points;
  }
  LargeDae d(kChain, 0, 0.1, hiddenCoupling, y0, 1e-7f);
  d.sizes(1, 1);
  std::int64_t patterns = 0;
  bool entry = false;
  d.watch = [&](Executive&) {
    DaeMatrix* a = d.matrix();
    if (!a || !a->hasPattern()) return;
    patterns = a->patterns();
    const SparsePattern& p = a->pattern();
    entry = false;
    for (int k = p.start[0]; k < p.start[1]; ++k) entry = entry || p.index[k] == 2;
  };
  d.h.stopTime = 3.0;
  d.h.run(1);
  ASSERT_FALSE(d.said("Error return"));
  EXPECT_GE(d.counter(kConvergenceFailures), 1);
  EXPECT_GE(patterns, 2);
  EXPECT_TRUE(entry) << "the new entry (3, 1) is in the pattern";
  ASSERT_EQ(d.h.points.size(), reference.size());
  const Point& last = d.h.points.back();
  for (int i = 0; i < kChain; ++i) {
    const double x = reference.back().x[static_cast<std::size_t>(i)];
    EXPECT_NEAR(last.x[static_cast<std::size_t>(i)], x, 1e-3 * std::fabs(x) + 1e-6) << i;
  }
}

TEST(DaeLargeTest, PatternOverAQuarterFullGoesDense) {
  // Every unknown drives every other: the sparse path takes the pattern, finds it full and
  // factors with LAPACK from the same first matrix, so the run is the dense path's, bit for bit.
  auto coupled = [](double, const double* y, double* out) {
    double sum = 0.0;
    for (int i = 0; i < 8; ++i) sum += y[i];
    for (int i = 0; i < 8; ++i) out[i] = -3.0 * y[i] + 0.2 * sum * std::cos(y[i]);
  };
  const std::vector<double> y0 = {1, 2, 3, 4, -1, -2, -3, 0.5};
  std::vector<std::vector<double>> runs;
  std::vector<long> residuals;
  for (const bool sparseFirst : {false, true}) {
    LargeDae d(8, 0, 0.1, coupled, y0, 1e-6f);
    d.sizes(1, sparseFirst ? 1 : INT_MAX);
    bool endedSparse = true;
    d.watch = [&d, &endedSparse](Executive&) {
      if (d.matrix() && d.matrix()->patterns() + d.matrix()->factorisations() > 0) {
        endedSparse = d.matrix()->sparse();
      }
    };
    d.h.stopTime = 2.0;
    d.h.run(1);
    EXPECT_FALSE(endedSparse);
    std::vector<double> all;
    for (const Point& p : d.h.points) all.insert(all.end(), p.x.begin(), p.x.end());
    runs.push_back(all);
    residuals.push_back(d.counter(kResiduals));
  }
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(residuals[0], residuals[1]);
}

// ---------------------------------------------------------------- sizes

TEST(DaeLargeTest, WorkSizesKeepTheMatrixOnlyOnTheLinpackPath) {
  struct Case {
    std::int64_t m;
    std::int64_t real;
    DaeMatrixKind kind;
  };
  // 10 arrays of m (y', weights, six columns of phi, e, delta) and 45 header words, and the
  // m x m matrix below 100 unknowns.
  for (const Case c :
       {Case{1, 56, DaeMatrixKind::Linpack}, Case{99, 99 * 99 + 990 + 45, DaeMatrixKind::Linpack},
        Case{100, 1045, DaeMatrixKind::Sparse}, Case{199, 2035, DaeMatrixKind::Sparse},
        Case{200, 2045, DaeMatrixKind::Sparse},
        Case{300000000, 3000000045, DaeMatrixKind::Sparse}}) {
    SCOPED_TRACE(c.m);
    EXPECT_EQ(daeRealWorkSize(c.m), c.real);
    EXPECT_EQ(daeIntWorkSize(c.m), 2 * c.m + 21);
    EXPECT_EQ(daeMatrixKind(c.m, DaeMatrixSizes{}), c.kind);
  }
  // A size past the pools' 32-bit offsets reads as the largest, which set-up refuses.
  EXPECT_EQ(realWorkSize(10, 300000000, 300000000, 0), INT32_MAX);
  // Lowered sizes reach the large paths; raised ones never put a block of 100 or more on
  // LINPACK, whose matrix the work would not hold.
  EXPECT_EQ(daeMatrixKind(5, DaeMatrixSizes{1, 1000}), DaeMatrixKind::Dense);
  EXPECT_EQ(daeMatrixKind(5, DaeMatrixSizes{1, 5}), DaeMatrixKind::Sparse);
  EXPECT_EQ(daeMatrixKind(150, DaeMatrixSizes{1000, 1000}), DaeMatrixKind::Dense);
}

TEST(DaeLargeTest, DefaultSizesPickThePathAndADenseMatrixTooLargeIsRefused) {
  struct Case {
    int cells;
    bool matrix;
    bool sparse;
  };
  for (const Case c : {Case{33, false, false}, Case{34, true, true}}) {
    SCOPED_TRACE(3 * c.cells);
    const Brusselator f{c.cells};
    LargeDae d(2 * c.cells, c.cells, 0.1, f, f.start(), 1e-4f);
    bool matrix = false;
    bool sparse = false;
    d.watch = [&](Executive&) {
      matrix = d.matrix() != nullptr;
      sparse = matrix && d.matrix()->sparse();
    };
    d.h.stopTime = 0.2;
    d.h.run(1);
    EXPECT_FALSE(d.said("Error return"));
    EXPECT_EQ(matrix, c.matrix);
    EXPECT_EQ(sparse, c.sparse);
  }
  // The dense paths address the matrix with 32-bit integers: 46341 unknowns are refused at
  // set-up, before any evaluation, with the block named.
  const int m = 46341;
  LargeDae d(
      m, 0, 0.1,
      [](double, const double* y, double* out) {
        for (int i = 0; i < m; ++i) out[i] = -y[i];
      },
      std::vector<double>(m, 1.0), 1e-4f);
  d.sizes(1, INT_MAX);
  d.h.run(1);
  EXPECT_TRUE(d.h.said("Iteration matrix of block 1 too large: 46341 unknowns"));
  EXPECT_TRUE(d.h.stopped());
}

}  // namespace
}  // namespace torv::testing
