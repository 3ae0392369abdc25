// torv_host_test.cpp - runs the built torv host as a separate process and checks its own
// behaviour: how it ends at the end of input, its usage errors and its plug-in loading errors.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "support/test_host.h"

extern char** environ;

namespace {

using torv::testing::readFile;

namespace fs = std::filesystem;

struct HostRun {
  int exitCode = -1;  // 128 + signal number when the host was killed by a signal
  std::string out;
  std::string err;
};

// Each test gets a working directory of its own: the plug-in writes its log and run-data files
// into the directory it is started in.
class TorvHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "torv_host_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    workDir_ = pattern;
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(workDir_, ignored);
  }

  fs::path writeFile(const std::string& name, const std::string& text) {
    fs::path path = workDir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Runs torv with `args` in the working directory, standard input from `input` (or the empty
  // /dev/null), and collects its exit code and output. Standard output comes through a pipe that
  // is read as the host writes: with `interruptAt`, a SIGINT goes to the host as soon as a line
  // beginning with that text has arrived. A host that does not end is killed.
  HostRun runHost(const std::vector<std::string>& args,
                  const std::optional<fs::path>& input = std::nullopt,
                  const std::optional<std::string>& interruptAt = std::nullopt) {
    const fs::path errPath = workDir_ / "host.stderr";
    const std::string inPath = input ? input->string() : "/dev/null";
    HostRun run;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "cannot make a pipe";
      return run;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, workDir_.c_str());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::vector<std::string> words{TORV_HOST_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    int spawned = posix_spawn(&pid, TORV_HOST_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      ADD_FAILURE() << "cannot start " << TORV_HOST_PATH;
      return run;
    }

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    const std::string marker = interruptAt ? "\n" + *interruptAt : std::string();
    bool interrupted = false;
    bool killed = false;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd ready{out[0], POLLIN, 0};
      const int polled = left > 0 ? ::poll(&ready, 1, static_cast<int>(left)) : 0;
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0) {
        kill(pid, SIGKILL);
        killed = true;
        ADD_FAILURE() << "torv did not end within 60 s";
        break;
      }
      char chunk[4096];
      const ssize_t got = ::read(out[0], chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;  // the host closed its output: it is ending
      run.out.append(chunk, static_cast<std::size_t>(got));
      if (interruptAt && !interrupted && ("\n" + run.out).find(marker) != std::string::npos) {
        kill(pid, SIGINT);  // as a Ctrl-C at the terminal would
        interrupted = true;
      }
    }
    ::close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, killed ? 0 : WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        kill(pid, SIGKILL);
        killed = true;
        ADD_FAILURE() << "torv did not end within 60 s";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (interruptAt && !interrupted) ADD_FAILURE() << "no line began with " << *interruptAt;
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.exitCode = 128 + WTERMSIG(status);
    run.err = readFile(errPath);
    return run;
  }

  fs::path workDir_;
};

// The session ends with exit status 0 at the end of its input, however the lines arrive and
// whichever way the plug-in is found; a STOP line ends it early the same way.
TEST_F(TorvHostTest, EndsWithStatusZeroAtEndOfInput) {
  struct Case {
    const char* what;
    const char* commands;
    bool asCommandFile;
    bool explicitPlugin;
  };
  const Case cases[] = {
      {"command file, default plug-in", "\n\n", true, false},
      {"command file, --plugin", "\n", true, true},
      {"piped input, default plug-in", "\n", false, false},
      {"piped input with CR LF line ends", "\r\n\r\n", false, true},
      {"no lines at all", "", true, true},
      {"STOP before the end", "STOP\n\n", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path commands = writeFile("session.cmd", c.commands);
    std::vector<std::string> args;
    if (c.explicitPlugin) args = {"--plugin", TORV_PLUGIN_PATH};
    std::optional<fs::path> input;
    if (c.asCommandFile) {
      args.push_back(commands.string());
    } else {
      input = commands;
    }
    HostRun run = runHost(args, input);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find("torv:"), std::string::npos) << run.err;
  }
}

// A SYSTEM command's own output comes after every line the session wrote before it, also when
// standard output is a pipe and the host's lines are buffered.
TEST_F(TorvHostTest, SystemOutputFollowsTheLinesBeforeIt) {
  fs::path commands = writeFile("session.cmd", "DISPLAY CINT\nSYSTEM echo shell-said-this\n");
  HostRun run = runHost({commands.string(), "--", "-nC"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::size_t cint = run.out.find("CINT");
  // The shell's line itself, not the echo of the command that names it.
  const std::size_t shell = ("\n" + run.out).find("\nshell-said-this\n");
  ASSERT_NE(cint, std::string::npos) << run.out;
  ASSERT_NE(shell, std::string::npos) << run.out;
  EXPECT_LT(cint, shell) << run.out;
}

// A line longer than the executive takes would lose its end without a word (a bound cut in the
// middle of its number): the host does not send it, says why, and goes on; trailing blanks do
// not count.
TEST_F(TorvHostTest, ALineTooLongForTheExecutiveIsNotRun) {
  const std::string cut = "SET RLOAD=1" + std::string(125, '0') + "2";  // 137 characters
  fs::path commands = writeFile(
      "session.cmd", "SET RLOAD=5" + std::string(140, ' ') + "\n" + cut + "\nDISPLAY RLOAD\n");
  HostRun run = runHost({commands.string(), "--", "-nC"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("RLOAD        5.00000000"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("a line of 137 characters is not run"), std::string::npos) << run.err;
}

// Run data cut short in their last record (a session killed while it logged) still give the
// ranges of their whole samples, beside the read error; a file of another PREPARE list gives
// the size error alone.
TEST_F(TorvHostTest, RangeOfRunDataCutShortGivesItsWholeSamples) {
  fs::path logged = writeFile("log.cmd", "SET TSTOP=0.5\nPREPARE T WRM\nSTART\n");
  ASSERT_EQ(runHost({logged.string(), "--", "-nC"}).exitCode, 0);
  const fs::path data = workDir_ / "genrect.rrr";
  fs::resize_file(data, fs::file_size(data) - 6);
  fs::path range = writeFile("range.cmd", "PREPARE T WRM\nRANGE WRM\n");
  HostRun cut = runHost({range.string(), "--", "-nC"});
  EXPECT_NE(cut.out.find("Error reading from binary file"), std::string::npos) << cut.out;
  EXPECT_NE(cut.out.find("WRM          251.700000"), std::string::npos) << cut.out;
  fs::path other = writeFile("other.cmd", "PREPARE T WRM VDC1\nRANGE WRM\n");
  HostRun foreign = runHost({other.string(), "--", "-nC"});
  EXPECT_NE(foreign.out.find("Incompatible \"PREPARE\" list size"), std::string::npos)
      << foreign.out;
  EXPECT_EQ(foreign.out.find("WRM          251.700000"), std::string::npos) << foreign.out;
}

// A table space too small for what a session keeps stops it with the documented line and a
// line that names -Nl with a size; started again with that size, the same session runs.
TEST_F(TorvHostTest, AnExhaustedTableNamesASizeThatThenServes) {
  // 4800 values: 9600 words of data, more than a table of 8000 words holds.
  std::string commands = "PREPARE /ALL\nDATA D (T, WRM)\n";
  for (int row = 0; row < 600; ++row) {
    for (int k = 0; k < 8; ++k) commands += std::to_string(row * 8 + k) + " ";
    commands += "\n";
  }
  commands += "END\nSET TSTOP=0.01\nSTART\n";
  const fs::path file = writeFile("data.cmd", commands);
  const HostRun small = runHost({file.string(), "--", "-nC", "-Nl", "8000"});
  EXPECT_NE(small.exitCode, 0);
  const std::string documented = "....No more table space. Max length used is";
  const std::size_t at = small.out.find(documented);
  ASSERT_NE(at, std::string::npos) << small.out;
  const std::string next = small.out.substr(small.out.find('\n', at) + 1);
  const std::string head = "Start again with -Nl ";
  ASSERT_EQ(next.rfind(head, 0), 0u) << small.out;
  const long words = std::atol(next.c_str() + head.size());
  EXPECT_GT(words, 9600);
  EXPECT_NE(next.find(" or more (torv -- -Nl " + std::to_string(words) + ") to make room for this"),
            std::string::npos)
      << next;

  const HostRun enough = runHost({file.string(), "--", "-nC", "-Nl", std::to_string(words)});
  EXPECT_EQ(enough.exitCode, 0) << enough.out << enough.err;
  EXPECT_EQ(enough.out.find(documented), std::string::npos) << enough.out;
}

// A name or command word the executive cannot find keeps its documented message, and the host
// adds its guess from the model's dictionary and the command words on the next line.
TEST_F(TorvHostTest, AMisspeltNameGetsTheNearestKnownOne) {
  fs::path commands = writeFile("session.cmd", "SET RLAOD=50\nDISPALY TSOTP\nSET QQQQQ=1\n");
  HostRun run = runHost({commands.string(), "--", "-nC"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("Can-t find RLAOD\ndid you mean RLOAD?\n .......... Note above message\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Illegal command word DISPALY\ndid you mean DISPLAY?\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Can-t find QQQQQ\n .......... Note above message\n"), std::string::npos)
      << run.out;
}

// The host asks a threaded BLAS for one thread before the plug-in (and with it the BLAS
// library) is loaded, unless the user has chosen a thread count; commands run from the session
// see the same environment.
TEST_F(TorvHostTest, BlasThreadCountIsSetBeforeThePluginLoads) {
  fs::path commands = writeFile("session.cmd", "SYSTEM echo threads=$OPENBLAS_NUM_THREADS\n");
  const char* saved = std::getenv("OPENBLAS_NUM_THREADS");
  const std::string restore = saved != nullptr ? saved : "";
  const struct {
    const char* user;  // nullptr: not set
    const char* seen;
  } cases[] = {{nullptr, "threads=1"}, {"3", "threads=3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user != nullptr ? c.user : "unset");
    if (c.user != nullptr) {
      ::setenv("OPENBLAS_NUM_THREADS", c.user, 1);
    } else {
      ::unsetenv("OPENBLAS_NUM_THREADS");
    }
    HostRun run = runHost({commands.string(), "--", "-nC"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(("\n" + run.out).find(std::string("\n") + c.seen + "\n"), std::string::npos)
        << run.out;
  }
  if (saved != nullptr) {
    ::setenv("OPENBLAS_NUM_THREADS", restore.c_str(), 1);
  } else {
    ::unsetenv("OPENBLAS_NUM_THREADS");
  }
}

// Bad command lines are refused with the usage text before any plug-in is loaded.
TEST_F(TorvHostTest, RefusesBadCommandLinesWithUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},   {"-x", "session.cmd"},       {"--plugin"},          {"--plots"},
      {"--plugin="}, {"first.cmd", "second.cmd"}, {"--jacobians=often"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args.front());
    HostRun run = runHost(args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("Usage: torv"), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_FALSE(fs::exists(workDir_ / "genrect.log"));
  }
}

TEST_F(TorvHostTest, HelpGoesToStandardOutput) {
  for (const char* option : {"-h", "--help"}) {
    SCOPED_TRACE(option);
    HostRun run = runHost({option});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.rfind("Usage: torv", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("--jacobians[=intervals|=steps]"), std::string::npos) << run.out;
    EXPECT_TRUE(run.err.empty()) << run.err;
  }
}

// A plug-in or command file that cannot be used stops the host with status 2 and a message
// naming the file.
TEST_F(TorvHostTest, ReportsFilesItCannotUse) {
  const fs::path missingPlugin = workDir_ / "missing.so";
  const fs::path notAPlugin = writeFile("not_a_plugin.so", "plain text, not a shared object\n");
  const fs::path missingCommands = workDir_ / "missing.cmd";
  struct Case {
    std::vector<std::string> args;
    std::string named;
  };
  const Case cases[] = {
      {{"--plugin", missingPlugin.string()}, missingPlugin.string()},
      {{"--plugin=" + missingPlugin.string()}, missingPlugin.string()},
      {{"--plugin", notAPlugin.string()}, notAPlugin.string()},
      {{"--plugin", TORV_PLUGIN_PATH, missingCommands.string()}, missingCommands.string()},
      // The plug-in given where the command file goes.
      {{TORV_PLUGIN_PATH}, std::string(TORV_PLUGIN_PATH) + " is not a command file"},
      // A plots directory that cannot be made: a file is in its place, or in its path.
      {{"--plugin", TORV_PLUGIN_PATH, "--plots", notAPlugin.string()},
       "cannot write plots in directory " + notAPlugin.string()},
      {{"--plugin", TORV_PLUGIN_PATH, "--plots", (notAPlugin / "plots").string()},
       "cannot write plots in directory " + (notAPlugin / "plots").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    HostRun run = runHost(c.args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err.rfind("torv: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Usage:"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(workDir_ / "genrect.log"));
  }
}

}  // namespace

namespace {

// Ctrl-C during a run stops the run at its next check; the session goes on with what was
// recorded so far. The interrupt follows the run's first output line, and the host cannot run
// far ahead of the reader: the pipe and the host's output buffer hold some 70 kB, well under the
// 190 kB the whole run would write (a line per communication point, 8000 of them).
TEST_F(TorvHostTest, InterruptStopsTheRunAndTheSessionGoesOn) {
  const fs::path commands =
      writeFile("long.cmd", "SET IALG=5\nPREPARE T\nOUTPUT T\nSTART\nDISPLAY T\nSTOP\n");
  const HostRun run = runHost({commands.string(), "--", "-nC"}, std::nullopt, "T  ");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The last line is DISPLAY's, after the run: the time the run stopped at.
  std::vector<std::string> lines;
  std::istringstream text(run.out);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 2u) << run.out;
  ASSERT_EQ(lines.back().rfind("T  ", 0), 0u) << lines.back();
  EXPECT_EQ(lines.front(), "T            0.");
  const double t = std::stod(lines.back().substr(1));
  EXPECT_GT(t, 0.0);
  EXPECT_LT(t, 7.0);  // the run's last point is 7.999
  EXPECT_LT(lines.size(), 7000u);
  // The run says where it stopped: the time DISPLAY shows after it.
  const std::string note = "Run interrupted at T = ";
  const auto said = std::find_if(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return l.rfind(note, 0) == 0; });
  ASSERT_NE(said, lines.end()) << run.out;
  EXPECT_NE(said->find("; the points up to there are kept"), std::string::npos) << *said;
  EXPECT_NEAR(std::stod(said->substr(note.size())), t, 1e-5 * t) << *said;
}

// PLOT after a run of the model gives a page the host writes as SVG: a well-formed document
// that a renderer turns into a picture with something on it.
TEST_F(TorvHostTest, PlotOfARunBecomesAnSvgFileThatRenders) {
  if (std::system(
          "command -v python3 >/dev/null 2>&1 && command -v rsvg-convert >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3 and rsvg-convert are needed to check the drawing";
  }
  const fs::path plots = workDir_ / "plots";
  fs::create_directories(plots);
  fs::path commands = writeFile("session.cmd", "PREPARE T WRM VDC1\nSTART\nPLOT WRM VDC1\n");
  HostRun run = runHost(
      {"--plugin", TORV_PLUGIN_PATH, "--plots", plots.string(), commands.string(), "--", "-nC"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("Drawing plot number 1"), std::string::npos) << run.out;
  const fs::path svg = plots / "plot-0001.svg";
  ASSERT_TRUE(fs::exists(svg)) << run.out;
  const fs::path png = workDir_ / "plot.png";
  const fs::path script = writeFile("check.py",
                                    "import sys, zlib, struct, xml.dom.minidom\n"
                                    "xml.dom.minidom.parse(sys.argv[1])\n"
                                    "data = open(sys.argv[2], 'rb').read()\n"
                                    "assert data[:8] == b'\\x89PNG\\r\\n\\x1a\\n'\n"
                                    "pos, idat = 8, b''\n"
                                    "while pos < len(data):\n"
                                    "    n, = struct.unpack('>I', data[pos:pos + 4])\n"
                                    "    kind = data[pos + 4:pos + 8]\n"
                                    "    if kind == b'IDAT': idat += data[pos + 8:pos + 8 + n]\n"
                                    "    pos += 12 + n\n"
                                    "pixels = zlib.decompress(idat)\n"
                                    "assert len(set(pixels)) > 8, 'blank picture'\n");
  const std::string render = "rsvg-convert -b white '" + svg.string() + "' -o '" + png.string() +
                             "' && python3 '" + script.string() + "' '" + svg.string() + "' '" +
                             png.string() + "'";
  EXPECT_EQ(std::system(render.c_str()), 0) << render;
}

// A million logged points drawn by PLOT give a page of what the frame can show: the curves are
// thinned to the page's pixel columns, each in a colour of its own, both named in the key.
TEST_F(TorvHostTest, AMillionPointPlotStaysLightAndNamesItsCurves) {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3 is needed to read the page";
  }
  const fs::path plots = workDir_ / "plots";
  fs::create_directories(plots);
  // 8 seconds at a communication interval of 8E-6: 1,000,001 samples.
  fs::path commands =
      writeFile("session.cmd", "PREPARE T WRM VDC1\nSET CINT=8E-6\nSTART\nPLOT WRM VDC1\n");
  const auto started = std::chrono::steady_clock::now();
  HostRun run = runHost(
      {"--plugin", TORV_PLUGIN_PATH, "--plots", plots.string(), commands.string(), "--", "-nC"});
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_LT(seconds, 20.0);
  const fs::path data = workDir_ / "genrect.rrr";
  ASSERT_TRUE(fs::exists(data));
  EXPECT_GE(fs::file_size(data), 1000001u * 3u * 4u) << "the run logged a million samples";
  const fs::path svg = plots / "plot-0001.svg";
  ASSERT_TRUE(fs::exists(svg)) << run.out;
  EXPECT_LT(fs::file_size(svg), 1000000u);
  fs::remove(data);

  // Both curves: a group named for its variable, a palette colour each, a key line and name.
  const fs::path script =
      writeFile("curves.py",
                "import sys, xml.dom.minidom\n"
                "root = xml.dom.minidom.parse(sys.argv[1]).documentElement\n"
                "for g in root.getElementsByTagName('g'):\n"
                "    t = g.getElementsByTagName('title')\n"
                "    strokes = sorted(set(p.getAttribute('stroke') for p in "
                "g.getElementsByTagName('path')))\n"
                "    if g.getAttribute('class') == 'curve':\n"
                "        print('curve', t[0].firstChild.data.split(':')[0], ','.join(strokes))\n"
                "    if g.getAttribute('class') == 'key':\n"
                "        print('key', ','.join(x.firstChild.data for x in "
                "g.getElementsByTagName('text')))\n");
  const fs::path out = workDir_ / "curves.out";
  ASSERT_EQ(std::system(
                ("python3 '" + script.string() + "' '" + svg.string() + "' >'" + out.string() + "'")
                    .c_str()),
            0);
  std::vector<std::string> lines;
  std::istringstream text(readFile(out));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  const std::vector<std::string> expected = {"curve WRM (PREPARE entry 2) #0072b2",
                                             "curve VDC1 (PREPARE entry 3) #d55e00",
                                             "key WRM,VDC1"};
  EXPECT_EQ(lines, expected);
  if (std::system("command -v rsvg-convert >/dev/null 2>&1") == 0) {
    const fs::path png = workDir_ / "million.png";
    EXPECT_EQ(
        std::system(("rsvg-convert '" + svg.string() + "' -o '" + png.string() + "'").c_str()), 0);
    EXPECT_GT(fs::file_size(png), 1000u);
  }
}

}  // namespace

namespace {

// Without --jacobians the host installs no sendJacobian, so a named JACOBIAN leaves the
// executive's matrix file, which SciPy reads: the four matrices and the three name matrices with
// their shapes.
TEST_F(TorvHostTest, NamedJacobianLeavesAMatrixFile) {
  fs::path commands = writeFile(
      "session.cmd", "SET TSTOP=0.1\nSTART\nANALYZE CONTROL VCOM OBSERVE VDC1 JACOBIAN='lin'\n");
  HostRun run = runHost({"--plugin", TORV_PLUGIN_PATH, commands.string(), "--", "-nC"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_TRUE(fs::exists(workDir_ / "lin.mat")) << run.out;
  if (std::system("/usr/bin/python3 -c 'import scipy.io' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "SciPy is not installed (scripts/packages.sh installs python3-scipy)";
  }
  writeFile("check.py",
            "import scipy.io, sys\n"
            "m = scipy.io.loadmat('lin.mat')\n"
            "shapes = {k: m[k].shape for k in m if not k.startswith('__')}\n"
            "want = {'LIN_x': (13,), 'LIN_a': (13, 13), 'LIN_u': (1,), 'LIN_b': (13, 1),\n"
            "        'LIN_y': (1,), 'LIN_c': (1, 13), 'LIN_d': (1, 1)}\n"
            "sys.exit(0 if shapes == want else print(shapes) or 1)\n");
  EXPECT_EQ(std::system(("cd '" + workDir_.string() + "' && /usr/bin/python3 check.py").c_str()),
            0);
}

}  // namespace

namespace {

bool haveSciPy() {
  return std::system("/usr/bin/python3 -c 'import scipy.io' >/dev/null 2>&1") == 0;
}

// The value DISPLAY shows for NAME (lines of "NAME   0.00100000" pairs), or NaN when it does not.
double displayed(const std::string& out, const std::string& name) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string word;
    double value = 0.0;
    while (words >> word >> value) {
      if (word == name) return value;
    }
  }
  return std::nan("");
}

// The files torv left, hidden ones included, but for the log and the run-data file.
std::vector<std::string> leftFiles(const fs::path& directory) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".mat") || name.starts_with(".")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// With --jacobians the host takes ANALYZE's matrix: lin.mat holds L1 = [A B; C D] exactly as the
// executive's own file of the same point has them, with DIMS ns nc no and T, ITER 0.
TEST_F(TorvHostTest, JacobiansOptionTakesTheAnalyzeMatrix) {
  auto session = [](const std::string& name) {
    return "SET TSTOP=0.1\nSTART\nANALYZE CONTROL VCOM OBSERVE VDC1 JACOBIAN='" + name + "'\n";
  };
  const std::string executives = session("ref");
  const std::string hosts = session("lin");
  HostRun own = runHost({writeFile("own.cmd", executives).string(), "--", "-nC"});
  ASSERT_EQ(own.exitCode, 0) << own.err;
  HostRun run = runHost({"--jacobians", writeFile("host.cmd", hosts).string(), "--", "-nC"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("\nJacobians: 1 matrix written to lin.mat\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(leftFiles(workDir_), (std::vector<std::string>{"lin.mat", "ref.mat"}));
  if (!haveSciPy()) GTEST_SKIP() << "SciPy is not installed (scripts/packages.sh installs it)";
  writeFile("check.py",
            "import numpy as np, scipy.io\n"
            "r = scipy.io.loadmat('ref.mat')\n"
            "h = scipy.io.loadmat('lin.mat')\n"
            "assert sorted(k for k in h if not k.startswith('__')) == ['DIMS', 'ITER', 'L1', "
            "'T']\n"
            "ns, nc, no = r['REF_b'].shape[0], r['REF_b'].shape[1], r['REF_c'].shape[0]\n"
            "assert np.array_equal(h['DIMS'], [[ns, nc, no]]), h['DIMS']\n"
            "assert np.array_equal(h['T'], [[0.0]]) and np.array_equal(h['ITER'], [[0.0]])\n"
            "want = np.block([[r['REF_a'], r['REF_b']], [r['REF_c'], r['REF_d']]])\n"
            "assert h['L1'].shape == (ns + no, ns + nc), h['L1'].shape\n"
            "assert np.array_equal(h['L1'], want), abs(h['L1'] - want).max()\n");
  EXPECT_EQ(std::system(("cd '" + workDir_.string() + "' && /usr/bin/python3 check.py").c_str()),
            0);
}

// A run with /JACOBIAN hands over one matrix at the start of each communication interval (every
// integration step with --jacobians=steps); each run's file is numbered anew, and /JACOBIAN='run'
// names it. The run ends at T = 0.009 (DISPLAY T tells), so it has T / CINT intervals.
TEST_F(TorvHostTest, RunHandOversBecomeNumberedFiles) {
  const fs::path commands =
      writeFile("session.cmd",
                "SET TSTOP=0.01\nSTART /JACOBIAN\nDISPLAY T CINT\nSTART /JACOBIAN\n"
                "START /JACOBIAN='run'\n");
  struct Case {
    const char* option;
    bool everyStep;
  };
  for (const Case c : {Case{"--jacobians", false}, Case{"--jacobians=steps", true}}) {
    SCOPED_TRACE(c.option);
    for (const std::string& name : leftFiles(workDir_)) fs::remove(workDir_ / name);
    HostRun run = runHost({c.option, commands.string(), "--", "-nC"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find("torv:"), std::string::npos) << run.err;
    const double end = displayed(run.out, "T");
    const double cint = displayed(run.out, "CINT");
    ASSERT_GT(cint, 0.0) << run.out;
    const long intervals = std::lround(end / cint);
    ASSERT_GT(intervals, 2) << run.out;
    EXPECT_EQ(leftFiles(workDir_),
              (std::vector<std::string>{"jacobian-0001.mat", "jacobian-0002.mat", "run.mat"}));
    if (!c.everyStep) {
      for (const char* file : {"jacobian-0001.mat", "jacobian-0002.mat", "run.mat"}) {
        EXPECT_NE(run.out.find("Jacobians: " + std::to_string(intervals) + " matrices written to " +
                               file + "\n"),
                  std::string::npos)
            << run.out;
      }
    }
    if (!haveSciPy()) GTEST_SKIP() << "SciPy is not installed (scripts/packages.sh installs it)";
    writeFile(
        "check.py",
        "import numpy as np, scipy.io, sys\n"
        "intervals, cint, steps = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3] == '1'\n"
        "starts = cint * np.arange(intervals)\n"
        "for f in ['jacobian-0001.mat', 'jacobian-0002.mat', 'run.mat']:\n"
        "    m = scipy.io.loadmat(f)\n"
        "    t, it, dims = m['T'][:, 0], m['ITER'][:, 0], m['DIMS']\n"
        "    k = len(t)\n"
        "    assert sorted(x for x in m if x.startswith('L')) == sorted('L%d' % (i + 1)\n"
        "                                                            for i in range(k))\n"
        "    assert m['T'].shape == (k, 1) and m['ITER'].shape == (k, 1), f\n"
        "    assert np.array_equal(dims, np.tile([13, 0, 0], (k, 1))), (f, dims)\n"
        "    assert all(m['L%d' % (i + 1)].shape == (13, 13) for i in range(k)), f\n"
        "    assert np.all(np.diff(t) >= 0), (f, t)\n"
        "    first = it == 0\n"
        "    assert np.allclose(t[first], starts, rtol=0, atol=cint * 1e-6), (f, t[first])\n"
        "    if steps:\n"
        "        assert k > intervals and it.max() > 0, (f, k, it.max())\n"
        "        assert np.all(np.diff(it)[~first[1:]] == 1), (f, it)\n"
        "    else:\n"
        "        assert k == intervals and np.all(first), (f, k, it)\n"
        "a, b = scipy.io.loadmat('jacobian-0001.mat'), scipy.io.loadmat('jacobian-0002.mat')\n"
        "assert all(np.array_equal(a[x], b[x]) for x in a if not x.startswith('__'))\n");
    const std::string check = "cd '" + workDir_.string() + "' && /usr/bin/python3 check.py " +
                              std::to_string(intervals) + " " + std::to_string(cint) + " " +
                              (c.everyStep ? "1" : "0");
    EXPECT_EQ(std::system(check.c_str()), 0) << check;
  }
}

// Under --jacobians a name that cannot be a file name gets a message and no file: the executive
// refuses what is no symbol, the host what is no safe file name (a byte outside ASCII); a file
// another role holds open (here the log) is left as it is.
TEST_F(TorvHostTest, JacobianNamesThatWriteNoFile) {
  struct Case {
    std::string name;
    std::vector<std::string> simulation;
    std::string says;
  };
  const Case cases[] = {
      {"../lin", {"-nC"}, "The jacobian symbol name ../lin is invalid"},
      {".lin", {"-nC"}, "The jacobian symbol name .lin is invalid"},
      {"a/b", {"-nC"}, "The jacobian symbol name a/b is invalid"},
      {"lin\xc3\xa9",
       {"-nC"},
       "torv: 'lin\\xC3\\xA9' cannot name a jacobian file (it contains a character that is not "
       "plain ASCII); no jacobian file written"},
      {"lin",
       {"-nC", "-L", "lin.mat"},
       "torv: lin.mat is open for another use in this session; no jacobian file written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : leftFiles(workDir_)) fs::remove(workDir_ / name);
    const fs::path commands =
        writeFile("session.cmd", "SET TSTOP=0.002\nSTART\nANALYZE JACOBIAN='" + c.name + "'\n");
    std::vector<std::string> args = {"--jacobians", commands.string(), "--"};
    args.insert(args.end(), c.simulation.begin(), c.simulation.end());
    HostRun run = runHost(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE((run.out + run.err).find(c.says), std::string::npos) << run.out << run.err;
    EXPECT_EQ(run.out.find("Jacobians:"), std::string::npos) << run.out;
    const bool logged = c.simulation.size() > 1;
    EXPECT_EQ(leftFiles(workDir_),
              logged ? std::vector<std::string>{"lin.mat"} : std::vector<std::string>{});
    if (logged) {
      EXPECT_EQ(readFile(workDir_ / "lin.mat").rfind(" TORV Runtime Exec", 0), 0u);
    }
  }
}

}  // namespace

namespace {

// A plots directory that is not there yet is made at start-up, below the working directory for
// a relative name; every plot of the session lands in it. A PLOT refused for want of a curve
// writes no file.
TEST_F(TorvHostTest, AMissingPlotsDirectoryIsMadeAndTakesThePlots) {
  const fs::path commands = writeFile(
      "session.cmd",
      "PREPARE T WRM VDC1\nSTART\nPLOT WRM\nPLOT NOSUCH\nPLOT /XAXIS=NOSUCH\nPLOT VDC1\n");
  const HostRun run = runHost(
      {"--plugin", TORV_PLUGIN_PATH, "--plots", "new/plots", commands.string(), "--", "-nC"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err.find("cannot"), std::string::npos) << run.err;
  const fs::path plots = workDir_ / "new" / "plots";
  ASSERT_TRUE(fs::is_directory(plots));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(plots)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // The pages and the gallery page that lists them.
  EXPECT_EQ(names, (std::vector<std::string>{"index.html", "plot-0001.svg", "plot-0002.svg"}));
  EXPECT_NE(run.out.find("Plot written to new/plots/plot-0002.svg"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Drawing plot number 2"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Drawing plot number 3"), std::string::npos) << run.out;
}

}  // namespace

namespace {

// A model of 10,000 states, as a new user meets it: no -Nl, no settings. It runs, prints, plots,
// and its linearisation reaches the matrix file at the documented size, with the line's known
// coupling coefficient in A and the zeros beyond its band.
TEST_F(TorvHostTest, TenThousandStatesRunPrintPlotAndLineariseWithoutSettings) {
  const std::string plugin =
      std::string(TORV_EXAMPLE_MODELS_DIR) + "/brusselator/brusselator5000.so";
  const fs::path plots = workDir_ / "plots";
  fs::create_directories(plots);
  fs::path commands = writeFile("session.cmd",
                                "PREPARE T X(1) X(2) X(9999) X(10000)\n"
                                "START\n"
                                "PRINT X(1) X(10000)\n"
                                "PLOT X(1) X(2)\n"
                                "ANALYZE JACOBIAN='big'\n");
  HostRun run = runHost({"--plugin", plugin, "--plots", plots.string(), commands.string()});
  ASSERT_EQ(run.exitCode, 0) << run.err << run.out.substr(0, 2000);
  EXPECT_EQ(run.out.find("table space"), std::string::npos);
  EXPECT_EQ(run.out.find("Note above message"), std::string::npos);
  EXPECT_NE(run.out.find("Number of LU decompositions"), std::string::npos);
  EXPECT_NE(run.out.find("Drawing plot number 1"), std::string::npos);
  EXPECT_TRUE(fs::exists(plots / "plot-0001.svg"));
  // PRINT lists the 101 samples of T = 0 .. 10 (CINT 0.1), lines 0 to 100, from the initial
  // u1 = 1 + sin(2 pi / 5001) and v5000 = 3.
  EXPECT_NE(run.out.find("\n     0 1.00126000  3.00000000\n"), std::string::npos);
  EXPECT_NE(run.out.find("\n   100 "), std::string::npos);

  // BIG_x: 10,000 names of 13 single-precision characters; BIG_a: 10,000 x 10,000 doubles. Each
  // record has a 20-byte header and its name with the terminating NUL.
  const fs::path mat = workDir_ / "big.mat";
  ASSERT_TRUE(fs::exists(mat)) << run.out.substr(0, 2000);
  const std::uintmax_t n = 10000;
  const std::uintmax_t names = 20 + 6 + n * 13 * 4;
  EXPECT_EQ(fs::file_size(mat), names + 20 + 6 + n * n * 8);
  // A(1, 3) = d u1' / d u2 = ALPHA (N + 1)^2; A(1, 5) = d u1' / d u3 = 0; A(10000, 9998) =
  // d v5000' / d v4999 = ALPHA (N + 1)^2.
  std::ifstream in(mat, std::ios::binary);
  auto entry = [&](std::uintmax_t row, std::uintmax_t column) {
    double v = 0.0;
    in.seekg(static_cast<std::streamoff>(names + 26 + 8 * ((row - 1) + (column - 1) * n)));
    in.read(reinterpret_cast<char*>(&v), sizeof v);
    return v;
  };
  const double coupling = 0.02 * 5001.0 * 5001.0;
  EXPECT_NEAR(entry(1, 3), coupling, 1e-6 * coupling);
  EXPECT_EQ(entry(1, 5), 0.0);
  EXPECT_NEAR(entry(10000, 9998), coupling, 1e-6 * coupling);
  EXPECT_EQ(entry(10000, 1), 0.0);
  in.close();
  fs::remove(mat);
}

}  // namespace
