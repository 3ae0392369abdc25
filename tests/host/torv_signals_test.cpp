// torv_signals_test.cpp - sessions that hold their files and end cleanly: a second session on
// the same log and run-data files is refused before it touches them; SIGTERM and SIGHUP stop
// the run and end the session with its files closed; SIGKILL loses at most the command that
// was running; SIGPIPE and SIGXFSZ become write errors, reported, with the log kept.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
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
  pid_t pid() const { return pid_; }
  void closeInput() {
    close(input_);
    input_ = -1;
  }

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

// Started to ignore SIGHUP (nohup torv ...): it stays ignored, and the session goes on.
TEST(TorvSignals, AnIgnoredHangUpStaysIgnored) {
  ScratchDirectory dir;
  TorvProcess torv;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction previous {};
  sigaction(SIGHUP, &ignore, &previous);
  const bool started = torv.start({"--", "-nC"}, true, false);
  sigaction(SIGHUP, &previous, nullptr);
  ASSERT_TRUE(started);
  torv.send("SET TSTOP=0.5\nPREPARE T\nSTART\nDISPLAY TSTOP\n");
  ASSERT_TRUE(torv.waitFor([] { return logHas(" DISPLAY TSTOP\n TSTOP"); }));
  torv.signal(SIGHUP);
  torv.send("DISPLAY T\n");
  torv.closeInput();
  EXPECT_EQ(torv.finish(), 0) << readFile("host.stderr");
  EXPECT_TRUE(logHas(" DISPLAY T\n T "));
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

// Killed in the middle of a long run: the run-data file already holds the blocks written up
// to about a second before, whole, and a new session reads them.
TEST(TorvSignals, KillMidRunLeavesTheRunDataReadable) {
  ScratchDirectory dir;
  dir.write("long.cmd", "SET IALG=5 NSTP=4000\nPREPARE T\nSTART\n");
  TorvProcess torv;
  ASSERT_TRUE(torv.start({"long.cmd", "--", "-nC"}, false, false));
  ASSERT_TRUE(torv.waitFor([] {
    std::error_code e;
    return fs::file_size("genrect.rrr", e) > 0 && !e;
  })) << "nothing of the run reached its file";
  torv.signal(SIGKILL);
  EXPECT_EQ(torv.finish(), 128 + SIGKILL);
  const std::vector<double> t = printedSamples("T");
  ASSERT_GE(t.size(), 2u);
  EXPECT_EQ(t.front(), 0.0) << "read without an error, from the run's start";
  for (std::size_t k = 1; k < t.size(); ++k) ASSERT_GT(t[k], t[k - 1]) << k;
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

struct Snapshot {
  std::string log;
  std::string runData;
  ino_t logInode = 0;
  ino_t runDataInode = 0;
};

Snapshot snapshot() {
  Snapshot s;
  s.log = readFile("genrect.log");
  s.runData = readFile("genrect.rrr");
  struct stat st {};
  if (::stat("genrect.log", &st) == 0) s.logInode = st.st_ino;
  if (::stat("genrect.rrr", &st) == 0) s.runDataInode = st.st_ino;
  return s;
}

// A second session in the same directory would take the same files: it is refused, naming the
// first session's process and the ways round it, and exits before it changes either file. The
// first session goes on undisturbed; a session given other files (-L, -R) runs beside it.
TEST(TorvSessionFiles, ASecondSessionOnTheSameFilesIsRefusedBeforeItTouchesThem) {
  ScratchDirectory dir;
  TorvProcess first;
  ASSERT_TRUE(first.start({"--", "-nC"}, true, false));
  first.send("SET TSTOP=0.5\nPREPARE T\nSTART\nDISPLAY TSTOP\n");
  ASSERT_TRUE(first.waitFor([] { return logHas(" DISPLAY TSTOP\n TSTOP"); }));
  const Snapshot before = snapshot();
  ASSERT_GT(before.runData.size(), 0u);

  const std::string torv = std::string("'") + TORV_HOST_PATH + "'";
  const int refused = std::system((torv + " -- -nC < /dev/null > second.out 2>&1").c_str());
  ASSERT_TRUE(WIFEXITED(refused));
  EXPECT_NE(WEXITSTATUS(refused), 0);
  const std::string said = readFile("second.out");
  EXPECT_TRUE(has(said, "File genrect.log is in use by another TORV session (process " +
                            std::to_string(first.pid()) + ")"))
      << said;
  for (const char* way : {"--workdir", "-L", "-R"}) EXPECT_TRUE(has(said, way)) << way;
  const Snapshot after = snapshot();
  EXPECT_EQ(after.log, before.log);
  EXPECT_EQ(after.runData, before.runData);
  EXPECT_EQ(after.logInode, before.logInode);
  EXPECT_EQ(after.runDataInode, before.runDataInode);

  // Named files of its own, or a directory of its own: no conflict.
  dir.write("own.cmd", "SET TSTOP=0.2\nPREPARE T\nSTART\nPRINT T\n");
  EXPECT_EQ(std::system((torv + " own.cmd -- -nC -Lown.log -Rown.rrr > own.out 2>&1").c_str()), 0)
      << readFile("own.out");
  EXPECT_TRUE(has(readFile("own.log"), " PRINT T"));
  EXPECT_EQ(std::system((torv + " --workdir other own.cmd -- -nC > other.out 2>&1").c_str()), 0)
      << readFile("other.out");
  EXPECT_EQ(snapshot().runData, before.runData);
  // Nor does a FILE command of another session delete the held log to start its own there.
  dir.write("take.cmd", "FILE /PRNFILE='genrect.log'\n");
  EXPECT_EQ(std::system((torv + " take.cmd -- -nC -Ltake.log -Rtake.rrr > take.out 2>&1").c_str()),
            0);
  EXPECT_TRUE(has(readFile("take.out"), "File genrect.log is in use by another TORV session"))
      << readFile("take.out");
  EXPECT_EQ(snapshot().log, before.log);
  EXPECT_EQ(snapshot().logInode, before.logInode);

  // The first session still owns its files and ends as usual.
  first.send("DISPLAY T\n");
  first.closeInput();
  EXPECT_EQ(first.finish(), 0) << readFile("host.stderr");
  const std::string log = readFile("genrect.log");
  EXPECT_TRUE(has(log, " SET TSTOP=0.5"));
  EXPECT_TRUE(has(log, " DISPLAY T\n T "));
  EXPECT_FALSE(has(log, "in use by another")) << "the refused session wrote into the log";
}

// A lock dies with its process: a session killed while it held its files does not block the
// next one, nor does a file left behind from it.
TEST(TorvSessionFiles, ASessionThatWasKilledDoesNotBlockTheNext) {
  ScratchDirectory dir;
  TorvProcess first;
  ASSERT_TRUE(first.start({"--", "-nC"}, true, false));
  first.send("SET TSTOP=0.5\nPREPARE T\nSTART\nDISPLAY TSTOP\n");
  ASSERT_TRUE(first.waitFor([] { return logHas(" DISPLAY TSTOP\n TSTOP"); }));
  first.signal(SIGKILL);
  EXPECT_EQ(first.finish(), 128 + SIGKILL);
  const std::vector<double> t = printedSamples("T");  // a session of its own, on genrect.rrr
  EXPECT_GE(t.size(), 2u);
  dir.write("again.cmd", "DISPLAY TSTOP\n");
  const std::string command =
      std::string("'") + TORV_HOST_PATH + "' again.cmd -- -nC > again.out 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << readFile("again.out");
  EXPECT_TRUE(has(readFile("genrect.log"), " DISPLAY TSTOP"));
}

}  // namespace
}  // namespace torv::testing
