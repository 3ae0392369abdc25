// kit_declaration_test.cpp - the model kit: the dictionary it builds from a declaration, the
// rules it refuses a declaration for (at load time, with the message), and a kit model run
// through the executive's commands.
#include <gtest/gtest.h>
#include <torv/model_kit.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "exec/executive.h"
#include "model/kit_model.h"
#include "support/test_host.h"

namespace torv::testing {
namespace {

namespace kit = torv::kit;

// A model of every shape the kit allows: scalar and array states with each kind of initial
// condition, a logical, doubles with default and explicit bounds, and the remaining types.
struct Logicals {
  std::int32_t ON = kit::kTrue;
};
struct Reals {
  double GAIN = 2.0;
  double TABLE[10] = {};
  double GRID[3][2] = {};  // GRID(i, j) is GRID[j - 1][i - 1]: the first subscript runs fastest
  double OUT = kit::kUnset;
};
struct Others {
  std::int32_t COUNT = 3;
  float SCALE = 0.5f;
  char LABEL[8] = {'S', 'P', 'R', 'I', 'N', 'G', ' ', ' '};
};

constexpr kit::State kStates[] = {
    kit::state("X", "DX", "XIC", kit::startsAt(1.0)),
    kit::state("Y", "DY", "YIC", kit::computedStart(), 3),
    kit::state("Z", "DZ", "ZIC", kit::fixedStart(0.5)),
};
constexpr kit::Variable kLogicals[] = {TORV_LOGICAL_ROW(Logicals, ON, kit::kParameter)};
constexpr kit::Variable kReals[] = {
    TORV_ROW(Reals, GAIN, kit::kParameter),
    TORV_ROW(Reals, TABLE, kit::kParameter).withBounds({{0, 9}}),
    TORV_ROW(Reals, GRID, kit::kHiddenVariable),
    TORV_ROW(Reals, OUT, kit::kVariable),
};
constexpr kit::Variable kOthers[] = {
    TORV_ROW(Others, COUNT, kit::kParameter),
    TORV_ROW(Others, SCALE, kit::kHiddenConstant),
    TORV_ROW(Others, LABEL, kit::kParameter),
};
constexpr kit::Declaration kShapes{
    .states = kStates,
    .logicals = kit::block<Logicals>(kLogicals),
    .reals = kit::block<Reals>(kReals),
    .others = kit::block<Others>(kOthers),
    .run = {.cint = 0.25, .ialg = 5, .nstp = 4},
};
static_assert(kit::check(kShapes).ok());

// Y' = -GAIN Y elementwise, X' = OUT = -X, Z' = 0; INITIAL sets Y(k) = k.
class Shapes final : public kit::Model<kShapes, Reals, Logicals, Others> {
 public:
  void initial(kit::Run& run) override {
    double* ic = run.initialConditions();
    for (int k = 0; k < 3; ++k) ic[1 + k] = k + 1.0;
    ++initialRuns;
  }
  void derivatives(kit::Run& run) override {
    const double* x = run.states();
    double* dx = run.derivatives();
    reals.OUT = -x[0];
    dx[0] = reals.OUT;
    for (int k = 0; k < 3; ++k) dx[1 + k] = -reals.GAIN * x[1 + k];
    dx[4] = 0.0;
  }
  void terminationTest(kit::Run& run) override {
    if (run.t() >= 1.0 - 0.5 * run.cint()) run.requestStop();
  }
  Reals& realBlock() { return reals; }
  int initialRuns = 0;
};

struct Row {
  std::string name;
  std::int32_t type;  // data type and flags
  std::int32_t offset;
  std::vector<std::pair<int, int>> pairs;  // the descriptor, (0, -1) left off
};

// The rows as the documented format describes them, read back from the three tables.
std::vector<Row> readRows(const kit::TableView& t) {
  std::vector<Row> rows;
  for (int k = 0; t.rows[3 * k + 2] != 0; ++k) {
    const char* start = t.names + t.rows[3 * k + 2] - 1;
    Row r{std::string(start, std::strchr(start, ';')), t.rows[3 * k] & 0xff, t.rows[3 * k + 1], {}};
    const int index = t.rows[3 * k] >> 8;
    if (index > 0) {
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

TEST(KitDictionary, DeclarationBecomesTheDocumentedRows) {
  const kit::TableView t = kit::kTablesOf<kShapes>.view();
  EXPECT_STREQ(t.names,
               "/ZZCOMI/;T;ZZTICG;CINT;ZZIERR;ZZNBLK;ZZICON;ZZSTFL;ZZFRFL;ZZICFL;ZZRNFL;ZZJEFL;"
               "ZZSEED;ZZNIST;/ZZCOMJ/;ZZNDST;/ZZCOMV/;ZZNAVR;/ZZCOMA/;IALG;/ZZCOMN/;NSTP;"
               "/ZZCOMH/;MAXT;/ZZCOMG/;MINT;/ZZCOMS/;X;Y;Z;/ZZCOMD/;DX;DY;DZ;/ZZCOMZ/;XIC;YIC;ZIC;"
               "/ZZCOMX/;ZZXERR;/ZZCOMM/;ZZMERR;/ZZCOMU/;ON;/ZZCOMP/;GAIN;TABLE;GRID;OUT;"
               "/ZZCOMC/;COUNT;SCALE;LABEL;");
  const std::vector<Row> rows = readRows(t);
  ASSERT_EQ(static_cast<int>(rows.size()), t.rowCount);
  // Type words: data type (1 single, 2 integer, 3 logical, 4 double, 5 character) + 16 hidden
  // + 32 constant; headers carry (1, bytes).
  const std::vector<Row> tail = {
      {"/ZZCOMS/", 0, 0, {{1, 40}}},
      {"X", 4, 0, {}},
      {"Y", 4, 8, {{1, 3}}},
      {"Z", 4, 32, {}},
      {"/ZZCOMD/", 0, 0, {{1, 40}}},
      {"DX", 4 + 16, 0, {}},
      {"DY", 4 + 16, 8, {{1, 3}}},
      {"DZ", 4 + 16, 32, {}},
      {"/ZZCOMZ/", 0, 0, {{1, 40}}},
      {"XIC", 4 + 32, 0, {}},
      {"YIC", 4, 8, {{1, 3}}},
      {"ZIC", 4 + 16 + 32, 32, {}},
      {"/ZZCOMX/", 0, 0, {{1, 20}}},
      {"ZZXERR", 1 + 16 + 32, 0, {{1, 5}}},
      {"/ZZCOMM/", 0, 0, {{1, 20}}},
      {"ZZMERR", 1 + 16 + 32, 0, {{1, 5}}},
      {"/ZZCOMU/", 0, 0, {{1, 4}}},
      {"ON", 3 + 32, 0, {}},
      {"/ZZCOMP/", 0, 0, {{1, 144}}},
      {"GAIN", 4 + 32, 0, {}},
      {"TABLE", 4 + 32, 8, {{0, 9}}},
      {"GRID", 4 + 16, 88, {{1, 2}, {1, 3}}},
      {"OUT", 4, 136, {}},
      {"/ZZCOMC/", 0, 0, {{1, 16}}},
      {"COUNT", 2 + 32, 0, {}},
      {"SCALE", 1 + 16 + 32, 4, {}},
      {"LABEL", 5 + 32, 8, {{1, 8}}},
  };
  ASSERT_GE(rows.size(), tail.size());
  for (std::size_t k = 0; k < tail.size(); ++k) {
    const Row& got = rows[rows.size() - tail.size() + k];
    SCOPED_TRACE(tail[k].name);
    EXPECT_EQ(got.name, tail[k].name);
    EXPECT_EQ(got.type, tail[k].type);
    EXPECT_EQ(got.offset, tail[k].offset);
    EXPECT_EQ(got.pairs, tail[k].pairs);
  }
  // The run-control block: ZZNIST counts state elements; ZZIERR is a hidden logical at 24.
  EXPECT_EQ(rows[0].pairs, (std::vector<std::pair<int, int>>{{1, 64}}));
  EXPECT_EQ(rows[4].name, "ZZIERR");
  EXPECT_EQ(rows[4].type, 3 + 16);
  EXPECT_EQ(rows[4].offset, 24);
}

// A declaration under test, put together at run time (the rows bound by hand).
struct Draft {
  std::vector<kit::State> states = {kit::state("X", "DX", "XIC", kit::startsAt(1.0))};
  std::vector<kit::Variable> reals = {real("GAIN", 0)};
  std::size_t realBytes = 8;
  std::vector<kit::Variable> logicals;
  std::size_t logicalBytes = 0;
  std::vector<kit::Algebraic> algebraic;
  static kit::Variable real(std::string_view name, std::size_t offset) {
    kit::Variable v;
    v.name = name;
    v.type = kit::Type::kDouble;
    v.role = kit::kParameter;
    v.offset = offset;
    v.bytes = 8;
    v.elementBytes = 8;
    return v;
  }
  kit::Declaration declaration() const {
    return {.states = states,
            .algebraic = algebraic,
            .logicals = {logicals, logicalBytes},
            .reals = {reals, realBytes},
            .others = {},
            .run = {}};
  }
};

struct RefusalCase {
  const char* name;
  void (*edit)(Draft&);
  kit::Problem problem;
  const char* message;  // the load-time refusal
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

const RefusalCase kRefusals[] = {
    {"NoStates", [](Draft& d) { d.states.clear(); }, kit::Problem::kNoStates,
     "the model has no states"},
    {"StateWithoutDerivative", [](Draft& d) { d.states[0].derivative = ""; },
     kit::Problem::kNoDerivative, "a state has no derivative: X"},
    {"StateWithoutInitialCondition", [](Draft& d) { d.states[0].initial = ""; },
     kit::Problem::kNoInitialCondition, "a state has no initial condition: X"},
    {"DuplicateOfAState", [](Draft& d) { d.reals[0].name = "X"; }, kit::Problem::kDuplicateName,
     "two rows have the same name: X"},
    {"DuplicateOfARunControlRow", [](Draft& d) { d.reals[0].name = "CINT"; },
     kit::Problem::kDuplicateName, "two rows have the same name: CINT"},
    {"DerivativeNamedLikeItsState", [](Draft& d) { d.states[0].derivative = "X"; },
     kit::Problem::kDuplicateName, "two rows have the same name: X"},
    {"NameTooLong", [](Draft& d) { d.reals[0].name = "ABCDEFGHIJKLM"; }, kit::Problem::kNameTooLong,
     "a name is longer than 12 characters: ABCDEFGHIJKLM"},
    {"LowerCaseName", [](Draft& d) { d.reals[0].name = "Gain"; }, kit::Problem::kBadName,
     "a name must be an upper-case letter followed by upper-case letters, digits or _: Gain"},
    {"NameStartingWithADigit", [](Draft& d) { d.states[0].initial = "0X"; }, kit::Problem::kBadName,
     "a name must be an upper-case letter followed by upper-case letters, digits or _: 0X"},
    {"ExecutiveName", [](Draft& d) { d.reals[0].name = "ZZGAIN"; }, kit::Problem::kReservedName,
     "names beginning with ZZ belong to the executive: ZZGAIN"},
    {"IntegerInTheDoubleBlock", [](Draft& d) { d.reals[0].type = kit::Type::kInteger; },
     kit::Problem::kWrongBlockType,
     "/ZZCOMU/ holds logicals, /ZZCOMP/ doubles, /ZZCOMC/ integers, singles and characters: "
     "GAIN"},
    {"DoubleInTheLogicalBlock",
     [](Draft& d) {
       d.logicals = {Draft::real("FLAG", 0)};
       d.logicalBytes = 8;
     },
     kit::Problem::kWrongBlockType,
     "/ZZCOMU/ holds logicals, /ZZCOMP/ doubles, /ZZCOMC/ integers, singles and characters: "
     "FLAG"},
    {"RowsSharingStorage",
     [](Draft& d) {
       d.reals.push_back(Draft::real("LOSS", 4));
       d.realBytes = 16;
     },
     kit::Problem::kRowsOverlap, "two rows share storage: LOSS"},
    {"RowBeyondItsBlock", [](Draft& d) { d.reals.push_back(Draft::real("LOSS", 8)); },
     kit::Problem::kRowOutsideBlock, "a row lies outside its block: LOSS"},
    {"BoundsLargerThanTheMember",
     [](Draft& d) {
       d.reals[0] = d.reals[0].withBounds({{1, 2}});
     },
     kit::Problem::kBadBounds, "an array's bounds do not fill its storage: GAIN"},
    // Algebraic variables: their three names are checked as a state's are.
    {"AlgebraicWithoutResidual",
     [](Draft& d) { d.algebraic = {kit::algebraic("Z", "", "ZIC", kit::startsAt(0.0))}; },
     kit::Problem::kNoResidual, "an algebraic variable has no residual: Z"},
    {"AlgebraicWithoutInitialGuess",
     [](Draft& d) { d.algebraic = {kit::algebraic("Z", "RZ", "", kit::startsAt(0.0))}; },
     kit::Problem::kNoInitialGuess, "an algebraic variable has no initial guess: Z"},
    {"AlgebraicWithoutElements",
     [](Draft& d) { d.algebraic = {kit::algebraic("Z", "RZ", "ZIC", kit::startsAt(0.0), 0)}; },
     kit::Problem::kBadBounds, "an array's bounds do not fill its storage: Z"},
    {"ResidualNamedAsAParameter",
     [](Draft& d) { d.algebraic = {kit::algebraic("Z", "GAIN", "ZIC", kit::startsAt(0.0))}; },
     kit::Problem::kDuplicateName, "two rows have the same name: GAIN"},
    {"GuessNamedAsARunTimeRow",
     [](Draft& d) { d.algebraic = {kit::algebraic("Z", "RZ", "ZZNAVR", kit::startsAt(0.0))}; },
     kit::Problem::kReservedName, "names beginning with ZZ belong to the executive: ZZNAVR"},
    {"AlgebraicNamedAsTheClock",
     [](Draft& d) { d.algebraic = {kit::algebraic("T", "RT", "TIC", kit::startsAt(0.0))}; },
     kit::Problem::kDuplicateName, "two rows have the same name: T"},
    {"AlgebraicResidualTooLong",
     [](Draft& d) {
       d.algebraic = {kit::algebraic("Z", "RESIDUALOFZ_1", "ZIC", kit::startsAt(0.0))};
     },
     kit::Problem::kNameTooLong, "a name is longer than 12 characters: RESIDUALOFZ_1"},
};

class KitRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(KitRefusal, CheckNamesTheProblemAndTheRow) {
  Draft draft;
  ASSERT_TRUE(kit::check(draft.declaration()).ok()) << "the draft itself is sound";
  GetParam().edit(draft);
  const kit::Declaration d = draft.declaration();
  const kit::Verdict v = kit::check(d);
  EXPECT_EQ(v.problem, GetParam().problem);
  std::string text(kit::describe(v.problem));
  if (!v.name.empty()) text += ": " + std::string(v.name);
  EXPECT_EQ(text, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Cases, KitRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KitRefusal, TwelveCharactersAreEnough) {
  Draft draft;
  draft.reals[0].name = "ABCDEFGHIJ_1";
  EXPECT_TRUE(kit::check(draft.declaration()).ok());
}

// outputText straight to the standard error stream, where the death test can read it.
void toStandardError(const char* text, int length) {
  std::fprintf(stderr, "%.*s\n", length, text);
}
int registerStandardError(const char* name, void** slot) {
  if (std::strcmp(name, "outputText") != 0) return 0;
  *slot = reinterpret_cast<void*>(&toStandardError);
  return 1;
}

class CodeOf final : public kit::ModelCode {
 public:
  explicit CodeOf(const kit::Declaration& d) : declaration_(d) {
    kit::resetRunStorage(storage_, d);
  }
  kit::BlockList blocks() override {
    return {&storage_.zzcomi, &storage_.zzcomj, &storage_.zzcomv, &storage_.zzcoma,
            &storage_.zzcomn, &storage_.zzcomh, &storage_.zzcomg, &storage_.zzcoms,
            &storage_.zzcomd, &storage_.zzcomz, &storage_.zzcomx, &storage_.zzcomm,
            &logicals_,       &reals_,          &others_};
  }
  void derivatives(kit::Run&) override {}
  void terminationTest(kit::Run& run) override { run.requestStop(); }

 private:
  const kit::Declaration& declaration_;
  kit::RunStorage<1> storage_{};
  double logicals_[2] = {};
  double reals_[2] = {};
  double others_[2] = {};
};

TEST(KitRefusal, LoadingAMalformedDeclarationStopsWithItsMessage) {
  ScratchDirectory dir;
  Draft draft;
  draft.reals.push_back(Draft::real("X", 0));
  const kit::Declaration d = draft.declaration();
  const kit::TableView none{};
  auto load = [&] {
    Executive exec(makeKitModel(none, d, std::make_unique<CodeOf>(d)));
    char args[] = "-nC";
    exec.modelInit("/models/draft.so", args, &registerStandardError);
  };
  EXPECT_EXIT(load(), ::testing::ExitedWithCode(1),
              "Model declaration refused: two rows have the same name: X\n"
              "(.|\n)*TORV runtime aborted");
}

class KitModelRun : public ::testing::Test {
 protected:
  void SetUp() override {
    resetHostRecord();
    auto code = std::make_unique<Shapes>();
    shapes = code.get();
    exec = std::make_unique<Executive>(
        makeKitModel(kit::kTablesOf<kShapes>.view(), kShapes, std::move(code)));
    initForTest(*exec, "/models/shapes.so");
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
  Shapes* shapes = nullptr;
  std::unique_ptr<Executive> exec;
};

TEST_F(KitModelRun, CommandsReachTheDeclaredVariables) {
  // Defaults are the struct members' initialisers and the declared run defaults.
  EXPECT_EQ(command("DISPLAY GAIN COUNT SCALE ON CINT NSTP"),
            (std::vector<std::string>{
                "GAIN         2.00000000 COUNT             3     SCALE        0.50000000",
                "ON               T      CINT         0.25000000 NSTP              4"}));
  command("SET TABLE(0)=7, TABLE(9)=9, GRID(2,3)=5");
  EXPECT_EQ(shapes->realBlock().TABLE[0], 7.0);
  EXPECT_EQ(shapes->realBlock().TABLE[9], 9.0);
  EXPECT_EQ(shapes->realBlock().GRID[2][1], 5.0);
  EXPECT_EQ(command("SET TABLE(10)=1").front(), "Dimension number 1 shouldn-t exceed 9");
  EXPECT_EQ(command("DISPLAY LABEL"), (std::vector<std::string>{"LABEL        SPRING"}));
}

TEST_F(KitModelRun, RunUsesInitialDerivativesAndTerminationTest) {
  command("SET GAIN=0.5 XIC=2");
  command("START");
  EXPECT_EQ(shapes->initialRuns, 1);
  const RunBlocks& r = exec->run();
  EXPECT_NEAR(*r.t, 1.0, 1e-12) << "the termination test ends the run at T = 1";
  // Fourth-order Runge-Kutta with 16 steps: far inside 1e-6 of the exponentials.
  EXPECT_NEAR(r.states[0], 2.0 * std::exp(-1.0), 1e-6);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.states[1 + k], (k + 1.0) * std::exp(-0.5), 1e-6);
  EXPECT_EQ(r.states[4], 0.5) << "Z starts at its fixed initial condition";
  EXPECT_NEAR(shapes->realBlock().OUT, -r.states[0], 1e-15);
  // NDBUG: the kit's derivative routine writes the block dump and counts down.
  command("SET NDBUG=1");
  const std::vector<std::string> shown = command("START");
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front(), "....Debug dump - System Variables. NDBUG is 1, block number 1");
  EXPECT_EQ(command("DISPLAY NDBUG"), (std::vector<std::string>{"NDBUG             0"}));
}

TEST_F(KitModelRun, SaveAndRestoreCoverEveryKindOfRow) {
  command("SET GAIN=0.25, TABLE(3)=4, GRID(1,2)=6, COUNT=7, SCALE=1.5, ON=.F., LABEL=\"SPRUNG\"");
  command("START");
  const double y2 = exec->run().states[2];
  command("SAVE /FILE='shapes.sav'");
  command("SET GAIN=9, TABLE(3)=0, GRID(1,2)=0, COUNT=0, SCALE=0, ON=.T., LABEL=\"X\"");
  command("START");
  ASSERT_NE(exec->run().states[2], y2);
  command("RESTORE /FILE='shapes.sav'");
  EXPECT_EQ(shapes->realBlock().GAIN, 0.25);
  EXPECT_EQ(shapes->realBlock().TABLE[3], 4.0);
  EXPECT_EQ(shapes->realBlock().GRID[1][0], 6.0);
  EXPECT_EQ(exec->run().states[2], y2);
  EXPECT_EQ(
      command("DISPLAY COUNT SCALE ON LABEL"),
      (std::vector<std::string>{"COUNT             7     SCALE        1.50000000 ON              F",
                                "LABEL        SPRUNG"}));
}

}  // namespace
}  // namespace torv::testing
