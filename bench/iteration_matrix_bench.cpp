// iteration_matrix_bench.cpp - where each iteration-matrix back-end of the stiff method pays,
// on a Brusselator line of n states (u and v interleaved, diffusion between cells):
//  1. one Jacobian, one factorisation of P = I - gamma J and one solve per back-end and size:
//     LINPACK dgefa/dgesl and LAPACK dgetrf/dgetrs on the column-by-column central Jacobian,
//     KLU on the grouped central Jacobian (its pattern found beforehand, as a run keeps it);
//     the factorisation and solve alone too, since a run factors more often than it takes
//     Jacobians;
//  2. whole IALG 2 runs of the line at 400 and 800 states, bounds 1.0E-4, on LAPACK and KLU,
//     with the factors kept across small step changes and without (a refactorisation at every
//     step or order change): Jacobians, LU decompositions, evaluations and time.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/iteration_matrix.h"
#include "engine/linpack.h"
#include "engine/run_driver.h"
#include "engine/run_test_harness.h"
#include "engine/sparse_jacobian.h"

extern "C" {
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetrs_(const char* trans, const int* n, const int* nrhs, const double* a, const int* lda,
             const int* ipiv, double* b, const int* ldb, int* info, std::size_t transLength);
}

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void line(int n, const double* y, double* dy) {
  const int cells = n / 2;
  const double alpha = 0.02 * (cells + 1.0) * (cells + 1.0);
  for (int i = 0; i < cells; ++i) {
    const double u = y[2 * i], v = y[2 * i + 1];
    const double ul = i > 0 ? y[2 * i - 2] : 1.0, ur = i + 1 < cells ? y[2 * i + 2] : 1.0;
    const double vl = i > 0 ? y[2 * i - 1] : 3.0, vr = i + 1 < cells ? y[2 * i + 3] : 3.0;
    dy[2 * i] = 1.0 + u * u * v - 4.0 * u + alpha * (ul - 2.0 * u + ur);
    dy[2 * i + 1] = 3.0 * u - u * u * v + alpha * (vl - 2.0 * v + vr);
  }
}

void initial(int n, double* y) {
  const int cells = n / 2;
  for (int i = 0; i < cells; ++i) {
    y[2 * i] = 1.0 + std::sin(2.0 * M_PI * (i + 1.0) / (cells + 1.0));
    y[2 * i + 1] = 3.0;
  }
}

struct Times {
  double jacobian = 0.0, factorSolve = 0.0;
};

// Best of a few repetitions, in milliseconds.
template <class F>
double best(F f, int repetitions) {
  double t = 1e30;
  for (int k = 0; k < repetitions; ++k) {
    const auto start = Clock::now();
    f();
    t = std::min(t, msSince(start));
  }
  return t;
}

void kernelTimes() {
  std::printf(
      "Per size: one Jacobian + one factorisation + one solve (ms), and the factorisation"
      " + solve alone\n");
  std::printf("%6s %12s %12s %12s   %10s %10s %10s  %6s\n", "n", "LINPACK", "LAPACK", "KLU",
              "LINPACK fs", "LAPACK fs", "KLU fs", "groups");
  const double gamma = 0.01;
  for (int n : {50, 80, 100, 120, 140, 160, 200, 300, 400, 800, 1200, 2000}) {
    std::vector<double> x(n), f(n), base(n), up(n), jac(std::size_t(n) * n), p(jac.size());
    std::vector<int> pivots(n);
    std::vector<double> minimum(n, 1e-6);
    initial(n, x.data());
    line(n, x.data(), base.data());
    const int repetitions = n <= 400 ? 9 : 3;
    // The dense Jacobian as the executive takes it: central differences column by column.
    auto denseJacobian = [&] {
      for (int j = 0; j < n; ++j) {
        const double x0 = x[j];
        const double d = std::max(std::fabs(x0) * 1.0536712127723509e-08, minimum[j]);
        x[j] = x0 + d;
        line(n, x.data(), up.data());
        x[j] = x0 - d;
        line(n, x.data(), f.data());
        x[j] = x0;
        for (int i = 0; i < n; ++i) jac[std::size_t(j) * n + i] = (up[i] - f[i]) / (2.0 * d);
      }
    };
    auto build = [&] {
      for (std::size_t k = 0; k < p.size(); ++k) p[k] = -gamma * jac[k];
      for (int j = 0; j < n; ++j) p[std::size_t(j) * n + j] += 1.0;
    };
    const double tj = best(denseJacobian, repetitions);
    const double linpack = best(
        [&] {
          build();
          int info = 0;
          torv::dgefa(p.data(), n, n, pivots.data(), &info);
          std::copy(base.begin(), base.end(), f.begin());
          torv::dgesl(p.data(), n, n, pivots.data(), f.data(), 0);
        },
        repetitions);
    const double lapack = best(
        [&] {
          build();
          int info = 0, one = 1;
          dgetrf_(&n, &n, p.data(), &n, pivots.data(), &info);
          std::copy(base.begin(), base.end(), f.begin());
          dgetrs_("N", &n, &one, p.data(), &n, pivots.data(), f.data(), &n, &info, 1);
        },
        repetitions);

    // Sparse: the pattern once, then grouped Jacobians, KLU refactorisations and solves.
    auto evaluate = [&] { line(n, x.data(), f.data()); };
    torv::DifferenceCall<decltype(evaluate)> call(evaluate);
    torv::SparseJacobian s;
    std::vector<double> values;
    s.pattern = torv::patternByColumns(call, n, x.data(), f.data(), base.data(),
                                       1.0536712127723509e-08, minimum.data(), true, values);
    s.adopt();
    torv::KluFactors klu;
    klu.analyse(s.pattern);
    std::vector<double> pv(values.size());
    auto sparseBuild = [&] {
      for (std::size_t k = 0; k < pv.size(); ++k) pv[k] = -gamma * s.values[k];
      for (int j = 0; j < n; ++j) pv[std::size_t(s.diagonal[j])] += 1.0;
    };
    const double tsj = best(
        [&] {
          torv::groupedJacobian(call, s.pattern, s.groups, x.data(), f.data(), base.data(),
                                1.0536712127723509e-08, minimum.data(), true, s.values.data(),
                                s.work);
        },
        repetitions);
    sparseBuild();
    klu.factor(pv.data());
    const double sparse = best(
        [&] {
          sparseBuild();
          klu.factor(pv.data());
          std::copy(base.begin(), base.end(), f.begin());
          klu.solve(f.data());
        },
        repetitions);
    std::printf("%6d %12.3f %12.3f %12.3f   %10.3f %10.3f %10.3f  %6d\n", n, tj + linpack,
                tj + lapack, tsj + sparse, linpack, lapack, sparse, s.groups.count);
  }
}

// A full matrix (every unknown coupled to every other, as in a small machine model): the
// factorisation and solve of LINPACK against LAPACK's blocked LU.
void denseFactorTimes() {
  std::printf("\nFull matrices: one factorisation + one solve (ms)\n");
  std::printf("%6s %10s %10s\n", "n", "LINPACK", "LAPACK");
  for (int n : {20, 40, 60, 80, 100, 120, 140, 160, 200, 300, 400, 800}) {
    std::vector<double> a(std::size_t(n) * n), p(a.size()), b(n);
    std::vector<int> pivots(n);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        a[std::size_t(j) * n + i] = std::sin(1.0 + i * 0.37 + j * 1.1) + (i == j ? n : 0.0);
    const int repetitions = n <= 200 ? 21 : 5;
    const double linpack = best(
        [&] {
          std::copy(a.begin(), a.end(), p.begin());
          int info = 0;
          torv::dgefa(p.data(), n, n, pivots.data(), &info);
          std::fill(b.begin(), b.end(), 1.0);
          torv::dgesl(p.data(), n, n, pivots.data(), b.data(), 0);
        },
        repetitions);
    const double lapack = best(
        [&] {
          std::copy(a.begin(), a.end(), p.begin());
          int info = 0, one = 1;
          dgetrf_(&n, &n, p.data(), &n, pivots.data(), &info);
          std::fill(b.begin(), b.end(), 1.0);
          dgetrs_("N", &n, &one, p.data(), &n, pivots.data(), b.data(), &n, &info, 1);
        },
        repetitions);
    std::printf("%6d %10.3f %10.3f\n", n, linpack, lapack);
  }
}

struct RunCounts {
  int jacobians = 0, factorisations = 0, patternPasses = 0, columnPasses = 0;
  int searchEvaluations = 0;
  long long evaluations = 0;
  double ms = 0.0;
};

RunCounts run(int n, torv::MatrixThresholds thresholds) {
  using namespace torv;
  using namespace torv::testing;
  RunHarness h;
  StandardModelSpec shape;
  VariableRow y;
  y.name = "Y";
  y.type = kDoubleType;
  y.dims = {{1, n}};
  shape.states = {y};
  shape.cint = 1.0;
  shape.ialg = 2;
  h.make(makeStandardModel(shape));
  RunBlocks& r = h.exec->run();
  initial(n, r.initial);
  for (int i = 0; i < n; ++i) r.xerr[i] = r.merr[i] = 1e-4f;
  r.maxt[0] = 1e30;
  r.nstp[0] = 1;
  h.derivatives = [n](Executive& e) { line(n, e.run().states, e.run().derivatives); };
  h.stopTime = 11.0;
  h.exec->runDriver().setMatrixThresholds(thresholds);
  const auto start = Clock::now();
  h.run(1);
  RunCounts c;
  c.ms = msSince(start);
  c.evaluations = h.exec->runDriver().derivativeEvaluations();
  if (torv::IterationMatrix* m = h.exec->runDriver().iterationMatrix(1)) {
    c.patternPasses = m->sparse().patternPasses;
    c.columnPasses = m->sparse().columnPasses;
    c.searchEvaluations = m->sparse().searchEvaluations;
  }
  for (const std::string& l : hostRecord().lines) {
    if (l.rfind("  Number of Jacobian evaluations was ", 0) == 0)
      c.jacobians = std::stoi(l.substr(37));
    if (l.rfind("     Number of LU decompositions was ", 0) == 0)
      c.factorisations = std::stoi(l.substr(37));
  }
  return c;
}

void runCounts() {
  std::printf("\nIALG 2 runs of the line to T = 10, bounds 1.0E-4\n");
  std::printf("%6s %-28s %10s %10s %12s %10s\n", "n", "path", "Jacobians", "LU", "evaluations",
              "ms");
  for (int n : {400, 800}) {
    const struct {
      const char* name;
      torv::MatrixThresholds t;
    } paths[] = {
        {"LAPACK, refactor every change", {1, 1000000, false}},
        {"LAPACK, factors kept", {1, 1000000, true}},
        {"KLU, refactor every change", {1, 1, false}},
        {"KLU, factors kept", {1, 1, true}},
    };
    for (const auto& p : paths) {
      const RunCounts c = run(n, p.t);
      std::printf("%6d %-28s %10d %10d %12lld %10.1f\n", n, p.name, c.jacobians, c.factorisations,
                  c.evaluations, c.ms);
    }
  }
  // And the 10,000-state line on the default back-end (KLU), its pattern found from groups
  // of columns and, to compare, column by column.
  torv::MatrixThresholds byColumns;
  byColumns.patternFromGroups = false;
  for (const torv::MatrixThresholds& t : {torv::MatrixThresholds{}, byColumns}) {
    const RunCounts c = run(10000, t);
    std::printf(
        "%6d %-28s %10d %10d %12lld %10.1f  (%d patterns, %d by columns, %d search "
        "evaluations)\n",
        10000, t.patternFromGroups ? "default (KLU, factors kept)" : "KLU, pattern by columns",
        c.jacobians, c.factorisations, c.evaluations, c.ms, c.patternPasses, c.columnPasses,
        c.searchEvaluations);
  }
}

}  // namespace

int main() {
  kernelTimes();
  denseFactorTimes();
  runCounts();
  return 0;
}
