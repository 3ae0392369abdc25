// run_data_names_test.cpp - the names file a session keeps beside its run-data file, and the
// file of another PREPARE list that a session with NRWITG keeps aside instead of appending to.
#include "logging/run_data_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "logging/logging_fixture.h"
#include "logging/run_data_file.h"
#include "logging/run_log.h"

namespace torv::testing {
namespace {

namespace fs = std::filesystem;

class RunDataNamesTest : public LoggingTest {
 protected:
  // A later session in the same directory: a fresh executive on the same files.
  void newSession() {
    exec->closeDown();
    exec.reset();
    SetUp();
  }

  // The run numbers of the file's run records.
  std::vector<int> runsIn(const std::string& file = "test.rrr") {
    std::vector<int> runs;
    for (const auto& r : rrrRecords(file))
      if (r.size() >= 3 && r[1] <= 0) runs.push_back(r[2]);
    return runs;
  }

  bool anyLineStarts(const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& line : lines)
      if (line.rfind(start, 0) == 0) return true;
    return false;
  }
};

TEST_F(RunDataNamesTest, TheNamesFileRecordsEveryElementWithItsTypeAndEachRun) {
  command("PREPARE T W(3) FLAG N R M");
  command("SET NRWITG=.TRUE.");
  command("START");
  command("START");
  // The documented lines, written here by hand: M is declared M(0:1, 2), so its elements are
  // M(0,1) M(1,1) M(0,2) M(1,2) in storage order; 9 elements give blocks of 56 samples.
  EXPECT_EQ(readFile("test.rrr.names"),
            "TORV run-data names 1\n"
            "variables 9 blocksize 504\n"
            "entry T - double\n"
            "entry W 3 double\n"
            "entry FLAG - logical\n"
            "entry N - integer\n"
            "entry R - real\n"
            "entry M 0,1 double\n"
            "entry M 1,1 double\n"
            "entry M 0,2 double\n"
            "entry M 1,2 double\n"
            "run 1\n"
            "run 2\n"
            "end\n");
  // Without NRWITG the file starts afresh, and so does its list of runs.
  command("SET NRWITG=.FALSE.");
  command("PREPARE /CLEAR T");
  command("START");
  EXPECT_EQ(readFile("test.rrr.names"),
            "TORV run-data names 1\nvariables 1 blocksize 512\nentry T - double\nrun 1\nend\n");
  // Nothing is left beside it from the temporary names it was written under.
  for (const auto& entry : fs::directory_iterator("."))
    EXPECT_EQ(entry.path().filename().string().rfind("test.rrr.names.", 0), std::string::npos)
        << entry.path();
}

TEST_F(RunDataNamesTest, ALaterSessionAppendsToAFileOfItsOwnListAndNumbersOn) {
  command("PREPARE T V");
  command("SET NRWITG=.TRUE.");
  command("START");
  command("START");
  newSession();
  command("PREPARE T V");
  command("SET NRWITG=.TRUE.");
  const auto lines = command("START");
  EXPECT_FALSE(anyLineStarts(lines, "Run-data file")) << lines.front();
  // One file, its runs numbered on (1, 2, ... within the file), every one read by PRINT.
  EXPECT_EQ(runsIn(), (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(fs::exists("test.rrr.1"));
  RunDataReader reader(*exec);
  int samples = 0;
  while (reader.next()) ++samples;
  EXPECT_EQ(samples, 36);
  EXPECT_FALSE(exec->messages().errorFlag());
  RecordedList stored;
  std::string reason;
  ASSERT_EQ(readRecordedList("test.rrr.names", stored, reason), 0) << reason;
  EXPECT_EQ(stored.runs, (std::vector<int>{1, 2, 3}));
}

TEST_F(RunDataNamesTest, AFileOfAnotherListIsKeptUnderTheNextFreeNameAndANewOneBegun) {
  struct Case {
    const char* what;
    std::string laterList;  // the later session's PREPARE list
    bool withoutNames;      // the earlier session left no names file (an older session)
    std::string says;
  };
  const std::vector<Case> cases = {
      {"another count", "T V W", false, "holds runs of another PREPARE list"},
      {"the same count, other names", "T R", false, "holds runs of another PREPARE list"},
      {"the same list, never recorded", "T V", true,
       "holds runs whose PREPARE list was not recorded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
    newSession();
    command("PREPARE T V");
    command("SET NRWITG=.TRUE.");
    command("START");
    command("START");
    newSession();
    if (c.withoutNames) fs::remove("test.rrr.names");
    const std::string earlier = readFile("test.rrr");
    const std::string earlierNames = readFile("test.rrr.names");
    // A name already taken is never overwritten: the file goes to the next free one.
    dir.write("test.rrr.1", "a file of the user's");
    command("PREPARE " + c.laterList);
    command("SET NRWITG=.TRUE.");
    const auto lines = command("START");
    EXPECT_TRUE(said(
        lines, "Run-data file test.rrr " + c.says + ": kept as test.rrr.2, a new test.rrr begun"))
        << lines.front();
    EXPECT_EQ(readFile("test.rrr.1"), "a file of the user's");
    EXPECT_EQ(readFile("test.rrr.2"), earlier);
    EXPECT_EQ(fs::exists("test.rrr.2.names"), !c.withoutNames);
    if (!c.withoutNames) {
      EXPECT_EQ(readFile("test.rrr.2.names"), earlierNames);
    }
    // The new file holds the new run alone, and PRINT reads it under the current list.
    EXPECT_EQ(runsIn(), (std::vector<int>{1}));
    const auto printed = command("PRINT /ALL");
    EXPECT_FALSE(anyLineStarts(printed, "Incompatible")) << printed.front();
    EXPECT_TRUE(anyLineStarts(printed, "Line")) << printed.front();
    const auto exchanged = command("MATLAB /WRITEPREPARE T");
    EXPECT_FALSE(anyLineStarts(exchanged, "Incompatible")) << exchanged.front();
    command("START");
    EXPECT_EQ(runsIn(), (std::vector<int>{1, 2}));
  }
}

TEST_F(RunDataNamesTest, InOneSessionAChangedListKeepsTheEarlierRunsAside) {
  command("SET NRWITG=.TRUE.");
  command("PREPARE T V");
  command("START");
  command("PREPARE /CLEAR T");
  const auto lines = command("START");
  EXPECT_TRUE(said(lines,
                   "Run-data file test.rrr holds runs of another PREPARE list: kept as "
                   "test.rrr.1, a new test.rrr begun"));
  EXPECT_EQ(runsIn("test.rrr.1"), (std::vector<int>{1}));
  const auto printed = command("PRINT T");
  EXPECT_FALSE(anyLineStarts(printed, "Incompatible")) << printed.front();
}

TEST_F(RunDataNamesTest, AFailedNamesWriteIsReportedAndTheRunGoesOn) {
  // A directory in the names file's place: the rename over it fails.
  fs::create_directory("test.rrr.names");
  command("PREPARE T");
  const auto lines = command("START");
  EXPECT_TRUE(anyLineStarts(lines, "Error writing names file test.rrr.names (IOSTAT = "))
      << lines.front();
  EXPECT_EQ(runsIn(), (std::vector<int>{1}));
  for (const auto& entry : fs::directory_iterator("."))
    EXPECT_EQ(entry.path().filename().string().rfind("test.rrr.names.", 0), std::string::npos);
}

TEST(RunDataNamesFormat, ReadsBackWhatItWritesAndRefusesAnythingElse) {
  RecordedList list;
  list.nvars = 2;
  list.blockSize = 512;
  list.entries = {{"T", "", 4}, {"A", "2,3", 2}};
  list.runs = {1, 2};
  RecordedList back;
  std::string reason;
  ASSERT_TRUE(parseRecordedList(formatRecordedList(list), back, reason)) << reason;
  EXPECT_TRUE(back.sameList(list));
  EXPECT_EQ(back.runs, list.runs);
  EXPECT_EQ(back.entries[1].text(), "A(2,3)");

  const std::string head = "TORV run-data names 1\nvariables 1 blocksize 512\n";
  struct Case {
    std::string text;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"", "ends before its list"},
      {"TORV run-data names 2\n", "another version"},
      {"T WRM VDC1\n", "not a names file"},
      {head + "entry T - double\n", "without its \"end\" line"},
      {head + "entry T - double\nend", "ends inside a line"},
      {head + "end\n", "0 entries for 1 variables"},
      {head + "entry T - double\nentry X - double\nend\n", "more entries than N"},
      {head + "entry T - complex\nend\n", "not \"entry NAME SUBSCRIPT TYPE\""},
      {head + "entry T 1;2 double\nend\n", "not \"entry NAME SUBSCRIPT TYPE\""},
      {head + "entry T - double\nrun x\nend\n", "not \"run NUMBER\""},
      {head + "entry T - double\nend\nrun 1\n", "text after \"end\""},
      {"TORV run-data names 1\nvariables 2 blocksize 511\n", "not \"variables N blocksize B\""},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(parseRecordedList(c.text, back, reason)) << c.text;
    EXPECT_NE(reason.find(c.says), std::string::npos) << c.text << "\n" << reason;
  }
}

}  // namespace
}  // namespace torv::testing
