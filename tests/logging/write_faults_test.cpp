// write_faults_test.cpp - writes that fail: a full device under a file's name and a file-size
// limit for the run-data, save, print and log files, and a start-up that cannot write its log.
// Every failure is reported once, nothing is reported as done that was not, and what is in a
// file afterwards is whole records only.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "logging/logging_fixture.h"

namespace torv::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kFull = 28;      // ENOSPC: what a full device answers
constexpr int kTooLarge = 27;  // EFBIG: what a file-size limit answers

// What a forked child showed the host, and how it ended.
struct ChildResult {
  int exitCode = -1;
  std::vector<std::string> lines;
};

int gChildPipe = -1;

void sendHostLines() {
  if (gChildPipe < 0) return;
  for (const std::string& line : hostRecord().lines) {
    const std::string text = line + "\n";
    if (::write(gChildPipe, text.data(), text.size()) < 0) break;
  }
  ::close(gChildPipe);
  gChildPipe = -1;
}

// Runs body in a child process (limits and privileges stay there); the host lines the
// child saw come back however it ends (normally or through the abort path).
ChildResult inChild(const std::function<int()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    gChildPipe = fds[1];
    std::atexit(sendHostLines);
    std::exit(body());
  }
  ::close(fds[1]);
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ChildResult result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.lines.push_back(line);
  return result;
}

// A file-size limit for this process; the signal it raises is ignored so the write fails
// with its error code instead.
void limitFileSize(rlim_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit;
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

void liftFileSizeLimit() {
  struct rlimit limit;
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

std::size_t count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

bool anyStartsWith(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

class WriteFaultsTest : public LoggingTest {
 protected:
  // Every record of the file read back whole, and whether the reading ended cleanly at the
  // end of the file (rather than on a cut record).
  bool wholeRecords(const std::string& file, std::vector<std::vector<std::int32_t>>& records) {
    UnitFiles files;
    if (files.open(1, file, UnitForm::Unformatted, UnitStatus::Old) != 0) return false;
    std::string bytes;
    IoResult r;
    while ((r = files.readRecord(1, bytes)) == IoResult::Ok) {
      std::vector<std::int32_t> words(bytes.size() / 4);
      std::memcpy(words.data(), bytes.data(), words.size() * 4);
      records.push_back(std::move(words));
    }
    return r == IoResult::EndOfFile;
  }
};

// ---------------------------------------------------------------- the run-data file

TEST_F(WriteFaultsTest, RunDataOnAFullDeviceIsReportedOnceAndTheRunGoesOn) {
  command("PREPARE X B");
  command("START");  // the first logged run makes the file afresh under its own name
  ASSERT_EQ(::symlink("/dev/full", "full.rrr"), 0);
  command("FILE /RRRFILE=\"full.rrr\"");
  ASSERT_EQ(exec->sys().integer(RRR), 99);
  hostRecord().recordData.clear();
  const auto lines = command("START");
  EXPECT_EQ(count(lines, "Error writing to binary file number 99 (IOSTAT = 28)"), 1u);
  // Every point of the run was still reported to the host.
  ASSERT_FALSE(hostRecord().recordData.empty());
  EXPECT_EQ(hostRecord().recordData.back(), -1);
  EXPECT_EQ(hostRecord().recordData.size(), 13u);
  // A second run on the same unit reports its own failure.
  EXPECT_EQ(count(command("START"), "Error writing to binary file number 99 (IOSTAT = 28)"), 1u);
}

TEST_F(WriteFaultsTest, RunDataOverASizeLimitEndsOnItsLastWholeRecordAndAppendsAfterIt) {
  // B alone is 600 words: every data block is one sample of 2408 bytes framed.
  const ChildResult child = inChild([&] {
    command("PREPARE B");
    command("SET NRWITG=.TRUE.");
    limitFileSize(10000);
    const auto failed = command("START");
    if (count(failed, "Error writing to binary file number 8 (IOSTAT = 27)") != 1) return 2;
    std::vector<std::vector<std::int32_t>> records;
    if (!wholeRecords("test.rrr", records)) return 3;
    if (fs::file_size("test.rrr") > 10000) return 4;
    const std::size_t before = records.size();
    liftFileSizeLimit();
    // The next run goes after the last whole record, with its own run record.
    const auto second = command("START");
    if (anyStartsWith(second, "Error writing")) return 5;
    records.clear();
    if (!wholeRecords("test.rrr", records)) return 6;
    if (records.size() != before + 1 + 12) return 7;
    const auto& runRecord = records[before];
    if (runRecord.size() != 5 || runRecord[1] != 0 || runRecord[2] != 2) return 8;
    return 0;
  });
  EXPECT_EQ(child.exitCode, 0) << "step that failed";
}

TEST_F(WriteFaultsTest, AccumulatedRunsFollowTheirOwnRunRecordsAfterAFailedPrint) {
  command("SET NRWITG=.TRUE.");
  command("PREPARE X");
  command("START");
  command("START");
  command("PREPARE X R");
  // The reader stops after the first record: the list no longer matches the file.
  const auto lines = command("PRINT X");
  ASSERT_TRUE(said(lines, "Incompatible \"PREPARE\" list size"));
  command("PREPARE /CLEAR");
  command("PREPARE X");
  command("START");
  std::vector<std::vector<std::int32_t>> records;
  ASSERT_TRUE(wholeRecords("test.rrr", records));
  std::vector<std::int32_t> runNumbers;
  std::size_t samples = 0;
  for (const auto& r : records) {
    if (r[1] == 0) runNumbers.push_back(r[2]);
    if (r[1] == 1) samples += r.size() - 2;
  }
  EXPECT_EQ(runNumbers, (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(samples, 3u * 12u);
}

// ---------------------------------------------------------------- SAVE

TEST_F(WriteFaultsTest, SaveOnAFullDeviceReportsTheErrorAlone) {
  ASSERT_EQ(::symlink("/dev/full", "s.sav"), 0);
  const auto lines = command("SAVE /FILE='s.sav'");
  EXPECT_EQ(lines, (std::vector<std::string>{"Error writing to save file s.sav (IOSTAT = 28)",
                                             kNoteAbove}));
  EXPECT_TRUE(fs::is_symlink("s.sav"));
}

TEST_F(WriteFaultsTest, AFailedSaveLeavesTheEarlierFileOfTheNameIntact) {
  command("SET K=3");
  const auto saved = command("SAVE /FILE='s.sav'");
  ASSERT_EQ(saved.size(), 1u);
  ASSERT_TRUE(saved[0].find(" values saved on binary file 's.sav'") != std::string::npos)
      << saved[0];
  const std::string earlier = readFile("s.sav");
  ASSERT_GT(earlier.size(), 1000u);
  const ChildResult child = inChild([&] {
    limitFileSize(512);
    return said(command("SAVE /FILE='s.sav' /NOBINARY"),
                "Error writing to save file s.sav (IOSTAT = 27)")
               ? 0
               : 2;
  });
  EXPECT_EQ(child.exitCode, 0);
  EXPECT_FALSE(anyStartsWith(child.lines, saved[0]));
  EXPECT_EQ(readFile("s.sav"), earlier);
  // Nothing is left beside it.
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(".")) {
    if (entry.path().filename().string().rfind("s.sav", 0) == 0) ++files;
  }
  EXPECT_EQ(files, 1u);
}

TEST_F(WriteFaultsTest, ASaveThroughALinkReplacesTheFileLinkedTo) {
  std::ofstream("target.sav") << "old\n";
  ::chmod("target.sav", 0640);
  ASSERT_EQ(::symlink("target.sav", "link.sav"), 0);
  ASSERT_TRUE(said(command("SAVE /FILE='link.sav' K"), "1 values saved on binary file 'link.sav'"));
  EXPECT_TRUE(fs::is_symlink("link.sav"));
  EXPECT_NE(readFile("target.sav"), "old\n");
  struct stat st;
  ASSERT_EQ(::stat("target.sav", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// ---------------------------------------------------------------- PRINT /FILE and the log

TEST_F(WriteFaultsTest, PrintFileOnAFullDeviceIsReportedOnce) {
  command("PREPARE X B");
  command("START");
  ASSERT_EQ(::symlink("/dev/full", "p.txt"), 0);
  const auto lines = command("PRINT /FILE='p.txt' B");
  // 600 columns of 12 characters and 12 lines: more than the stream holds, so the failure
  // shows while the table is written and again at the close; it is reported once.
  EXPECT_EQ(count(lines, "Error writing to print file p.txt (IOSTAT = 28)"), 1u);
  EXPECT_TRUE(fs::is_symlink("p.txt"));  // a device is written, never deleted
}

TEST_F(WriteFaultsTest, PrintFileOverASizeLimitIsReportedOnce) {
  command("PREPARE X B");
  command("START");
  const ChildResult child = inChild([&] {
    limitFileSize(3000);
    const auto lines = command("PRINT /FILE='p.txt' X");
    const auto more = command("PRINT /FILE='q.txt' B");
    return count(lines, "Error writing to print file p.txt (IOSTAT = 27)") == 0 &&
                   count(more, "Error writing to print file q.txt (IOSTAT = 27)") == 1
               ? 0
               : 2;
  });
  EXPECT_EQ(child.exitCode, 0);
}

TEST_F(WriteFaultsTest, LogOnAFullDeviceIsReportedOnceOnTheHost) {
  ASSERT_EQ(::symlink("/dev/full", "full.log"), 0);
  const ChildResult child = inChild([&] {
    resetHostRecord();
    Executive other(makeStandardModel({}));
    char args[] = "-nC -Lfull.log -Rother.rrr";
    other.modelInit("/models/test.so", args, &registerAll);
    for (int k = 0; k < 3000; ++k) {
      const std::string line = "DISPLAY T";
      int status = 0;
      other.execSimCommand(line.data(), static_cast<int>(line.size()), &status);
    }
    other.closeDown();
    return 0;
  });
  EXPECT_EQ(child.exitCode, 0);
  EXPECT_EQ(count(child.lines, "Error writing to log file full.log (IOSTAT = 28)"), 1u);
  EXPECT_TRUE(fs::is_symlink("full.log"));
  EXPECT_FALSE(fs::exists("fort.09"));
}

TEST_F(WriteFaultsTest, ALogCutByASizeLimitAtCloseDownIsReported) {
  const ChildResult child = inChild([&] {
    limitFileSize(static_cast<rlim_t>(fs::file_size("test.log")) + 200);
    // Each command's output reaches the file at its end, so the limit is met by one of the
    // commands, or by the close-down: the failure is reported once over the whole session.
    std::vector<std::string> seen;
    for (int k = 0; k < 40; ++k) {
      const std::vector<std::string> shown = command("DISPLAY T");
      seen.insert(seen.end(), shown.begin(), shown.end());
    }
    hostRecord().lines.clear();
    exec->closeDown();
    seen.insert(seen.end(), hostRecord().lines.begin(), hostRecord().lines.end());
    hostRecord().lines = seen;
    return 0;
  });
  EXPECT_EQ(child.exitCode, 0);
  EXPECT_EQ(count(child.lines, "Error writing to log file test.log (IOSTAT = 27)"), 1u);
  EXPECT_FALSE(fs::exists("fort.09"));
}

// ---------------------------------------------------------------- start-up

TEST_F(WriteFaultsTest, ALogThatCannotBeOpenedEndsStartUpAfterOneMessage) {
  fs::create_directory("ro");
  ::chmod("ro", 0555);
  const ChildResult child = inChild([&] {
    if (::geteuid() == 0) {
      // Permissions do not bind root: take an ordinary user's identity.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 90;
    }
    if (::chdir("ro") != 0) return 91;
    resetHostRecord();
    Executive other(makeStandardModel({}));
    char args[] = "-nC";
    other.modelInit("/models/plant.so", args, &registerAll);
    return 92;  // not reached: start-up aborts
  });
  if (child.exitCode == 90) GTEST_SKIP() << "cannot drop root privileges to test permissions";
  EXPECT_EQ(child.exitCode, 1);
  EXPECT_EQ(child.lines, (std::vector<std::string>{"Open failure on new log file plant.log"}));
  EXPECT_TRUE(fs::is_empty("ro"));
  ::chmod("ro", 0755);
}

TEST_F(WriteFaultsTest, TooSmallATableSpaceSaysSoAndLeavesNoFiles) {
  for (const char* args : {"-nC -Nl0", "-nC -Nl1", "-nC -Nl 63"}) {
    fs::create_directory("s");
    const ChildResult child = inChild([&] {
      if (::chdir("s") != 0) return 91;
      resetHostRecord();
      Executive other(makeStandardModel({}));
      std::string text = args;
      other.modelInit("/models/plant.so", text.data(), &registerAll);
      return 92;
    });
    const std::string size = std::string(args).substr(std::string(args).find_last_of("l ") + 1);
    EXPECT_EQ(child.exitCode, 1) << args;
    EXPECT_EQ(child.lines, (std::vector<std::string>{"The runtime table size requested " + size +
                                                     " is too small"}))
        << args;
    EXPECT_TRUE(fs::is_empty("s")) << args;  // no log, no run-data file, no fort.09
    fs::remove_all("s");
  }
}

}  // namespace
}  // namespace torv::testing
