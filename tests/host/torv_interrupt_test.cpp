// torv_interrupt_test.cpp - Ctrl-C in the torv host, sent as SIGINT to the host process: one
// stops the run in progress and the session goes on; a second while that stop is still pending
// ends torv at once, with the files it was writing flushed.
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

extern char** environ;

#include "support/test_host.h"

namespace {

using torv::testing::readFile;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = std::chrono::seconds(60);

class TorvInterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "torv_interrupt_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path writeFile(const std::string& name, const std::string& text) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  bool start(const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (dir_ / "host.stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir_ / "host.stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> words{TORV_HOST_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, TORV_HOST_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0;
  }

  // Waits until `ready` holds; false when the host ended first or the deadline passed.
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

  // The exit status (128 + signal when killed); -1 when the host had to be killed at the
  // deadline.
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

  fs::path dir_;
  pid_t pid_ = -1;
};

// Ctrl-C once the run has shown its first output stops that run at its next check; the
// session then goes on with the next command and ends normally.
TEST_F(TorvInterruptTest, InterruptStopsTheRunAndTheSessionGoesOn) {
  // Many small steps and a line per point: output starts at once, the run lasts minutes.
  const fs::path commands =
      writeFile("long.cmd", "SET IALG=5 NSTP=4000\nPREPARE T\nOUTPUT T\nSTART\nDISPLAY T\nSTOP\n");
  ASSERT_TRUE(start({commands.string(), "--", "-nC"}));
  const fs::path out = dir_ / "host.stdout";
  ASSERT_TRUE(waitFor([&] {
    std::error_code e;
    return fs::file_size(out, e) > 0 && !e;
  })) << "no run output";
  kill(pid_, SIGINT);
  ASSERT_EQ(finish(), 0) << readFile(dir_ / "host.stderr");
  const std::string text = readFile(out);
  const std::size_t at = text.rfind("\nT  ");
  ASSERT_NE(at, std::string::npos) << text.substr(text.size() > 400 ? text.size() - 400 : 0);
  const double t = std::stod(text.substr(at + 2));
  EXPECT_GT(t, 0.0);
  EXPECT_LT(t, 7.999);
}

// A plug-in stuck in a loop that misses its checks: the first Ctrl-C is handed to it, the
// second ends torv at once (status 130, as for SIGINT) with its log flushed.
TEST_F(TorvInterruptTest, SecondInterruptWhileAStopIsPendingEndsTorv) {
  const fs::path commands = writeFile("stuck.cmd", "LOOP\n");
  ASSERT_TRUE(start({"--plugin", TORV_STUCK_PLUGIN_PATH, commands.string()}));
  ASSERT_TRUE(waitFor([&] { return fs::exists(dir_ / "started"); }));
  kill(pid_, SIGINT);
  ASSERT_TRUE(waitFor([&] { return fs::exists(dir_ / "stop_seen"); }))
      << "the first Ctrl-C was not handed to the plug-in";
  kill(pid_, SIGINT);
  EXPECT_EQ(finish(), 130);
  EXPECT_EQ(readFile(dir_ / "stuck.log"), "loop started\nstop requested\n");
  EXPECT_NE(readFile(dir_ / "host.stderr").find("interrupted again"), std::string::npos);
}

}  // namespace
