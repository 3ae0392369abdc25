// run_faults_test.cpp - settings that once made a run loop for ever, each run under a
// watchdog so that a relapse fails the test instead of hanging it; and the runs that must stop
// with the states of the last accepted step and a message naming the state at fault.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/run_test_harness.h"
#include "gtest/gtest.h"
#include "model/genrect_storage.h"
#include "support/plugin_session.h"
#include "support/test_host.h"

namespace torv::testing {
namespace {

constexpr auto kWatchdog = std::chrono::seconds(30);
// The run-data file of a default run is some 32 kB; a run that spins fills it without end.
constexpr long long kMostRunDataBytes = 1LL << 20;

struct BoundedSession {
  bool finished = false;  // ended before the watchdog
  std::vector<std::string> lines;
  long long runDataBytes = 0;
  // The value DISPLAY showed for each name asked for after the commands (NaN if none).
  std::vector<double> shown;
};

bool contains(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& line : lines) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

// The number after `name` in a DISPLAY line ("NAME   value").
double valueAfter(const std::vector<std::string>& lines, const std::string& name) {
  for (const std::string& line : lines) {
    if (line.rfind(name + " ", 0) != 0) continue;
    std::string rest = line.substr(name.size());
    for (char& c : rest) {
      if (c == 'D') c = 'E';
    }
    char* end = nullptr;
    const double v = std::strtod(rest.c_str(), &end);
    if (end != rest.c_str()) return v;
  }
  return std::nan("");
}

// Runs the commands through the plug-in in a child process, which the watchdog kills when it
// does not end in time; then DISPLAYs each of `show`.
BoundedSession runBounded(const std::vector<std::string>& commands,
                          const std::vector<std::string>& show = {}) {
  const std::string linesFile = "session.lines";
  BoundedSession result;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    int code = 0;
    {
      PluginSession session("-nC");
      session.commands(commands);
      std::ofstream out(linesFile);
      for (const std::string& line : session.take()) out << line << '\n';
      for (const std::string& name : show) {
        session.command("DISPLAY " + name);
        const double v = valueAfter(session.take(), name);
        out << "\x01" << name << ' ' << (std::isfinite(v) ? std::to_string(v) : "nan") << '\n';
      }
      out.close();
      if (!out) code = 3;
      session.quit();
    }
    std::fflush(nullptr);
    _exit(code);
  }
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      struct stat st {};
      if (stat("genrect.rrr", &st) == 0) result.runDataBytes = st.st_size;
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::ifstream in(linesFile);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == '\x01') {
      const std::size_t blank = line.find(' ');
      result.shown.push_back(std::strtod(line.c_str() + blank + 1, nullptr));
      if (line.compare(blank + 1, 3, "nan") == 0) result.shown.back() = std::nan("");
    } else {
      result.lines.push_back(line);
    }
  }
  struct stat st {};
  if (stat("genrect.rrr", &st) == 0) result.runDataBytes = st.st_size;
  return result;
}

class RunFaultsTest : public ::testing::Test {
 protected:
  ScratchDirectory dir;
};

// A data-driven run with no data time after T has its data exhausted: it ends at once
// instead of logging the same point for ever.
TEST_F(RunFaultsTest, DataDrivenRunsWithoutALaterTimeEnd) {
  struct Case {
    const char* what;
    std::vector<std::string> commands;
    const char* said;  // a line part the run must write
  };
  const Case cases[] = {
      {"one value at the start",
       {"DATA D (T, WRM)", "0.0 1", "END", "PREPARE T WRM", "START /DATA=D"},
       "The run ends: no data time later than T = "},
      {"empty block",
       {"DATA E (T, WRM)", "END", "PREPARE T WRM", "START /DATA=E"},
       "The run ends: no data time later than T = "},
      {"only an overflowed value",
       {"DATA D (T, WRM)", "1E400 1", "END", "PREPARE T WRM", "START /DATA=D"},
       "out of range, ignored"},
      {"CONTINUE once the times are used up",
       {"DATA D (T, WRM)", "0.0 1", "0.002 2", "END", "PREPARE T WRM", "START /DATA=D",
        "CONTINUE /DATA=D"},
       "The run ends: no data time later than T = "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BoundedSession s = runBounded(c.commands, {"T"});
    ASSERT_TRUE(s.finished) << "the run did not end";
    EXPECT_TRUE(contains(s.lines, c.said));
    EXPECT_LT(s.runDataBytes, kMostRunDataBytes);
    ASSERT_EQ(s.shown.size(), 1u);
    EXPECT_LE(s.shown[0], 0.002 + 1e-12);
  }
}

// The data times themselves are still honoured: a run driven by 0, 0.002 and 0.005 stops at
// the last one.
TEST_F(RunFaultsTest, DataDrivenRunStopsAtItsLastTime) {
  const BoundedSession s = runBounded(
      {"DATA D (T, WRM)", "0.0 1", "0.002 2", "0.005 3", "END", "PREPARE T WRM", "START /DATA=D"},
      {"T"});
  ASSERT_TRUE(s.finished);
  ASSERT_EQ(s.shown.size(), 1u);
  EXPECT_NEAR(s.shown[0], 0.005, 1e-9);
}

// An error estimate that is not finite, or a zero error bound, with no lower limit on the step
// (MINT = -1): the step shrinks to the smallest step that still advances T and then the
// failure rule fires once. The run ends with the states of the last accepted step (here the
// initial point) and the message names the state whose derivative is not finite.
TEST_F(RunFaultsTest, VariableStepFailureEndsWithTheLastAcceptedStep) {
  const std::string failure = "Can-t satisfy error criterion for state number ";
  struct Case {
    const char* what;
    std::vector<std::string> commands;
    int state;  // 1-based state named, 0 when any
  };
  const Case cases[] = {
      {"IALG 9, open circuit load", {"SET IALG=9 MINT=-1 RLOAD=0", "START"}, genrect::kVDC1 + 1},
      {"IALG 8, open circuit load", {"SET IALG=8 MINT=-1 RLOAD=0", "START"}, genrect::kVDC1 + 1},
      {"IALG 8, no prime-mover inertia", {"SET IALG=8 MINT=-1 JPM=0", "START"}, 0},
      {"IALG 9, zero error bounds", {"XERROR *=0", "SET IALG=9 MINT=-1", "START"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BoundedSession s = runBounded(c.commands, {"T", "VDC1", "WRM", "IAPM"});
    ASSERT_TRUE(s.finished) << "the run did not end";
    int failures = 0;
    for (const std::string& line : s.lines) {
      if (line.rfind(failure, 0) == 0) {
        ++failures;
        if (c.state > 0) {
          EXPECT_EQ(line, failure + std::to_string(c.state) + "in block 1");
        }
      }
    }
    EXPECT_EQ(failures, 1);
    ASSERT_EQ(s.shown.size(), 4u);
    for (const double v : s.shown) EXPECT_TRUE(std::isfinite(v)) << v;
  }
}

// The multistep methods meet the same faults with MINT = -1: the failure rule fires once the
// step cannot shrink further, and the run ends at finite states.
TEST_F(RunFaultsTest, MultistepFailureWithoutAMinimumStepEnds) {
  const std::string failure = "Can-t satisfy error criterion for state number ";
  const std::vector<std::vector<std::string>> cases = {
      {"SET IALG=1 MINT=-1 RLOAD=0", "START"},
      {"SET IALG=2 MINT=-1 RLOAD=0", "START"},
      {"XERROR *=0", "SET IALG=2 MINT=-1", "START"},
  };
  for (const std::vector<std::string>& commands : cases) {
    SCOPED_TRACE(commands.front());
    const BoundedSession s = runBounded(commands, {"T", "VDC1", "WRM"});
    ASSERT_TRUE(s.finished) << "the run did not end";
    int failures = 0;
    for (const std::string& line : s.lines) {
      if (line.rfind(failure, 0) == 0) ++failures;
    }
    EXPECT_EQ(failures, 1);
    ASSERT_EQ(s.shown.size(), 3u);
    for (const double v : s.shown) EXPECT_TRUE(std::isfinite(v)) << v;
  }
}

// The stored states after a failure are those at the accepted point, not a stage's trial:
// with the fault from the start the run ends at T = 0 with the initial conditions.
TEST_F(RunFaultsTest, FailureAtTheFirstStepKeepsTheInitialPoint) {
  // A run that ends at its first termination test shows the initialised states.
  const BoundedSession before = runBounded({"SET RLOAD=0 TSTOP=0", "START"}, {"VDC1", "WRM"});
  const BoundedSession s =
      runBounded({"SET IALG=9 MINT=-1 RLOAD=0", "START"}, {"T", "VDC1", "WRM"});
  ASSERT_TRUE(s.finished);
  ASSERT_EQ(s.shown.size(), 3u);
  EXPECT_EQ(s.shown[0], 0.0);
  ASSERT_EQ(before.shown.size(), 2u);
  EXPECT_EQ(s.shown[1], before.shown[0]);
  EXPECT_EQ(s.shown[2], before.shown[1]);
}

// Only discrete blocks: a sampling interval that cannot advance time stops the run with a
// message; a usable one runs to TSTOP.
TEST_F(RunFaultsTest, DiscreteOnlyRunsEnd) {
  struct Case {
    const char* what;
    std::vector<std::string> commands;
    const char* said;  // nullptr: the run reaches TSTOP
  };
  const Case cases[] = {
      {"default MINT",
       {"SET IALG=0", "START"},
       "Stopped: discrete block 1 would run more than 1000000 times per CINT at MINT = "},
      {"MINT = 0",
       {"SET IALG=0 MINT=0", "START"},
       "Stopped: discrete block 1 cannot advance time with sampling interval MINT = "},
      {"MINT negative",
       {"SET IALG=0 MINT=-0.5", "START"},
       "Stopped: discrete block 1 cannot advance time with sampling interval MINT = "},
      {"MINT = 1E-4", {"SET IALG=0 MINT=1E-4", "START"}, nullptr},
      {"MINT = -1: never executed", {"SET IALG=0 MINT=-1", "START"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BoundedSession s = runBounded(c.commands, {"T"});
    ASSERT_TRUE(s.finished) << "the run did not end";
    ASSERT_EQ(s.shown.size(), 1u);
    if (c.said) {
      EXPECT_TRUE(contains(s.lines, c.said));
      EXPECT_TRUE(contains(s.lines, kNote));
      EXPECT_EQ(s.shown[0], 0.0);
    } else {
      EXPECT_FALSE(contains(s.lines, "discrete block"));
      EXPECT_NEAR(s.shown[0], 7.999, 1e-6);  // TSTOP less one interval
    }
  }
}

// A run whose states stop being finite ends at the first communication point where one is
// not, naming it and the time, and keeps the points logged before.
TEST_F(RunFaultsTest, NonFiniteStateStopsTheRun) {
  struct Case {
    const char* what;
    std::vector<std::string> commands;
  };
  const Case cases[] = {
      {"RK4 with an open circuit load", {"SET IALG=5 RLOAD=0", "PREPARE T WRM", "START"}},
      {"Euler at its defaults", {"SET IALG=6", "PREPARE T WRM", "START"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoundedSession s = runBounded(c.commands, {"T"});
    ASSERT_TRUE(s.finished) << "the run did not end";
    int said = 0;
    std::string state;
    double at = -1.0;
    // "Run stopped: state NAME is not finite at T = value"
    const std::string head = "Run stopped: state ";
    const std::string middle = " is not finite at T = ";
    for (const std::string& line : s.lines) {
      const std::size_t m = line.find(middle);
      if (line.rfind(head, 0) != 0 || m == std::string::npos) continue;
      ++said;
      state = line.substr(head.size(), m - head.size());
      at = std::stod(line.substr(m + middle.size()));
    }
    ASSERT_EQ(said, 1);
    ASSERT_EQ(s.shown.size(), 1u);
    EXPECT_NEAR(at, s.shown[0], 1e-6);
    EXPECT_GT(at, 0.0);
    EXPECT_LT(at, 1.0);
    // The state named is indeed not finite now.
    const BoundedSession again = runBounded(c.commands, {state});
    ASSERT_EQ(again.shown.size(), 1u);
    EXPECT_FALSE(std::isfinite(again.shown[0])) << state;
    // Every point up to the stop is in the run-data file: the run record and one sample per
    // point (two single-precision values), the final point once.
    EXPECT_GT(s.runDataBytes, 0);
    EXPECT_LT(s.runDataBytes, kMostRunDataBytes);
  }
}

// REINIT before any run initialises the states first (as the analysis does), so the next
// run starts from the model's initial conditions and not from not-computed markers.
TEST_F(RunFaultsTest, ReinitBeforeAnyRunInitialisesFirst) {
  const BoundedSession plain = runBounded({"START"}, {"T", "WRM", "VDC1"});
  const BoundedSession s = runBounded({"REINIT", "START"}, {"T", "WRM", "VDC1"});
  ASSERT_TRUE(s.finished);
  EXPECT_TRUE(contains(s.lines, "States not initialized. Moving IC vector to STATE vector"));
  EXPECT_TRUE(contains(s.lines, "Executing INITIAL section only"));
  ASSERT_EQ(s.shown.size(), 3u);
  ASSERT_EQ(plain.shown.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(s.shown[i], plain.shown[i], 1e-9 * std::fabs(plain.shown[i]) + 1e-12);
  }
}

// ---------------------------------------------------------------- the interrupt word

// The host's stop answer is honoured in every loop of a run: among integration steps, among
// discrete-block executions and at communication points. Each model here would spend its
// whole first interval (or the whole run) in one loop.
TEST(RunInterruptTest, EveryLoopOfTheRunHonoursTheHost) {
  struct Case {
    const char* what;
    int ialg;
    double cint;
    double mint;
    int nstp;
    double maxt;
  };
  const Case cases[] = {
      {"integration steps", 5, 1.0, 0.0, 1000000, 1.0},
      {"discrete-block executions", 0, 1.0, 2.0E-6, 10, 1.0},
      {"communication points", 5, 1.0E-3, 0.0, 1, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunHarness h;
    h.makeScalar(c.ialg, c.cint, [](double x, double) { return -x; });
    *h.model->at<double>("MINT") = c.mint;
    *h.model->at<std::int32_t>("NSTP") = c.nstp;
    *h.model->at<double>("MAXT") = c.maxt;
    hostRecord().stopFromEat = 2;  // the first call is the start point's
    h.run(1);
    hostRecord().stopFromEat = 0;
    EXPECT_TRUE(h.stopped());
    EXPECT_LT(h.t(), 0.5) << "the run went on past the host's stop";
  }
}

}  // namespace
}  // namespace torv::testing
