// setup_scripts_test.cpp - scripts/packages.sh as scripts/run and scripts/test use it: running
// torv asks only for what building and running it needs; the tests ask for the rest too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/test_host.h"

namespace torv::testing {
namespace {

// Sources packages.sh in a shell where dpkg-query reports exactly the given packages
// installed and the user is not root, then asks for the package set named by `which`.
struct Outcome {
  int status;
  std::string said;
};
Outcome ensurePackages(const std::string& installed, const std::string& which) {
  const std::string script = std::string("source '") + TORV_SOURCE_ROOT +
                             "/scripts/packages.sh'\n"
                             "dpkg-query() { case \" " +
                             installed +
                             " \" in *\" ${@: -1} \"*) echo 'install ok installed';; esac; }\n"
                             "id() { echo 1000; }\n"
                             "torv_ensure_packages " +
                             which + "\n";
  ScratchDirectory dir;
  dir.write("check.sh", script);
  const int status = std::system("bash check.sh > check.out 2>&1");
  return {status, dir.read("check.out")};
}

TEST(SetupScripts, RunNeedsOnlyTheBuildPackages) {
  const std::string buildOnly =
      "cmake ninja-build g++ pkg-config libedit-dev libblas-dev libzip-dev libexpat1-dev";
  const Outcome run = ensurePackages(buildOnly, "run");
  EXPECT_EQ(run.status, 0) << run.said;
  // The full set still includes the test-only packages: with only the build packages, the
  // tests' call stops and names what is missing.
  const auto [status, said] = ensurePackages(buildOnly, "");
  ASSERT_NE(status, 0);
  for (const char* testOnly : {"libgtest-dev", "libsundials-dev", "valgrind", "slurmctld", "clang"})
    EXPECT_NE(said.find(testOnly), std::string::npos) << testOnly << "\n" << said;
  EXPECT_EQ(said.find("libedit-dev"), std::string::npos) << said;
  // Running torv still needs a compiler.
  const Outcome noCompiler = ensurePackages(
      "cmake ninja-build pkg-config libedit-dev libblas-dev libzip-dev libexpat1-dev", "run");
  EXPECT_NE(noCompiler.status, 0);
  EXPECT_NE(noCompiler.said.find("g++"), std::string::npos) << noCompiler.said;
}

}  // namespace
}  // namespace torv::testing
