// history_file_test.cpp - the lasting history of the torv prompt: which file, what it keeps, how
// it is trimmed, and that a file it cannot write does not end the session.
#include "../../app/history_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/test_host.h"

namespace torv::host {
namespace {

using Lines = std::vector<std::string>;

TEST(HistoryFile, PathFromTheEnvironment) {
  struct Case {
    const char* torvHistory;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/tmp/h", "/home/u", "/tmp/h"},  // TORV_HISTORY wins
      {"", "/home/u", ""},              // set empty: no history at all
      {nullptr, "/home/u", "/home/u/.torv_history"},
      {nullptr, "/home/u/", "/home/u/.torv_history"},
      {nullptr, "", ""},
      {nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(historyPath(c.torvHistory, c.home), c.expected);
  }
}

TEST(HistoryFile, AppendedLinesAreThereAtTheNextStart) {
  torv::testing::ScratchDirectory dir;
  const std::string path = (dir.path() / "hist").string();
  {
    HistoryFile history(path);
    EXPECT_TRUE(history.load().empty());  // no file yet
    history.append("SET TSTOP=2");
    history.append("");  // nothing to keep
    history.append("START /PLOT");
  }
  EXPECT_EQ(dir.read("hist"), "SET TSTOP=2\nSTART /PLOT\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);  // what a user typed is theirs alone
  HistoryFile again(path);
  EXPECT_EQ(again.load(), (Lines{"SET TSTOP=2", "START /PLOT"}));
}

TEST(HistoryFile, KeepsTheLastLinesUpToTheLimit) {
  torv::testing::ScratchDirectory dir;
  dir.write("hist", "one\ntwo\r\n\nthree\nfour\nfive\n");
  const std::string path = (dir.path() / "hist").string();
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  // Under the usual umask a file made readable by others would stay so.
  const mode_t umaskBefore = ::umask(022);
  HistoryFile history(path, 3);
  EXPECT_EQ(history.load(), (Lines{"three", "four", "five"}));
  ::umask(umaskBefore);
  // The file is trimmed to what was kept, still the user's alone, and appending goes on after it.
  EXPECT_EQ(dir.read("hist"), "three\nfour\nfive\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  history.append("six");
  EXPECT_EQ(dir.read("hist"), "three\nfour\nfive\nsix\n");
  // Within the limit nothing is rewritten.
  HistoryFile roomy(path, 10);
  EXPECT_EQ(roomy.load(), (Lines{"three", "four", "five", "six"}));
}

TEST(HistoryFile, UnwritableFileIsReportedOnceAndTheSessionGoesOn) {
  torv::testing::ScratchDirectory dir;
  HistoryFile none("");
  EXPECT_FALSE(none.enabled());
  none.append("ignored");

  HistoryFile history((dir.path() / "no-such-directory" / "hist").string());
  EXPECT_TRUE(history.enabled());
  ::testing::internal::CaptureStderr();
  history.append("SET A=1");
  history.append("SET A=2");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(history.enabled());
  EXPECT_NE(err.find("cannot write history file"), std::string::npos) << err;
  EXPECT_EQ(err.find("cannot write", err.find("cannot write") + 1), std::string::npos) << err;
}

}  // namespace
}  // namespace torv::host
