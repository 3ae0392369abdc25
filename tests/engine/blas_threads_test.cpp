// blas_threads_test.cpp - a threaded BLAS (OpenBLAS) is kept to one thread, and its idle pool
// ended, once the executive is up: our vectors are too short to share out, and the pool's idle
// threads spin.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iterator>

#include "engine/run_test_harness.h"

// OpenBLAS's own thread calls; null with any other BLAS.
extern "C" int openblas_get_num_threads() __attribute__((weak));
extern "C" void openblas_set_num_threads(int threads) __attribute__((weak));

namespace torv::testing {
namespace {

long threadsOfThisProcess() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<long>(std::distance(begin(tasks), end(tasks)));
}

TEST(BlasThreadsTest, OpenBlasRunsOneThreadOnceTheExecutiveIsUp) {
  if (openblas_get_num_threads == nullptr || openblas_set_num_threads == nullptr) {
    GTEST_SKIP() << "the BLAS in use is not OpenBLAS: it has no thread pool to restrict";
  }
  // Whatever an earlier executive in this process did: give the library its threads back.
  openblas_set_num_threads(2);
  ASSERT_EQ(openblas_get_num_threads(), 2);
  const long before = threadsOfThisProcess();

  RunHarness h;
  h.makeScalar(2, 0.1, [](double x, double) { return -x; });
  EXPECT_EQ(openblas_get_num_threads(), 1);
  if (before > 1) {
    EXPECT_LT(threadsOfThisProcess(), before) << "the idle pool is still there";
  }

  // A stiff run (LU factorisations and solves through the BLAS) still works on one thread.
  h.stopTime = 1.0;
  h.run(1);
  ASSERT_FALSE(h.points.empty());
  EXPECT_NEAR(h.points.back().x[0], std::exp(-h.points.back().t), 1e-3);
  EXPECT_EQ(openblas_get_num_threads(), 1);
}

}  // namespace
}  // namespace torv::testing
