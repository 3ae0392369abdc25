// torv_signals_test.cpp - sessions that end badly keep what they had: SIGTERM and SIGHUP stop
// the run and end the session with its files closed; SIGKILL loses at most the command that
// was running; SIGPIPE and SIGXFSZ become write errors, reported, with the log kept.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "support/test_host.h"

extern char** environ;

namespace torv::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = std::chrono::seconds(60);

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A torv process in the scratch directory, its standard input a pipe the test writes to (or
// /dev/null), its standard output a file or a pipe the test reads.
class TorvProcess {
 public:
  ~TorvProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0) close(input_);
    if (output_ >= 0) close(output_);
  }

  bool start(const std::vector<std::string>& args, bool inputPipe, bool outputPipe) {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (inputPipe && pipe2(in, O_CLOEXEC) != 0) return false;
    if (outputPipe && pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (inputPipe) {
      posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (outputPipe) {
      posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "host.stdout",
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "host.stderr",
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> words{TORV_HOST_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, TORV_HOST_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (inputPipe) {
      close(in[0]);
      input_ = in[1];
    }
    if (outputPipe) {
      close(out[1]);
      output_ = out[0];
    }
    return spawned == 0;
  }

  void send(const std::string& lines) {
    ASSERT_EQ(write(input_, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  }
  void closeOutput() {
    close(output_);
    output_ = -1;
  }

  // Waits until `ready` holds; false when the process ended first or the deadline passed.
  bool waitFor(const std::function<bool()>& ready) {
    const auto deadline = Clock::now() + kDeadline;
    while (!ready()) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  void signal(int number) { kill(pid_, number); }

  // The exit status (128 + signal when killed); -1 when it had to be killed at the deadline.
  int finish() {
    const auto deadline = Clock::now() + kDeadline;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pid_ = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

// The samples a new session reads back from genrect.rrr with PRINT (its own log elsewhere, so
// the first session's log stays as it was left): the values of the first column after the
// sample number, -1 when PRINT reported an error.
std::vector<double> printedSamples(const std::string& prepare) {
  std::ofstream("check.cmd") << "PREPARE " << prepare << "\nPRINT " << prepare << "\n";
  const std::string command =
      std::string(TORV_HOST_PATH) + " check.cmd -- -nC -L check.log > check.out 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::vector<double> values;
  std::ifstream in("check.out");
  std::string line;
  while (std::getline(in, line)) {
    if (has(line, "Error") || has(line, "Unknown record")) return {-1.0};
    int sample = 0;
    double value = 0.0;
    if (std::sscanf(line.c_str(), "%d %lf", &sample, &value) == 2) values.push_back(value);
  }
  return values;
}

bool logHas(const std::string& part) {
  return has(readFile("genrect.log"), part);
}

// SIGTERM (a batch system's time limit) or SIGHUP during a run: the run stops as for Ctrl-C,
// and the session ends at once with its log and run data complete and closed.
TEST(TorvSignals, TermOrHupStopsTheRunAndClosesTheSession) {
  for (const int number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(number == SIGTERM ? "SIGTERM" : "SIGHUP");
    ScratchDirectory dir;
    // Many small steps and a line per point: output starts at once, the run lasts minutes.
    dir.write("long.cmd", "SET IALG=5 NSTP=4000\nPREPARE T\nOUTPUT T\nSTART\nDISPLAY T\nPRINT T\n");
    TorvProcess torv;
    ASSERT_TRUE(torv.start({"long.cmd", "--", "-nC"}, false, false));
    ASSERT_TRUE(torv.waitFor([] {
      std::error_code e;
      return fs::file_size("host.stdout", e) > 0 && !e;
    })) << "no run output";
    torv.signal(number);
    EXPECT_EQ(torv.finish(), 128 + number) << readFile("host.stderr");
    EXPECT_TRUE(has(readFile("host.stderr"), "torv: ended by")) << readFile("host.stderr");
    const std::string log = readFile("genrect.log");
    EXPECT_TRUE(has(log, " SET IALG=5 NSTP=4000")) << log.substr(0, 400);
    EXPECT_TRUE(has(log, " START"));
    EXPECT_FALSE(has(log, " PRINT T")) << "the session ended: no later command ran";
    const std::vector<double> t = printedSamples("T");
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t.front(), 0.0);
    EXPECT_LT(t.back(), 7.999) << "the run was stopped";
  }
}

// The session waits for its next line when the signal comes (a pipe that stays open): the
// wait ends, and so does the session.
TEST(TorvSignals, TermAtThePromptEndsTheSession) {
  ScratchDirectory dir;
  TorvProcess torv;
  ASSERT_TRUE(torv.start({"--", "-nC"}, true, false));
  torv.send("SET TSTOP=0.5\nPREPARE T WRM\nSTART\nDISPLAY TSTOP\n");
  ASSERT_TRUE(torv.waitFor([] { return logHas(" DISPLAY TSTOP\n TSTOP"); }))
      << "the log is not flushed at the prompt";
  torv.signal(SIGTERM);
  EXPECT_EQ(torv.finish(), 128 + SIGTERM) << readFile("host.stderr");
  const std::vector<double> t = printedSamples("T WRM");
  ASSERT_GE(t.size(), 2u);
  EXPECT_NEAR(t.back(), 0.499, 1e-6);
}

// SIGKILL cannot be caught: what the commands before the running one wrote is in the files
// already (flushed at every prompt and the end of every command).
TEST(TorvSignals, KillLosesAtMostTheRunningCommand) {
  ScratchDirectory dir;
  TorvProcess torv;
  ASSERT_TRUE(torv.start({"--", "-nC"}, true, false));
  torv.send("SET TSTOP=0.5\nPREPARE T WRM\nSTART\nDISPLAY TSTOP\n");
  ASSERT_TRUE(torv.waitFor([] { return logHas(" DISPLAY TSTOP\n TSTOP"); }))
      << "the log is not flushed at the prompt";
  torv.signal(SIGKILL);
  EXPECT_EQ(torv.finish(), 128 + SIGKILL);
  const std::string log = readFile("genrect.log");
  for (const char* command : {" SET TSTOP=0.5", " PREPARE T WRM", " START", " DISPLAY TSTOP"}) {
    EXPECT_TRUE(has(log, command)) << command;
  }
  const std::vector<double> t = printedSamples("T WRM");
  ASSERT_GE(t.size(), 2u) << "the run data are readable";
  EXPECT_NEAR(t.back(), 0.499, 1e-6) << "every sample of the finished run is there";
}

// torv k.cmd | head -3: the reader of standard output goes away. The write fails (EPIPE), the
// failure is reported, and the session still runs to its end with its log whole.
TEST(TorvSignals, AClosedOutputPipeIsAWriteErrorAndTheLogIsWhole) {
  ScratchDirectory dir;
  dir.write("k.cmd", "SET TSTOP=0.5\nPREPARE T\nOUTPUT T\nSTART\nDISPLAY TSTOP\n");
  TorvProcess torv;
  ASSERT_TRUE(torv.start({"k.cmd", "--", "-nC"}, false, true));
  torv.closeOutput();
  EXPECT_EQ(torv.finish(), 4) << "a session whose output was lost does not end as a success";
  EXPECT_TRUE(has(readFile("host.stderr"), "torv: cannot write to standard output (Broken pipe)"))
      << readFile("host.stderr");
  const std::string log = readFile("genrect.log");
  EXPECT_TRUE(has(log, " DISPLAY TSTOP\n TSTOP")) << log.substr(0, 400);
}

// Under a file size limit (ulimit -f) the log's write fails (EFBIG) instead of the process
// being killed: the failure is reported and the log keeps its whole records up to the limit.
TEST(TorvSignals, AFileSizeLimitIsAWriteErrorAndTheLogIsKept) {
  ScratchDirectory dir;
  dir.write("k.cmd", "SET IALG=5 TSTOP=40\nOUTPUT T\nSTART\nDISPLAY TSTOP\n");
  // 16 blocks of 1024 bytes for torv; its output goes through cat, which has no limit.
  const std::string command = std::string("(ulimit -f 16; '") + TORV_HOST_PATH +
                              "' k.cmd -- -nC 2> err.txt; echo $? > rc.txt) | cat > out.txt";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(readFile("rc.txt"), "0\n") << readFile("err.txt");
  const std::string out = readFile("out.txt");
  EXPECT_TRUE(has(out, "Error writing to log file genrect.log (IOSTAT = 27)"))
      << out.substr(0, 300);
  EXPECT_TRUE(has(out, "TSTOP        40.0000000")) << "the session went on to its end";
  const std::string log = readFile("genrect.log");
  EXPECT_GT(log.size(), 0u);
  EXPECT_LE(log.size(), 16u * 1024u);
  EXPECT_TRUE(has(log, " SET IALG=5 TSTOP=40\n"));
  EXPECT_EQ(log.back(), '\n') << "the log ends on a whole record";
}

}  // namespace
}  // namespace torv::testing
