// mat_file_test.cpp - the Level 4 matrix records: the exact bytes of a record, the element
// sizes the type code selects, replacing a file, reading back (and refusing damaged files),
// a failed write reported, and SciPy's reader agreeing with what we wrote.
#include "logging/mat_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "support/test_host.h"

namespace torv::testing {
namespace {

std::vector<unsigned char> bytesOf(const std::string& text) {
  return std::vector<unsigned char>(text.begin(), text.end());
}

void appendInt(std::vector<unsigned char>& out, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>((u >> (8 * i)) & 0xFF));
}

TEST(MatFile, ScalarRecordIsThirtyFiveBytesExactly) {
  ScratchDirectory dir;
  MatFile file;
  ASSERT_TRUE(file.create("one.mat"));
  const double zero = 0.0;
  ASSERT_TRUE(file.writeDoubles("ZZPIDR", 1, 1, &zero));
  ASSERT_TRUE(file.close());

  std::vector<unsigned char> expected;
  for (std::int32_t v : {0, 1, 1, 0, 7}) appendInt(expected, v);
  for (char c : std::string("ZZPIDR")) expected.push_back(static_cast<unsigned char>(c));
  expected.push_back(0);
  expected.insert(expected.end(), 8, 0);  // 0.0 as an IEEE double
  EXPECT_EQ(bytesOf(dir.read("one.mat")), expected);
}

// A text matrix byte by byte: type code 1 (double precision, text), one row a line padded with
// blanks, the character codes as doubles column by column.
TEST(MatFile, TextRecordIsItsCodesAsDoublesColumnByColumn) {
  ScratchDirectory dir;
  MatFile file;
  ASSERT_TRUE(file.create("t.mat"));
  ASSERT_TRUE(file.writeText("NAMES", {"WRM", "VDC1"}));
  ASSERT_TRUE(file.close());

  std::vector<unsigned char> expected;
  for (std::int32_t v : {1, 2, 4, 0, 6}) appendInt(expected, v);
  for (char c : std::string("NAMES")) expected.push_back(static_cast<unsigned char>(c));
  expected.push_back(0);
  for (char c : std::string("WVRDMC 1")) {
    const auto bits = std::bit_cast<std::uint64_t>(static_cast<double>(c));
    for (int i = 0; i < 8; ++i) expected.push_back(static_cast<unsigned char>(bits >> (8 * i)));
  }
  EXPECT_EQ(bytesOf(dir.read("t.mat")), expected);
}

TEST(MatFile, ElementsGoColumnByColumnInTheSizeTheTypeSelects) {
  ScratchDirectory dir;
  MatFile file;
  ASSERT_TRUE(file.create("m.mat"));
  // A 2 x 2 double matrix [1 2; 3 4] is stored 1, 3, 2, 4.
  const double a[] = {1.0, 3.0, 2.0, 4.0};
  ASSERT_TRUE(file.writeDoubles("A", 2, 2, a));
  // A 3 x 13 single-precision text matrix: 39 four-byte elements.
  std::vector<float> text(39, 65.0F);
  ASSERT_TRUE(file.write(matfile::kSingleText, 3, 13, false, "T", text.data()));
  ASSERT_TRUE(file.close());

  const std::string raw = dir.read("m.mat");
  const std::size_t first = 20 + 2 + 4 * 8;
  ASSERT_EQ(raw.size(), first + 20 + 2 + 39 * 4);
  double third = 0.0;
  std::memcpy(&third, raw.data() + 22 + 2 * 8, 8);
  EXPECT_EQ(third, 2.0);
  std::int32_t type = -1;
  std::memcpy(&type, raw.data() + first, 4);
  EXPECT_EQ(type, 11);
  EXPECT_EQ(matfile::elementSize(0), 8U);
  EXPECT_EQ(matfile::elementSize(1), 8U);
  EXPECT_EQ(matfile::elementSize(10), 4U);
  EXPECT_EQ(matfile::elementSize(1011), 4U);  // the thousands digit does not matter
  EXPECT_EQ(matfile::elementSize(1001), 8U);
}

TEST(MatFile, CreateReplacesAnExistingFileCompletely) {
  ScratchDirectory dir;
  dir.write("r.mat", std::string(5000, 'x'));
  MatFile file;
  ASSERT_TRUE(file.create("r.mat"));
  const double one = 1.0;
  ASSERT_TRUE(file.writeDoubles("X", 1, 1, &one));
  ASSERT_TRUE(file.close());
  EXPECT_EQ(dir.read("r.mat").size(), 20U + 2U + 8U);
}

TEST(MatFile, ReadsBackEveryRecordThenEndOfFile) {
  ScratchDirectory dir;
  {
    MatFile file;
    ASSERT_TRUE(file.create("b.mat"));
    const double re[] = {1.5, -2.0, 3.25};
    const double im[] = {0.5, 0.0, -1.0};
    ASSERT_TRUE(file.write(matfile::kDouble, 3, 1, true, "Z", re, im));
    const float s[] = {7.0F, 8.0F};
    ASSERT_TRUE(file.write(matfile::kSingle, 1, 2, false, "SINGLE", s));
    ASSERT_TRUE(file.writeText("NAMES", {"WRM", "VDC1"}));
    ASSERT_TRUE(file.close());
  }
  MatFile file;
  ASSERT_TRUE(file.open("b.mat"));
  MatMatrix m;
  ASSERT_EQ(file.read(m), MatRead::Ok);
  EXPECT_EQ(m.name, "Z");
  ASSERT_TRUE(m.imaginary);
  EXPECT_EQ(m.realAt(2), 3.25);
  EXPECT_EQ(m.imagAt(2), -1.0);
  ASSERT_EQ(file.read(m), MatRead::Ok);
  EXPECT_EQ(m.name, "SINGLE");
  EXPECT_EQ(m.type, 10);
  EXPECT_EQ(m.realAt(1), 8.0);
  EXPECT_FALSE(m.imaginary);
  ASSERT_EQ(file.read(m), MatRead::Ok);
  EXPECT_EQ(m.name, "NAMES");
  ASSERT_EQ(m.rows, 2);
  ASSERT_EQ(m.columns, 4);
  // Row 0 is "WRM " blank-padded; column by column: W V R D M C ' ' 1.
  EXPECT_EQ(m.realAt(0), 'W');
  EXPECT_EQ(m.realAt(1), 'V');
  EXPECT_EQ(m.realAt(6), ' ');
  EXPECT_EQ(m.realAt(7), '1');
  EXPECT_EQ(file.read(m), MatRead::EndOfFile);
  EXPECT_TRUE(file.close());
}

TEST(MatFile, DamagedFilesAreRefusedWithoutReadingPastThem) {
  ScratchDirectory dir;
  {
    MatFile file;
    ASSERT_TRUE(file.create("good.mat"));
    const double v[] = {1.0, 2.0, 3.0, 4.0};
    ASSERT_TRUE(file.writeDoubles("A", 2, 2, v));
    ASSERT_TRUE(file.close());
  }
  const std::string good = dir.read("good.mat");
  std::vector<unsigned char> huge;
  for (std::int32_t v : {0, 100000, 100000, 0, 2}) appendInt(huge, v);  // 80 GB claimed
  huge.push_back('A');
  huge.push_back(0);
  std::vector<unsigned char> negative;
  for (std::int32_t v : {0, -1, 1, 0, 2}) appendInt(negative, v);
  std::vector<unsigned char> badFlag;
  for (std::int32_t v : {0, 1, 1, 7, 2}) appendInt(badFlag, v);
  struct Case {
    const char* what;
    std::string bytes;
    MatRead expected;
  } cases[] = {
      {"empty file", "", MatRead::EndOfFile},
      {"part of a header", good.substr(0, 11), MatRead::EndOfFile},
      {"cut inside the name", good.substr(0, 21), MatRead::Damaged},
      {"cut inside the values", good.substr(0, good.size() - 1), MatRead::Damaged},
      {"more elements than the file holds", std::string(huge.begin(), huge.end()),
       MatRead::Damaged},
      {"negative rows", std::string(negative.begin(), negative.end()), MatRead::Damaged},
      {"imaginary flag neither 0 nor 1", std::string(badFlag.begin(), badFlag.end()),
       MatRead::Damaged},
  };
  for (const Case& c : cases) {
    dir.write("bad.mat", c.bytes);
    MatFile file;
    ASSERT_TRUE(file.open("bad.mat"));
    MatMatrix m;
    EXPECT_EQ(file.read(m), c.expected) << c.what;
  }
  MatFile missing;
  EXPECT_FALSE(missing.open("none.mat"));
  EXPECT_NE(missing.error(), 0);
}

TEST(MatFile, AFailedWriteIsReportedByWriteAndClose) {
  ScratchDirectory dir;
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    MatFile file;
    if (!file.create("big.mat")) ::_exit(2);
    std::vector<double> values(10000, 1.0);
    // stdio buffers: the failure may surface at the write or only at the close.
    const bool wrote = file.writeDoubles("BIG", 100, 100, values.data());
    const bool closed = file.close();
    ::_exit(!closed && file.error() != 0 ? 0 : (wrote ? 3 : 4));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(MatFile, RowsWrittenInBlocksGiveTheSameRecordAsOneWrite) {
  ScratchDirectory dir;
  // 5 x 3, element (i, j) = 10 i + j, given row by row in blocks of 2, 2 and 1 rows.
  std::vector<double> rowMajor;
  std::vector<double> columnMajor(15);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 3; ++j) {
      rowMajor.push_back(10.0 * i + j);
      columnMajor[static_cast<std::size_t>(j * 5 + i)] = 10.0 * i + j;
    }
  {
    MatFile file;
    ASSERT_TRUE(file.create("blocks.mat"));
    ASSERT_TRUE(file.beginRows("R", 5, 3));
    ASSERT_TRUE(file.putRows(rowMajor.data(), 2));
    ASSERT_TRUE(file.putRows(rowMajor.data() + 6, 2));
    ASSERT_TRUE(file.putRows(rowMajor.data() + 12, 1));
    ASSERT_TRUE(file.endRows());
    const double after = 7.0;
    ASSERT_TRUE(file.writeDoubles("N", 1, 1, &after));  // goes after the whole matrix
    ASSERT_TRUE(file.close());
  }
  {
    MatFile file;
    ASSERT_TRUE(file.create("whole.mat"));
    ASSERT_TRUE(file.writeDoubles("R", 5, 3, columnMajor.data()));
    const double after = 7.0;
    ASSERT_TRUE(file.writeDoubles("N", 1, 1, &after));
    ASSERT_TRUE(file.close());
  }
  EXPECT_EQ(dir.read("blocks.mat"), dir.read("whole.mat"));

  // Rows missing, or more rows than declared, are refused: the record would read as zeros.
  MatFile file;
  ASSERT_TRUE(file.create("short.mat"));
  ASSERT_TRUE(file.beginRows("R", 5, 3));
  ASSERT_TRUE(file.putRows(rowMajor.data(), 4));
  EXPECT_FALSE(file.putRows(rowMajor.data(), 2));
  EXPECT_FALSE(file.endRows());
  EXPECT_FALSE(file.close());
}

TEST(MatFile, ColumnsWrittenOneByOneGiveTheSameRecordAsOneWrite) {
  ScratchDirectory dir;
  // 4 x 3, element (i, j) = 10 i + j, column by column.
  std::vector<double> columnMajor(12);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 4; ++i) columnMajor[static_cast<std::size_t>(j * 4 + i)] = 10.0 * i + j;
  const double after = 7.0;
  {
    MatFile file;
    ASSERT_TRUE(file.create("columns.mat"));
    ASSERT_TRUE(file.beginColumns("R", 4, 3));
    for (int j = 0; j < 3; ++j) ASSERT_TRUE(file.putColumn(columnMajor.data() + 4 * j));
    ASSERT_TRUE(file.endColumns());
    ASSERT_TRUE(file.writeDoubles("N", 1, 1, &after));
    ASSERT_TRUE(file.close());
  }
  {
    MatFile file;
    ASSERT_TRUE(file.create("whole.mat"));
    ASSERT_TRUE(file.writeDoubles("R", 4, 3, columnMajor.data()));
    ASSERT_TRUE(file.writeDoubles("N", 1, 1, &after));
    ASSERT_TRUE(file.close());
  }
  EXPECT_EQ(dir.read("columns.mat"), dir.read("whole.mat"));

  // A column short, or one too many: the record would swallow the next one's bytes.
  for (const int given : {2, 4}) {
    MatFile file;
    ASSERT_TRUE(file.create("short.mat"));
    ASSERT_TRUE(file.beginColumns("R", 4, 3));
    for (int j = 0; j < given; ++j) {
      EXPECT_EQ(file.putColumn(columnMajor.data()), j < 3) << given << " " << j;
    }
    EXPECT_FALSE(file.endColumns()) << given;
    EXPECT_FALSE(file.close()) << given;
  }
}

TEST(MatFile, SciPyReadsWhatWeWrite) {
  if (std::system("/usr/bin/python3 -c 'import scipy.io' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "SciPy is not installed (scripts/packages.sh installs python3-scipy)";
  ScratchDirectory dir;
  {
    MatFile file;
    ASSERT_TRUE(file.create("lin.mat"));
    const double a[] = {1.0, 3.0, 2.0, 4.0, 5.0, 6.0};  // [1 2 5; 3 4 6]
    ASSERT_TRUE(file.writeDoubles("LIN_a", 2, 3, a));
    const float s[] = {0.25F};
    ASSERT_TRUE(file.write(matfile::kSingle, 1, 1, false, "S", s));
    const double re[] = {1.0};
    const double im[] = {-2.0};
    ASSERT_TRUE(file.write(matfile::kDouble, 1, 1, true, "C", re, im));
    ASSERT_TRUE(file.writeText("LIN_names", {"WRM", "VDC1"}));
    ASSERT_TRUE(file.close());
  }
  const std::string script =
      "import scipy.io, sys\n"
      "m = scipy.io.loadmat('lin.mat')\n"
      "a = m['LIN_a']\n"
      "ok = a.shape == (2, 3) and a[0, 2] == 5.0 and a[1, 0] == 3.0\n"
      "ok = ok and float(m['S'][0, 0]) == 0.25 and complex(m['C'][0, 0]) == complex(1, -2)\n"
      "names = [str(n).rstrip() for n in m['LIN_names']]\n"
      "ok = ok and names == ['WRM', 'VDC1']\n"
      "sys.exit(0 if ok else 1)\n";
  dir.write("check.py", script);
  EXPECT_EQ(std::system("/usr/bin/python3 check.py"), 0);
}

}  // namespace
}  // namespace torv::testing
