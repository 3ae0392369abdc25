// sweep_test.cpp - scripts/sweep as a user runs it: a sweep of load resistances whose summary
// matches separate single runs, a failing case reported while the others complete, the same
// summary at any number of parallel jobs, and the Slurm job array written instead of a run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_host.h"

namespace torv::testing {
namespace {

namespace fs = std::filesystem;

const std::string kSession =
    "SET TSTOP=0.05\n"
    "PREPARE T VDC1 WRM  ! the summary reads these\n"
    "START\n";

std::string sweep(const std::string& arguments) {
  return std::string("TORV=") + TORV_HOST_PATH + " TORV_EXPORT=" + TORV_EXPORT_PATH + " " +
         TORV_SOURCE_ROOT + "/scripts/sweep " + arguments + " > sweep.out 2>&1";
}

// The sweep's exit status (-1 when it did not exit).
int exitOf(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class SweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v parallel >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "GNU parallel is not installed (scripts/packages.sh installs parallel)";
    dir.write("session.cmd", kSession);
  }

  // The final VDC1 and WRM of one run on its own, as torv-export reads its run data.
  std::string singleRun(const std::string& rload) {
    const std::string where = "single-" + rload;
    const std::string run = std::string(TORV_HOST_PATH) + " --workdir " + where +
                            " --set RLOAD=" + rload + " session.cmd -- -nC > /dev/null 2>&1";
    EXPECT_EQ(std::system(run.c_str()), 0);
    const std::string out = where + "/export.csv";
    EXPECT_EQ(std::system((std::string(TORV_EXPORT_PATH) + " --prepare 'T VDC1 WRM' " + where +
                           "/genrect.rrr " + out)
                              .c_str()),
              0);
    const std::string last = lines(readFile(out)).back();
    return last.substr(last.find(',') + 1);  // VDC1,WRM
  }

  ScratchDirectory dir;
};

TEST_F(SweepTest, ASweepOfLoadsMatchesSeparateRunsAndReportsTheFailedCase) {
  dir.write("loads.csv", "RLOAD\n10\n20\nNOSUCH\n40\n");
  // The failed case is counted, and fails the sweep, while the others complete.
  ASSERT_EQ(exitOf(sweep("loads.csv session.cmd --keep VDC1,WRM --out loads")), 1)
      << readFile("sweep.out");
  EXPECT_NE(readFile("sweep.out").find("sweep: 4 cases, 1 failed; summary in loads/summary.csv\n"),
            std::string::npos)
      << readFile("sweep.out");
  const std::vector<std::string> summary = lines(readFile("loads/summary.csv"));
  ASSERT_EQ(summary.size(), 5U) << readFile("loads/summary.csv");
  EXPECT_EQ(summary[0], "case,RLOAD,status,VDC1,WRM");
  EXPECT_EQ(summary[1], "case-0001,10,0," + singleRun("10"));
  EXPECT_EQ(summary[2], "case-0002,20,0," + singleRun("20"));
  // The bad value ends that case only (torv refuses to SET RLOAD from a name it cannot find).
  EXPECT_EQ(summary[3].rfind("case-0003,NOSUCH,", 0), 0U) << summary[3];
  EXPECT_NE(summary[3].substr(std::string("case-0003,NOSUCH,").size(), 2), "0,");
  EXPECT_EQ(summary[3].substr(summary[3].size() - 2), ",,") << summary[3];
  EXPECT_EQ(summary[4], "case-0004,40,0," + singleRun("40"));
  // Each case kept its own files.
  for (const char* c : {"case-0001", "case-0002", "case-0004"}) {
    EXPECT_TRUE(fs::exists(fs::path("loads") / c / "genrect.log")) << c;
    EXPECT_TRUE(fs::exists(fs::path("loads") / c / "genrect.rrr")) << c;
  }
  EXPECT_NE(summary[1], summary[2]);  // the load matters
}

TEST_F(SweepTest, TheSummaryIsTheSameAtAnyNumberOfJobs) {
  // The session leaves TSTOP to the cases (a SET in the session would come after theirs).
  dir.write("open.cmd", "PREPARE T VDC1\nSTART\n");
  dir.write("cases.csv", "RLOAD,TSTOP\n10,0.02\n15,0.03\n20,0.02\nNOSUCH,0.01\n30,0.04\n");
  ASSERT_EQ(exitOf(sweep("cases.csv open.cmd --keep T,VDC1 --jobs 1 --out one")), 1)
      << readFile("sweep.out");
  ASSERT_EQ(exitOf(sweep("cases.csv open.cmd --keep T,VDC1 --jobs 3 --out three")), 1)
      << readFile("sweep.out");
  const std::string one = readFile("one/summary.csv");
  EXPECT_EQ(lines(one).size(), 6U) << one;
  EXPECT_EQ(one, readFile("three/summary.csv"));
  // The settings of each case are its own: the stop times differ.
  EXPECT_NE(lines(one)[1].substr(lines(one)[1].find(",0,") + 3, 5),
            lines(one)[2].substr(lines(one)[2].find(",0,") + 3, 5))
      << one;
  // A second sweep into the same directory would mix its cases with these: refused.
  EXPECT_NE(std::system(sweep("cases.csv open.cmd --out one").c_str()), 0);
  EXPECT_NE(readFile("sweep.out").find("already holds a sweep"), std::string::npos);
}

// The remote path, on GNU parallel's name for this machine (":"): torv is found on the PATH as
// it would be on a remote machine, and the summary is the local sweep's.
TEST_F(SweepTest, TheRemotePathGivesTheLocalSummary) {
  dir.write("loads.csv", "RLOAD\n10\n20\nNOSUCH\n");
  dir.write("hosts", ":\n");
  fs::create_directory("bin");
  fs::create_symlink(TORV_HOST_PATH, "bin/torv");
  ASSERT_EQ(exitOf(sweep("loads.csv session.cmd --keep VDC1 --out local")), 1)
      << readFile("sweep.out");
  const std::string remote =
      "PATH=\"$PWD/bin:$PATH\" " + sweep(
                                       "loads.csv session.cmd --keep VDC1 --out remote "
                                       "--sshloginfile hosts");
  ASSERT_EQ(exitOf(remote), 1) << readFile("sweep.out");
  EXPECT_EQ(readFile("remote/summary.csv"), readFile("local/summary.csv"));
  EXPECT_EQ(lines(readFile("remote/summary.csv")).size(), 4U);
}

TEST_F(SweepTest, SlurmGetsAJobArrayScriptAndNothingRuns) {
  dir.write("loads.csv", "RLOAD\n10\n20\n40\n");
  ASSERT_EQ(std::system(sweep("loads.csv session.cmd --keep VDC1 --slurm --out array").c_str()), 0)
      << readFile("sweep.out");
  const std::string script = readFile("array/sweep.slurm");
  EXPECT_NE(script.find("#SBATCH --array=1-3\n"), std::string::npos) << script;
  EXPECT_NE(script.find("--run-case"), std::string::npos) << script;
  EXPECT_NE(readFile("array/summary.slurm").find("--summarize"), std::string::npos);
  EXPECT_FALSE(fs::exists("array/case-0001/status"));
  EXPECT_FALSE(fs::exists("array/summary.csv"));
}

// The job array submitted for real to a one-node Slurm on this machine, with the summary job
// after it: the summary is the local sweep's.
TEST_F(SweepTest, ASlurmJobArrayGivesTheLocalSummary) {
  const std::string slurm = std::string(TORV_SOURCE_ROOT) + "/scripts/slurm-local";
  const int started = std::system((slurm + " start slurm > slurm-local.out 2>&1").c_str());
  struct Stop {
    std::string command;
    ~Stop() { (void)std::system(command.c_str()); }
  } stop{slurm + " stop slurm > /dev/null 2>&1"};
  if (!WIFEXITED(started) || WEXITSTATUS(started) != 0)
    GTEST_SKIP() << "Slurm cannot start here: " << readFile("slurm-local.out");
  dir.write("loads.csv", "RLOAD\n10\n20\nNOSUCH\n");
  ASSERT_EQ(exitOf(sweep("loads.csv session.cmd --keep VDC1 --out local")), 1);
  ASSERT_EQ(exitOf(sweep("loads.csv session.cmd --keep VDC1 --out array --slurm")), 0);
  const std::string submit =
      "export SLURM_CONF=$PWD/slurm/slurm.conf; jid=$(sbatch --parsable array/sweep.slurm) && "
      "sbatch --parsable --dependency=afterany:$jid array/summary.slurm > /dev/null && "
      "for i in $(seq 600); do [ -z \"$(squeue -h)\" ] && exit 0; sleep 0.1; done; exit 1";
  ASSERT_EQ(std::system(("bash -c '" + submit + "'").c_str()), 0) << "the jobs did not end";
  EXPECT_EQ(readFile("array/summary.csv"), readFile("local/summary.csv"));
  EXPECT_EQ(lines(readFile("array/summary.csv")).size(), 4U);
}

// The kept values come from the names the run data recorded, however the session spelt its
// PREPARE (here continued on a second line).
TEST_F(SweepTest, KeptValuesComeFromTheRecordedNames) {
  dir.write("continued.cmd", "SET TSTOP=0.05\nPREPARE T, &\n  VDC1 WRM\nSTART\n");
  dir.write("loads.csv", "RLOAD\n10\n20\n");
  ASSERT_EQ(exitOf(sweep("loads.csv continued.cmd --keep vdc1,WRM --out cont")), 0)
      << readFile("sweep.out");
  EXPECT_NE(readFile("sweep.out").find("sweep: 2 cases, 0 failed; summary in cont/summary.csv\n"),
            std::string::npos)
      << readFile("sweep.out");
  const std::vector<std::string> summary = lines(readFile("cont/summary.csv"));
  ASSERT_EQ(summary.size(), 3U);
  EXPECT_EQ(summary[0], "case,RLOAD,status,VDC1,WRM");
  EXPECT_EQ(summary[1], "case-0001,10,0," + singleRun("10"));
  EXPECT_EQ(summary[2], "case-0002,20,0," + singleRun("20"));

  // A kept name the run data did not record is refused, not given an empty column.
  EXPECT_EQ(exitOf(sweep("loads.csv continued.cmd --keep VDC1,IFLD --out unrecorded")), 1);
  EXPECT_NE(readFile("sweep.out").find("--keep IFLD: not recorded in the run data of case-0001"),
            std::string::npos)
      << readFile("sweep.out");
  EXPECT_FALSE(fs::exists("unrecorded/summary.csv"));
}

// A model-kit model sweeps the same way through --plugin: its run-data file and its names.
TEST_F(SweepTest, AKitModelSweepsThroughItsPlugin) {
  const std::string plugin = std::string(TORV_EXAMPLE_MODELS_DIR) + "/vdpol/vdpol.so";
  dir.write("vdpol.cmd", "SET TSTOP=0.5 CINT=0.1\nPREPARE T X1 X2\nSTART\n");
  dir.write("mu.csv", "MU\n1\n3\n");
  ASSERT_EQ(exitOf(sweep("mu.csv vdpol.cmd --plugin " + plugin + " --keep X1,T --out mu")), 0)
      << readFile("sweep.out");
  const std::vector<std::string> summary = lines(readFile("mu/summary.csv"));
  ASSERT_EQ(summary.size(), 3U) << readFile("mu/summary.csv");
  EXPECT_EQ(summary[0], "case,MU,status,X1,T");
  for (const char* mu : {"1", "3"}) {
    const std::string where = std::string("single-") + mu;
    ASSERT_EQ(std::system((std::string(TORV_HOST_PATH) + " --plugin " + plugin + " --workdir " +
                           where + " --set MU=" + mu + " vdpol.cmd -- -nC > /dev/null 2>&1")
                              .c_str()),
              0);
    ASSERT_EQ(
        std::system((std::string(TORV_EXPORT_PATH) + " " + where + "/vdpol.rrr " + where + "/x.csv")
                        .c_str()),
        0);
    const std::string last = lines(readFile(where + "/x.csv")).back();  // T,X1,X2
    const std::string t = last.substr(0, last.find(','));
    const std::string x1 = last.substr(t.size() + 1, last.find(',', t.size() + 1) - t.size() - 1);
    EXPECT_EQ(summary[mu[0] == '1' ? 1 : 2], std::string("case-000") + (mu[0] == '1' ? "1" : "2") +
                                                 "," + mu + ",0," + x1 + "," + t);
  }
  EXPECT_NE(summary[1], summary[2]);  // MU matters
}

// Cells and kept names are data: anything that is not one value, or one name, is refused
// before anything is made or run.
TEST_F(SweepTest, CellsThatAreNotOneValueAreRefusedAndNothingRuns) {
  const std::vector<std::string> cells = {
      "10 $ SYSTEM touch pwned",
      "10; SYSTEM touch pwned",
      "10 ! SYSTEM touch pwned",
      "'a;b'",
      "10 &",
      "1 2",
      "\"x\" $ SYSTEM touch pwned",
  };
  for (const std::string& cell : cells) {
    dir.write("bad.csv", "RLOAD\n20\n" + cell + "\n");
    fs::remove_all("bad");
    EXPECT_EQ(exitOf(sweep("bad.csv session.cmd --out bad")), 2) << cell;
    EXPECT_NE(readFile("sweep.out").find("line 3: '" + cell + "' for RLOAD is not one value"),
              std::string::npos)
        << readFile("sweep.out");
    EXPECT_FALSE(fs::exists("bad")) << cell;
    EXPECT_FALSE(fs::exists("pwned")) << cell;
  }
  dir.write("good.csv", "RLOAD\n20\n");
  for (const char* keep : {"'VDC1;SYSTEM touch pwned'", "'VDC1 $ SYSTEM'", "'VDC1(1'"}) {
    fs::remove_all("bad");
    EXPECT_EQ(exitOf(sweep(std::string("good.csv session.cmd --out bad --keep ") + keep)), 2)
        << keep;
    EXPECT_NE(readFile("sweep.out").find("is not one name"), std::string::npos)
        << readFile("sweep.out");
    EXPECT_FALSE(fs::exists("bad")) << keep;
  }
  // Numbers, logicals, quoted texts and names are values.
  dir.write("values.csv", "RLOAD,TSTOP\n2.5E1,0.01\n+20.,.01\n");
  EXPECT_EQ(exitOf(sweep("values.csv session.cmd --keep VDC1 --out values")), 0)
      << readFile("sweep.out");
}

TEST_F(SweepTest, BadTablesAreRefusedBeforeAnythingRuns) {
  struct Case {
    std::string table;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"RLOAD,TSTOP\n10\n", "line 2: 1 values for 2 names"},
      {"RLOAD\n", "no cases"},
      {"R LOAD\n1\n", "is not a variable name"},
      {"RLOAD,TSTOP\n10,\n", "line 2: no value for TSTOP"},
  };
  for (const Case& c : cases) {
    dir.write("bad.csv", c.table);
    fs::remove_all("bad");
    EXPECT_NE(std::system(sweep("bad.csv session.cmd --out bad").c_str()), 0) << c.table;
    EXPECT_NE(readFile("sweep.out").find(c.says), std::string::npos) << readFile("sweep.out");
    EXPECT_FALSE(fs::exists("bad/summary.csv"));
  }
}

}  // namespace
}  // namespace torv::testing
