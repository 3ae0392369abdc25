// repl_test.cpp - the torv prompt as a person meets it, driven through a pseudo-terminal: Tab
// completion, history that survives a restart, and the progress line of a run (on a terminal
// only, erased before anything else is written). Every step waits for what torv writes (the
// next prompt, the end of the session), never for a time.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "support/test_host.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using torv::testing::readFile;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = std::chrono::seconds(60);
constexpr const char* kPrompt = "TORV> ";

// Environment changes for the child: a value sets a variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// A progress line and its erasure, and nothing else: "Run T=...", a carriage return, blanks, a
// carriage return.
bool isLineThenErasure(const std::string& text) {
  if (!text.starts_with("Run T=")) return false;
  const std::size_t end = text.find_first_of("\r\n");
  if (end == std::string::npos || text[end] != '\r' || text.size() < end + 3) return false;
  const std::string_view rest = std::string_view(text).substr(end + 1);
  return rest.back() == '\r' &&
         rest.substr(0, rest.size() - 1).find_first_not_of(' ') == std::string_view::npos;
}

// Every progress line is ended by a carriage return of its own (the next line or its erasure
// follows), never run into by other text; the terminal writes a line end as "\r\n".
bool everyLineEndsInReturn(const std::string& text) {
  for (std::size_t at = text.find("Run T="); at != std::string::npos;
       at = text.find("Run T=", at + 1)) {
    const std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos || text[end] != '\r') return false;
    if (end + 1 < text.size() && text[end + 1] == '\n') return false;
  }
  return true;
}

class ReplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "torv_repl_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directory(dir_ / "home");
  }
  void TearDown() override {
    endSession();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // The environment of every session: a home of its own (no ~/.editrc, no real history), a
  // terminal type libedit knows, and the history file in the scratch directory unless changed.
  std::vector<std::string> environment(const EnvChanges& changes) {
    EnvChanges all = {{"HOME", (dir_ / "home").string()},
                      {"TERM", "xterm"},
                      {"TORV_HISTORY", (dir_ / "history").string()}};
    for (const auto& [name, value] : changes) all[name] = value;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (!all.contains(name)) env.push_back(entry);
    }
    for (const auto& [name, value] : all) {
      if (value) env.push_back(name + "=" + *value);
    }
    return env;
  }

  // Starts torv on a new pseudo-terminal of 100 columns. With `stderrFile` its standard error
  // goes to that file instead of the terminal; with `stdoutFifo` its standard output goes into
  // that named pipe, which must be open for reading.
  void startSession(const std::vector<std::string>& args, const EnvChanges& changes = {},
                    const std::optional<fs::path>& stderrFile = std::nullopt,
                    const std::optional<fs::path>& stdoutFifo = std::nullopt) {
    std::vector<std::string> words{TORV_HOST_PATH};
    words.insert(words.end(), args.begin(), args.end());
    words.push_back("--");
    words.push_back("-nC");
    std::vector<std::string> env = environment(changes);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 100;
    output_.clear();
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    ASSERT_GE(pid_, 0) << std::strerror(errno);
    if (pid_ == 0) {
      if (::chdir(dir_.c_str()) != 0) _exit(126);
      if (stderrFile) {
        const int fd = ::open(stderrFile->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) _exit(126);
      }
      if (stdoutFifo) {
        const int fd = ::open(stdoutFifo->c_str(), O_WRONLY);
        if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) _exit(126);
      }
      ::execve(TORV_HOST_PATH, argv.data(), envp.data());
      _exit(127);
    }
  }

  // Reads what torv writes until `ready` holds; false at the end of the session or the deadline.
  template <typename Ready>
  bool readUntil(Ready ready) {
    const auto deadline = Clock::now() + kDeadline;
    while (!ready()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{master_, POLLIN, 0};
      const int polled = ::poll(&p, 1, static_cast<int>(left));
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0) return false;
      char chunk[65536];
      const ssize_t got = ::read(master_, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;  // EIO: the terminal's other side is closed
      output_.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
  }

  bool waitForPrompts(std::size_t prompts) {
    return readUntil([&] { return count(output_, kPrompt) >= prompts; });
  }

  // Types the lines one at a time, each once its prompt is there.
  void typeLines(const std::vector<std::string>& typed) {
    std::size_t prompts = count(output_, kPrompt);
    ASSERT_TRUE(waitForPrompts(prompts == 0 ? 1 : prompts)) << output_;
    for (const std::string& line : typed) {
      prompts = count(output_, kPrompt);
      ASSERT_EQ(::write(master_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
      if (line.ends_with("QUIT\n")) return;
      ASSERT_TRUE(waitForPrompts(prompts + 1)) << "after " << line << ":\n" << output_;
    }
  }

  // Reads to the end of the session and returns torv's exit code.
  int endSession() {
    if (pid_ <= 0) return -1;
    readUntil([] { return false; });
    int status = 0;
    const auto deadline = Clock::now() + kDeadline;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        ADD_FAILURE() << "torv did not end";
        break;
      }
      readUntil([] { return false; });
    }
    pid_ = -1;
    ::close(master_);
    master_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // A whole session: the lines typed, then QUIT.
  std::string session(const std::vector<std::string>& typed,
                      const std::vector<std::string>& args = {}, const EnvChanges& changes = {}) {
    startSession(args, changes);
    std::vector<std::string> all = typed;
    all.push_back("QUIT\n");
    typeLines(all);
    EXPECT_EQ(endSession(), 0);
    return output_;
  }

  // torv with standard input and output not a terminal: commands from a file, output to a file.
  std::string piped(const std::string& commands, const std::vector<std::string>& args,
                    const EnvChanges& changes = {}, int expectedExit = 0) {
    const fs::path in = dir_ / "commands.txt";
    std::ofstream(in) << commands;
    const fs::path out = dir_ / "piped.out";
    std::vector<std::string> words{TORV_HOST_PATH};
    words.insert(words.end(), args.begin(), args.end());
    words.push_back("--");
    words.push_back("-nC");
    std::vector<std::string> env = environment(changes);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      const int i = ::open(in.c_str(), O_RDONLY);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (i < 0 || o < 0 || ::chdir(dir_.c_str()) != 0 || ::dup2(i, 0) < 0 || ::dup2(o, 1) < 0 ||
          ::dup2(o, 2) < 0) {
        _exit(126);
      }
      ::execve(TORV_HOST_PATH, argv.data(), envp.data());
      _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == expectedExit);
    return readFile(out);
  }

  fs::path dir_;
  pid_t pid_ = -1;
  int master_ = -1;
  std::string output_;
};

TEST_F(ReplTest, TabCompletesCommandSwitchAndVariableNames) {
  const std::string out =
      session({"PREP\t/CL\t\n", "display tst\t\n", "SET TSTOP=3; DISPLAY CIN\t\n"});
  // The history file holds the lines as completed; DISPLAY shows the variable completion found.
  EXPECT_EQ(lines(readFile(dir_ / "history")),
            (std::vector<std::string>{"PREPARE /CLEAR ", "display tstop ",
                                      "SET TSTOP=3; DISPLAY CINT ", "QUIT"}));
  EXPECT_NE(out.find("TSTOP        8.00000000"), std::string::npos) << out;
  EXPECT_NE(out.find("CINT         0.00100000"), std::string::npos) << out;
}

TEST_F(ReplTest, CompletionWorksBeforeAnythingHasRun) {
  // A procedure defined at the prompt, a help topic and a switch of it, a file in quotes.
  fs::create_directory(dir_ / "cases");
  std::ofstream(dir_ / "cases" / "first.cmd") << "DISPLAY T\n";
  session({"PROC\tSTEPUP\n", "SET TSTOP=9\n", "END\n", "STEP\t\n", "DISPLAY TSTOP\n",
           "FILE /CMDF\t=\"cas\tfi\t\n"});
  const std::vector<std::string> history = lines(readFile(dir_ / "history"));
  ASSERT_EQ(history.size(), 7u);
  EXPECT_EQ(history[0], "PROCEDURE STEPUP");
  EXPECT_EQ(history[3], "STEPUP ");
  EXPECT_EQ(history[5], "FILE /CMDFILE =\"cases/first.cmd\"");
  EXPECT_NE(output_.find("TSTOP        9.00000000"), std::string::npos) << output_;
}

TEST_F(ReplTest, HistorySurvivesARestart) {
  // A line typed again straight after itself is kept once, in memory and in the file.
  session({"SET TSTOP=2.5\n", "SET TSTOP=2.5\n"});
  // Ctrl-P twice: back past QUIT to the SET of the first session.
  const std::string out = session({"\x10\x10\n", "DISPLAY TSTOP\n"});
  EXPECT_NE(out.find("TSTOP        2.50000000"), std::string::npos) << out;
  EXPECT_EQ(lines(readFile(dir_ / "history")),
            (std::vector<std::string>{"SET TSTOP=2.5", "QUIT", "SET TSTOP=2.5", "DISPLAY TSTOP",
                                      "QUIT"}));
}

TEST_F(ReplTest, HistoryFileIsChosenByTheEnvironment) {
  // Without TORV_HISTORY the file is ~/.torv_history; set empty, there is none.
  session({"DISPLAY CINT\n"}, {}, {{"TORV_HISTORY", std::nullopt}});
  EXPECT_EQ(readFile(dir_ / "home" / ".torv_history"), "DISPLAY CINT\nQUIT\n");
  fs::remove(dir_ / "home" / ".torv_history");
  session({"DISPLAY CINT\n"}, {}, {{"TORV_HISTORY", ""}});
  EXPECT_TRUE(fs::is_empty(dir_ / "home"));
  EXPECT_FALSE(fs::exists(dir_ / "history"));
}

TEST_F(ReplTest, NoHistoryWhenInputIsNotATerminal) {
  piped("DISPLAY CINT\n", {}, {{"TORV_HISTORY", std::nullopt}});
  piped("DISPLAY CINT\n", {});
  EXPECT_TRUE(fs::is_empty(dir_ / "home"));
  EXPECT_FALSE(fs::exists(dir_ / "history"));
}

TEST_F(ReplTest, ProgressLineOnATerminalIsErasedBeforeOtherOutput) {
  // An interval of 0 draws the line at every sample, so a short run shows it for certain; OUTPUT
  // writes a line of values every third sample in between.
  const std::string out =
      session({"SET TSTOP=0.01\n", "OUTPUT WRM /NCIOUT=3\n", "START\n"}, {"--progress-interval=0"});
  EXPECT_GE(count(out, "WRM"), 4u) << out;
  EXPECT_NE(out.find("\rRun T=0 of 0.01 (0.0%) | 1 sample | "), std::string::npos) << out;
  EXPECT_NE(out.find("\rRun T=0.005 of 0.01 (50.0%) | 6 samples | "), std::string::npos) << out;
  // Every progress line is followed by the next one or by its erasure, never by other text.
  EXPECT_TRUE(everyLineEndsInReturn(out)) << out;
  // The statistics come after the last line was erased with blanks.
  const std::size_t statistics = out.find("Count of times state controlled step size");
  ASSERT_NE(statistics, std::string::npos) << out;
  const std::size_t last = out.rfind("Run T=", statistics);
  ASSERT_NE(last, std::string::npos);
  EXPECT_TRUE(isLineThenErasure(out.substr(last, statistics - last)))
      << out.substr(last, statistics - last);
  EXPECT_EQ(out.find("Run T=", statistics), std::string::npos);  // none after the run
}

TEST_F(ReplTest, ProgressLineIsErasedWhenTheRunEnds) {
  // A fixed-step algorithm writes no statistics: the prompt itself follows the run, on a clean
  // line.
  const std::string out =
      session({"SET IALG=4, TSTOP=0.01\n", "START\n"}, {"--progress-interval=0"});
  const std::size_t last = out.rfind("Run T=");
  ASSERT_NE(last, std::string::npos) << out;
  const std::size_t prompt = out.find(kPrompt, last);
  ASSERT_NE(prompt, std::string::npos) << out;
  EXPECT_TRUE(isLineThenErasure(out.substr(last, prompt - last)))
      << out.substr(last, prompt - last);
}

TEST_F(ReplTest, NoProgressLineOffATerminal) {
  // In a pipe or a file, and with --no-progress on a terminal, there is none.
  EXPECT_EQ(piped("SET TSTOP=0.01\nSTART\n", {"--progress-interval=0"}).find("Run T="),
            std::string::npos);
  EXPECT_EQ(session({"SET TSTOP=0.01\n", "START\n"}, {"--no-progress", "--progress-interval=0"})
                .find("Run T="),
            std::string::npos);
  // Standard error to a file while the rest is a terminal: the line belongs to neither.
  const fs::path err = dir_ / "stderr.txt";
  startSession({"--progress-interval=0"}, {}, err);
  typeLines({"SET TSTOP=0.01\n", "START\n", "QUIT\n"});
  EXPECT_EQ(endSession(), 0);
  EXPECT_EQ(output_.find("Run T="), std::string::npos);
  EXPECT_EQ(readFile(err).find("Run T="), std::string::npos);

  // Standard output into a pipe, standard error the terminal: the pipe's reader may write to
  // the same terminal later, so there is no line either. The run's output is far less than a
  // pipe holds, so it is read only at the end.
  const fs::path fifo = dir_ / "stdout.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  startSession({"--progress-interval=0"}, {}, std::nullopt, fifo);
  // The prompt goes to standard output: type without waiting for it.
  const std::string typed = "SET TSTOP=0.01\nSTART\nQUIT\n";
  ASSERT_EQ(::write(master_, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  EXPECT_EQ(endSession(), 0);
  std::string piped;
  char chunk[65536];
  for (ssize_t got; (got = ::read(reader, chunk, sizeof chunk)) > 0;) piped.append(chunk, got);
  ::close(reader);
  EXPECT_NE(piped.find("Count of times state controlled step size"), std::string::npos) << piped;
  EXPECT_EQ(output_.find("Run T="), std::string::npos) << output_;
  EXPECT_EQ(piped.find("Run T="), std::string::npos);
}

TEST_F(ReplTest, VersionAndHelpOptions) {
  const std::string version = piped("", {"--version"});
  EXPECT_TRUE(version.starts_with("torv 11.7.2\nplug-in ")) << version;
  EXPECT_NE(version.find(": TORV runtime executive 11.7.2\n"), std::string::npos) << version;
  const std::string help = piped("", {"--help"});
  for (const char* option : {"--plugin FILE", "--plots DIR", "--no-progress",
                             "--progress-interval MS", "--version", "-h, --help", "TORV_HISTORY"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  // A progress interval that is no number of milliseconds from 0 to 60000 is a usage error.
  for (const char* bad :
       {"--progress-interval=-1", "--progress-interval=abc", "--progress-interval=60001",
        "--progress-interval=5ms", "--progress-interval"}) {
    SCOPED_TRACE(bad);
    const std::string out = piped("", {bad}, {}, 2);
    EXPECT_NE(out.find("torv: option --progress-interval needs"), std::string::npos) << out;
    EXPECT_NE(out.find("Usage: torv"), std::string::npos);
  }
  EXPECT_NE(piped("DISPLAY CINT\n", {"--progress-interval", "60000"}).find("CINT"),
            std::string::npos);
}

}  // namespace
