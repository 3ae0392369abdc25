// run_options_test.cpp - torv --set and --workdir as a user runs them: settings applied after
// the start-up files and before the session, a refused setting ending torv before the session
// runs, and a session in a directory of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_host.h"

namespace torv::testing {
namespace {

namespace fs = std::filesystem;

struct Result {
  int exitCode = -1;
  std::string out;
  std::string err;
};

Result runTorv(const std::string& arguments) {
  Result r;
  const int status = std::system(
      (std::string(TORV_HOST_PATH) + " " + arguments + " > torv.out 2> torv.err").c_str());
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = readFile("torv.out");
  r.err = readFile("torv.err");
  return r;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(RunOptions, SettingsComeAfterTheStartUpFilesAndBeforeTheSession) {
  ScratchDirectory dir;
  dir.write("torv.cmd", "SET RLOAD=10 TSTOP=1\n");
  dir.write("show.cmd", "DISPLAY RLOAD TSTOP\n");
  const Result r = runTorv("--set RLOAD=50 --set=TSTOP=0.25 show.cmd -- -nC");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(has(r.out, "RLOAD        50.0000000 TSTOP        0.25000000")) << r.out;
}

TEST(RunOptions, ARefusedSettingEndsTorvBeforeTheSessionRuns) {
  ScratchDirectory dir;
  dir.write("show.cmd", "DISPLAY TSTOP\n");
  struct Case {
    std::string setting;
    std::string says;
  };
  for (const Case& c : {Case{"NOSUCH=1", "Can-t find NOSUCH"}, Case{"IALG=1.5", "Type conflict"}}) {
    const Result r = runTorv("--set RLOAD=20 --set " + c.setting + " show.cmd -- -nC");
    EXPECT_EQ(r.exitCode, 3) << c.setting;
    EXPECT_TRUE(has(r.out, c.says)) << r.out;
    EXPECT_TRUE(has(r.err, "torv: --set " + c.setting + " was refused")) << r.err;
    EXPECT_FALSE(has(r.out, "TSTOP ")) << r.out;  // the session's DISPLAY never ran
  }
}

TEST(RunOptions, MalformedOptionsAreUsageErrors) {
  ScratchDirectory dir;
  for (const std::string bad :
       {"--set RLOAD", "--set =5", "--set 'RLOAD=1;START'", "--set 'TITLE=x!y'",
        "--set 'RLOAD=10 $ SYSTEM touch pwned'", "--set", "--workdir"}) {
    const Result r = runTorv(bad + " -- -nC");
    EXPECT_EQ(r.exitCode, 2) << bad << "\n" << r.err;
    EXPECT_TRUE(has(r.err, "Usage: torv")) << r.err;
    EXPECT_FALSE(fs::exists("pwned")) << bad;
  }
  // Quoted, the characters are part of the value.
  dir.write("show.cmd", "DISPLAY TITLE\n");
  const Result r = runTorv("--set \"TITLE='a;b!c\\$d'\" show.cmd -- -nC");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(has(r.out, "a;b!c$d")) << r.out;
}

TEST(RunOptions, AWorkDirectoryIsMadeAndHoldsTheSessionsFiles) {
  ScratchDirectory dir;
  dir.write("run.cmd", "SET TSTOP=0.01\nPREPARE T\nSTART\n");
  const Result r = runTorv("--workdir cases/one run.cmd -- -nC");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file("cases/one/genrect.log"));
  EXPECT_GT(fs::file_size("cases/one/genrect.rrr"), 0U);
  EXPECT_FALSE(fs::exists("genrect.log"));
  EXPECT_FALSE(fs::exists("genrect.rrr"));

  dir.write("file-in-the-way", "");
  const Result blocked = runTorv("--workdir file-in-the-way/x run.cmd -- -nC");
  EXPECT_EQ(blocked.exitCode, 2);
  EXPECT_TRUE(has(blocked.err, "cannot work in file-in-the-way/x")) << blocked.err;
}

}  // namespace
}  // namespace torv::testing
