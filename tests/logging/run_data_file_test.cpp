// run_data_file_test.cpp - the run-data file a run leaves behind, the host's sample count,
// the OUTPUT display during a run, and reading the file back.
#include "logging/run_data_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "logging/logging_fixture.h"
#include "logging/run_log.h"
#include "logging/run_logging.h"

namespace torv::testing {
namespace {

using Records = std::vector<std::vector<std::int32_t>>;

std::vector<int> countTo(int first, int last) {
  std::vector<int> v;
  for (int k = first; k <= last; ++k) v.push_back(k);
  return v;
}

// The data block records' sample counts.
std::vector<int> blockSamples(const Records& records, int nvars) {
  std::vector<int> samples;
  for (const auto& r : records) {
    if (r.size() >= 2 && r[1] > 0) samples.push_back(r[0] / nvars);
  }
  return samples;
}

class RunDataFileTest : public LoggingTest {};

// ---------------------------------------------------------------- writing

TEST_F(RunDataFileTest, BlocksHoldWholeSamplesUpTo512Words) {
  struct Case {
    std::string prepare;
    int nvars;
    int blockSize;
    std::vector<int> samples;  // per data block, for 12 points
  };
  const std::vector<Case> cases = {
      {"PREPARE A", 100, 500, {5, 5, 2}},
      {"PREPARE B", 600, 600, std::vector<int>(12, 1)},
      {"PREPARE T X", 2, 512, {12}},
      {"PREPARE /CLEAR T W(1) W(2)", 3, 510, {12}},
  };
  for (const Case& c : cases) {
    command("PREPARE /CLEAR");
    command(c.prepare);
    hostRecord().recordData.clear();
    command("START");
    const Records records = rrrRecords();
    ASSERT_FALSE(records.empty()) << c.prepare;
    EXPECT_EQ(records[0], (std::vector<std::int32_t>{3, 0, 1, c.nvars, c.blockSize})) << c.prepare;
    EXPECT_EQ(blockSamples(records, c.nvars), c.samples) << c.prepare;
    for (std::size_t k = 1; k < records.size(); ++k) {
      EXPECT_EQ(records[k][1], c.nvars);
      EXPECT_EQ(records[k].size(), static_cast<std::size_t>(records[k][0]) + 2);
    }
    std::vector<int> expected = countTo(0, 11);
    expected.push_back(-1);
    EXPECT_EQ(hostRecord().recordData, expected) << c.prepare;
  }
}

TEST_F(RunDataFileTest, ALongRunHoldsNoMoreThanOneBlock) {
  command("PREPARE A");
  command("SET TSTOP=2000");
  std::int32_t most = 0;
  std::int32_t least = 1 << 30;
  std::int32_t peak = 0;
  onPoint = [&] {
    most = std::max(most, tables().used(kLogZone));
    least = std::min(least, tables().used(kLogZone));
    if (*exec->run().t == 10.0) peak = tables().peakUse();
  };
  command("START");
  EXPECT_EQ(most, 502);  // the block of 500 words and its two head words
  EXPECT_EQ(least, 502);
  EXPECT_EQ(tables().peakUse(), peak);
  EXPECT_EQ(tables().used(kLogZone), 0);  // released at the end
  EXPECT_EQ(blockSamples(rrrRecords(), 100).size(), 401u);
}

TEST_F(RunDataFileTest, SamplesKeepTheirTypesAndNonFiniteRealsBecomeTheMarker) {
  command("PREPARE T N FLAG R BAD");
  command("START");
  const Records records = rrrRecords();
  ASSERT_EQ(records.size(), 2u);
  const std::vector<std::int32_t>& block = records[1];
  ASSERT_EQ(block[0], 12 * 5);
  for (int s = 0; s < 12; ++s) {
    const std::int32_t* sample = block.data() + 2 + 5 * s;
    EXPECT_EQ(wordReal(sample[0]), static_cast<float>(s));
    EXPECT_EQ(sample[1], s);               // the integer's own word
    EXPECT_EQ(sample[2], s % 2 ? -1 : 0);  // the logical's raw word
    EXPECT_EQ(wordReal(sample[3]), s / 2.0f);
    EXPECT_EQ(wordReal(sample[4]), (s >= 1 && s <= 3) ? 1.0e37f : static_cast<float>(s)) << s;
  }
}

TEST_F(RunDataFileTest, AnEmptyPrepareListWritesNothingButStillCountsSamples) {
  command("START");
  command("CONTINUE");  // stops at its first check: one more point
  EXPECT_TRUE(rrrRecords().empty());
  EXPECT_EQ(std::filesystem::file_size("test.rrr"), 0u);
  std::vector<int> expected = countTo(0, 11);
  expected.push_back(-1);
  expected.push_back(0);
  expected.push_back(-1);
  EXPECT_EQ(hostRecord().recordData, expected);
}

TEST_F(RunDataFileTest, EachRunStartsTheFileAfreshUnlessRunsAccumulate) {
  command("PREPARE T V");
  command("START");
  command("START");
  Records records = rrrRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0][2], 1);

  hostRecord().recordData.clear();
  command("SET NRWITG=.TRUE.");
  command("START");
  command("START");
  records = rrrRecords();
  std::vector<int> runs;
  for (const auto& r : records) {
    if (r[1] <= 0) runs.push_back(r[2]);
  }
  EXPECT_EQ(runs, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(blockSamples(records, 2), (std::vector<int>{12, 12, 12}));
  // The sample index goes on across accumulated runs, from where the last run left it.
  std::vector<int> expected = countTo(12, 23);
  expected.push_back(-1);
  for (int k : countTo(24, 35)) expected.push_back(k);
  expected.push_back(-1);
  EXPECT_EQ(hostRecord().recordData, expected);
}

TEST_F(RunDataFileTest, TheFirstLoggedRunReplacesTheFileOfTheSameName) {
  // A second name for the start-up file keeps whatever that file held.
  exec->units().files().writeRecord(8, std::string("left over"));
  exec->units().files().flush(8);
  std::filesystem::create_hard_link("test.rrr", "old.rrr");
  command("PREPARE T");
  command("START");
  EXPECT_EQ(rrrRecords("old.rrr").size(), 1u);
  const Records records = rrrRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0][1], 0);
}

TEST_F(RunDataFileTest, TheOutputListIsShownEveryNcioutPointsAndAtTheEnds) {
  command("OUTPUT N FLAG");
  command("OUTPUT /NCIOUT=5");
  const auto lines = command("START");
  // N in the integer field of 7 positions, FLAG as T or F at their places, 24 characters each.
  auto item = [](int n) {
    const std::string digits = std::to_string(n);
    std::string line = "N" + std::string(11, ' ') + std::string(7 - digits.size(), ' ') + digits;
    line.resize(24, ' ');
    line += std::string("FLAG        ") + (n % 2 ? "     T" : "    F");
    return line;
  };
  const std::vector<std::string> expected = {item(0), item(5), item(10), item(11)};
  EXPECT_EQ(lines, expected);
}

TEST_F(RunDataFileTest, ADisplayOfSeveralLinesEndsWithABlankLine) {
  command("OUTPUT N FLAG N FLAG TSTOP");  // five items, three to a line
  command("SET TSTOP=1");
  const auto lines = command("START");
  ASSERT_EQ(lines.size(), 6u);  // two points (the first and the last), three lines each
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[5], "");
  EXPECT_EQ(lines[0].substr(48, 4), "N   ");
}

TEST_F(RunDataFileTest, AnInterruptedRunEndsItsLoggingOnce) {
  command("PREPARE T");
  exec->setRunRequest(1);
  beginRunLogging(*exec);
  writeRunRecord(*exec);
  logPoint(*exec);
  logPoint(*exec);
  finishInterruptedRunLogging(*exec);
  finishInterruptedRunLogging(*exec);
  EXPECT_EQ(hostRecord().recordData, (std::vector<int>{0, 1, -1}));
  EXPECT_EQ(blockSamples(rrrRecords(), 1), std::vector<int>{2});
  EXPECT_EQ(tables().used(kLogZone), 0);

  // The INITIAL-only pass of ANALYZE logs nothing.
  hostRecord().recordData.clear();
  exec->setRunRequest(3);
  beginRunLogging(*exec);
  logPoint(*exec);
  finishInterruptedRunLogging(*exec);
  EXPECT_TRUE(hostRecord().recordData.empty());
}

// ---------------------------------------------------------------- reading

TEST_F(RunDataFileTest, TheReaderWalksEverySampleWithItsRun) {
  command("PREPARE T FLAG N");
  command("SET NRWITG=.TRUE.");
  command("START");
  command("START");
  RunDataReader reader(*exec);
  std::vector<int> runs;
  int count = 0;
  while (reader.next()) {
    const int s = count % 12;
    EXPECT_EQ(reader.value(1), static_cast<float>(s));
    EXPECT_EQ(reader.value(2), s % 2 ? 1.0f : 0.0f);  // a logical reads back as 1 or 0
    EXPECT_EQ(reader.word(2), s % 2 ? -1 : 0);
    EXPECT_EQ(reader.value(3), static_cast<float>(s));
    runs.push_back(reader.runNumber());
    ++count;
  }
  EXPECT_EQ(count, 24);
  EXPECT_EQ(runs.front(), 1);
  EXPECT_EQ(runs.back(), 2);
  EXPECT_FALSE(reader.next());
}

TEST_F(RunDataFileTest, AFileWrittenWithAnotherListIsRefused) {
  command("PREPARE T X");
  command("START");
  command("PREPARE /CLEAR T");
  const auto lines = command("PRINT T");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Incompatible \"PREPARE\" list size",
                       "Data file written with 2 variables. Current list has 1", kNoteAbove}));
}

TEST_F(RunDataFileTest, DamagedFilesGiveTheirMessagesAndNoSamples) {
  command("PREPARE T");
  command("START");
  exec->units().files().flushAll();
  const auto size = std::filesystem::file_size("test.rrr");

  // A file cut short in its last block: the samples before it are read, then the error.
  std::filesystem::resize_file("test.rrr", size - 6);
  RunDataReader cut(*exec);
  int samples = 0;
  while (cut.next()) ++samples;
  EXPECT_EQ(samples, 0);  // the only data block is the damaged one
  EXPECT_TRUE(exec->messages().errorFlag());
  bool reported = false;
  for (const std::string& line : hostRecord().lines) {
    reported |= line.rfind("Error reading from binary file number 8 (IOSTAT = ", 0) == 0;
  }
  EXPECT_TRUE(reported);

  // A file that is not a run-data file at all.
  {
    std::ofstream text("test.rrr", std::ios::trunc);
    text << "this is not a run-data file\n";
  }
  auto lines = command("PRINT T");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("Error reading from binary file number 8 (IOSTAT = ", 0), 0u);

  // Well framed records of the wrong shape.
  { std::ofstream empty("test.rrr", std::ios::trunc); }
  const std::int32_t wrong[] = {5, 7, 0, 0, 0, 0, 0};
  exec->units().files().rewind(8);
  exec->units().files().writeRecord(8, wrong, sizeof wrong);
  lines = command("PRINT T");
  EXPECT_EQ(lines,
            (std::vector<std::string>{"Unknown record structure on \"RRR\" file", kNoteAbove}));
  const std::int32_t wrongBlockSize[] = {3, 0, 1, 1, 7};
  exec->units().files().rewind(8);
  exec->units().files().writeRecord(8, wrongBlockSize, sizeof wrongBlockSize);
  lines = command("PRINT T");
  EXPECT_EQ(lines,
            (std::vector<std::string>{"Unknown record structure on \"RRR\" file", kNoteAbove}));
}

TEST_F(RunDataFileTest, AMissingFileReadsAsEmpty) {
  command("PREPARE T");
  command("START");
  command("FILE /CLOSE /RRRFILE");
  std::filesystem::remove("test.rrr");
  const auto lines = command("PRINT T");
  EXPECT_TRUE(said(lines, "No file opened or equivalenced for unit number 8"));
  for (const std::string& line : lines) EXPECT_EQ(line.find("Line"), std::string::npos) << line;
  EXPECT_FALSE(said(lines, kNoteAbove));
}

}  // namespace
}  // namespace torv::testing
