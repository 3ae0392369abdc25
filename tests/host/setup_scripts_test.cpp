// setup_scripts_test.cpp - scripts/packages.sh as scripts/run and scripts/test use it: running
// torv asks only for what building and running it needs; the tests ask for the rest too. And
// scripts/run started in the checkout works in out/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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
      "cmake ninja-build g++ pkg-config libedit-dev libblas-dev librsvg2-dev libcairo2-dev "
      "libzip-dev libexpat1-dev libsuitesparse-dev liblapack-dev";
  const Outcome run = ensurePackages(buildOnly, "run");
  EXPECT_EQ(run.status, 0) << run.said;
  // The full set still includes the test-only packages: with only the build packages, the
  // tests' call stops and names what is missing.
  const auto [status, said] = ensurePackages(buildOnly, "");
  ASSERT_NE(status, 0);
  for (const char* testOnly :
       {"libgtest-dev", "libsundials-dev", "valgrind", "slurmctld", "clang", "chromium"})
    EXPECT_NE(said.find(testOnly), std::string::npos) << testOnly << "\n" << said;
  EXPECT_EQ(said.find("libedit-dev"), std::string::npos) << said;
  // Running torv still needs a compiler.
  const Outcome noCompiler = ensurePackages(
      "cmake ninja-build pkg-config libedit-dev libblas-dev libzip-dev libexpat1-dev "
      "libsuitesparse-dev liblapack-dev",
      "run");
  EXPECT_NE(noCompiler.status, 0);
  EXPECT_NE(noCompiler.said.find("g++"), std::string::npos) << noCompiler.said;
  // And the SVG renderer its PNG and PDF pages are made with.
  const Outcome noRenderer = ensurePackages(
      "cmake ninja-build g++ pkg-config libedit-dev libblas-dev libcairo2-dev libzip-dev "
      "libexpat1-dev libsuitesparse-dev liblapack-dev",
      "run");
  EXPECT_NE(noRenderer.status, 0);
  EXPECT_NE(noRenderer.said.find("librsvg2-dev"), std::string::npos) << noRenderer.said;
  // And KLU and LAPACK, which factor the stiff method's larger iteration matrices.
  const Outcome noSolvers =
      ensurePackages(buildOnly.substr(0, buildOnly.find(" libsuitesparse")), "run");
  EXPECT_NE(noSolvers.status, 0);
  for (const char* solver : {"libsuitesparse-dev", "liblapack-dev"})
    EXPECT_NE(noSolvers.said.find(solver), std::string::npos) << noSolvers.said;
}

// scripts/run in a stand-in checkout: cmake, dpkg-query and the built torv are stubs that say
// how they were called, so only the script's own choices are under test.
TEST(SetupScripts, RunInTheCheckoutWorksInOut) {
  ScratchDirectory dir;
  namespace fs = std::filesystem;
  const fs::path root = dir.path() / "checkout";
  fs::create_directories(root / "scripts");
  fs::create_directories(root / "build" / "app");
  fs::create_directories(dir.path() / "bin");
  fs::create_directories(dir.path() / "elsewhere");
  for (const char* script : {"run", "packages.sh"}) {
    fs::copy_file(fs::path(TORV_SOURCE_ROOT) / "scripts" / script, root / "scripts" / script);
  }
  dir.write("checkout/build/build.ninja", "");
  dir.write("checkout/build/app/torv", "#!/bin/sh\necho \"in $(pwd -P): $*\"\n");
  dir.write("bin/cmake", "#!/bin/sh\nexit 0\n");
  dir.write("bin/dpkg-query", "#!/bin/sh\necho 'install ok installed'\n");
  for (const char* stub : {"checkout/build/app/torv", "bin/cmake", "bin/dpkg-query"}) {
    fs::permissions(dir.path() / stub, fs::perms::owner_all);
  }
  const std::string path = "PATH=" + (dir.path() / "bin").string() + ":$PATH ";
  const std::string run = (root / "scripts" / "run").string();
  auto said = [&](const std::string& where, const std::string& arguments) {
    const std::string command = "cd " + where + " && " + path + run + " " + arguments + " > " +
                                (dir.path() / "said").string() + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return dir.read("said");
  };
  const std::string real = fs::canonical(root).string();
  const std::string inCheckout = said(real, "examples/session.cmd");
  EXPECT_NE(inCheckout.find("--workdir " + real + "/out examples/session.cmd"), std::string::npos)
      << inCheckout;
  EXPECT_NE(inCheckout.find("working in out/"), std::string::npos) << inCheckout;
  // A working directory given, or another directory: torv is run as asked.
  const std::string chosen = said(real, "--workdir cases x.cmd");
  EXPECT_NE(chosen.find(": --workdir cases x.cmd"), std::string::npos) << chosen;
  const std::string other = said((dir.path() / "elsewhere").string(), "x.cmd -- -nC");
  EXPECT_NE(other.find("elsewhere: x.cmd -- -nC"), std::string::npos) << other;
}

}  // namespace
}  // namespace torv::testing
