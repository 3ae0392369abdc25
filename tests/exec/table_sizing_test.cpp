// table_sizing_test.cpp - the table space sized from the model at start-up: large models run
// without -Nl, small ones keep the default table, -Nl wins, a size beyond 32-bit positions is
// refused, and an exhausted table names -Nl.
#include "exec/table_sizing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/model_main.h"
#include "exec/executive.h"
#include "support/model_builder.h"
#include "support/plugin_session.h"
#include "support/test_host.h"

namespace torv::testing {
namespace {

// A host whose text window is standard error, so that a death test sees what the executive
// wrote before it stopped.
void toStandardError(const char* text, int length) {
  std::fprintf(stderr, "%.*s\n", length, text);
}
int registerStandardError(const char* name, void** slot) {
  if (std::strcmp(name, "outputText") != 0) return 0;
  *slot = reinterpret_cast<void*>(&toStandardError);
  return 1;
}

// The real root of z^3 + z = c (Cardano; the discriminant is always positive).
double cubicRoot(double c) {
  const double d = std::sqrt(c * c / 4.0 + 1.0 / 27.0);
  return std::cbrt(c / 2.0 + d) + std::cbrt(c / 2.0 - d);
}

// One block: the chain X(1..n), X(1)' = 1 - X(1), X(i)' = X(i-1) - X(i), followed by k
// algebraic variables Z(1..k) with the residuals Z(i)^3 + Z(i) - (1 + i/k) X(1). The run
// stops at TSTOP.
class LargeModel {
 public:
  LargeModel(int n, int k, const std::string& args, TorvRegisterFn host = &registerAll,
             double cint = 0.01)
      : n_(n), k_(k) {
    resetHostRecord();
    StandardModelSpec shape;
    shape.states.push_back(variable("X", kDoubleType, {{1, n}}));
    if (k > 0) shape.states.push_back(variable("Z", kDoubleType, {{1, k}}));
    shape.cint = cint;
    shape.ialg = 5;
    auto built = makeStandardModel(shape);
    model_ = built.get();
    model_->at<std::int32_t>("ZZNIST")[0] = n;
    model_->at<std::int32_t>("ZZNAVR")[0] = k;
    model_->at<double>("MAXT")[0] = cint;
    model_->at<std::int32_t>("NSTP")[0] = 1;
    model_->onRun = [this](Executive& e) {
      runModelMain(e, {}, [this, &e] {
        if (*e.run().t >= stopTime - 0.5 * *e.run().cint) e.requestStop("");
      });
    };
    model_->onDerivatives = [this](Executive& e) {
      RunBlocks& r = e.run();
      const double* x = r.states;
      double* d = r.derivatives;
      d[0] = 1.0 - x[0];
      for (int i = 1; i < n_; ++i) d[i] = x[i - 1] - x[i];
      const double* z = x + n_;
      for (int i = 0; i < k_; ++i) d[n_ + i] = z[i] * z[i] * z[i] + z[i] - coefficient(i) * x[0];
    };
    exec = std::make_unique<Executive>(std::move(built));
    std::vector<char> text(args.begin(), args.end());
    text.push_back('\0');
    exec->modelInit("/models/large.so", text.data(), host);
  }

  double coefficient(int i) const { return 1.0 + static_cast<double>(i + 1) / k_; }

  std::vector<std::string> command(const std::string& line) {
    hostRecord().lines.clear();
    int status = 0;
    exec->execSimCommand(line.data(), static_cast<int>(line.size()), &status);
    EXPECT_EQ(status, 1) << line;
    return hostRecord().lines;
  }

  double state(int i) const { return exec->run().states[i]; }

  double stopTime = 0.05;
  std::unique_ptr<Executive> exec;

 private:
  int n_;
  int k_;
  BuiltModel* model_ = nullptr;
};

bool mentions(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// The numbers of the last listing row of PRINT (its first field is the line number).
std::vector<double> lastRow(const std::vector<std::string>& lines) {
  std::vector<double> values;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    int number = 0;
    if (!(in >> number)) continue;
    std::vector<double> row;
    for (double v = 0.0; in >> v;) row.push_back(v);
    if (!row.empty()) values = row;
  }
  return values;
}

TEST(TableSizing, TenThousandStatesPrepareRunAndPrintWithoutNl) {
  ScratchDirectory dir;
  LargeModel m(10000, 0, "-nC");
  EXPECT_GT(m.exec->tables().sizeWords(), table_sizing::kFloorWords);
  EXPECT_TRUE(m.command("PREPARE /ALL").empty());
  EXPECT_TRUE(m.command("OUTPUT /ALL /NCIOUT=100").empty());
  EXPECT_FALSE(mentions(m.command("START"), "Note above"));
  const double t = 0.05;
  EXPECT_NEAR(*m.exec->run().t, t, 1e-12);
  // The chain from rest under a unit input: X(1) = 1 - e^-t, X(2) = 1 - e^-t (1 + t).
  const std::vector<std::string> printed = m.command("PRINT X(1) X(2) X(10000)");
  const std::vector<double> row = lastRow(printed);
  ASSERT_EQ(row.size(), 3u) << ::testing::PrintToString(printed);
  EXPECT_NEAR(row[0], 1.0 - std::exp(-t), 1e-6);
  EXPECT_NEAR(row[1], 1.0 - std::exp(-t) * (1.0 + t), 1e-6);
  EXPECT_NEAR(row[2], 0.0, 1e-12);
  // Every element of the states' five arrays, hidden ones too: the lists are not the last
  // thing that fits.
  const std::vector<std::string> all = m.command("PREPARE /CLEAR X DX XIC ZZXERR ZZMERR");
  EXPECT_TRUE(all.empty()) << ::testing::PrintToString(all);
  EXPECT_FALSE(mentions(m.command("START"), "Note above"));
}

TEST(TableSizing, ManyAlgebraicVariablesStartAndSolveWithoutNl) {
  for (int k : {180, 1000}) {
    SCOPED_TRACE(k);
    ScratchDirectory dir;
    LargeModel m(1, k, "-nC", &registerAll, 0.01);
    m.stopTime = 0.02;
    EXPECT_TRUE(m.command("PREPARE /ALL").empty());
    const auto begun = std::chrono::steady_clock::now();
    const std::vector<std::string> run = m.command("START");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    std::printf("START with %d algebraic variables: %.2f s\n", k, seconds);
    EXPECT_FALSE(mentions(run, "Note above")) << ::testing::PrintToString(run);
    const double x = m.state(0);
    EXPECT_NEAR(x, 1.0 - std::exp(-0.02), 1e-6);
    for (int i : {0, k / 2, k - 1}) {
      EXPECT_NEAR(m.state(1 + i), cubicRoot(m.coefficient(i) * x), 1e-5) << "Z(" << i + 1 << ")";
    }
  }
}

// The documented formula, max(128000, 2 x implicit doubles + 5/4 x (20 x elements + 5 x states)
// + 64000) rounded up to a thousand, worked by hand for the test model: its run-time blocks
// hold 19 scalars, and each state element appears five times (the state, its derivative, its
// initial condition and its two error bounds).
TEST(TableSizing, StartupSizesTheTableFromTheModelUnlessNlIsGiven) {
  struct Case {
    int states;
    int algebraic;
    const char* args;
    std::int64_t words;
  };
  const Case cases[] = {
      // 20 x 69 + 5 x 10 = 1430: the default.
      {10, 0, "-nC", 128000},
      // (32)(10) doubles: 640 words; still the default.
      {1, 10, "-nC", 128000},
      // elements 19 + 5 x 181 = 924, lists 20 x 924 + 5 x 181 = 19385 (+ 4846), implicit
      // 2 x 372 x 180 = 133920: 222151.
      {1, 180, "-nC", 223000},
      // elements 50019, lists 1050380 (+ 262595): 1376975.
      {10000, 0, "-nC", 1377000},
      // -Nl always wins, below and above the default.
      {10000, 0, "-nC -Nl 900000", 900000},
      {10, 0, "-nC -Nl64000", 64000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.states) + " states, " + std::to_string(c.algebraic) +
                 " algebraic, " + c.args);
    ScratchDirectory dir;
    LargeModel m(c.states, c.algebraic, c.args);
    EXPECT_EQ(m.exec->tables().sizeWords(), c.words);
  }
}

TEST(TableSizingDeathTest, ASizeBeyondThirtyTwoBitPositionsIsRefusedAtStartup) {
  // 40000 algebraic variables need (80012)(40000) doubles: 6.4 billion words.
  EXPECT_EXIT(
      {
        ScratchDirectory dir;
        LargeModel(1, 40000, "-nC", &registerStandardError);
      },
      ::testing::ExitedWithCode(EXIT_FAILURE),
      "The model needs a runtime table of 640[0-9]{7} words, more than the 2147483632 "
      "that 32-bit table positions can address");
  // Given a size, the set-up's request is too large for any table, not a wrapped count.
  EXPECT_EXIT(
      {
        ScratchDirectory dir;
        LargeModel(1, 40000, "-nC -Nl 1000000", &registerStandardError);
      },
      ::testing::ExitedWithCode(EXIT_FAILURE),
      "No more table space\\. Max length used is[ 0-9]+\n"
      "This needs more than the 2147483632 words the table space can hold \\(-Nl\\)");
}

TEST(TableSizingDeathTest, ExhaustionNamesNlAndASizeThatServes) {
  // 180 algebraic variables need 133920 words at set-up: a table of 128000 cannot hold them.
  // 133920 words, with 24 of padding and a quarter more: 167430.
  EXPECT_EXIT(
      {
        ScratchDirectory dir;
        LargeModel(1, 180, "-nC -Nl 128000", &registerStandardError);
      },
      ::testing::ExitedWithCode(EXIT_FAILURE),
      "\\.\\.\\.\\.No more table space\\. Max length used is 133920\n"
      "Start again with -Nl 168000 or more \\(torv -- -Nl 168000\\) to make room for this");
  {
    ScratchDirectory dir;
    LargeModel m(1, 180, "-nC -Nl 168000");
    EXPECT_TRUE(m.command("PREPARE /ALL").empty());
    EXPECT_FALSE(mentions(m.command("START"), "Note above"));
  }
  // A list that outgrows the table suggests room for the whole request that failed.
  EXPECT_EXIT(
      {
        ScratchDirectory dir;
        LargeModel m(10000, 0, "-nC -Nl 128000", &registerStandardError);
        m.command("PREPARE /ALL");
      },
      ::testing::ExitedWithCode(EXIT_FAILURE),
      "No more table space\\. Max length used is[ 0-9]+\n"
      "Start again with -Nl [0-9]+000 or more \\(torv -- -Nl [0-9]+000\\) to make room for this");
}

// The default session of the generator-rectifier model keeps the default table: the same
// re-divisions, the same peak and the same close-down report as with -Nl 128000.
TEST(TableSizing, GenrectKeepsTheDefaultTableAndItsPeak) {
  // A data block of 40000 values holds 80000 words of values: more than half the default
  // table, so that the close-down reports the peak.
  std::vector<std::string> lines = {"PREPARE /ALL", "OUTPUT /ALL /NCIOUT=1000", "DATA D (T, WRM)"};
  for (int row = 0; row < 5000; ++row) {
    std::string line;
    for (int k = 0; k < 8; ++k) line += std::to_string(row * 8 + k) + " ";
    lines.push_back(line);
  }
  lines.emplace_back("END");
  lines.emplace_back("SET TSTOP=0.01");
  lines.emplace_back("START");
  std::vector<std::string> reports;
  for (const char* args : {"-nC", "-nC -Nl128000"}) {
    SCOPED_TRACE(args);
    ScratchDirectory dir;
    PluginSession session(args);
    EXPECT_EQ(session.commands(lines), TORV_STATUS_WAITING);
    session.take();
    session.command("QUIT");
    std::string report;
    for (const std::string& line : session.take()) {
      if (line.find("words table space used") != std::string::npos) report = line;
    }
    EXPECT_FALSE(report.empty());
    reports.push_back(report);
  }
  EXPECT_EQ(reports[0], reports[1]);
}

}  // namespace
}  // namespace torv::testing
