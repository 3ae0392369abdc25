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

// One word for the shell, whatever it holds.
std::string shellWord(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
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

// A setting is data: one name (an element by its subscript), "=", one value (a constant or a
// variable's name, as SET takes it). Every form that
// could carry a further command, a comment or a continuation into the session is refused
// before the session starts, so the shell command in it never runs.
TEST(RunOptions, OnlyOneNameAndOneValueAreTakenAsASetting) {
  ScratchDirectory dir;
  dir.write("show.cmd", "DISPLAY RLOAD ZZXERR(2) NRWITG IALG TSTOP TITLE\n");
  const Result taken = runTorv(
      "--set RLOAD=12.5 --set 'ZZXERR(2)=5E-3' --set NRWITG=.t. --set IALG=+4 --set TSTOP=.5D0 "
      "--set \"TITLE='a $ b;c'\" --set CINT=TSTOP show.cmd -- -nC");
  ASSERT_EQ(taken.exitCode, 0) << taken.err;
  EXPECT_TRUE(has(taken.out, "RLOAD        12.5000000 ZZXERR(2)    0.00500000 NRWITG           T"))
      << taken.out;
  EXPECT_TRUE(has(taken.out, "IALG              4     TSTOP        0.50000000")) << taken.out;
  EXPECT_TRUE(has(taken.out, "a $ b;c")) << taken.out;
  EXPECT_FALSE(has(taken.out, "Can-t find")) << taken.out;  // CINT took TSTOP's value

  const std::string refused[] = {
      "RLOAD=10 $ SYSTEM touch pwned",
      "RLOAD=10$SYSTEM touch pwned",
      "RLOAD=10;SYSTEM touch pwned",
      "TITLE='x'$SYSTEM touch pwned",
      "TITLE=\"x\" ; SYSTEM touch pwned",
      "RLOAD=10 ! SYSTEM touch pwned",
      "RLOAD=10 &",
      "RLOAD=10...",
      "RLOAD=10 TSTOP=2",
      "RLOAD=1,2",
      "RLOAD = 10",
      "RLOAD=TSTOP(2)",
      "RLOAD=1E",
      "RLOAD=.",
      "RLOAD==1",
      "RLOAD=",
      "=1",
      "1X=2",
      "$SYSTEM touch pwned=1",
      "ZZXERR(=1",
      "ZZXERR()=1",
      "ZZXERR(2=1",
      "ZZXERR(2)(3)=1",
      "TITLE='open",
      "TITLE='a'b'",
  };
  for (const std::string& setting : refused) {
    const Result r = runTorv("--set " + shellWord(setting) + " show.cmd -- -nC");
    EXPECT_EQ(r.exitCode, 2) << setting << "\n" << r.out << r.err;
    EXPECT_TRUE(has(r.err, "--set")) << setting << "\n" << r.err;
    EXPECT_FALSE(has(r.out, "RLOAD ")) << setting << ": the session ran";
    EXPECT_FALSE(fs::exists("pwned")) << setting << ": the shell command ran";
  }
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
