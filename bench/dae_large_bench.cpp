// dae_large_bench.cpp - the differential-algebraic integrator (IALG 10) on large blocks: the
// Brusselator line written as a residual system (u' and v' of each of N cells, and the cell's
// reaction term w = u^2 v as an algebraic variable; m = 3N unknowns), bounds 1e-4 (relative
// and absolute), T = 0 to 10, output every 0.5.
//
// 1. The LU kernels alone on one iteration matrix of the line: LINPACK's dgefa/dgesl, LAPACK's
//    dgetrf/dgetrs, and KLU (analysed once, then refactored), per size: where each pays.
// 2. Whole runs by the executive on each of its paths (LINPACK below 100 unknowns, LAPACK,
//    KLU by grouped differences; the paths forced through the run's sizes), against IDA with
//    KLU and the analytic Jacobian, at sizes up to 10,002 unknowns.
//
// The IDA side needs the test reference library (TORV_BENCH_IDA_KLU).
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "engine/blas.h"
#include "engine/dae_matrix.h"
#include "engine/linpack.h"
#include "engine/run_driver.h"
#include "engine/run_test_harness.h"
#include "engine/sparse_jacobian.h"

#ifdef TORV_BENCH_IDA_KLU
#include <ida/ida.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_klu.h>
#include <sunmatrix/sunmatrix_sparse.h>
#endif

extern "C" {
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetrs_(const char* trans, const int* n, const int* nrhs, const double* a, const int* lda,
             const int* ipiv, double* b, const int* ldb, int* info, std::size_t transLength);
}

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

constexpr double kBound = 1e-4;
constexpr double kEnd = 10.0;
constexpr double kInterval = 0.5;

struct Line {
  int cells;
  double alpha() const { return 0.02 * (cells + 1) * (cells + 1); }
  void operator()(double, const double* y, double* out) const {
    const int N = cells;
    const double a = alpha();
    const double* u = y;
    const double* v = y + N;
    const double* w = y + 2 * N;
    for (int i = 0; i < N; ++i) {
      const double ul = i > 0 ? u[i - 1] : 1.0;
      const double ur = i < N - 1 ? u[i + 1] : 1.0;
      const double vl = i > 0 ? v[i - 1] : 3.0;
      const double vr = i < N - 1 ? v[i + 1] : 3.0;
      out[i] = 1.0 + w[i] - 4.0 * u[i] + a * (ul - 2.0 * u[i] + ur);
      out[N + i] = 3.0 * u[i] - w[i] + a * (vl - 2.0 * v[i] + vr);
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
      y[static_cast<std::size_t>(2 * cells + i)] = 3.0 * u * u;
    }
    return y;
  }
  // The iteration matrix dF/dy + cj dF/dy' of F = (f - y', g) at y, in compressed columns.
  void matrix(const double* y, double cj, torv::SparsePattern& p,
              std::vector<double>& values) const {
    const int N = cells;
    const double a = alpha();
    p.rows = p.columns = 3 * N;
    p.start.assign(1, 0);
    p.index.clear();
    values.clear();
    auto add = [&](int row, double value) {
      p.index.push_back(row);
      values.push_back(value);
    };
    for (int j = 0; j < N; ++j) {  // u_j
      if (j > 0) add(j - 1, a);
      add(j, -4.0 - 2.0 * a - cj);
      if (j < N - 1) add(j + 1, a);
      add(N + j, 3.0);
      add(2 * N + j, -2.0 * y[j] * y[N + j]);
      p.start.push_back(static_cast<int>(p.index.size()));
    }
    for (int j = 0; j < N; ++j) {  // v_j
      if (j > 0) add(N + j - 1, a);
      add(N + j, -2.0 * a - cj);
      if (j < N - 1) add(N + j + 1, a);
      add(2 * N + j, -y[j] * y[j]);
      p.start.push_back(static_cast<int>(p.index.size()));
    }
    for (int j = 0; j < N; ++j) {  // w_j
      add(j, 1.0);
      add(N + j, -1.0);
      add(2 * N + j, 1.0);
      p.start.push_back(static_cast<int>(p.index.size()));
    }
  }
};

// ---------------------------------------------------------------- the kernels

void kernels() {
  std::printf(
      "LU of one iteration matrix of the line, factor + solve, microseconds (median of "
      "repeats)\n%8s %12s %12s %12s %12s\n",
      "m", "LINPACK", "LAPACK", "KLU factor", "KLU refactor");
  for (const int cells : {10, 20, 30, 40, 50, 67, 100, 167, 333}) {
    const Line line{cells};
    const int m = 3 * cells;
    const std::vector<double> y = line.start();
    torv::SparsePattern p;
    std::vector<double> values;
    line.matrix(y.data(), 20.0, p, values);
    std::vector<double> dense(static_cast<std::size_t>(m) * m, 0.0);
    for (int j = 0; j < m; ++j) {
      for (int e = p.start[j]; e < p.start[j + 1]; ++e) {
        dense[static_cast<std::size_t>(p.index[e]) + static_cast<std::size_t>(j) * m] = values[e];
      }
    }
    const int repeats = std::max(3, 20000000 / (m * m * m / 3 + 1000));
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    std::vector<double> a(dense.size());
    std::vector<double> b(static_cast<std::size_t>(m));
    std::vector<int> pivots(static_cast<std::size_t>(m));
    std::vector<double> tl, tp, tk, tr;
    torv::KluFactors klu;
    klu.analyse(p);
    for (int r = 0; r < repeats; ++r) {
      a = dense;
      std::fill(b.begin(), b.end(), 1.0);
      auto s = Clock::now();
      int info = 0;
      torv::dgefa(a.data(), m, m, pivots.data(), &info);
      torv::dgesl(a.data(), m, m, pivots.data(), b.data(), 0);
      tl.push_back(since(s) * 1000.0);
      a = dense;
      s = Clock::now();
      dgetrf_(&m, &m, a.data(), &m, pivots.data(), &info);
      const int one = 1;
      dgetrs_("N", &m, &one, a.data(), &m, pivots.data(), b.data(), &m, &info, 1);
      tp.push_back(since(s) * 1000.0);
      if (r == 0) {
        s = Clock::now();
        klu.factor(values.data());
        klu.solve(b.data());
        tk.push_back(since(s) * 1000.0);
      } else {
        s = Clock::now();
        klu.factor(values.data());
        klu.solve(b.data());
        tr.push_back(since(s) * 1000.0);
      }
    }
    std::printf("%8d %12.1f %12.1f %12.1f %12.1f\n", m, median(tl), median(tp), median(tk),
                median(tr));
  }
}

// ---------------------------------------------------------------- whole runs

struct Run {
  double milliseconds = 0.0;
  long steps = -1;
  long residuals = -1;
  long jacobians = -1;
  std::vector<double> y;  // at T = kEnd
};

long counter(const char* label) {
  const std::string head = label;
  for (const std::string& l : torv::testing::hostRecord().lines) {
    if (l.rfind(head, 0) == 0) return std::stol(l.substr(head.size()));
  }
  return -1;
}

enum class Path { Default, Dense, Sparse };

Run runTorv(int cells, Path path) {
  using namespace torv;
  using namespace torv::testing;
  const Line line{cells};
  const int m = 3 * cells;
  StandardModelSpec shape;
  VariableRow u;
  u.name = "U";
  u.type = kDoubleType;
  u.dims = {{1, m}};
  shape.states.push_back(u);
  shape.cint = kInterval;
  shape.ialg = 10;
  auto model = makeStandardModel(shape);
  model->at<std::int32_t>("ZZNIST")[0] = 2 * cells;
  model->at<std::int32_t>("ZZNAVR")[0] = cells;
  RunHarness h;
  // The table space holds the model's dictionary and the run's lists: room for 10,002 states.
  h.arguments = "-nC -Nl 60000000";
  h.make(std::move(model));
  RunBlocks& r = h.exec->run();
  const std::vector<double> y0 = line.start();
  for (int i = 0; i < m; ++i) {
    r.initial[i] = y0[static_cast<std::size_t>(i)];
    r.xerr[i] = static_cast<float>(kBound);
    r.merr[i] = static_cast<float>(kBound);
  }
  r.maxt[0] = 1.0E30;
  h.derivatives = [&line](Executive& e) {
    RunBlocks& rb = e.run();
    line(*rb.t, rb.states, rb.derivatives);
  };
  if (path == Path::Dense) h.exec->runDriver().daeMatrixSizes() = DaeMatrixSizes{1, INT_MAX};
  if (path == Path::Sparse) h.exec->runDriver().daeMatrixSizes() = DaeMatrixSizes{1, 1};
  h.stopTime = kEnd + kInterval;
  const auto start = Clock::now();
  h.run(1);
  if (hostRecord().aborts > 0) {
    for (const std::string& l : hostRecord().lines) std::printf("  %s\n", l.c_str());
  }
  Run o;
  o.milliseconds = since(start);
  o.steps = counter("              Total number of steps ");
  o.residuals = counter("     Number of residual evaluations ");
  o.jacobians = counter("     Number of Jacobian evaluations ");
  o.y.assign(r.states, r.states + m);
  if (std::fabs(*r.t - kEnd) > 1e-9) std::printf("(run ended at %g)\n", *r.t);
  return o;
}

#ifdef TORV_BENCH_IDA_KLU

struct IdaData {
  Line line;
  torv::SparsePattern pattern;
  std::vector<double> values;
};

int idaResidual(sunrealtype t, N_Vector yy, N_Vector yp, N_Vector rr, void* user) {
  const IdaData& d = *static_cast<IdaData*>(user);
  const int m = 3 * d.line.cells;
  const double* y = N_VGetArrayPointer(yy);
  const double* p = N_VGetArrayPointer(yp);
  double* r = N_VGetArrayPointer(rr);
  d.line(t, y, r);
  for (int i = 0; i < 2 * d.line.cells; ++i) r[i] -= p[i];
  (void)m;
  return 0;
}

int idaJacobian(sunrealtype, sunrealtype cj, N_Vector yy, N_Vector, N_Vector, SUNMatrix J,
                void* user, N_Vector, N_Vector, N_Vector) {
  IdaData& d = *static_cast<IdaData*>(user);
  d.line.matrix(N_VGetArrayPointer(yy), cj, d.pattern, d.values);
  sunindextype* colptrs = SUNSparseMatrix_IndexPointers(J);
  sunindextype* rowvals = SUNSparseMatrix_IndexValues(J);
  sunrealtype* data = SUNSparseMatrix_Data(J);
  const int m = d.pattern.columns;
  for (int j = 0; j <= m; ++j) colptrs[j] = d.pattern.start[j];
  for (int e = 0; e < d.pattern.nonZeros(); ++e) {
    rowvals[e] = d.pattern.index[e];
    data[e] = d.values[e];
  }
  return 0;
}

Run runIda(int cells) {
  IdaData d{Line{cells}, {}, {}};
  const int m = 3 * cells;
  SUNContext ctx = nullptr;
  SUNContext_Create(nullptr, &ctx);
  N_Vector yy = N_VNew_Serial(m, ctx);
  N_Vector yp = N_VNew_Serial(m, ctx);
  const std::vector<double> y0 = d.line.start();
  std::vector<double> f(static_cast<std::size_t>(m));
  d.line(0.0, y0.data(), f.data());
  for (int i = 0; i < m; ++i) {
    NV_Ith_S(yy, i) = y0[static_cast<std::size_t>(i)];
    NV_Ith_S(yp, i) = i < 2 * cells ? f[static_cast<std::size_t>(i)] : 0.0;
  }
  void* ida = IDACreate(ctx);
  IDAInit(ida, idaResidual, 0.0, yy, yp);
  IDASStolerances(ida, kBound, kBound);
  IDASetUserData(ida, &d);
  IDASetMaxNumSteps(ida, 1000000);
  const int nnz = 5 * cells + 4 * cells + 3 * cells;
  SUNMatrix A = SUNSparseMatrix(m, m, nnz, CSC_MAT, ctx);
  SUNLinearSolver LS = SUNLinSol_KLU(yy, A, ctx);
  IDASetLinearSolver(ida, LS, A);
  IDASetJacFn(ida, idaJacobian);
  Run o;
  const auto start = Clock::now();
  sunrealtype t = 0.0;
  for (double out = kInterval; out <= kEnd + 1e-9; out += kInterval) {
    if (IDASolve(ida, out, &t, yy, yp, IDA_NORMAL) < 0) {
      std::printf("(IDA failed at %g)\n", t);
      break;
    }
  }
  o.milliseconds = since(start);
  long steps = 0, residuals = 0, jacobians = 0, lsResiduals = 0;
  IDAGetNumSteps(ida, &steps);
  IDAGetNumResEvals(ida, &residuals);
  IDAGetNumJacEvals(ida, &jacobians);
  IDAGetNumLinResEvals(ida, &lsResiduals);
  o.steps = steps;
  o.residuals = residuals + lsResiduals;
  o.jacobians = jacobians;
  o.y.assign(N_VGetArrayPointer(yy), N_VGetArrayPointer(yy) + m);
  IDAFree(&ida);
  SUNLinSolFree(LS);
  SUNMatDestroy(A);
  N_VDestroy(yy);
  N_VDestroy(yp);
  SUNContext_Free(&ctx);
  return o;
}

#endif

double deviation(const Run& a, const Run& b) {
  double worst = 0.0;
  for (std::size_t i = 0; i < a.y.size() && i < b.y.size(); ++i) {
    worst = std::max(worst, std::fabs(a.y[i] - b.y[i]) / (kBound + kBound * std::fabs(b.y[i])));
  }
  return worst;
}

void row(const char* what, int m, const Run& r, const Run* reference) {
  std::printf("%-14s %7d %10.1f %7ld %9ld %6ld", what, m, r.milliseconds, r.steps, r.residuals,
              r.jacobians);
  if (reference) std::printf(" %9.2g", deviation(r, *reference));
  std::printf("\n");
}

}  // namespace

int main() {
  torv::keepBlasSingleThreaded();  // as the plug-in does
  kernels();
  std::printf(
      "\nBrusselator line as a residual system, T = 0 to %g, bounds %g (wall ms; the "
      "last column: final state from IDA's, in bounds)\n",
      kEnd, kBound);
  std::printf("%-14s %7s %10s %7s %9s %6s %9s\n", "", "m", "ms", "steps", "residuals", "Jacs",
              "vs IDA");
  for (const int cells : {10, 20, 33, 50, 67, 100, 334, 1000, 3334}) {
    const int m = 3 * cells;
#ifdef TORV_BENCH_IDA_KLU
    const Run ida = runIda(cells);
    const Run* ref = &ida;
#else
    const Run* ref = nullptr;
#endif
    if (m < torv::kDaeDenseFrom) row("TORV LINPACK", m, runTorv(cells, Path::Default), ref);
    if (m <= 1002) row("TORV LAPACK", m, runTorv(cells, Path::Dense), ref);
    row("TORV KLU", m, runTorv(cells, Path::Sparse), ref);
#ifdef TORV_BENCH_IDA_KLU
    row("IDA KLU", m, ida, nullptr);
#endif
  }
  return 0;
}
