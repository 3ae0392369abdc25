// kit_exception_test.cpp - a model-kit model whose routines throw: the kit boundary catches
// the exception, reports its text, and the run stops as for a state that is not finite, with
// what was logged before kept and the session going on.
#include <gtest/gtest.h>
#include <torv/model_kit.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "exec/executive.h"
#include "model/kit_model.h"
#include "support/test_host.h"

namespace torv::testing {
namespace {

namespace kit = torv::kit;

// Which routine throws, and from what time on (its own parameters, so a test sets them).
struct Reals {
  double WHERE = 0.0;  // 0 none, 1 derivatives, 2 INITIAL, 3 termination test
  double FROM = 0.5;   // the routine throws once T reaches this
  double KIND = 0.0;   // 0 std::runtime_error, 1 an int
  double TSTOP = 1.0;
};

constexpr kit::State kStates[] = {kit::state("X", "DX", "XIC", kit::startsAt(0.0))};
constexpr kit::Variable kReals[] = {
    TORV_ROW(Reals, WHERE, kit::kParameter),
    TORV_ROW(Reals, FROM, kit::kParameter),
    TORV_ROW(Reals, KIND, kit::kParameter),
    TORV_ROW(Reals, TSTOP, kit::kParameter),
};
// Fourth-order Runge-Kutta, 10 steps an interval of 0.1.
constexpr kit::Declaration kThrower{
    .states = kStates,
    .reals = kit::block<Reals>(kReals),
    .run = {.cint = 0.1, .ialg = 5, .nstp = 10},
};

class Thrower final : public kit::Model<kThrower, Reals> {
 public:
  void initial(kit::Run& run) override { maybeThrow(2, run); }
  void derivatives(kit::Run& run) override {
    ++derivativeCalls;
    run.derivatives()[0] = 1.0;  // X = T
    maybeThrow(1, run);
  }
  void terminationTest(kit::Run& run) override {
    maybeThrow(3, run);
    if (run.t() > reals.TSTOP - 0.5 * run.cint()) run.requestStop();
  }
  Reals& parameters() { return reals; }
  int derivativeCalls = 0;

 private:
  void maybeThrow(int where, kit::Run& run) {
    if (static_cast<int>(reals.WHERE) != where || run.t() < reals.FROM - 1e-9) return;
    if (reals.KIND == 1.0) throw 42;
    throw std::runtime_error("model threw");
  }
};

class KitException : public ::testing::Test {
 protected:
  void SetUp() override {
    resetHostRecord();
    auto code = std::make_unique<Thrower>();
    model = code.get();
    exec = std::make_unique<Executive>(
        makeKitModel(kit::kTablesOf<kThrower>.view(), kThrower, std::move(code)));
    initForTest(*exec, "/models/thrower.so");
    command("PREPARE T X");
  }
  std::vector<std::string> command(const std::string& line) {
    const std::size_t before = hostRecord().lines.size();
    int status = 0;
    exec->execSimCommand(line.data(), static_cast<int>(line.size()), &status);
    EXPECT_EQ(status, 1) << line;
    return {hostRecord().lines.begin() + static_cast<std::ptrdiff_t>(before),
            hostRecord().lines.end()};
  }
  static int count(const std::vector<std::string>& lines, const std::string& start) {
    int n = 0;
    for (const std::string& line : lines) n += line.rfind(start, 0) == 0 ? 1 : 0;
    return n;
  }
  // The T of "Run stopped: ... at T = value", or -1 when there is no such line.
  static double stoppedAt(const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& line : lines) {
      if (line.rfind(start, 0) != 0) continue;
      const std::size_t at = line.rfind(" at T = ");
      if (at != std::string::npos) return std::stod(line.substr(at + 8));
    }
    return -1.0;
  }

  ScratchDirectory dir;
  Thrower* model = nullptr;
  std::unique_ptr<Executive> exec;
};

TEST_F(KitException, ADerivativeRoutineThatThrowsStopsTheRunAndKeepsItsData) {
  command("SET WHERE=1");
  const std::vector<std::string> shown = command("START");
  const std::string said = "Run stopped: the model's derivative routine threw \"model threw\"";
  EXPECT_EQ(count(shown, said), 1) << "reported once, however often the routine threw";
  EXPECT_EQ(count(shown, kNote), 1);
  const double at = stoppedAt(shown, said);
  EXPECT_NEAR(at, 0.5, 0.011);
  const RunBlocks& r = exec->run();
  EXPECT_LT(*r.t, 0.52) << "the run stops at its next check, not at TSTOP";
  // The run ended as a run ends: the end of logging reached the host...
  ASSERT_FALSE(hostRecord().recordData.empty());
  EXPECT_EQ(hostRecord().recordData.back(), -1);
  // ...and the points logged before the failure read back; none after it, whose values
  // the model did not give.
  const std::vector<std::string> printed = command("PRINT T X");
  EXPECT_EQ(count(printed, "Run stopped"), 0);
  int rows = 0;
  double last = -1.0;
  for (const std::string& line : printed) {
    int sample = 0;
    double t = 0.0;
    double x = 0.0;
    if (std::sscanf(line.c_str(), "%d %lf %lf", &sample, &t, &x) == 3) {
      EXPECT_EQ(sample, rows++) << line;
      EXPECT_NEAR(x, t, 1e-6) << line;  // X = T exactly, as the model gave it
      last = t;
    }
  }
  EXPECT_GE(rows, 5) << "the points at T = 0, 0.1, ..., 0.4";
  EXPECT_NEAR(last, 0.45, 0.051);

  // The next run is a run of its own: it reports again, and without the fault it runs on.
  EXPECT_EQ(count(command("START"), said), 1);
  command("SET WHERE=0");
  EXPECT_EQ(count(command("START"), "Run stopped"), 0);
  EXPECT_NEAR(*r.t, 1.0, 1e-9);
}

TEST_F(KitException, EveryKitRoutineIsCaughtAtTheBoundary) {
  struct Case {
    const char* set;
    const char* said;
    double at;  // the time reported
  };
  const Case cases[] = {
      {"SET WHERE=2 FROM=0", "Run stopped: the model's INITIAL section threw \"model threw\"", 0.0},
      {"SET WHERE=3 FROM=0.3", "Run stopped: the model's termination test threw \"model threw\"",
       0.3},
      {"SET WHERE=1 KIND=1 FROM=0.2",
       "Run stopped: the model's derivative routine threw \"an exception that is not a "
       "std::exception\"",
       0.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    command("SET WHERE=0 FROM=0.5 KIND=0");
    command(c.set);
    const std::vector<std::string> shown = command("START");
    EXPECT_EQ(count(shown, c.said), 1);
    EXPECT_NEAR(stoppedAt(shown, c.said), c.at, 0.011);
    EXPECT_LT(*exec->run().t, c.at + 0.11) << "stopped at the check after the failure";
    EXPECT_EQ(hostRecord().recordData.back(), -1);
  }
  // The analysis evaluates the derivatives outside a run: a throw there is reported too.
  command("SET WHERE=1 KIND=0 FROM=0");
  EXPECT_EQ(count(command("ANALYZE EIGEN"),
                  "Run stopped: the model's derivative routine threw \"model threw\""),
            1);
}

}  // namespace
}  // namespace torv::testing
