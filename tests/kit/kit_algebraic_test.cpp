// kit_algebraic_test.cpp - algebraic variables declared through the model kit: where their
// rows stand in the dictionary (after the states in /ZZCOMS/, /ZZCOMD/, /ZZCOMZ/, the error
// bounds), ZZNIST and ZZNAVR, a run under every kind of algorithm (the implicit solver with
// the multistep, Runge-Kutta and variable-step methods, and the differential-algebraic method)
// against the closed-form solution, and models of 180 and 1,000 algebraic variables.
#include <gtest/gtest.h>
#include <torv/model_kit.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "exec/executive.h"
#include "model/kit_model.h"
#include "support/test_host.h"

namespace torv::testing {
namespace {

namespace kit = torv::kit;

// X' = -X with the algebraic variables Z = 2 X, W(k) = k Z (k = 1..3) and Q = X^2, each given
// by its residual; INITIAL puts guesses into WIC that are far from the solution.
struct Reals {
  double TSTOP = 1.0;
};
constexpr kit::State kStates[] = {kit::state("X", "DX", "XIC", kit::startsAt(1.0))};
constexpr kit::Algebraic kAlgebraic[] = {
    kit::algebraic("Z", "RZ", "ZIC", kit::startsAt(2.5)),
    kit::algebraic("W", "RW", "WIC", kit::computedStart(), 3),
    kit::algebraic("Q", "RQ", "QIC", kit::fixedStart(0.5)),
};
constexpr kit::Variable kReals[] = {TORV_ROW(Reals, TSTOP, kit::kParameter)};
constexpr kit::Declaration kLoops{
    .states = kStates,
    .algebraic = kAlgebraic,
    .reals = kit::block<Reals>(kReals),
    .run =
        {.cint = 0.1, .ialg = 10, .nstp = 10, .absoluteError = 1.0E-9f, .relativeError = 1.0E-9f},
};
static_assert(kit::check(kLoops).ok());
static_assert(kit::stateElements(kLoops) == 1 && kit::algebraicElements(kLoops) == 5);

class Loops final : public kit::Model<kLoops, Reals> {
 public:
  void initial(kit::Run& run) override {
    double* guess = run.initialGuesses();
    for (int k = 1; k <= 3; ++k) guess[k] = -1.0 * k;  // W's guesses; Z's is guess[0]
  }
  void derivatives(kit::Run& run) override {
    const double x = run.states()[0];
    const double* a = run.algebraic();
    double* r = run.residuals();
    run.derivatives()[0] = -x;
    r[0] = a[0] - 2.0 * x;
    for (int k = 1; k <= 3; ++k) r[k] = a[k] - k * a[0];
    r[4] = a[4] - x * x;
  }
  void terminationTest(kit::Run& run) override {
    if (run.t() > reals.TSTOP - 0.5 * run.cint()) run.requestStop();
  }
};

struct Row {
  std::string name;
  std::int32_t type;
  std::int32_t offset;
  std::vector<std::pair<int, int>> pairs;
};

// The rows read back from the three tables, as the documented format describes them.
std::vector<Row> readRows(const kit::TableView& t) {
  std::vector<Row> rows;
  for (int k = 0; t.rows[3 * k + 2] != 0; ++k) {
    const char* start = t.names + t.rows[3 * k + 2] - 1;
    Row r{std::string(start, std::strchr(start, ';')), t.rows[3 * k] & 0xff, t.rows[3 * k + 1], {}};
    if (const int index = t.rows[3 * k] >> 8; index > 0) {
      const std::int32_t* d = t.descriptors + index - 1;
      if ((r.type & 15) == 0) {
        r.pairs.emplace_back(d[0], d[1]);
      } else {
        for (int j = 0; !(d[2 * j] == 0 && d[2 * j + 1] == -1); ++j) {
          r.pairs.emplace_back(d[2 * j], d[2 * j + 1]);
        }
      }
    }
    rows.push_back(r);
  }
  return rows;
}

std::vector<Row> rowsBetween(const std::vector<Row>& rows, const std::string& first,
                             const std::string& last) {
  std::vector<Row> out;
  bool in = false;
  for (const Row& r : rows) {
    if (r.name == first) in = true;
    if (in) out.push_back(r);
    if (r.name == last) break;
  }
  return out;
}

void expectRows(const std::vector<Row>& got, const std::vector<Row>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) {
    SCOPED_TRACE(want[k].name);
    EXPECT_EQ(got[k].name, want[k].name);
    EXPECT_EQ(got[k].type, want[k].type);
    EXPECT_EQ(got[k].offset, want[k].offset);
    EXPECT_EQ(got[k].pairs, want[k].pairs);
  }
}

TEST(KitAlgebraic, RowsStandAfterTheStatesInEveryStateSizedBlock) {
  const kit::TableView t = kit::kTablesOf<kLoops>.view();
  const std::string names(t.names);
  EXPECT_NE(names.find("/ZZCOMS/;X;Z;W;Q;/ZZCOMD/;DX;RZ;RW;RQ;/ZZCOMZ/;XIC;ZIC;WIC;QIC;"
                       "/ZZCOMX/;ZZXERR;/ZZCOMM/;ZZMERR;/ZZCOMU/;/ZZCOMP/;TSTOP;/ZZCOMC/;"),
            std::string::npos)
      << names;
  const std::vector<Row> rows = readRows(t);
  // Type words: 4 double, 1 single, + 16 hidden, + 32 constant; a header carries its bytes.
  // Six unknowns: 48 bytes of doubles, 24 of singles; a residual is hidden like a derivative;
  // a guess is a constant when the user sets it, hidden too when fixed, plain when computed.
  expectRows(rowsBetween(rows, "/ZZCOMS/", "ZZMERR"), {
                                                          {"/ZZCOMS/", 0, 0, {{1, 48}}},
                                                          {"X", 4, 0, {}},
                                                          {"Z", 4, 8, {}},
                                                          {"W", 4, 16, {{1, 3}}},
                                                          {"Q", 4, 40, {}},
                                                          {"/ZZCOMD/", 0, 0, {{1, 48}}},
                                                          {"DX", 4 + 16, 0, {}},
                                                          {"RZ", 4 + 16, 8, {}},
                                                          {"RW", 4 + 16, 16, {{1, 3}}},
                                                          {"RQ", 4 + 16, 40, {}},
                                                          {"/ZZCOMZ/", 0, 0, {{1, 48}}},
                                                          {"XIC", 4 + 32, 0, {}},
                                                          {"ZIC", 4 + 32, 8, {}},
                                                          {"WIC", 4, 16, {{1, 3}}},
                                                          {"QIC", 4 + 16 + 32, 40, {}},
                                                          {"/ZZCOMX/", 0, 0, {{1, 24}}},
                                                          {"ZZXERR", 1 + 16 + 32, 0, {{1, 6}}},
                                                          {"/ZZCOMM/", 0, 0, {{1, 24}}},
                                                          {"ZZMERR", 1 + 16 + 32, 0, {{1, 6}}},
                                                      });
}

class KitAlgebraicRun : public ::testing::Test {
 protected:
  void SetUp() override {
    resetHostRecord();
    auto code = std::make_unique<Loops>();
    exec = std::make_unique<Executive>(
        makeKitModel(kit::kTablesOf<kLoops>.view(), kLoops, std::move(code)));
    initForTest(*exec, "/models/loops.so");
    hostRecord().lines.clear();
  }
  std::vector<std::string> command(const std::string& line) {
    const std::size_t before = hostRecord().lines.size();
    int status = 0;
    exec->execSimCommand(line.data(), static_cast<int>(line.size()), &status);
    EXPECT_EQ(status, 1) << line;
    return {hostRecord().lines.begin() + static_cast<std::ptrdiff_t>(before),
            hostRecord().lines.end()};
  }

  ScratchDirectory dir;
  std::unique_ptr<Executive> exec;
};

TEST_F(KitAlgebraicRun, CountsAndStartingValuesComeFromTheDeclaration) {
  const RunBlocks& r = exec->run();
  EXPECT_EQ(r.stateCount, 6);
  EXPECT_EQ(r.nist[0], 1);
  EXPECT_EQ(r.navr[0], 5);
  EXPECT_EQ(r.ndst[0], 0);
  EXPECT_EQ(r.initial[0], 1.0);
  EXPECT_EQ(r.initial[1], 2.5);
  EXPECT_EQ(r.initial[5], 0.5);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(r.xerr[i], 1.0E-9f) << i;
    EXPECT_EQ(r.merr[i], 1.0E-9f) << i;
  }
  // The user reaches the guesses and the algebraic variables by name.
  command("SET ZIC=3");
  EXPECT_EQ(r.initial[1], 3.0);
}

// Every kind of method solves the algebraic variables: the implicit solver before each
// evaluation of the multistep (1, 2), fixed-step (3, 4, 5) and variable-step Runge-Kutta (8, 9)
// methods, and the differential-algebraic method (10) together with the state.
TEST_F(KitAlgebraicRun, EveryMethodSolvesTheAlgebraicVariables) {
  const RunBlocks& r = exec->run();
  for (int ialg : {1, 2, 3, 4, 5, 8, 9, 10}) {
    SCOPED_TRACE(::testing::Message() << "IALG " << ialg);
    // At a step of 0.001 Euler's error is about 2e-4 at T = 1, the second-order method's 1e-7.
    command(ialg == 3 || ialg == 4 ? "SET NSTP=100" : "SET NSTP=10");
    command("SET IALG=" + std::to_string(ialg));
    const std::vector<std::string> shown = command("START");
    for (const std::string& line : shown) {
      EXPECT_EQ(line.find("not calculated"), std::string::npos) << line;
      EXPECT_EQ(line.find("Stop flag"), std::string::npos) << line;
    }
    ASSERT_NEAR(*r.t, 1.0, 1e-12);
    const double x = r.states[0];
    EXPECT_NEAR(x, std::exp(-1.0), ialg == 3 ? 3e-4 : 1e-6);
    // The loops hold at the state the method reached, to the solvers' tolerance.
    EXPECT_NEAR(r.states[1], 2.0 * x, 1e-7);
    for (int k = 1; k <= 3; ++k) EXPECT_NEAR(r.states[1 + k], 2.0 * k * x, 1e-7) << k;
    EXPECT_NEAR(r.states[5], x * x, 1e-7);
  }
}

// ---------------------------------------------------------------- many algebraic variables

// N scalar algebraic variables A1..AN (residuals RA1.., guesses A1IC..): A(i) = i X / N.
template <int N>
struct ManyNames {
  char text[N][3][8] = {};
};
template <int N>
constexpr ManyNames<N> makeNames() {
  ManyNames<N> m;
  for (int i = 0; i < N; ++i) {
    char digits[8] = {};
    int n = i + 1, len = 0;
    char rev[8] = {};
    while (n > 0) {
      rev[len++] = static_cast<char>('0' + n % 10);
      n /= 10;
    }
    for (int k = 0; k < len; ++k) digits[k] = rev[len - 1 - k];
    auto put = [&](int which, const char* prefix, const char* suffix) {
      int at = 0;
      for (const char* p = prefix; *p; ++p) m.text[i][which][at++] = *p;
      for (int k = 0; k < len; ++k) m.text[i][which][at++] = digits[k];
      for (const char* p = suffix; *p; ++p) m.text[i][which][at++] = *p;
    };
    put(0, "A", "");
    put(1, "RA", "");
    put(2, "A", "IC");
  }
  return m;
}
template <int N>
inline constexpr ManyNames<N> kManyNames = makeNames<N>();
template <int N>
constexpr std::array<kit::Algebraic, N> makeMany() {
  std::array<kit::Algebraic, N> rows{};
  for (int i = 0; i < N; ++i) {
    rows[static_cast<std::size_t>(i)] =
        kit::algebraic(kManyNames<N>.text[i][0], kManyNames<N>.text[i][1], kManyNames<N>.text[i][2],
                       kit::startsAt(0.0));
  }
  return rows;
}
template <int N>
inline constexpr std::array<kit::Algebraic, N> kManyRows = makeMany<N>();
template <int N>
inline constexpr kit::Declaration kMany{
    .states = kStates,
    .algebraic = kManyRows<N>,
    .reals = kit::block<Reals>(kReals),
    .run = {.cint = 0.1, .ialg = 10, .nstp = 1, .absoluteError = 1.0E-8f, .relativeError = 1.0E-8f},
};
static_assert(kit::check(kMany<180>).ok());
static_assert(kit::check(kMany<1000>).ok());

template <int N>
class Many final : public kit::Model<kMany<N>, Reals> {
 public:
  void derivatives(kit::Run& run) override {
    const double x = run.states()[0];
    const double* a = run.algebraic();
    double* r = run.residuals();
    run.derivatives()[0] = -x;
    for (int i = 0; i < N; ++i) r[i] = a[i] - (i + 1.0) * x / N;
  }
  void terminationTest(kit::Run& run) override {
    if (run.t() > this->reals.TSTOP - 0.5 * run.cint()) run.requestStop();
  }
};

template <int N>
void checkMany(std::int64_t tableWords) {
  const kit::TableView t = kit::kTablesOf<kMany<N>>.view();
  const std::vector<Row> rows = readRows(t);
  // The run-time rows, N + 1 unknowns in each of the five state-sized blocks, TSTOP, the
  // model's three headers.
  const std::vector<Row> block = rowsBetween(rows, "/ZZCOMS/", "/ZZCOMD/");
  ASSERT_EQ(block.size(), static_cast<std::size_t>(N + 3));
  EXPECT_EQ(block.front().pairs, (std::vector<std::pair<int, int>>{{1, 8 * (N + 1)}}));
  for (int i = 0; i < N; ++i) {
    const Row& a = block[static_cast<std::size_t>(i + 2)];
    ASSERT_EQ(a.name, "A" + std::to_string(i + 1));
    EXPECT_EQ(a.offset, 8 * (i + 1));
  }
  const std::vector<Row> residuals = rowsBetween(rows, "/ZZCOMD/", "/ZZCOMZ/");
  ASSERT_EQ(residuals.size(), static_cast<std::size_t>(N + 3));
  EXPECT_EQ(residuals[static_cast<std::size_t>(N + 1)].name, "RA" + std::to_string(N));
  EXPECT_EQ(residuals[static_cast<std::size_t>(N + 1)].type, 4 + 16);
  const std::vector<Row> bounds = rowsBetween(rows, "ZZXERR", "ZZXERR");
  ASSERT_EQ(bounds.size(), 1u);
  EXPECT_EQ(bounds[0].pairs, (std::vector<std::pair<int, int>>{{1, N + 1}}));

  ScratchDirectory dir;
  resetHostRecord();
  Executive exec(makeKitModel(t, kMany<N>, std::make_unique<Many<N>>()));
  initForTest(exec, "/models/many.so", "-nC -Nl " + std::to_string(tableWords));
  const RunBlocks& r = exec.run();
  EXPECT_EQ(r.stateCount, N + 1);
  EXPECT_EQ(r.nist[0], 1);
  EXPECT_EQ(r.navr[0], N);
  // A short run under each solver of algebraic variables.
  for (int ialg : {10, 2}) {
    SCOPED_TRACE(::testing::Message() << "IALG " << ialg);
    for (const std::string& line :
         {"SET TSTOP=0.2 IALG=" + std::to_string(ialg), std::string("START")}) {
      int status = 0;
      exec.execSimCommand(line.data(), static_cast<int>(line.size()), &status);
      EXPECT_EQ(status, 1) << line;
    }
    ASSERT_NEAR(*r.t, 0.2, 1e-12);
    const double x = r.states[0];
    EXPECT_NEAR(x, std::exp(-0.2), 1e-6);
    for (int i = 0; i < N; i += N / 10) {
      EXPECT_NEAR(r.states[1 + i], (i + 1.0) * x / N, 1e-7) << "A" << i + 1;
    }
    EXPECT_NEAR(r.states[N], x, 1e-7);
  }
}

TEST(KitAlgebraic, HundredAndEightyAlgebraicVariables) {
  // The implicit solver keeps (2k + 12) k doubles for k algebraic variables.
  checkMany<180>(4000000);
}

TEST(KitAlgebraic, ThousandAlgebraicVariables) {
  checkMany<1000>(16000000);
}

}  // namespace
}  // namespace torv::testing
