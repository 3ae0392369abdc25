// torv_export_test.cpp - torv-export on run-data files the torv host wrote: CSV and MAT output
// against the file's own records (read here with the record layer, not with the exporter's
// reader) and as SciPy reads them, and the refusals of files it cannot export.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "command/unit_files.h"
#include "support/test_host.h"

namespace torv::testing {
namespace {

namespace fs = std::filesystem;

const std::string kPrepare = "T WRM VDC1 CFLAGRF";

struct Result {
  int exitCode = -1;
  std::string out;
  std::string err;
};

Result runExport(const std::string& arguments) {
  Result r;
  const int status = std::system(
      (std::string(TORV_EXPORT_PATH) + " " + arguments + " > export.out 2> export.err").c_str());
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = readFile("export.out");
  r.err = readFile("export.err");
  return r;
}

// The samples of a run-data file as its records hold them: (run number, the words).
struct Sample {
  int run;
  std::vector<float> values;
};

std::vector<Sample> samplesOf(const std::string& file, int nvars) {
  UnitFiles files;
  std::vector<Sample> samples;
  if (files.open(1, file, UnitForm::Unformatted, UnitStatus::Old) != 0) return samples;
  std::string bytes;
  int run = 0;
  while (files.readRecord(1, bytes) == IoResult::Ok) {
    std::vector<std::int32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    if (words[1] <= 0) {
      run = words[2];
      continue;
    }
    for (std::size_t at = 2; at + static_cast<std::size_t>(nvars) <= words.size();
         at += static_cast<std::size_t>(nvars)) {
      Sample s{run, {}};
      for (int k = 0; k < nvars; ++k) {
        const std::int32_t w = words[at + static_cast<std::size_t>(k)];
        float f;
        std::memcpy(&f, &w, sizeof f);
        // CFLAGRF, the fourth, is a logical: its word is -1 or 0 and it reads as 1 or 0.
        if (k == 3) f = (w & 1) != 0 ? 1.0F : 0.0F;
        s.values.push_back(f);
      }
      samples.push_back(std::move(s));
    }
  }
  return samples;
}

class TorvExportTest : public ::testing::Test {
 protected:
  // A session of the real host: one run to T = 0.01, or two with NRWITG, the second to 0.02.
  void runSession(bool twoRuns) {
    std::string session = "SET TSTOP=0.01" + std::string(twoRuns ? " NRWITG=.T." : "") +
                          "\nPREPARE " + kPrepare + "\nSTART\n";
    if (twoRuns) session += "SET TSTOP=0.02\nCONTINUE\n";
    dir.write("session.cmd", session);
    ASSERT_EQ(
        std::system((std::string(TORV_HOST_PATH) + " session.cmd -- -nC > host.out 2>&1").c_str()),
        0)
        << readFile("host.out");
    ASSERT_TRUE(fs::exists("genrect.rrr"));
  }

  ScratchDirectory dir;
};

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(TorvExportTest, CsvOfTwoRunsHasARunColumnAndTheFilesExactValues) {
  runSession(true);
  const std::vector<Sample> samples = samplesOf("genrect.rrr", 4);
  ASSERT_GE(samples.size(), 20U);  // 0 .. 0.01 and 0.01 .. 0.02 by 0.001
  const Result r = runExport("--prepare '" + kPrepare + "' genrect.rrr");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> lines = splitLines(r.out);
  ASSERT_EQ(lines.size(), samples.size() + 1);
  EXPECT_EQ(lines[0], "run,T,WRM,VDC1,CFLAGRF");
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::istringstream row(lines[i + 1]);
    std::string field;
    std::getline(row, field, ',');
    EXPECT_EQ(std::stoi(field), samples[i].run) << lines[i + 1];
    for (float expected : samples[i].values) {
      ASSERT_TRUE(std::getline(row, field, ',')) << lines[i + 1];
      EXPECT_EQ(std::strtof(field.c_str(), nullptr), expected) << lines[i + 1];
    }
  }
  EXPECT_EQ(samples.front().run, 1);
  EXPECT_EQ(samples.back().run, 2);
}

TEST_F(TorvExportTest, OneRunNeedsNoRunColumnAndGoesToAFile) {
  runSession(false);
  const Result r = runExport("--prepare 'T WRM' --prepare 'VDC1 CFLAGRF' genrect.rrr one.csv");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const std::vector<std::string> lines = splitLines(readFile("one.csv"));
  ASSERT_EQ(lines.size(), samplesOf("genrect.rrr", 4).size() + 1);
  EXPECT_EQ(lines[0], "T,WRM,VDC1,CFLAGRF");
  EXPECT_EQ(lines[1].substr(0, 2), "0,");
}

TEST_F(TorvExportTest, ALinkIsFollowedAndAPipeIsWrittenInPlace) {
  runSession(false);
  const std::string list = "--prepare '" + kPrepare + "' genrect.rrr ";
  ASSERT_EQ(runExport(list + "plain.csv").exitCode, 0);
  const std::string expected = readFile("plain.csv");
  ASSERT_FALSE(expected.empty());

  dir.write("real.csv", "earlier");
  fs::create_symlink("real.csv", "link.csv");
  ASSERT_EQ(runExport(list + "link.csv").exitCode, 0);
  EXPECT_TRUE(fs::is_symlink("link.csv"));
  EXPECT_EQ(readFile("real.csv"), expected);

  // A pipe (as a device would be) is written as it is, never replaced by a file.
  ASSERT_EQ(std::system("mkfifo pipe.csv"), 0);
  ASSERT_EQ(std::system(("cat pipe.csv > piped.out & " + std::string(TORV_EXPORT_PATH) + " " +
                         list + "pipe.csv; status=$?; wait; exit $status")
                            .c_str()),
            0);
  EXPECT_EQ(fs::status("pipe.csv").type(), fs::file_type::fifo);
  EXPECT_EQ(readFile("piped.out"), expected);
  const Result mat = runExport(list + "--format mat pipe.csv");
  EXPECT_EQ(mat.exitCode, 1);
  EXPECT_NE(mat.err.find("a MAT file must go to a regular file"), std::string::npos) << mat.err;
  EXPECT_EQ(fs::status("pipe.csv").type(), fs::file_type::fifo);
}

TEST_F(TorvExportTest, MatFileOfTwoRunsAsSciPyReadsIt) {
  if (std::system("/usr/bin/python3 -c 'import scipy.io' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "SciPy is not installed (scripts/packages.sh installs python3-scipy)";
  runSession(true);
  const Result r = runExport("--prepare '" + kPrepare + "' genrect.rrr runs.mat");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(runExport("--prepare '" + kPrepare + "' genrect.rrr runs.csv").exitCode, 0);
  std::size_t first = 0;
  std::size_t second = 0;
  for (const Sample& s : samplesOf("genrect.rrr", 4)) ++(s.run == 1 ? first : second);
  const std::string script =
      "import scipy.io, numpy, sys\n"
      "m = scipy.io.loadmat('runs.mat')\n"
      "keys = sorted(k for k in m if not k.startswith('__'))\n"
      "assert keys == ['names', 'run1', 'run2'], keys\n"
      "assert [str(s).rstrip() for s in m['names']] == ['T', 'WRM', 'VDC1', 'CFLAGRF']\n"
      "assert m['run1'].shape == (" +
      std::to_string(first) +
      ", 4), m['run1'].shape\n"
      "assert m['run2'].shape == (" +
      std::to_string(second) +
      ", 4), m['run2'].shape\n"
      "c = numpy.loadtxt('runs.csv', delimiter=',', skiprows=1, dtype=numpy.float32)\n"
      "assert (m['run1'].astype(numpy.float32) == c[c[:, 0] == 1, 1:]).all()\n"
      "assert (m['run2'].astype(numpy.float32) == c[c[:, 0] == 2, 1:]).all()\n"
      "assert m['run2'][0, 0] == m['run1'][-1, 0]\n";  // CONTINUE logs its first point again
  dir.write("check.py", script);
  EXPECT_EQ(std::system("/usr/bin/python3 check.py"), 0);
}

TEST_F(TorvExportTest, FilesItCannotExportAreRefusedAndNothingIsWritten) {
  runSession(true);
  // An older session's file: the same records without a names file beside them.
  fs::copy_file("genrect.rrr", "older.rrr");
  dir.write("foreign.rrr", "PREPARE T\nSTART\n");
  dir.write("empty.rrr", "");
  dir.write("badnames.rrr", readFile("genrect.rrr"));
  dir.write("badnames.rrr.names", "TORV run-data names 2\n");
  struct Case {
    std::string arguments;
    int exitCode;
    std::string says;
  };
  const std::string list = "--prepare '" + kPrepare + "' ";
  const std::vector<Case> cases = {
      {list + "foreign.rrr out.csv", 1, "not a run-data file"},
      {list + "empty.rrr out.csv", 1, "no samples in the file"},
      {list + "missing.rrr out.csv", 1, "missing.rrr: No such file or directory"},
      {"--prepare 'T WRM' genrect.rrr out.csv", 1,
       "Data file written with 4 variables. Current list has 2"},
      {"--prepare 'T WRM' older.rrr out.csv", 1,
       "Data file written with 4 variables. Current list has 2"},
      {"older.rrr out.csv", 2, "give the PREPARE list"},
      {"badnames.rrr out.csv", 1, "badnames.rrr.names: line 1: a names file of another version"},
      {"--prepare 'T NOSUCH' older.rrr out.csv", 2, "Can-t find NOSUCH"},
      {list + "genrect.rrr out.mat --format xls", 2, "--format must be csv or mat"},
      {list + "--format mat genrect.rrr", 2, "cannot go to standard output"},
  };
  for (const Case& c : cases) {
    dir.write("out.csv", "earlier");
    const Result r = runExport(c.arguments);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.arguments << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.arguments << "\n" << r.err;
    EXPECT_EQ(readFile("out.csv"), "earlier") << c.arguments;
    EXPECT_FALSE(fs::exists("out.mat")) << c.arguments;
  }
  // Nothing is left beside the output either.
  for (const auto& entry : fs::directory_iterator("."))
    EXPECT_EQ(entry.path().filename().string().find(".torv-export-"), std::string::npos)
        << entry.path();
}

// The CSV of a session's run data, the header from the names file beside it.
TEST_F(TorvExportTest, TheNamesTravelWithTheRunData) {
  runSession(false);
  const std::vector<Sample> samples = samplesOf("genrect.rrr", 4);
  ASSERT_FALSE(samples.empty());
  ASSERT_TRUE(fs::exists("genrect.rrr.names"));
  const Result plain = runExport("genrect.rrr");
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  const std::vector<std::string> lines = splitLines(plain.out);
  ASSERT_EQ(lines.size(), samples.size() + 1);
  EXPECT_EQ(lines[0], "T,WRM,VDC1,CFLAGRF");
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::istringstream row(lines[i + 1]);
    std::string field;
    for (float expected : samples[i].values) {
      ASSERT_TRUE(std::getline(row, field, ',')) << lines[i + 1];
      EXPECT_EQ(std::strtof(field.c_str(), nullptr), expected) << lines[i + 1];
    }
  }
  // The same list given again changes nothing; another order of it is refused.
  const Result same = runExport("--prepare 'T, WRM' --prepare 'VDC1 CFLAGRF' genrect.rrr");
  EXPECT_EQ(same.exitCode, 0) << same.err;
  EXPECT_EQ(same.out, plain.out);
  dir.write("out.csv", "earlier");
  const Result swapped = runExport("--prepare 'T VDC1 WRM CFLAGRF' genrect.rrr out.csv");
  EXPECT_EQ(swapped.exitCode, 1);
  EXPECT_NE(swapped.err.find("--prepare is not the PREPARE list stored in genrect.rrr.names "
                             "(T WRM VDC1 CFLAGRF)"),
            std::string::npos)
      << swapped.err;
  EXPECT_EQ(readFile("out.csv"), "earlier");
  // Through a link, the names beside the file linked to.
  fs::create_directory("elsewhere");
  fs::create_symlink(fs::absolute("genrect.rrr"), "elsewhere/link.rrr");
  const Result linked = runExport("elsewhere/link.rrr");
  EXPECT_EQ(linked.exitCode, 0) << linked.err;
  EXPECT_EQ(linked.out, plain.out);
}

// A session killed while it logged leaves a file that ends part way through a record; every
// complete sample before it is exported, with a warning, and status 3.
TEST_F(TorvExportTest, ATruncatedFileGivesEveryCompleteSampleAndStatusThree) {
  runSession(true);
  const std::string good = readFile("genrect.rrr");
  struct Case {
    std::string what;
    std::string bytes;
  };
  // A data block of another list, as older sessions appended to a file of another list.
  std::string mixed = good;
  const std::int32_t otherBlock[] = {8, 8, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  mixed.append(reinterpret_cast<const char*>(otherBlock), sizeof otherBlock);
  const std::vector<Case> cases = {
      {"cut in the last block", good.substr(0, good.size() - 10)},
      {"cut in a length word", good.substr(0, good.size() - 2)},
      {"a block of another list after the runs", mixed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("cut.rrr", c.bytes);
    fs::copy_file("genrect.rrr.names", "cut.rrr.names", fs::copy_options::overwrite_existing);
    // The complete samples, as the record layer reads them up to the damage.
    const std::vector<Sample> samples = samplesOf("cut.rrr", 4);
    ASSERT_FALSE(samples.empty());
    const Result r = runExport("cut.rrr cut.csv");
    EXPECT_EQ(r.exitCode, 3) << r.err;
    const std::string count = std::to_string(samples.size());
    EXPECT_NE(r.err.find("cut.rrr: warning: damaged or truncated after " + count +
                         " samples (run " + std::to_string(samples.back().run) + "; "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(" of " + std::to_string(c.bytes.size()) + "): those " + count +
                         " samples written"),
              std::string::npos)
        << r.err;
    const std::vector<std::string> lines = splitLines(readFile("cut.csv"));
    ASSERT_EQ(lines.size(), samples.size() + 1);
    // The last complete sample ends the CSV (a run column only when two runs are left).
    std::string last = lines.back();
    if (samples.front().run != samples.back().run) {
      EXPECT_EQ(last.substr(0, 2), std::to_string(samples.back().run) + ",");
      last = last.substr(2);
    }
    EXPECT_EQ(std::strtof(last.c_str(), nullptr), samples.back().values[0]) << lines.back();
  }
  EXPECT_NE(runExport("--help").out.find("3 the file is cut short"), std::string::npos);
}

// The file a session leaves when it is killed while it logs: whatever the system had of its
// buffered records when it died.
TEST_F(TorvExportTest, AKilledSessionsRunDataExportUpToItsLastCompleteSample) {
  dir.write("long.cmd", "SET TSTOP=100000\nPREPARE T WRM VDC1\nSTART\n");
  const std::string script =
      std::string(TORV_HOST_PATH) +
      " long.cmd -- -nC > /dev/null 2>&1 & pid=$!; "
      "for i in $(seq 400); do s=$(stat -c %s genrect.rrr 2>/dev/null || echo 0); "
      "[ \"$s\" -gt 300000 ] && break; sleep 0.05; done; kill -KILL $pid; wait $pid; exit 0";
  dir.write("kill.sh", script);
  ASSERT_EQ(std::system("bash kill.sh"), 0);
  ASSERT_GT(fs::file_size("genrect.rrr"), 300000U);
  const std::vector<Sample> samples = samplesOf("genrect.rrr", 3);
  ASSERT_GT(samples.size(), 20000U);
  const Result r = runExport("genrect.rrr killed.csv");
  // Killed part way through a record, as almost always: status 3 and the warning; killed just
  // after a whole record, a file like any other.
  if (r.exitCode == 3) {
    EXPECT_NE(
        r.err.find("damaged or truncated after " + std::to_string(samples.size()) + " samples"),
        std::string::npos)
        << r.err;
  } else {
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
  const std::vector<std::string> lines = splitLines(readFile("killed.csv"));
  ASSERT_EQ(lines.size(), samples.size() + 1);
  EXPECT_EQ(lines[0], "T,WRM,VDC1");
  EXPECT_EQ(std::strtof(lines.back().c_str(), nullptr), samples.back().values[0]);
}

// The values and names of the command line are data: nothing of them reaches the command
// language but single names, and nothing is run.
TEST_F(TorvExportTest, PrepareItemsThatAreNotOneNameAreRefusedAndNothingRuns) {
  runSession(false);
  fs::copy_file("genrect.rrr", "older.rrr");
  const std::vector<std::string> items = {
      "T WRM VDC1; SYSTEM touch pwned",
      "T WRM VDC1 $ SYSTEM touch pwned",
      "T WRM VDC1 ! SYSTEM touch pwned",
      "T WRM &",
      "'T'",
      "T(1;SYSTEM)",
      "/CLEAR",
      "T(1",
      "SYSTEM	touch	pwned;",
  };
  for (const std::string& item : items) {
    std::string quoted;
    for (char ch : item) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    const Result r = runExport("--prepare '" + quoted + "' older.rrr out.csv");
    EXPECT_EQ(r.exitCode, 1) << item << "\n" << r.err;
    EXPECT_NE(r.err.find("is not one name"), std::string::npos) << item << "\n" << r.err;
    EXPECT_FALSE(fs::exists("pwned")) << item;
    EXPECT_FALSE(fs::exists("out.csv")) << item;
  }
  // Subscripts and patterns are names: V* and W(1) are taken (and refused as the wrong list).
  const Result subscripted = runExport("--prepare 'T WRM( 1 ) VDC*' older.rrr out.csv");
  EXPECT_EQ(subscripted.err.find("is not one name"), std::string::npos) << subscripted.err;
}

// An output that is the input, by any name, would replace the run data with its own CSV.
TEST_F(TorvExportTest, AnOutputThatIsTheInputIsRefused) {
  runSession(false);
  const std::string good = readFile("genrect.rrr");
  const std::string names = readFile("genrect.rrr.names");
  fs::create_symlink("genrect.rrr", "soft.rrr");
  fs::create_hard_link("genrect.rrr", "hard.rrr");
  for (const char* output :
       {"genrect.rrr", "./genrect.rrr", "soft.rrr", "hard.rrr", "genrect.rrr.names"}) {
    const Result r = runExport(std::string("genrect.rrr ") + output);
    EXPECT_EQ(r.exitCode, 1) << output;
    EXPECT_NE(r.err.find("the output is the"), std::string::npos) << output << "\n" << r.err;
    EXPECT_EQ(readFile("genrect.rrr"), good) << output;
    EXPECT_EQ(readFile("genrect.rrr.names"), names) << output;
  }
  const Result throughLink = runExport("soft.rrr hard.rrr");
  EXPECT_EQ(throughLink.exitCode, 1);
  EXPECT_EQ(readFile("genrect.rrr"), good);
}

// A model-kit model's run data export the same way, with its own names and, for an older file,
// its own dictionary through --plugin.
TEST_F(TorvExportTest, AKitModelsRunDataExportWithItsOwnNames) {
  const std::string plugin = std::string(TORV_EXAMPLE_MODELS_DIR) + "/vdpol/vdpol.so";
  dir.write("vdpol.cmd", "SET MU=1 TSTOP=0.5 CINT=0.1\nPREPARE T X2 X1\nSTART\n");
  ASSERT_EQ(std::system((std::string(TORV_HOST_PATH) + " --plugin " + plugin +
                         " vdpol.cmd -- -nC > host.out 2>&1")
                            .c_str()),
            0)
      << readFile("host.out");
  const std::vector<Sample> samples = samplesOf("vdpol.rrr", 3);
  ASSERT_EQ(samples.size(), 6U);
  const Result plain = runExport("vdpol.rrr");
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  const std::vector<std::string> lines = splitLines(plain.out);
  ASSERT_EQ(lines.size(), 7U);
  EXPECT_EQ(lines[0], "T,X2,X1");
  EXPECT_EQ(lines[1], "0,0,2");  // X1 starts at 2, X2 at 0
  EXPECT_EQ(std::strtof(lines[6].c_str(), nullptr), samples.back().values[0]);

  fs::copy_file("vdpol.rrr", "older.rrr");
  const Result older = runExport("--plugin " + plugin + " --prepare 'T X2 X1' older.rrr");
  EXPECT_EQ(older.exitCode, 0) << older.err;
  EXPECT_EQ(older.out, plain.out);
  // The generator-rectifier's dictionary has no X1.
  const Result wrongModel = runExport("--prepare 'T X2 X1' older.rrr");
  EXPECT_EQ(wrongModel.exitCode, 2);
  EXPECT_NE(wrongModel.err.find("Can-t find X2"), std::string::npos) << wrongModel.err;
  const Result noPlugin = runExport("--plugin nosuch.so --prepare 'T' older.rrr");
  EXPECT_EQ(noPlugin.exitCode, 1);
  EXPECT_NE(noPlugin.err.find("cannot load plug-in nosuch.so"), std::string::npos) << noPlugin.err;
}

TEST_F(TorvExportTest, HelpSaysHowToUseIt) {
  const Result r = runExport("--help");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.rfind("Usage: torv-export", 0), 0U) << r.out;
  EXPECT_NE(r.out.find("--prepare"), std::string::npos);
  EXPECT_NE(r.out.find("--plugin"), std::string::npos);
}

}  // namespace
}  // namespace torv::testing
