// unit_files_test.cpp - record round trips, positioning and open statuses of the numbered units.
#include "command/unit_files.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace torv {
namespace {

namespace fs = std::filesystem;

// Each test gets its own UnitFiles and its own empty directory, so unit numbers and file names can
// repeat between tests. Results are checked in two ways: through the unit, with readAll, and
// straight from the disk, with contents, which sees only bytes that have already left the unit's
// buffers. A test that uses contents therefore closes or flushes the unit first.
class UnitFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps test processes running side by side apart; the suite and test names do
    // the same for tests within one process.
    std::string leaf = "torv_unit_files_" + std::to_string(::getpid()) + "_" +
                       info->test_suite_name() + "_" + info->name();
    // A slash left in would nest directories, and TearDown would then remove only the innermost
    // one.
    for (char& c : leaf) {
      if (c == '/') c = '_';  // parameterised test names
    }
    dir_ = fs::temp_directory_path() / leaf;
    // Leftovers of an earlier run with the same process id would make opens with status New fail.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Units are closed while their directory still exists; the destructor of units_ runs only
    // after TearDown, when the files would be gone.
    units_.closeAll();
    fs::remove_all(dir_);
  }

  std::string path(const std::string& leaf) const { return (dir_ / leaf).string(); }

  // Binary mode hands back line ends and zero bytes untouched. A missing file gives an empty
  // string, so an expected empty result would not prove that the file exists.
  static std::string contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Replaces any earlier content. The stream closes on return, so the bytes are in the file before
  // a unit opens it.
  static void writeFile(const std::string& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary);
    out << bytes;
  }

  // Reads every remaining record; the last result must be EndOfFile.
  std::vector<std::string> readAll(int unit) {
    std::vector<std::string> records;
    std::string record;
    IoResult r;
    while ((r = units_.readRecord(unit, record)) == IoResult::Ok) records.push_back(record);
    // An Error also ends the loop, so this check tells a damaged record from a proper end. The
    // failed read leaves the unit beyond the end mark, so one backspace afterwards undoes only
    // that read.
    EXPECT_EQ(r, IoResult::EndOfFile);
    return records;
  }

  // A failed ASSERT leaves only this helper, not the calling test, which goes on with fewer
  // records written.
  void writeAll(int unit, const std::vector<std::string>& records) {
    for (const auto& rec : records) ASSERT_EQ(units_.writeRecord(unit, rec), IoResult::Ok);
  }

  fs::path dir_;
  UnitFiles units_;
};

// Builds the expected disk form of an unformatted record: a four-byte length, the data, and the
// same length again. "alpha" becomes 05 00 00 00, five letters, 05 00 00 00: 13 bytes.
std::string framed(const std::string& data) {
  std::string len(4, '\0');
  // Lowest byte first, whatever the host's byte order: 100000 is 0x186A0 and gives A0 86 01 00.
  for (int i = 0; i < 4; ++i) len[i] = static_cast<char>((data.size() >> (8 * i)) & 0xFF);
  return len + data + len;
}

// The count of 9 is needed because construction from a plain literal would stop at the first zero
// byte. The line ends inside would split or shorten this record if it were handled as text.
const std::string kBinary("a\0b\nc\r\n\0\xff", 9);

TEST_F(UnitFilesTest, FormattedRecordsAreLinesOnDisk) {
  const std::vector<std::string> records = {"first", "", "  spaced  ", "tab\there", "last"};
  ASSERT_EQ(units_.open(20, path("f.txt"), UnitForm::Formatted, UnitStatus::New), 0);
  writeAll(20, records);
  ASSERT_TRUE(units_.rewind(20));
  EXPECT_EQ(readAll(20), records);
  ASSERT_TRUE(units_.close(20));
  // Read after close, so all records have reached the file. The empty record is a lone newline,
  // and blanks at either end of a record are kept.
  EXPECT_EQ(contents(path("f.txt")), "first\n\n  spaced  \ntab\there\nlast\n");
}

TEST_F(UnitFilesTest, FormattedReadStripsCarriageReturnAndTakesUnterminatedLastLine) {
  // The second "\r\n" has nothing before it and must count as an empty record, not be skipped.
  writeFile(path("dos.txt"), "one\r\n\r\ntwo\nthree");
  ASSERT_EQ(units_.open(3, path("dos.txt"), UnitForm::Formatted, UnitStatus::Old), 0);
  EXPECT_EQ(readAll(3), (std::vector<std::string>{"one", "", "two", "three"}));
  // Stepping back over the unterminated line and the end mark finds it again.
  EXPECT_TRUE(units_.backspace(3));
  EXPECT_TRUE(units_.backspace(3));
  std::string rec;
  EXPECT_EQ(units_.readRecord(3, rec), IoResult::Ok);
  EXPECT_EQ(rec, "three");
}

TEST_F(UnitFilesTest, UnformattedRecordsKeepEveryByte) {
  // The long record consists only of newlines, so any splitting at line ends would show, and its
  // length needs more than two bytes of the length word. The empty record still takes eight bytes
  // on disk, two zero lengths.
  const std::vector<std::string> records = {"", kBinary, std::string(100000, '\n'), "x"};
  ASSERT_EQ(units_.open(8, path("u.bin"), UnitForm::Unformatted, UnitStatus::Unknown), 0);
  writeAll(8, records);
  ASSERT_TRUE(units_.rewind(8));
  EXPECT_EQ(readAll(8), records);
  ASSERT_TRUE(units_.close(8));
  std::string expected;
  for (const auto& rec : records) expected += framed(rec);
  EXPECT_EQ(contents(path("u.bin")), expected);
}

TEST_F(UnitFilesTest, PointerOverloadWritesTheGivenBytes) {
  const float samples[3] = {1.0f, -2.5f, 1.0e37f};
  ASSERT_EQ(units_.open(8, path("p.bin"), UnitForm::Unformatted, UnitStatus::New), 0);
  // The last argument counts bytes, not elements: 12 for three four-byte floats.
  ASSERT_EQ(units_.writeRecord(8, samples, sizeof samples), IoResult::Ok);
  ASSERT_TRUE(units_.rewind(8));
  std::string rec;
  ASSERT_EQ(units_.readRecord(8, rec), IoResult::Ok);
  ASSERT_EQ(rec.size(), sizeof samples);
  EXPECT_EQ(rec, std::string(reinterpret_cast<const char*>(samples), sizeof samples));
}

// Positioning behaves the same for both forms.
class UnitFilesFormTest : public UnitFilesTest, public ::testing::WithParamInterface<UnitForm> {
 protected:
  // Leaves the unit just after the last record, without a rewind; the backspace counts in the
  // tests start from there. It checks with EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  int openFresh(const std::vector<std::string>& records) {
    EXPECT_EQ(units_.open(kUnit, path("s.dat"), GetParam(), UnitStatus::New), 0);
    writeAll(kUnit, records);
    return kUnit;
  }
  // Moves the unit: afterwards it stands beyond the end mark, so a test must rewind or backspace
  // before it goes on from a known record.
  std::vector<std::string> fromStart() {
    EXPECT_TRUE(units_.rewind(kUnit));
    return readAll(kUnit);
  }
  std::string next() {
    std::string rec;
    EXPECT_EQ(units_.readRecord(kUnit, rec), IoResult::Ok);
    return rec;
  }
  static constexpr int kUnit = 41;
};

TEST_P(UnitFilesFormTest, BackspaceStepsBackOneRecord) {
  int u = openFresh({"alpha", "", "gamma"});
  ASSERT_TRUE(units_.backspace(u));
  EXPECT_EQ(next(), "gamma");
  // Reading "gamma" put the unit after the third record again, so two steps back leave it in front
  // of the empty second one, which must count as a record of its own.
  ASSERT_TRUE(units_.backspace(u));
  ASSERT_TRUE(units_.backspace(u));
  EXPECT_EQ(next(), "");
  ASSERT_TRUE(units_.rewind(u));
  EXPECT_TRUE(units_.backspace(u));  // at the start: stays there
  EXPECT_EQ(next(), "alpha");
}

TEST_P(UnitFilesFormTest, WriteEndsTheFileAfterTheNewRecord) {
  int u = openFresh({"alpha", "beta", "gamma"});
  ASSERT_TRUE(units_.backspace(u));
  ASSERT_TRUE(units_.backspace(u));
  // Two steps back from the end stand before "beta", so "X" takes its place and "gamma" must
  // vanish too.
  ASSERT_EQ(units_.writeRecord(u, "X"), IoResult::Ok);
  std::string rec;
  EXPECT_EQ(units_.readRecord(u, rec), IoResult::EndOfFile);
  EXPECT_EQ(fromStart(), (std::vector<std::string>{"alpha", "X"}));

  // The same after reading: the record read stays, everything after it goes.
  ASSERT_TRUE(units_.rewind(u));
  EXPECT_EQ(next(), "alpha");
  ASSERT_EQ(units_.writeRecord(u, "Y"), IoResult::Ok);
  ASSERT_EQ(units_.writeRecord(u, "Z"), IoResult::Ok);
  EXPECT_EQ(fromStart(), (std::vector<std::string>{"alpha", "Y", "Z"}));
  ASSERT_TRUE(units_.close(u));
  // Formatted records cost one extra byte each, unformatted ones eight: 10 against 31 bytes for
  // "alpha", "Y" and "Z". The three records first written took 17 or 38, so the size shows that
  // the file on disk really became shorter.
  std::size_t expected = GetParam() == UnitForm::Formatted ? 6 + 2 + 2 : 13 + 9 + 9;
  EXPECT_EQ(fs::file_size(path("s.dat")), expected);
}

TEST_P(UnitFilesFormTest, EndFileCutsAtThePosition) {
  int u = openFresh({"alpha", "beta", "gamma"});
  ASSERT_TRUE(units_.rewind(u));
  EXPECT_EQ(next(), "alpha");
  // The unit stands after "alpha", so the cut drops "beta" and "gamma" but keeps the record just
  // read.
  ASSERT_TRUE(units_.endFile(u));
  EXPECT_EQ(fromStart(), (std::vector<std::string>{"alpha"}));
}

TEST_P(UnitFilesFormTest, BackspaceAfterEndOfFileLetsTheNextWriteAppend) {
  // The run-data reader reads to the end, steps back over the failed read, then logs on.
  int u = openFresh({"alpha", "beta"});
  ASSERT_TRUE(units_.rewind(u));
  EXPECT_EQ(readAll(u).size(), 2u);
  // This step crosses only the end mark and leaves the unit after "beta". If it also went back
  // over a record, the write below would replace "beta" instead of appending.
  ASSERT_TRUE(units_.backspace(u));
  ASSERT_EQ(units_.writeRecord(u, "gamma"), IoResult::Ok);
  EXPECT_EQ(fromStart(), (std::vector<std::string>{"alpha", "beta", "gamma"}));

  // After an end-file the first backspace likewise only crosses the end mark.
  ASSERT_TRUE(units_.rewind(u));
  EXPECT_EQ(next(), "alpha");
  ASSERT_TRUE(units_.endFile(u));
  ASSERT_TRUE(units_.backspace(u));
  ASSERT_EQ(units_.writeRecord(u, "delta"), IoResult::Ok);
  EXPECT_EQ(fromStart(), (std::vector<std::string>{"alpha", "delta"}));
}

TEST_P(UnitFilesFormTest, FlushPutsBufferedRecordsOnDisk) {
  int u = openFresh({"alpha"});
  units_.flush(u);
  std::string onDisk = contents(path("s.dat"));
  // The unit is still open here, so the bytes can be seen by a second stream only because flush
  // passed them on.
  EXPECT_EQ(onDisk, GetParam() == UnitForm::Formatted ? "alpha\n" : framed("alpha"));
  ASSERT_EQ(units_.writeRecord(u, "beta"), IoResult::Ok);
  units_.flushAll();
  EXPECT_GT(contents(path("s.dat")).size(), onDisk.size());
}

// Runs every TEST_P once for each form. The returned word becomes part of the test name and so,
// through SetUp, of the directory name.
INSTANTIATE_TEST_SUITE_P(Forms, UnitFilesFormTest,
                         ::testing::Values(UnitForm::Formatted, UnitForm::Unformatted),
                         [](const auto& info) {
                           return info.param == UnitForm::Formatted ? "Formatted" : "Unformatted";
                         });

TEST_F(UnitFilesTest, StatusRules) {
  writeFile(path("old.txt"), "kept\n");
  // Old needs the file; New refuses it and leaves it alone.
  EXPECT_EQ(units_.open(10, path("missing.txt"), UnitForm::Formatted, UnitStatus::Old), ENOENT);
  // A failed open leaves the unit unconnected, and it must not create the file as a side effect.
  EXPECT_FALSE(units_.isOpen(10));
  EXPECT_FALSE(UnitFiles::fileExists(path("missing.txt")));
  EXPECT_EQ(units_.open(10, path("old.txt"), UnitForm::Formatted, UnitStatus::New), EEXIST);
  EXPECT_FALSE(units_.isOpen(10));
  EXPECT_EQ(contents(path("old.txt")), "kept\n");

  // Unknown creates a missing file and opens an existing one unchanged, at its start.
  ASSERT_EQ(units_.open(11, path("made.txt"), UnitForm::Formatted, UnitStatus::Unknown), 0);
  // The file is there as soon as open returns, before any record is written.
  EXPECT_TRUE(UnitFiles::fileExists(path("made.txt")));
  ASSERT_EQ(units_.open(12, path("old.txt"), UnitForm::Formatted, UnitStatus::Unknown), 0);
  EXPECT_EQ(readAll(12), std::vector<std::string>{"kept"});

  // A directory is not a file to open.
  EXPECT_NE(units_.open(13, dir_.string(), UnitForm::Formatted, UnitStatus::Old), 0);
  // The explicit length of 3 keeps the zero byte in the name. Taken as a C string the name would
  // end at "a", and status Unknown could then create a different file from the one asked for.
  EXPECT_NE(units_.open(13, std::string("a\0b", 3), UnitForm::Formatted, UnitStatus::Unknown), 0);
  EXPECT_FALSE(units_.isOpen(13));
}

// A file without write permission opens old for reading and refuses writes, leaving the file
// as it was. Root's writes are not refused by the permission bits, so as root the checks run in
// a child process that has given up root for the unprivileged user and group 65534 (nobody),
// owner of the directory and the file.
TEST_F(UnitFilesTest, OldOnReadOnlyFileReadsButRefusesWrites) {
  writeFile(path("ro.txt"), "line\n");
  fs::permissions(path("ro.txt"), fs::perms::owner_read);
  // Returns what went wrong, or nothing.
  const auto check = [this]() -> std::string {
    // Where the file is writable in spite of its mode, a refused write cannot be expected, so the
    // test is skipped instead of failed.
    if (::access(path("ro.txt").c_str(), W_OK) == 0) return "skip: permissions not enforced";
    std::string wrong;
    if (units_.open(4, path("ro.txt"), UnitForm::Formatted, UnitStatus::Old) != 0) {
      return "the read-only file does not open old";
    }
    std::string rec;
    if (units_.readRecord(4, rec) != IoResult::Ok || rec != "line") wrong += "record not read; ";
    if (units_.writeRecord(4, "more") != IoResult::Error) wrong += "a write was not refused; ";
    if (units_.endFile(4)) wrong += "endFile succeeded; ";
    if (!units_.close(4)) wrong += "close failed; ";
    // Compared after close, so that a write wrongly held in a buffer would have reached the file
    // by now.
    if (contents(path("ro.txt")) != "line\n") wrong += "the file changed; ";
    return wrong;
  };
  if (::geteuid() != 0) {
    const std::string wrong = check();
    // The prefix "skip: " is six characters long, which is what substr(6) removes.
    if (wrong.rfind("skip: ", 0) == 0) GTEST_SKIP() << wrong.substr(6);
    EXPECT_EQ(wrong, "");
    return;
  }

  constexpr uid_t kNobody = 65534;
  // The file can be read by its owner alone, so the child must own it to open it once it is no
  // longer root.
  ASSERT_EQ(::chown(dir_.c_str(), kNobody, kNobody), 0) << std::strerror(errno);
  ASSERT_EQ(::chown(path("ro.txt").c_str(), kNobody, kNobody), 0) << std::strerror(errno);
  // The child works on a copy of this process's memory, so a failed expectation there would never
  // reach the parent's test result. It sends its findings back as text through this pipe.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0) << std::strerror(errno);
  if (child == 0) {
    ::close(report[0]);
    std::string wrong;
    // The groups go first: once the user id is given up, the process no longer has the right to
    // change them. Setting the real, effective and saved ids together leaves no way back to root,
    // and access() goes by the real ones.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      wrong = std::string("skip: root cannot become user 65534 here: ") + std::strerror(errno);
    } else {
      wrong = check();
    }
    // The child leaves through _exit straight after this, so TearDown, the destructors and the
    // remaining tests run only in the parent.
    const ssize_t ignored = ::write(report[1], wrong.data(), wrong.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(report[1]);
  std::string wrong;
  char chunk[256];
  // Read returns 0 only when every write end is closed, which is why the parent closed its own
  // copy first. A read interrupted by a signal is tried again.
  for (ssize_t got; (got = ::read(report[0], chunk, sizeof chunk)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    wrong.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(report[0]);
  int status = 0;
  // Waiting comes after the pipe is drained, so the child can never be stuck on a full pipe while
  // the parent waits for it.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child that died early would leave an empty report, which looks just like success; its exit
  // status tells the two apart.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the checking process failed";
  if (wrong.rfind("skip: ", 0) == 0) GTEST_SKIP() << wrong.substr(6);
  EXPECT_EQ(wrong, "") << "as user 65534";
}

TEST_F(UnitFilesTest, ScratchFilesVanishAtClose) {
  ASSERT_EQ(units_.open(3, "", UnitForm::Unformatted, UnitStatus::Scratch), 0);
  // The name was generated by open, and it must be fetched now because name() is empty once the
  // unit is closed.
  const std::string temp = units_.name(3);
  ASSERT_FALSE(temp.empty());
  EXPECT_TRUE(UnitFiles::fileExists(temp));
  EXPECT_EQ(units_.writeRecord(3, kBinary), IoResult::Ok);
  EXPECT_TRUE(units_.close(3));
  EXPECT_FALSE(UnitFiles::fileExists(temp));

  // A scratch file can also be given a name; it is deleted all the same, here by closeAll.
  ASSERT_EQ(units_.open(3, path("scratch.tmp"), UnitForm::Formatted, UnitStatus::Scratch), 0);
  EXPECT_TRUE(UnitFiles::fileExists(path("scratch.tmp")));
  units_.closeAll();
  EXPECT_FALSE(UnitFiles::fileExists(path("scratch.tmp")));
}

TEST_F(UnitFilesTest, CloseKeepsOrDeletes) {
  ASSERT_EQ(units_.open(30, path("keep.txt"), UnitForm::Formatted, UnitStatus::New), 0);
  ASSERT_EQ(units_.open(31, path("drop.txt"), UnitForm::Formatted, UnitStatus::New), 0);
  ASSERT_EQ(units_.writeRecord(30, "k"), IoResult::Ok);
  EXPECT_TRUE(units_.close(30));
  EXPECT_TRUE(units_.close(31, true));
  EXPECT_EQ(contents(path("keep.txt")), "k\n");
  EXPECT_FALSE(UnitFiles::fileExists(path("drop.txt")));
  EXPECT_FALSE(units_.isOpen(30));
  EXPECT_EQ(units_.name(30), "");
  EXPECT_TRUE(units_.close(30));  // not open: nothing to do

  // A file that disappeared under the unit cannot be deleted at close.
  ASSERT_EQ(units_.open(32, path("gone.txt"), UnitForm::Formatted, UnitStatus::New), 0);
  fs::remove(path("gone.txt"));
  // The result tells of the failed deletion, yet the unit is released and can be used again.
  EXPECT_FALSE(units_.close(32, true));
  EXPECT_FALSE(units_.isOpen(32));
}

TEST_F(UnitFilesTest, ReopeningAUnitClosesItsFileFirst) {
  ASSERT_EQ(units_.open(9, path("a.prn"), UnitForm::Formatted, UnitStatus::New), 0);
  ASSERT_EQ(units_.writeRecord(9, "to a"), IoResult::Ok);
  // No close comes before this: open itself must write out and release a.prn, which the next check
  // reads from disk.
  ASSERT_EQ(units_.open(9, path("b.rrr"), UnitForm::Unformatted, UnitStatus::New), 0);
  EXPECT_EQ(contents(path("a.prn")), "to a\n");
  EXPECT_EQ(units_.name(9), path("b.rrr"));
  EXPECT_EQ(units_.form(9), UnitForm::Unformatted);
  EXPECT_EQ(units_.unitOpenOn(path("a.prn")), 0);
}

TEST_F(UnitFilesTest, UnitOpenOnMatchesSpellingOrSameFile) {
  ASSERT_EQ(units_.open(12, path("a.txt"), UnitForm::Formatted, UnitStatus::New), 0);
  // A unit opened with an empty name is present on purpose, so the lookup of "" below shows that
  // an empty name matches nothing.
  ASSERT_EQ(units_.open(99, "", UnitForm::Formatted, UnitStatus::Scratch), 0);
  EXPECT_EQ(units_.unitOpenOn(path("a.txt")), 12);
  // As text these two paths differ from the name given to open, so a match needs a comparison of
  // the files themselves.
  EXPECT_EQ(units_.unitOpenOn((dir_ / "." / "a.txt").string()), 12);
  EXPECT_EQ(units_.unitOpenOn((dir_ / ".." / dir_.filename() / "a.txt").string()), 12);
  EXPECT_EQ(units_.unitOpenOn(units_.name(99)), 99);
  EXPECT_EQ(units_.unitOpenOn(path("b.txt")), 0);
  EXPECT_EQ(units_.unitOpenOn(""), 0);
  // A name that no longer exists on disk still matches as spelled.
  fs::remove(path("a.txt"));
  EXPECT_EQ(units_.unitOpenOn(path("a.txt")), 12);
  units_.close(12);
  EXPECT_EQ(units_.unitOpenOn(path("a.txt")), 0);
}

TEST(UnitFilesNames, DefaultNameHasAtLeastTwoDigits) {
  const std::pair<int, const char*> cases[] = {
      {1, "fort.01"}, {7, "fort.07"}, {10, "fort.10"}, {99, "fort.99"}, {123, "fort.123"}};
  // The number is padded with a zero to two digits but never cut, so 123 keeps all three.
  for (const auto& [unit, expected] : cases) EXPECT_EQ(UnitFiles::defaultName(unit), expected);
}

TEST_F(UnitFilesTest, CorruptUnformattedRecordsAreErrors) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::string good = framed("ok");
  // Each entry follows a sound record. The huge length is 4294967280 with eight bytes behind it,
  // the next one promises 16 bytes and has 3, and the last has all its data but trailer 4 against
  // header 3. The explicit counts keep the zero bytes in the strings.
  const Case cases[] = {
      {"short length word", std::string("\x05\x00", 2)},
      {"huge length", std::string("\xf0\xff\xff\xff", 4) + "abcdefgh"},
      {"length past the end", std::string("\x10\x00\x00\x00", 4) + "abc"},
      {"missing trailer", std::string("\x03\x00\x00\x00", 4) + "abc"},
      {"trailer mismatch",
       std::string("\x03\x00\x00\x00", 4) + "abc" + std::string("\x04\x00\x00\x00", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(path("bad.bin"), good + c.bytes);
    ASSERT_EQ(units_.open(8, path("bad.bin"), UnitForm::Unformatted, UnitStatus::Old), 0);
    std::string rec;
    ASSERT_EQ(units_.readRecord(8, rec), IoResult::Ok);
    EXPECT_EQ(rec, "ok");
    EXPECT_EQ(units_.readRecord(8, rec), IoResult::Error);
    EXPECT_EQ(units_.readRecord(8, rec), IoResult::Error);  // stays at the bad record
    // Stepping back from the bad record still finds the good one.
    EXPECT_TRUE(units_.backspace(8));
    ASSERT_EQ(units_.readRecord(8, rec), IoResult::Ok);
    EXPECT_EQ(rec, "ok");
    EXPECT_TRUE(units_.close(8));
  }

  // A trailing length word spoilt under an open unit: backspace refuses and stays put.
  ASSERT_EQ(units_.open(7, path("back.bin"), UnitForm::Unformatted, UnitStatus::New), 0);
  ASSERT_EQ(units_.writeRecord(7, "abc"), IoResult::Ok);
  // Without this the record could still be in the unit's buffer, and the patch below would find no
  // trailing word to change.
  units_.flush(7);
  {
    // Opening for both input and output keeps the existing bytes; output alone would empty the
    // file.
    std::fstream patch(path("back.bin"), std::ios::binary | std::ios::in | std::ios::out);
    // The record is 4 + 3 + 4 bytes, so its trailing length word starts at offset 7.
    patch.seekp(7);
    patch.write("\xf0\xff\xff\xff", 4);
  }
  EXPECT_FALSE(units_.backspace(7));
  std::string rec;
  // End of file shows that the unit still stands after the record; from its start the read would
  // have met the record instead.
  EXPECT_EQ(units_.readRecord(7, rec), IoResult::EndOfFile);
}

TEST_F(UnitFilesTest, UnitsOutsideTheRangeFailSafely) {
  std::string rec = "stale";
  for (int unit : {0, -1, UnitFiles::kMaxUnit + 1}) {
    SCOPED_TRACE(unit);
    // Unknown would normally create the file, so the check after the loop shows that the unit
    // number is refused before the disk is touched.
    EXPECT_NE(units_.open(unit, path("x.txt"), UnitForm::Formatted, UnitStatus::Unknown), 0);
    EXPECT_FALSE(units_.isOpen(unit));
    EXPECT_EQ(units_.writeRecord(unit, "r"), IoResult::Error);
    EXPECT_EQ(units_.readRecord(unit, rec), IoResult::Error);
    EXPECT_FALSE(units_.rewind(unit));
    EXPECT_FALSE(units_.backspace(unit));
    EXPECT_FALSE(units_.endFile(unit));
    EXPECT_EQ(units_.name(unit), "");
    // There is no result to check; the call only has to return.
    units_.flush(unit);
    EXPECT_TRUE(units_.close(unit, true));
  }
  EXPECT_FALSE(UnitFiles::fileExists(path("x.txt")));
  // The top unit works like any other; a unit not open reports failure.
  EXPECT_EQ(
      units_.open(UnitFiles::kMaxUnit, path("x.txt"), UnitForm::Formatted, UnitStatus::Unknown), 0);
  EXPECT_EQ(units_.readRecord(500, rec), IoResult::Error);
  EXPECT_FALSE(units_.backspace(500));
}

TEST_F(UnitFilesTest, DestructorClosesAndFlushes) {
  std::string scratch;
  {
    UnitFiles local;
    ASSERT_EQ(local.open(6, path("d.txt"), UnitForm::Formatted, UnitStatus::New), 0);
    ASSERT_EQ(local.open(7, "", UnitForm::Formatted, UnitStatus::Scratch), 0);
    // Copied out while the object lives, to look for the file after its destructor has run at the
    // end of this block.
    scratch = local.name(7);
    ASSERT_EQ(local.writeRecord(6, "last words"), IoResult::Ok);
  }
  EXPECT_EQ(contents(path("d.txt")), "last words\n");
  EXPECT_FALSE(UnitFiles::fileExists(scratch));
}

}  // namespace
}  // namespace torv
