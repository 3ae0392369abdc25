// kit_compile_test.cpp - a declaration that breaks the dictionary format does not compile: each
// case is a small model source handed to the compiler (syntax and constant evaluation only),
// which must refuse it with the kit's message; the sound version of the same source compiles.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "support/test_host.h"

namespace torv::testing {
namespace {

// A whole model source; STATES, REALS and the algebraic variables are filled in by each case.
std::string modelSource(const std::string& states, const std::string& reals,
                        const std::string& algebraic) {
  const std::string declaration =
      algebraic.empty()
          ? std::string(
                "constexpr kit::Declaration kD{.states = kStates, "
                ".reals = kit::block<Reals>(kReals)};\n")
          : "constexpr kit::Algebraic kAlgebraic[] = {" + algebraic +
                "};\n"
                "constexpr kit::Declaration kD{.states = kStates, .algebraic = kAlgebraic, "
                ".reals = kit::block<Reals>(kReals)};\n";
  return "#include <torv/model_kit.h>\n"
         "namespace m {\n"
         "namespace kit = torv::kit;\n"
         "struct Reals { double MU = 1.0; double GAIN = 2.0; std::int32_t N = 0; };\n"
         "constexpr kit::State kStates[] = {" +
         states +
         "};\n"
         "constexpr kit::Variable kReals[] = {" +
         reals + "};\n" + declaration +
         "class M final : public kit::Model<kD, Reals> {\n"
         " public:\n"
         "  void derivatives(kit::Run& run) override { run.derivatives()[0] = -reals.MU; }\n"
         "  void terminationTest(kit::Run& run) override { run.requestStop(); }\n"
         "};\n"
         "}  // namespace m\n"
         "TORV_MODEL(m::M, m::kD)\n";
}

const std::string kState = "kit::state(\"X\", \"DX\", \"XIC\", kit::startsAt(1.0))";
const std::string kRows =
    "TORV_ROW(Reals, MU, kit::kParameter), TORV_ROW(Reals, GAIN, kit::kVariable)";

struct CompileCase {
  const char* name;
  std::string states;
  std::string reals;
  const char* message;  // empty: the source compiles
  std::string algebraic = {};
};
void PrintTo(const CompileCase& c, std::ostream* os) {
  *os << c.name;
}

class KitCompile : public ::testing::TestWithParam<CompileCase> {};

TEST_P(KitCompile, RefusesABrokenDeclarationWithItsMessage) {
  const CompileCase& c = GetParam();
  ScratchDirectory dir;
  dir.write("model.cpp", modelSource(c.states, c.reals, c.algebraic));
  const std::string command = std::string(TORV_CXX_COMPILER) + " -std=c++20 -fsyntax-only -I" +
                              TORV_SOURCE_ROOT + "/include model.cpp 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  if (std::string(c.message).empty()) {
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  } else {
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KitCompile,
    ::testing::Values(
        CompileCase{"Sound", kState, kRows, ""},
        CompileCase{"DuplicateName", kState,
                    "TORV_ROW(Reals, MU, kit::kParameter), "
                    "TORV_ROW(Reals, GAIN, kit::kVariable), "
                    "TORV_ROW(Reals, MU, kit::kVariable)",
                    "TORV model declaration: two rows have the same name"},
        CompileCase{"StateWithoutDerivative",
                    "kit::state(\"X\", \"\", \"XIC\", kit::startsAt(1.0))", kRows,
                    "TORV model declaration: a state has no derivative"},
        CompileCase{"NameTooLong",
                    "kit::state(\"X\", \"DX\", \"XINITIALVALUE\", kit::startsAt(1.0))", kRows,
                    "TORV model declaration: a name is longer than 12 characters"},
        CompileCase{"IntegerInTheDoubleBlock", kState,
                    kRows + ", TORV_ROW(Reals, N, kit::kParameter)",
                    "TORV model declaration: /ZZCOMU/ holds logicals, /ZZCOMP/ doubles"},
        CompileCase{"LogicalOfADouble", kState, "TORV_LOGICAL_ROW(Reals, MU, kit::kParameter)",
                    "TORV model declaration: a logical row must be a std::int32_t member"},
        CompileCase{"SoundAlgebraic", kState, kRows, "",
                    "kit::algebraic(\"Z\", \"RZ\", \"ZIC\", kit::startsAt(0.0), 2)"},
        CompileCase{"AlgebraicWithoutResidual", kState, kRows,
                    "TORV model declaration: an algebraic variable has no residual",
                    "kit::algebraic(\"Z\", \"\", \"ZIC\", kit::startsAt(0.0))"},
        CompileCase{"AlgebraicWithoutInitialGuess", kState, kRows,
                    "TORV model declaration: an algebraic variable has no initial guess",
                    "kit::algebraic(\"Z\", \"RZ\", \"\", kit::startsAt(0.0))"},
        CompileCase{"AlgebraicNamedAsAState", kState, kRows,
                    "TORV model declaration: two rows have the same name",
                    "kit::algebraic(\"Z\", \"DX\", \"ZIC\", kit::startsAt(0.0))"},
        CompileCase{"AlgebraicWithLowerCaseName", kState, kRows,
                    "TORV model declaration: a name must be an upper-case letter",
                    "kit::algebraic(\"Lambda\", \"RL\", \"LIC\", kit::startsAt(0.0))"},
        CompileCase{"AlgebraicWithoutElements", kState, kRows,
                    "TORV model declaration: an array's bounds do not fill its storage",
                    "kit::algebraic(\"Z\", \"RZ\", \"ZIC\", kit::startsAt(0.0), 0)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torv::testing
