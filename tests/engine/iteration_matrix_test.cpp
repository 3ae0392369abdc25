// iteration_matrix_test.cpp - the stiff multistep method (IALG 2) on its three iteration-matrix
// back-ends: a 60-state reaction-diffusion line run on LINPACK, LAPACK and KLU (the sizes from
// which the larger ones take over lowered through the run driver's test setting) against each
// other and CVODE; the pattern found again when a coupling appears during the run; the factors
// kept across small step changes; the statistics and the CJVITG warnings in the same words on
// the sparse path.
#include "engine/iteration_matrix.h"

#include <cvode/cvode.h>
#include <gtest/gtest.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/algorithms.h"
#include "engine/multistep.h"
#include "engine/run_driver.h"
#include "engine/run_test_harness.h"
#include "engine/sparse_jacobian.h"
#include "runtime/system_variables.h"

namespace torv::testing {
namespace {

// The Brusselator on a line of `cells` cells, u and v interleaved, with diffusion:
//   u' = 1 + u^2 v - 4 u + a (u_l - 2u + u_r),  v' = 3 u - u^2 v + a (v_l - 2v + v_r),
// ends held at u = 1, v = 3. With `couplingFrom` finite, unknown `couplingRow` is also drawn
// hard towards the last cell's v from that time on (a stiff Jacobian entry that the pattern found
// at the start lacks, so the corrector needs a new Jacobian soon after).
struct Line {
  int cells = 29;  // 58 states: below the size from which LAPACK takes over
  double alpha = 0.02 * 30.0 * 30.0;
  double couplingFrom = 1e30;
  int couplingRow = 0;
  int size() const { return 2 * cells; }
  void initial(double* y) const {
    for (int i = 0; i < cells; ++i) {
      const double x = (i + 1.0) / (cells + 1.0);
      y[2 * i] = 1.0 + std::sin(2.0 * M_PI * x);
      y[2 * i + 1] = 3.0;
    }
  }
  void derivatives(double t, const double* y, double* dy) const {
    for (int i = 0; i < cells; ++i) {
      const double u = y[2 * i], v = y[2 * i + 1];
      const double ul = i > 0 ? y[2 * i - 2] : 1.0, ur = i + 1 < cells ? y[2 * i + 2] : 1.0;
      const double vl = i > 0 ? y[2 * i - 1] : 3.0, vr = i + 1 < cells ? y[2 * i + 3] : 3.0;
      dy[2 * i] = 1.0 + u * u * v - 4.0 * u + alpha * (ul - 2.0 * u + ur);
      dy[2 * i + 1] = 3.0 * u - u * u * v + alpha * (vl - 2.0 * v + vr);
    }
    if (t >= couplingFrom) dy[couplingRow] += 100.0 * (y[size() - 1] - y[couplingRow]);
  }
};

constexpr double kEnd = 12.0;
constexpr float kBound = 1e-6f;

int cvodeRightHandSide(sunrealtype t, N_Vector y, N_Vector dy, void* data) {
  static_cast<const Line*>(data)->derivatives(t, N_VGetArrayPointer(y), N_VGetArrayPointer(dy));
  return 0;
}

// CVODE (BDF, dense Newton) to kEnd with tight bounds, in pieces at the coupling time.
std::vector<double> cvodeReference(const Line& line) {
  const int n = line.size();
  SUNContext context = nullptr;
  EXPECT_EQ(SUNContext_Create(nullptr, &context), 0);
  N_Vector y = N_VNew_Serial(n, context);
  line.initial(N_VGetArrayPointer(y));
  void* cvode = CVodeCreate(CV_BDF, context);
  CVodeInit(cvode, cvodeRightHandSide, 0.0, y);
  CVodeSetUserData(cvode, const_cast<Line*>(&line));
  CVodeSStolerances(cvode, 1e-10, 1e-10);
  CVodeSetMaxNumSteps(cvode, 1000000);
  SUNMatrix a = SUNDenseMatrix(n, n, context);
  SUNLinearSolver ls = SUNLinSol_Dense(y, a, context);
  CVodeSetLinearSolver(cvode, ls, a);
  sunrealtype reached = 0.0;
  if (line.couplingFrom < kEnd) {
    CVodeSetStopTime(cvode, line.couplingFrom);
    EXPECT_GE(CVode(cvode, line.couplingFrom, y, &reached, CV_NORMAL), 0);
    CVodeReInit(cvode, reached, y);
    CVodeSetStopTime(cvode, 2.0 * kEnd);
  }
  EXPECT_GE(CVode(cvode, kEnd, y, &reached, CV_NORMAL), 0);
  std::vector<double> result(N_VGetArrayPointer(y), N_VGetArrayPointer(y) + n);
  CVodeFree(&cvode);
  SUNLinSolFree(ls);
  SUNMatDestroy(a);
  N_VDestroy(y);
  SUNContext_Free(&context);
  return result;
}

struct Outcome {
  std::vector<double> x;
  MatrixBackend backend = MatrixBackend::Linpack;
  int jacobians = 0;
  int factorisations = 0;
  std::int64_t evaluations = 0;
  int patternPasses = 0;
  int columnPasses = 0;
  int searchEvaluations = 0;
  int strays = 0;
  int matrixFactorisations = -1;  // as the iteration matrix counted them
  int sparseJacobians = -1;       // as the sparse Jacobian counted them
  bool coupled = false;           // the last pattern has entry (0, last)
  std::vector<std::string> lines;
};

static_assert(2 * 29 < kLapackFromSize);

// One IALG 2 run of the line to kEnd with the given back-end sizes.
Outcome runLine(const Line& line, MatrixThresholds thresholds, bool check = false) {
  RunHarness h;
  StandardModelSpec shape;
  VariableRow y;
  y.name = "Y";
  y.type = kDoubleType;
  y.dims = {{1, line.size()}};
  shape.states = {y};
  shape.cint = 1.0;
  shape.ialg = 2;
  h.make(makeStandardModel(shape));
  RunBlocks& r = h.exec->run();
  line.initial(r.initial);
  for (int i = 0; i < line.size(); ++i) {
    r.xerr[i] = kBound;
    r.merr[i] = kBound;
  }
  r.maxt[0] = 1e30;
  r.nstp[0] = 1;
  h.exec->sys().setLogical(CJVITG, check);
  // A bound this small makes the u^2 v terms show as non-linear.
  if (check) h.exec->sys().setReal(TJNITG, 1e-9f);
  h.derivatives = [&line](Executive& e) {
    RunBlocks& b = e.run();
    line.derivatives(*b.t, b.states, b.derivatives);
  };
  h.stopTime = kEnd + 1.0;  // the harness stops after the point before its stop time
  h.exec->runDriver().setMatrixThresholds(thresholds);
  h.run(1);
  EXPECT_FALSE(h.stopped() && h.t() < kEnd - 1e-9) << "stopped at " << h.t();
  Outcome o;
  o.x.assign(r.states, r.states + line.size());
  RunDriver& driver = h.exec->runDriver();
  o.evaluations = driver.derivativeEvaluations();
  o.lines = hostRecord().lines;
  // The counts as the statistics give them.
  for (const std::string& l : o.lines) {
    if (l.rfind("  Number of Jacobian evaluations was ", 0) == 0)
      o.jacobians = std::stoi(l.substr(37));
    if (l.rfind("     Number of LU decompositions was ", 0) == 0)
      o.factorisations = std::stoi(l.substr(37));
  }
  if (IterationMatrix* m = driver.iterationMatrix(1)) {
    o.backend = m->backend();
    o.patternPasses = m->sparse().patternPasses;
    o.strays = m->sparse().strays;
    o.columnPasses = m->sparse().columnPasses;
    o.searchEvaluations = m->sparse().searchEvaluations;
    o.matrixFactorisations = m->factorisations();
    o.sparseJacobians = m->sparse().evaluations;
    const SparsePattern& p = m->sparse().pattern;
    const int last = line.size() - 1;
    if (m->backend() == MatrixBackend::Sparse && p.columns == line.size())
      o.coupled = std::binary_search(p.index.begin() + p.start[last],
                                     p.index.begin() + p.start[last + 1], line.couplingRow);
  }
  return o;
}

constexpr MatrixThresholds kLinpack{};
constexpr MatrixThresholds kLapack{1, kSparseFromSize};
constexpr MatrixThresholds kSparse{1, 1};

double worstScaled(const std::vector<double>& a, const std::vector<double>& b) {
  double worst = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i)
    worst = std::max(worst, std::fabs(a[i] - b[i]) / (1.0 + std::fabs(b[i])));
  return worst;
}

TEST(IterationMatrixRuns, ThreeBackEndsAgreeWithEachOtherAndCvode) {
  const Line line;
  const std::vector<double> reference = cvodeReference(line);
  const Outcome linpack = runLine(line, kLinpack);
  const Outcome lapack = runLine(line, kLapack);
  const Outcome sparse = runLine(line, kSparse);
  EXPECT_EQ(linpack.backend, MatrixBackend::Linpack);
  EXPECT_EQ(lapack.backend, MatrixBackend::Lapack);
  EXPECT_EQ(sparse.backend, MatrixBackend::Sparse);
  // Global errors of a few hundred times the local bound of 1e-6 at most, each path.
  for (const Outcome* o : {&linpack, &lapack, &sparse}) {
    EXPECT_LT(worstScaled(o->x, reference), 2e-4);
  }
  EXPECT_LT(worstScaled(lapack.x, linpack.x), 2e-4);
  EXPECT_LT(worstScaled(sparse.x, lapack.x), 2e-4);
  // The large paths keep their factors over small step changes; the sparse Jacobian finds
  // its pattern once, then takes two evaluations per column group (4 here) instead of two
  // per state.
  EXPECT_LT(lapack.factorisations, linpack.factorisations);
  EXPECT_EQ(sparse.patternPasses, 1);
  EXPECT_EQ(sparse.strays, 0);
  EXPECT_LT(sparse.evaluations, lapack.evaluations);
  std::printf(
      "factorisations: LINPACK %d, LAPACK %d, KLU %d; Jacobians %d %d %d; evaluations "
      "%lld %lld %lld\n",
      linpack.factorisations, lapack.factorisations, sparse.factorisations, linpack.jacobians,
      lapack.jacobians, sparse.jacobians, static_cast<long long>(linpack.evaluations),
      static_cast<long long>(lapack.evaluations), static_cast<long long>(sparse.evaluations));
}

TEST(IterationMatrixRuns, ACouplingThatSwitchesOnMakesThePatternBeFoundAgain) {
  // Every row of this line has a column in every group, so the new entry's change is taken
  // for another column's entry and no row strays: the corrector then fails with a fresh
  // Jacobian, and that has the pattern found again.
  Line line;
  line.couplingFrom = 1.5;
  const std::vector<double> reference = cvodeReference(line);
  const Outcome sparse = runLine(line, kSparse);
  const Outcome lapack = runLine(line, kLapack);
  EXPECT_GE(sparse.patternPasses, 2);
  EXPECT_TRUE(sparse.coupled);
  EXPECT_FALSE(runLine(Line{}, kSparse).coupled);
  EXPECT_LT(worstScaled(sparse.x, reference), 2e-4);
  EXPECT_LT(worstScaled(sparse.x, lapack.x), 2e-4);
}

// The lines from the statistics heading on.
std::vector<std::string> statisticsOf(const std::vector<std::string>& lines) {
  auto at = std::find(lines.begin(), lines.end(), "Count of times state controlled step size");
  return {at, lines.end()};
}

TEST(IterationMatrixRuns, APatternFromGroupsRunsAsThePassColumnByColumn) {
  // 600 states: four splits of 64 groups find the pattern for less than a quarter of the
  // pass column by column's 1200 evaluations, and the grouped differences on the candidates
  // give the same pattern and the same bits, so the run is the same run.
  Line line;
  line.cells = 300;
  MatrixThresholds byColumns = kSparse;
  byColumns.patternFromGroups = false;
  const Outcome columns = runLine(line, byColumns);
  const Outcome groups = runLine(line, kSparse);
  ASSERT_EQ(groups.backend, MatrixBackend::Sparse);
  EXPECT_EQ(columns.columnPasses, columns.patternPasses);
  EXPECT_EQ(columns.searchEvaluations, 0);
  EXPECT_EQ(groups.columnPasses, 0);
  EXPECT_EQ(groups.patternPasses, columns.patternPasses);
  EXPECT_EQ(groups.searchEvaluations, 256 * groups.patternPasses);
  EXPECT_LT(worstScaled(groups.x, columns.x), 2e-4);
  EXPECT_EQ(groups.x, columns.x);
  EXPECT_EQ(groups.jacobians, columns.jacobians);
  EXPECT_EQ(groups.factorisations, columns.factorisations);
  // Each pattern: 256 evaluations and the candidates' groups (a few more than the band's
  // four) instead of two per state.
  EXPECT_GE(columns.evaluations - groups.evaluations,
            static_cast<std::int64_t>(2 * 600 - 256 - 2 * 8) * groups.patternPasses);

  // A coupling that switches on is found by the search as by the pass: the pattern found
  // again holds it.
  line.couplingFrom = 1.5;
  const Outcome coupled = runLine(line, kSparse);
  const Outcome coupledByColumns = runLine(line, byColumns);
  EXPECT_GE(coupled.patternPasses, 2);
  EXPECT_EQ(coupled.columnPasses, 0);
  EXPECT_TRUE(coupled.coupled);
  EXPECT_LT(worstScaled(coupled.x, coupledByColumns.x), 2e-4);
}

TEST(IterationMatrixRuns, TheSparsePathReportsInTheSameWords) {
  const Line line;
  const Outcome sparse = runLine(line, kSparse);
  const std::vector<std::string> stats = statisticsOf(sparse.lines);
  ASSERT_FALSE(stats.empty());
  EXPECT_NE(
      std::find(stats.begin(), stats.end(),
                "  Number of Jacobian evaluations was " + std::to_string(sparse.sparseJacobians)),
      stats.end());
  EXPECT_NE(std::find(stats.begin(), stats.end(),
                      "     Number of LU decompositions was " +
                          std::to_string(sparse.matrixFactorisations)),
            stats.end());
  EXPECT_GE(sparse.sparseJacobians, 1);

  // CJVITG: the nonlinear terms u^2 v give warnings; the run's first Jacobian is taken
  // column by column on both paths, so its warnings are the same lines on both.
  const Outcome denseChecked = runLine(line, kLapack, true);
  const Outcome sparseChecked = runLine(line, kSparse, true);
  auto warnings = [](const std::vector<std::string>& lines) {
    std::vector<std::string> w;
    for (const std::string& l : lines) {
      if (l.rfind("Jacobian non-linear measure for row ", 0) == 0) w.push_back(l);
      if (l.rfind("Independent variable value", 0) == 0) break;  // the first Jacobian's end
    }
    return w;
  };
  const std::vector<std::string> dense = warnings(denseChecked.lines);
  EXPECT_FALSE(dense.empty());
  EXPECT_EQ(warnings(sparseChecked.lines), dense);
  // The check only adds evaluations: the run is the same with it.
  EXPECT_EQ(sparseChecked.x, sparse.x);
  EXPECT_EQ(sparseChecked.factorisations, sparse.factorisations);
}

TEST(IterationMatrixRuns, WithoutKeptFactorsTheLargePathsFactorAsTheSmallOneDoes) {
  const Line line;
  const Outcome linpack = runLine(line, kLinpack);
  MatrixThresholds everyChange = kLapack;
  everyChange.keepFactors = false;
  const Outcome lapack = runLine(line, everyChange);
  everyChange = kSparse;
  everyChange.keepFactors = false;
  const Outcome sparse = runLine(line, everyChange);
  EXPECT_EQ(lapack.factorisations, linpack.factorisations);
  EXPECT_EQ(sparse.factorisations, linpack.factorisations);
  EXPECT_EQ(lapack.jacobians, linpack.jacobians);
  EXPECT_LT(worstScaled(lapack.x, linpack.x), 1e-9);
  EXPECT_LT(worstScaled(sparse.x, linpack.x), 1e-9);
}

TEST(IterationMatrixBackends, LargeBlocksKeepNoSquareTermsInTheirWorkRecord) {
  // 10,000 states: linear in the size; a size past the pools' 32-bit offsets saturates (the
  // run is then refused).
  const std::int64_t n = 10000;
  EXPECT_EQ(algorithmRow(2)->realWork(10000, 10000, 5), 4 * n + (2 * 5 + 6) * n + 1);
  EXPECT_EQ(algorithmRow(2)->realWork(40000, 40000, 5), 4 * 40000 + 16 * 40000 + 1);
  EXPECT_EQ(algorithmRow(1)->realWork(200000000, 200000000, 7), kWorkTooLarge);
  EXPECT_EQ(algorithmRow(2)->realWork(200000000, 200000000, 5), kWorkTooLarge);
  // Below the LAPACK size the matrices stay in the work record, as before.
  EXPECT_EQ(algorithmRow(2)->realWork(50, 50, 5), 4 * 50 + 16 * 50 + 1 + 2 * 50 * 50);
}

TEST(IterationMatrixBackends, ChosenFromTheBlockSize) {
  const MatrixThresholds t{};
  EXPECT_EQ(chooseMatrixBackend(10, 10, t), MatrixBackend::Linpack);
  EXPECT_EQ(chooseMatrixBackend(kLapackFromSize - 1, kLapackFromSize - 1, t),
            MatrixBackend::Linpack);
  EXPECT_EQ(chooseMatrixBackend(kLapackFromSize, kLapackFromSize, t), MatrixBackend::Lapack);
  EXPECT_EQ(chooseMatrixBackend(kSparseFromSize, kSparseFromSize, t), MatrixBackend::Sparse);
  // Algebraic variables are eliminated on a dense matrix.
  EXPECT_EQ(chooseMatrixBackend(kSparseFromSize, kSparseFromSize + 5, t), MatrixBackend::Lapack);
  EXPECT_EQ(chooseMatrixBackend(5, 8, t), MatrixBackend::Linpack);
}

}  // namespace
}  // namespace torv::testing
