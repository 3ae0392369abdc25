// eigen_bench.cpp - the general real eigen solver against LAPACK dgeev on random matrices of
// order 25 to 800: eigenvalues alone and with the eigenvectors. The counter "deviation" is
// the largest distance between our eigenvalues and dgeev's, relative to the matrix norm.
//
// dgeev comes from the tests' reference library; without it (TORV_BENCH_LAPACK undefined)
// only our solver is measured.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

#include "analysis/eigen.h"

#ifdef TORV_BENCH_LAPACK
#include "analysis/lapack_reference.h"
#endif

namespace {

std::vector<double> randomMatrix(int n) {
  std::mt19937 gen(static_cast<unsigned>(n));
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> a(static_cast<std::size_t>(n) * n);
  for (double& x : a) x = u(gen);
  return a;
}

double frobenius(const std::vector<double>& a) {
  double s = 0.0;
  for (double x : a) s += x * x;
  return std::sqrt(s);
}

void ours(benchmark::State& state, bool vectors) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> a = randomMatrix(n);
  const std::size_t nn = a.size();
  std::vector<double> work(nn), wr(static_cast<std::size_t>(n)), wi(static_cast<std::size_t>(n));
  std::vector<float> zr(nn), zi(nn);
  for (auto _ : state) {
    work = a;
    const int error =
        torv::eigenGeneral(n, work.data(), vectors, wr.data(), wi.data(), zr.data(), zi.data());
    benchmark::DoNotOptimize(error);
    benchmark::DoNotOptimize(wr.data());
  }
#ifdef TORV_BENCH_LAPACK
  std::vector<std::complex<double>> reference = torv::testing::lapackEigenvalues(n, a);
  double worst = 0.0;
  for (int i = 0; i < n; ++i) {
    const std::complex<double> z(wr[i], wi[i]);
    auto best = std::min_element(reference.begin(), reference.end(),
                                 [&](auto x, auto y) { return std::abs(x - z) < std::abs(y - z); });
    worst = std::max(worst, std::abs(*best - z));
    reference.erase(best);
  }
  state.counters["deviation"] = worst / frobenius(a);
#endif
}

void BM_EigenValues(benchmark::State& state) {
  ours(state, false);
}
void BM_EigenVectors(benchmark::State& state) {
  ours(state, true);
}
// The orders around the EIGEN listing's switch to LAPACK (kLapackEigenFrom).
void orders(benchmark::internal::Benchmark* b) {
  for (int n : {25, 50, 100, 150, 200, 300, 400, 500, 600, 800}) b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_EigenValues)->Apply(orders);
BENCHMARK(BM_EigenVectors)->Apply(orders);

// The plug-in's own LAPACK path (workspace query, vector unpacking), which the EIGEN listing
// takes from kLapackEigenFrom on.
void lapackPath(benchmark::State& state, bool vectors) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> a = randomMatrix(n);
  const std::size_t nn = a.size();
  std::vector<double> work(nn), wr(static_cast<std::size_t>(n)), wi(static_cast<std::size_t>(n));
  std::vector<float> zr(nn), zi(nn);
  for (auto _ : state) {
    work = a;
    const int error =
        torv::eigenLapack(n, work.data(), vectors, wr.data(), wi.data(), zr.data(), zi.data());
    benchmark::DoNotOptimize(error);
    benchmark::DoNotOptimize(wr.data());
  }
}
void BM_LapackPathValues(benchmark::State& state) {
  lapackPath(state, false);
}
void BM_LapackPathVectors(benchmark::State& state) {
  lapackPath(state, true);
}
BENCHMARK(BM_LapackPathValues)->Apply(orders);
BENCHMARK(BM_LapackPathVectors)->Apply(orders);

#ifdef TORV_BENCH_LAPACK
void lapack(benchmark::State& state, bool vectors) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> a = randomMatrix(n);
  std::vector<double> work(a.size()), wr(static_cast<std::size_t>(n)),
      wi(static_cast<std::size_t>(n)), vr(a.size());
  const int lwork = 8 * n + 64;
  std::vector<double> scratch(static_cast<std::size_t>(lwork));
  double dummy = 0.0;
  const int one = 1;
  for (auto _ : state) {
    work = a;
    int info = 0;
    dgeev_("N", vectors ? "V" : "N", &n, work.data(), &n, wr.data(), wi.data(), &dummy, &one,
           vectors ? vr.data() : &dummy, vectors ? &n : &one, scratch.data(), &lwork, &info, 1, 1);
    benchmark::DoNotOptimize(info);
  }
}
void BM_DgeevValues(benchmark::State& state) {
  lapack(state, false);
}
void BM_DgeevVectors(benchmark::State& state) {
  lapack(state, true);
}
BENCHMARK(BM_DgeevValues)->Apply(orders);
BENCHMARK(BM_DgeevVectors)->Apply(orders);
#endif

}  // namespace

BENCHMARK_MAIN();
