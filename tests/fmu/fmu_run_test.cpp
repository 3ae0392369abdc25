// fmu_run_test.cpp - FMUs run under the torv host (torv --fmu): the reference FMUs against
// their own reference output and a closed form, a small FMU of the tests' own for time events,
// a failing call and a terminate request, and broken FMUs refused at start-up.
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "logging/mat_file.h"
#include "support/test_host.h"

namespace {

namespace fs = std::filesystem;
using torv::testing::readFile;

struct Session {
  int status = -1;
  std::string out;
  std::string err;
};

// One communication point of an OUTPUT list: name -> value.
using Point = std::map<std::string, double>;

std::string sharedFmu(const std::string& name) {
  return std::string(TORV_SHARED_FMUS) + "/" + name + ".fmu";
}

std::string zipEntry(const std::string& path, const std::string& entry) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (z == nullptr) return {};
  std::string text;
  if (zip_file_t* f = zip_fopen(z, entry.c_str(), 0)) {
    char buffer[4096];
    zip_int64_t got = 0;
    while ((got = zip_fread(f, buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
    zip_fclose(f);
  }
  zip_discard(z);
  return text;
}

void writeZip(const fs::path& path,
              const std::vector<std::pair<std::string, std::string>>& entries) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, content] : entries) {
    // libzip copies the data when the archive is closed: the strings outlive that.
    zip_source_t* s = zip_source_buffer(z, content.data(), content.size(), 0);
    ASSERT_NE(s, nullptr);
    ASSERT_GE(zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8), 0) << name;
  }
  ASSERT_EQ(zip_close(z), 0);
}

// The OUTPUT display's points: each begins with the pair for T.
std::vector<Point> outputPoints(const std::string& out) {
  std::vector<Point> points;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string name;
    std::string value;
    std::vector<std::pair<std::string, double>> pairs;
    bool allPairs = true;
    while (words >> name) {
      if (!(words >> value)) {
        allPairs = false;
        break;
      }
      for (char& c : value) {
        if (c == 'D') c = 'E';
      }
      char* end = nullptr;
      const double v = std::strtod(value.c_str(), &end);
      if (end == value.c_str() || *end != '\0') {
        allPairs = false;
        break;
      }
      pairs.emplace_back(name, v);
    }
    if (!allPairs || pairs.empty()) continue;
    if (pairs.front().first == "T") points.emplace_back();
    if (points.empty()) continue;
    for (const auto& [n, v] : pairs) points.back()[n] = v;
  }
  return points;
}

// Rows of a CSV file with a header line.
std::vector<std::vector<double>> csvRows(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::vector<double> row;
    std::istringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, ',')) row.push_back(std::strtod(cell.c_str(), nullptr));
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

// A value of the run at time t, interpolated linearly between its points.
double at(const std::vector<Point>& points, const std::string& name, double t) {
  for (std::size_t k = 1; k < points.size(); ++k) {
    const double t0 = points[k - 1].at("T");
    const double t1 = points[k].at("T");
    if (t <= t1 + 1e-12) {
      if (t1 - t0 <= 0.0) return points[k].at(name);
      const double f = (t - t0) / (t1 - t0);
      return points[k - 1].at(name) + f * (points[k].at(name) - points[k - 1].at(name));
    }
  }
  return std::nan("");
}

const char* const kEventDescription = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<fmiModelDescription fmiVersion="2.0" modelName="TestEvents" guid="{test-events}"
  numberOfEventIndicators="0">
  <ModelExchange modelIdentifier="TestEvents"/>
  <DefaultExperiment startTime="0" stopTime="1" stepSize="0.125"/>
  <ModelVariables>
    <ScalarVariable name="time" valueReference="0" causality="independent"><Real/></ScalarVariable>
    <ScalarVariable name="x" valueReference="1" causality="output" initial="exact"><Real start="0"/></ScalarVariable>
    <ScalarVariable name="der(x)" valueReference="2"><Real derivative="2"/></ScalarVariable>
    <ScalarVariable name="tevent" valueReference="3" causality="parameter" variability="fixed" initial="exact"><Real start="0.5"/></ScalarVariable>
    <ScalarVariable name="mode" valueReference="4" causality="parameter" variability="fixed" initial="exact"><Integer start="0"/></ScalarVariable>
    <ScalarVariable name="count" valueReference="5" causality="output" variability="discrete"><Integer/></ScalarVariable>
    <ScalarVariable name="flag" valueReference="6" causality="output" variability="discrete"><Boolean/></ScalarVariable>
    <ScalarVariable name="label" valueReference="7" causality="output" variability="discrete"><String/></ScalarVariable>
  </ModelVariables>
  <ModelStructure>
    <Outputs><Unknown index="2"/></Outputs>
    <Derivatives><Unknown index="3"/></Derivatives>
  </ModelStructure>
</fmiModelDescription>
)xml";

class FmuRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "torv_fmu_test_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    tmp_ = dir_ / "tmp";
    fs::create_directories(tmp_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // torv --fmu FMU with the command file `commands`; the FMU is unpacked under tmp_.
  Session run(const std::string& fmu, const std::string& commands) {
    std::ofstream(dir_ / "c.cmd") << commands << "QUIT\n";
    const std::string line = "cd '" + dir_.string() + "' && TMPDIR='" + tmp_.string() +
                             "' timeout 120 '" TORV_HOST_PATH "' --fmu '" + fmu +
                             "' c.cmd > out.txt 2> err.txt";
    const int raw = std::system(line.c_str());
    Session s;
    s.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    s.out = readFile(dir_ / "out.txt");
    s.err = readFile(dir_ / "err.txt");
    return s;
  }

  // Nothing of an unpacked FMU is left once torv has ended.
  void expectNothingLeft() {
    EXPECT_TRUE(fs::is_empty(tmp_)) << "an unpacked FMU was left in " << tmp_;
  }

  fs::path eventFmu(const std::string& description = kEventDescription) {
    const fs::path path = dir_ / "TestEvents.fmu";
    writeZip(path, {{"modelDescription.xml", description},
                    {"binaries/linux64/TestEvents.so", readFile(TORV_EVENT_FMU_BINARY)}});
    return path;
  }

  fs::path dir_;
  fs::path tmp_;
};

struct ReferenceCase {
  const char* fmu;
  const char* settings;   // the reference output's method: Euler at its step
  const char* variables;  // TORV names, in the CSV's column order after time
  // The reference took each event at the end of the step in which an indicator changed sign;
  // TORV locates it inside the step. Rows this close after a reference event are not
  // compared, and the others within `eventSlack` more: the one step's shift of the event.
  // Those shifts add up from bounce to bounce: rows after `compareUntil` are left to the
  // closed-form test of the bounces (BouncingBallBouncesAtItsClosedFormTimes).
  double eventWindow = 0.0;
  double eventSlack = 0.0;
  double compareUntil = 1.0e30;
};

// The reference FMUs' outputs were made with the forward Euler method at a fixed step; TORV's
// Euler (IALG=3) at that step must give them within the run's error bounds (ZZXERR and
// ZZMERR, 1.0E-4 each by default), events included.
TEST_F(FmuRunTest, ReferenceFmusMatchTheirReferenceOutput) {
  const ReferenceCase cases[] = {
      {"VanDerPol", "IALG=3,CINT=0.01,NSTP=1,TSTOP=20", "X0,X1"},
      {"Dahlquist", "IALG=3,CINT=0.1,NSTP=1,TSTOP=10", "X"},
      // Its reference was made at the FMU's own internal step of 1.0E-3.
      // A step's lag of 1.0E-3 in a bounce moves the ball by at most 1.0E-3 times its
      // largest speed (4.43) and its speed by 1.0E-3 times g, per bounce.
      {"BouncingBall", "IALG=3,CINT=0.001,NSTP=1,TSTOP=3", "H,V", 0.003, 0.06, 1.05},
  };
  for (const ReferenceCase& c : cases) {
    SCOPED_TRACE(c.fmu);
    const std::string fmu = sharedFmu(c.fmu);
    if (!fs::exists(fmu)) GTEST_SKIP() << "no " << fmu;
    const Session s =
        run(fmu, std::string("SET ") + c.settings + "\nOUTPUT T," + c.variables + "\nSTART\n");
    ASSERT_EQ(s.status, 0) << s.err;
    const std::vector<Point> points = outputPoints(s.out);
    ASSERT_GT(points.size(), 10u) << s.out.substr(0, 2000);
    const std::string csv =
        zipEntry(fmu, std::string("extra/org.fmi-standard.fmi-ls-ref/") + c.fmu + "_out.csv");
    const auto rows = csvRows(csv);
    ASSERT_GT(rows.size(), 10u);
    std::vector<std::string> names;
    std::istringstream list(c.variables);
    for (std::string n; std::getline(list, n, ',');) names.push_back(n);
    ASSERT_EQ(rows.front().size(), names.size() + 1);
    EXPECT_NEAR(points.back().at("T"), rows.back()[0], 1e-9);
    int compared = 0;
    double lastEvent = -1.0;
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const auto& row = rows[k];
      // An event of the reference: the last column (a velocity) jumps up.
      if (c.eventWindow > 0.0 && k > 0 && row.back() > rows[k - 1].back() + 1e-9) {
        lastEvent = rows[k - 1][0];
      }
      if (row[0] > c.compareUntil) break;
      if (lastEvent >= 0.0 && row[0] - lastEvent < c.eventWindow) continue;
      for (std::size_t j = 0; j < names.size(); ++j) {
        const double got = at(points, names[j], row[0]);
        ASSERT_NEAR(got, row[j + 1], 1.0e-4 + 1.0e-4 * std::fabs(row[j + 1]) + c.eventSlack)
            << names[j] << " at T = " << row[0];
        ++compared;
      }
    }
    EXPECT_GT(compared, 0);
    expectNothingLeft();
  }
}

// The classical Runge-Kutta method on x' = -k x with the step h multiplies x by the
// method's amplification R(z) = 1 + z + z^2/2 + z^3/6 + z^4/24, z = -k h, at every step;
// SET K reaches the FMU as its parameter.
TEST_F(FmuRunTest, DahlquistUnderRungeKuttaFollowsTheMethodsAmplification) {
  const std::string fmu = sharedFmu("Dahlquist");
  if (!fs::exists(fmu)) GTEST_SKIP() << "no " << fmu;
  const Session s = run(fmu, "SET IALG=5,CINT=0.1,NSTP=1,TSTOP=2,K=3\nOUTPUT T,X\nSTART\n");
  ASSERT_EQ(s.status, 0) << s.err;
  const std::vector<Point> points = outputPoints(s.out);
  ASSERT_EQ(points.size(), 21u) << s.out;
  const double z = -3.0 * 0.1;
  const double r = 1 + z + z * z / 2 + z * z * z / 6 + z * z * z * z / 24;
  for (std::size_t n = 0; n < points.size(); ++n) {
    EXPECT_NEAR(points[n].at("X"), std::pow(r, static_cast<double>(n)), 2e-8) << "step " << n;
  }
  // Far from exp(-3 t): the test tells the method from the exact solution.
  EXPECT_GT(std::fabs(points[20].at("X") - std::exp(-6.0)), 1e-6);
}

TEST_F(FmuRunTest, NamesThatAreNotTorvNamesAreListedAtLoad) {
  const std::string fmu = sharedFmu("VanDerPol");
  if (!fs::exists(fmu)) GTEST_SKIP() << "no " << fmu;
  const Session s = run(fmu, "SET TSTOP=0.1\nSTART\nDISPLAY X0,DX0,X0IC,MU\n");
  ASSERT_EQ(s.status, 0) << s.err;
  for (const char* line : {"FMU variable der(x0) -> DX0", "FMU variable der(x1) -> DX1",
                           "FMU variable start of x0 -> X0IC"}) {
    EXPECT_NE(s.out.find(line), std::string::npos) << line << "\n" << s.out;
  }
  EXPECT_NE(s.out.find("MU           1.00000000"), std::string::npos) << s.out;
}

// Every entry of an archive, by name.
std::vector<std::pair<std::string, std::string>> zipEntries(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> entries;
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (z == nullptr) return entries;
  const zip_int64_t count = zip_get_num_entries(z, 0);
  for (zip_int64_t k = 0; k < count; ++k) {
    const char* name = zip_get_name(z, static_cast<zip_uint64_t>(k), 0);
    if (name != nullptr && name[std::strlen(name) - 1] != '/') {
      entries.emplace_back(name, zipEntry(path, name));
    }
  }
  zip_discard(z);
  return entries;
}

// The eigenvalues ANALYZE EIGEN lists: (real, imaginary) pairs, a complex pair once with its
// imaginary part positive.
std::vector<std::pair<double, double>> eigenvalues(const std::string& out) {
  std::vector<std::pair<double, double>> values;
  std::istringstream lines(out);
  std::string line;
  bool inList = false;
  while (std::getline(lines, line)) {
    if (line.find("eigenvalues") != std::string::npos) {
      inList = true;
      continue;
    }
    if (!inList) continue;
    // "    1 0.50000000  +/-0.86602500 ...": the index and the real part may touch ("1-2.5").
    int index = 0;
    double real = 0.0;
    int used = 0;
    if (std::sscanf(line.c_str(), " %d%lf%n", &index, &real, &used) != 2) {
      if (line.find("REAL") == std::string::npos) inList = false;
      continue;
    }
    double imaginary = 0.0;
    const std::size_t pm = line.find("+/-", static_cast<std::size_t>(used));
    if (pm != std::string::npos) imaginary = std::strtod(line.c_str() + pm + 3, nullptr);
    values.emplace_back(real, imaginary);
  }
  return values;
}

// Linearised about its equilibrium x = 0 the van der Pol oscillator has the Jacobian
// [[0, 1], [-1, mu]] and so the eigenvalues (mu +- sqrt(mu^2 - 4)) / 2; Dahlquist's
// x' = -k x has the one eigenvalue -k.
TEST_F(FmuRunTest, EigenvaluesOfLinearisedFmusMatchTheirClosedForms) {
  for (const double mu : {1.0, 3.0, 0.4}) {
    SCOPED_TRACE(mu);
    const std::string fmu = sharedFmu("VanDerPol");
    if (!fs::exists(fmu)) GTEST_SKIP() << "no " << fmu;
    std::ostringstream commands;
    commands << "SET MU=" << mu << ",X0IC=0,X1IC=0\nANALYZE EIGEN\n";
    const Session s = run(fmu, commands.str());
    ASSERT_EQ(s.status, 0) << s.err;
    const auto values = eigenvalues(s.out);
    const double discriminant = mu * mu - 4.0;
    if (discriminant < 0) {
      ASSERT_EQ(values.size(), 1u) << s.out;
      EXPECT_NEAR(values[0].first, mu / 2, 1e-5);
      EXPECT_NEAR(values[0].second, std::sqrt(-discriminant) / 2, 1e-5);
    } else {
      ASSERT_EQ(values.size(), 2u) << s.out;
      EXPECT_NEAR(values[0].first, (mu + std::sqrt(discriminant)) / 2, 1e-5);
      EXPECT_NEAR(values[1].first, (mu - std::sqrt(discriminant)) / 2, 1e-5);
    }
  }
  const std::string fmu = sharedFmu("Dahlquist");
  const Session s = run(fmu, "SET K=2.5\nANALYZE EIGEN\n");
  ASSERT_EQ(s.status, 0) << s.err;
  const auto values = eigenvalues(s.out);
  ASSERT_EQ(values.size(), 1u) << s.out;
  EXPECT_NEAR(values[0].first, -2.5, 1e-5);
  EXPECT_EQ(values[0].second, 0.0);
}

// Every variable type of Feedthrough is a TORV variable: inputs set with SET reach its outputs,
// continuous ones at once, discrete ones (Real, Integer, Boolean, enumeration, String) through
// the event a changed value makes at the next communication point.
TEST_F(FmuRunTest, FeedthroughPassesEveryTypeFromInputToOutput) {
  const std::string fmu = sharedFmu("Feedthrough");
  if (!fs::exists(fmu)) GTEST_SKIP() << "no " << fmu;
  const Session s =
      run(fmu,
          "SET FLO_CON_INP=2.5,FLO_DIS_INP=4,INT32_INPUT=7,BOOL_INPU=.T.,ENUM_INPU=2,TSTOP=0.2\n"
          "SET STRING_INPUT='hello'\nSTART\n"
          "DISPLAY FLO_CON_OUT,FLO_DIS_OUT,INT32_OUTPUT\nDISPLAY BOOL_OUTP,ENUM_OUTP,STRI_OUTP\n"
          "SET INT32_INPUT=-3,BOOL_INPU=.F.,FLO_CON_INP=-1,TSTOP=0.4\nCONTINUE\n"
          "DISPLAY FLO_CON_OUT,INT32_OUTPUT,BOOL_OUTP\n");
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_NE(s.out.find("FMU variable Float64_continuous_input -> FLO_CON_INP"), std::string::npos)
      << s.out;
  // The values DISPLAY shows after each name, first run then second.
  const struct {
    const char* name;
    std::vector<std::string> values;
  } expected[] = {
      {"FLO_CON_OUT", {"2.50000000", "-1.00000000"}},
      {"FLO_DIS_OUT", {"4.00000000"}},
      {"INT32_OUTPUT", {"7", "-3"}},
      {"BOOL_OUTP", {"T", "F"}},
      {"ENUM_OUTP", {"2"}},
      {"STRI_OUTP", {"hello"}},
  };
  for (const auto& e : expected) {
    std::vector<std::string> shown;
    for (std::size_t at = s.out.find(std::string(e.name) + " "); at != std::string::npos;
         at = s.out.find(std::string(e.name) + " ", at + 1)) {
      std::istringstream words(s.out.substr(at + std::strlen(e.name)));
      std::string value;
      words >> value;
      shown.push_back(value);
    }
    EXPECT_EQ(shown, e.values) << e.name << "\n" << s.out;
  }
  expectNothingLeft();
}

// A co-simulation FMU steps itself over each communication interval; the reference FMU's own
// fixed-step Euler at VanDerPol's step gives its reference output. The FMU is given without its
// model exchange interface (a copy in the test's directory), so it runs as co-simulation.
TEST_F(FmuRunTest, CoSimulationFmuStepsAtEveryCommunicationInterval) {
  const std::string shared = sharedFmu("VanDerPol");
  if (!fs::exists(shared)) GTEST_SKIP() << "no " << shared;
  auto entries = zipEntries(shared);
  bool edited = false;
  for (auto& [name, content] : entries) {
    if (name != "modelDescription.xml") continue;
    const std::size_t from = content.find("<ModelExchange");
    const std::size_t to = content.find("</ModelExchange>");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    content.erase(from, to + std::strlen("</ModelExchange>") - from);
    edited = true;
  }
  ASSERT_TRUE(edited);
  const fs::path fmu = dir_ / "VanDerPol.fmu";
  writeZip(fmu, entries);
  const Session s = run(fmu.string(), "SET CINT=0.01,TSTOP=20,IALG=5\nOUTPUT T,X0,X1\nSTART\n");
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_NE(s.out.find("FMU VanDerPol is a co-simulation FMU"), std::string::npos) << s.out;
  const std::vector<Point> points = outputPoints(s.out);
  const auto rows =
      csvRows(zipEntry(shared, "extra/org.fmi-standard.fmi-ls-ref/VanDerPol_out.csv"));
  ASSERT_GT(rows.size(), 100u);
  ASSERT_EQ(points.size(), rows.size());
  for (const auto& row : rows) {
    EXPECT_NEAR(at(points, "X0", row[0]), row[1], 1.0e-4 + 1.0e-4 * std::fabs(row[1]));
    ASSERT_NEAR(at(points, "X1", row[0]), row[2], 1.0e-4 + 1.0e-4 * std::fabs(row[2]))
        << "T = " << row[0];
  }
  expectNothingLeft();
}

// scripts/sweep --fmu runs each case on the FMU and reads its final values with torv-export
// --fmu from the FMU's own run-data file; they are the values a plain torv --fmu run gives.
TEST_F(FmuRunTest, SweepAndExportTakeAnFmu) {
  const std::string fmu = sharedFmu("VanDerPol");
  if (!fs::exists(fmu)) GTEST_SKIP() << "no " << fmu;
  const std::string session = "SET TSTOP=1,CINT=0.1\nPREPARE T,X0,X1\nSTART\n";
  std::ofstream(dir_ / "cases.csv") << "MU\n1\n2.5\n";
  std::ofstream(dir_ / "s.cmd") << session;
  const std::string line = "cd '" + dir_.string() + "' && TMPDIR='" + tmp_.string() +
                           "' TORV='" TORV_HOST_PATH "' TORV_EXPORT='" TORV_EXPORT_PATH
                           "' timeout 120 '" TORV_SOURCE_ROOT
                           "/scripts/sweep' cases.csv s.cmd "
                           "--fmu '" +
                           fmu + "' --keep X0,X1 --out o > sweep.out 2>&1";
  ASSERT_EQ(std::system(line.c_str()), 0) << readFile(dir_ / "sweep.out");
  const auto summary = readFile(dir_ / "o" / "summary.csv");
  std::istringstream rows(summary);
  std::string header, first, second;
  std::getline(rows, header);
  std::getline(rows, first);
  std::getline(rows, second);
  EXPECT_EQ(header, "case,MU,status,X0,X1");
  for (const auto& [row, mu] :
       {std::pair{first, std::string("1")}, std::pair{second, std::string("2.5")}}) {
    SCOPED_TRACE(row);
    const Session direct = run(fmu, "SET MU=" + mu + ",TSTOP=1,CINT=0.1\nOUTPUT T,X0,X1\nSTART\n");
    const std::vector<Point> points = outputPoints(direct.out);
    ASSERT_FALSE(points.empty());
    std::istringstream cells(row);
    std::vector<std::string> cell;
    for (std::string c; std::getline(cells, c, ',');) cell.push_back(c);
    ASSERT_EQ(cell.size(), 5u);
    EXPECT_EQ(cell[1], mu);
    EXPECT_EQ(cell[2], "0");
    // The run data hold single-precision samples.
    EXPECT_NEAR(std::stod(cell[3]), points.back().at("X0"), 1e-6);
    EXPECT_NEAR(std::stod(cell[4]), points.back().at("X1"), 1e-6);
  }
  expectNothingLeft();
}

// The logging, printing and plotting commands take an FMU's variables as any model's.
TEST_F(FmuRunTest, PrintAndPlotTakeFmuVariables) {
  const std::string fmu = sharedFmu("BouncingBall");
  if (!fs::exists(fmu)) GTEST_SKIP() << "no " << fmu;
  const Session s =
      run(fmu, "SET IALG=3,CINT=0.1,NSTP=100,TSTOP=1\nPREPARE T,H,V\nSTART\nPRINT H,V\nPLOT H\n");
  ASSERT_EQ(s.status, 0) << s.err;
  // PRINT lists the 11 logged points under a header of the names.
  const std::size_t header = s.out.find("Line");
  ASSERT_NE(header, std::string::npos) << s.out;
  EXPECT_NE(s.out.find(" H", header), std::string::npos);
  EXPECT_NE(s.out.find("    10 ", header), std::string::npos) << s.out;
  EXPECT_TRUE(fs::exists(dir_ / "plot-0001.svg")) << s.out;
  EXPECT_TRUE(fs::exists(dir_ / "BouncingBall.rrr"));
  expectNothingLeft();
}

// A time event at TEVENT resets x to 0 and counts; the FMU's logger message is a note; the
// Integer, Boolean and String outputs are variables.
TEST_F(FmuRunTest, TimeEventIsHonouredWithEventIteration) {
  const Session s =
      run(eventFmu().string(),
          "SET CINT=0.125,IALG=3,NSTP=1\nOUTPUT T,X,COUNT\nSTART\nDISPLAY FLAG,LABEL\n");
  ASSERT_EQ(s.status, 0) << s.err;
  const std::vector<Point> points = outputPoints(s.out);
  ASSERT_EQ(points.size(), 9u) << s.out;
  for (const Point& p : points) {
    const double t = p.at("T");
    SCOPED_TRACE(t);
    EXPECT_NEAR(p.at("X"), t < 0.5 ? t : t - 0.5, 1e-12);
    EXPECT_EQ(p.at("COUNT"), t < 0.5 ? 0.0 : 1.0);
  }
  EXPECT_NE(s.out.find("time event at t = 0.5"), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("after"), std::string::npos) << s.out;
  expectNothingLeft();
}

// The ball dropped from 1 m under g = 9.81 bounces with its speed times e = 0.7: between
// bounces it is a parabola, which the classical Runge-Kutta method follows exactly. With a
// communication interval far longer than a bounce's location needs, every output point still
// lies on the closed-form path: the bounces are located inside the steps, not at their ends.
TEST_F(FmuRunTest, BouncingBallBouncesAtItsClosedFormTimes) {
  const std::string fmu = sharedFmu("BouncingBall");
  if (!fs::exists(fmu)) GTEST_SKIP() << "no " << fmu;
  struct Ball {
    double h, v;
  };
  auto exact = [](double t) {
    const double g = 9.81;
    const double e = 0.7;
    double t0 = 0.0, h0 = 1.0, v0 = 0.0;
    for (;;) {
      const double fall = (v0 + std::sqrt(v0 * v0 + 2.0 * g * h0)) / g;
      if (t0 + fall > t) {
        const double d = t - t0;
        return Ball{h0 + v0 * d - 0.5 * g * d * d, v0 - g * d};
      }
      t0 += fall;
      v0 = -e * (v0 - g * fall);
      h0 = 0.0;
    }
  };
  // Eight bounces by T = 2.3, before the ball comes to rest.
  const Session s = run(fmu, "SET IALG=5,CINT=0.1,NSTP=1,TSTOP=2.3\nOUTPUT T,H,V\nSTART\n");
  ASSERT_EQ(s.status, 0) << s.err;
  const std::vector<Point> points = outputPoints(s.out);
  ASSERT_EQ(points.size(), 24u) << s.out;
  for (const Point& p : points) {
    const double t = p.at("T");
    SCOPED_TRACE(t);
    const Ball b = exact(t);
    // OUTPUT shows eight decimals.
    EXPECT_NEAR(p.at("H"), b.h, 2e-8);
    EXPECT_NEAR(p.at("V"), b.v, 2e-8);
  }
  expectNothingLeft();
}

// A time event between two communication points is taken at its own time: with TEVENT = 0.3
// and CINT = 0.25, x is reset at 0.3 and so is t - 0.3 at every later point.
TEST_F(FmuRunTest, TimeEventBetweenCommunicationPointsIsTakenAtItsTime) {
  for (const char* ialg : {"3", "5"}) {
    SCOPED_TRACE(ialg);
    const Session s =
        run(eventFmu().string(), std::string("SET CINT=0.25,NSTP=1,TEVENT=0.3,IALG=") + ialg +
                                     "\nOUTPUT T,X,COUNT\nSTART\n");
    ASSERT_EQ(s.status, 0) << s.err;
    const std::vector<Point> points = outputPoints(s.out);
    ASSERT_EQ(points.size(), 5u) << s.out;
    for (const Point& p : points) {
      const double t = p.at("T");
      SCOPED_TRACE(t);
      EXPECT_NEAR(p.at("X"), t < 0.3 ? t : t - 0.3, 1e-12);
      EXPECT_EQ(p.at("COUNT"), t < 0.3 ? 0.0 : 1.0);
    }
    EXPECT_NE(s.out.find("time event at t = 0.3"), std::string::npos) << s.out;
  }
}

const char* const kLinearDescription = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<fmiModelDescription fmiVersion="2.0" modelName="TestLinear" guid="{test-linear}"
  numberOfEventIndicators="0">
  <ModelExchange modelIdentifier="TestLinear" providesDirectionalDerivative="PROVIDES"/>
  <ModelVariables>
    <ScalarVariable name="time" valueReference="0" causality="independent"><Real/></ScalarVariable>
    <ScalarVariable name="x1" valueReference="1" causality="local" initial="exact"><Real start="0"/></ScalarVariable>
    <ScalarVariable name="x2" valueReference="2" causality="local" initial="exact"><Real start="0"/></ScalarVariable>
    <ScalarVariable name="der(x1)" valueReference="3"><Real derivative="2"/></ScalarVariable>
    <ScalarVariable name="der(x2)" valueReference="4"><Real derivative="3"/></ScalarVariable>
    <ScalarVariable name="u" valueReference="5" causality="input"><Real start="0"/></ScalarVariable>
    <ScalarVariable name="y" valueReference="6" causality="output"><Real/></ScalarVariable>
    <ScalarVariable name="ddcalls" valueReference="7" causality="output" variability="discrete"><Integer/></ScalarVariable>
    <ScalarVariable name="nder" valueReference="8" causality="output" variability="discrete"><Integer/></ScalarVariable>
  </ModelVariables>
  <ModelStructure>
    <Outputs><Unknown index="7"/><Unknown index="8"/><Unknown index="9"/></Outputs>
    <Derivatives><Unknown index="4"/><Unknown index="5"/></Derivatives>
  </ModelStructure>
</fmiModelDescription>
)xml";

// The value DISPLAY shows for `name` (the first after it), or NaN.
double displayed(const std::string& out, const std::string& name) {
  std::istringstream words(out);
  std::string word;
  while (words >> word) {
    if (word == name && words >> word) return std::strtod(word.c_str(), nullptr);
  }
  return std::nan("");
}

// ANALYZE JACOBIAN of an FMU that provides directional derivatives takes them: A, B, C and D
// are the partial derivatives of its equations at the point (worked out here by hand), to
// rounding, from one fmi2GetDirectionalDerivative call per state and control and fewer
// derivative evaluations than the differences take. Without them, the differences give the
// same matrices to their accuracy.
TEST_F(FmuRunTest, LinearisationTakesTheFmusDirectionalDerivatives) {
  const double x1 = 0.3, x2 = -0.2;
  // der(x1) = -x1 + 2 x2 + 0.5 u + 0.1 x1^2, der(x2) = -3 x1 - 4 x2 + 1.5 u,
  // y = 2 x1 - x2 + 0.25 u + 0.3 x2^2.
  const std::map<std::string, std::vector<double>> exact = {
      {"LIN_a", {-1 + 0.2 * x1, -3, 2, -4}},  // column by column
      {"LIN_b", {0.5, 1.5}},
      {"LIN_c", {2, -1 + 0.6 * x2}},
      {"LIN_d", {0.25}},
  };
  double evaluations[2] = {0, 0};
  for (const bool provides : {true, false}) {
    SCOPED_TRACE(provides);
    std::string description = kLinearDescription;
    description.replace(description.find("PROVIDES"), 8, provides ? "true" : "false");
    const fs::path path = dir_ / "TestLinear.fmu";
    writeZip(path, {{"modelDescription.xml", description},
                    {"binaries/linux64/TestLinear.so", readFile(TORV_LINEAR_FMU_BINARY)}});
    const Session s =
        run(path.string(),
            "SET X1IC=0.3,X2IC=-0.2,U=0.4\nANALYZE CONTROL U OBSERVE Y JACOBIAN='lin'\n"
            "DISPLAY DDCALLS,NDER\n");
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(displayed(s.out, "DDCALLS"), provides ? 3.0 : 0.0) << s.out;
    evaluations[provides ? 0 : 1] = displayed(s.out, "NDER");
    torv::MatFile file;
    ASSERT_TRUE(file.open((dir_ / "lin.mat").string())) << s.out;
    std::map<std::string, std::vector<double>> got;
    torv::MatMatrix m;
    while (file.read(m) == torv::MatRead::Ok) {
      for (std::size_t k = 0; k < m.count(); ++k) got[m.name].push_back(m.realAt(k));
    }
    for (const auto& [name, values] : exact) {
      SCOPED_TRACE(name);
      ASSERT_EQ(got[name].size(), values.size());
      for (std::size_t k = 0; k < values.size(); ++k) {
        EXPECT_NEAR(got[name][k], values[k], provides ? 1e-12 : 1e-5) << k;
      }
    }
  }
  EXPECT_LT(evaluations[0], evaluations[1]);
  expectNothingLeft();
}

// The Bode points of a linear FMU are those of its transfer function, worked out here from the
// model's own equations at the origin (where the quadratic terms vanish):
// G(s) = c (sI - A)^-1 b + d, A = [-1 2; -3 -4], b = (0.5, 1.5), c = (2, -1), d = 0.25.
TEST_F(FmuRunTest, BodePointsOfALinearFmuAreItsTransferFunctions) {
  std::string description = kLinearDescription;
  description.replace(description.find("PROVIDES"), 8, "true");
  const fs::path path = dir_ / "TestLinear.fmu";
  writeZip(path, {{"modelDescription.xml", description},
                  {"binaries/linux64/TestLinear.so", readFile(TORV_LINEAR_FMU_BINARY)}});
  const Session s = run(path.string(),
                        "ANALYZE CONTROL U OBSERVE Y\n"
                        "ANALYZE LIST=.T. HERTZ=.F. FREQMN=0.1 FREQMX=10 BODE\n");
  ASSERT_EQ(s.status, 0) << s.err;
  auto transfer = [](double w) {
    const std::complex<double> jw(0.0, w);
    // (sI - A)^-1 b for the 2 x 2 A, by its adjugate.
    const std::complex<double> a11 = jw + 1.0, a12 = -2.0, a21 = 3.0, a22 = jw + 4.0;
    const std::complex<double> det = a11 * a22 - a12 * a21;
    const std::complex<double> x1 = (a22 * 0.5 - a12 * 1.5) / det;
    const std::complex<double> x2 = (-a21 * 0.5 + a11 * 1.5) / det;
    return 2.0 * x1 - x2 + 0.25;
  };
  // Listed points: frequency (rad/s), phase (degrees), gain (dB).
  std::istringstream lines(s.out);
  int points = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    double w = 0, phase = 0, gain = 0;
    std::string rest;
    if (!(fields >> w >> phase >> gain) || (fields >> rest) || w < 0.1 || w > 10.0) continue;
    const std::complex<double> g = transfer(w);
    EXPECT_NEAR(phase, std::arg(g) * 180.0 / M_PI, 2e-3 + 1e-5 * std::fabs(phase)) << line;
    EXPECT_NEAR(gain, 20.0 * std::log10(std::abs(g)), 2e-3 + 1e-5 * std::fabs(gain)) << line;
    ++points;
  }
  EXPECT_GT(points, 20) << s.out;
  expectNothingLeft();
}

// SAVE keeps the FMU's own state beside the save file and RESTORE takes it back: after a
// RESTORE to a point before the time event, the event happens again. An FMU that cannot give
// its state says so, and its variables alone are saved and restored.
TEST_F(FmuRunTest, SaveAndRestoreTakeTheFmusOwnStateBack) {
  std::string description = kEventDescription;
  const std::string plain = "<ModelExchange modelIdentifier=\"TestEvents\"/>";
  ASSERT_NE(description.find(plain), std::string::npos);
  std::string capable = description;
  capable.replace(capable.find(plain), plain.size(),
                  "<ModelExchange modelIdentifier=\"TestEvents\" canGetAndSetFMUstate=\"true\" "
                  "canSerializeFMUstate=\"true\"/>");
  // RESTORE takes TSTOP back too: it is set again before the CONTINUE.
  auto session = [](const std::string& file) {
    return "SET CINT=0.125,IALG=3,NSTP=1,TSTOP=0.25\nSTART\nSAVE /FILE='" + file +
           "'\nSET TSTOP=1\nCONTINUE\nRESTORE /FILE='" + file +
           "'\nDISPLAY T,X,COUNT\nSET TSTOP=1\nCONTINUE\nDISPLAY T,X,COUNT\n";
  };
  {
    const Session s = run(eventFmu(capable).string(), session("point.sav"));
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_NE(s.out.find("FMU TestEvents: its own state saved on point.sav.fmustate"),
              std::string::npos)
        << s.out;
    EXPECT_NE(s.out.find("FMU TestEvents: its own state restored from point.sav.fmustate"),
              std::string::npos)
        << s.out;
    const std::size_t restored =
        s.out.find("T            0.25000000 X            0.25000000 COUNT             0");
    ASSERT_NE(restored, std::string::npos) << s.out;
    // The event at 0.5 again: x back to 0 there, 0.5 at T = 1.
    EXPECT_NE(
        s.out.find("T            1.00000000 X            0.50000000 COUNT             1", restored),
        std::string::npos)
        << s.out;
  }
  {
    const Session s = run(eventFmu(description).string(), session("plain.sav"));
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_NE(s.out.find("FMU TestEvents cannot give its own state"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("FMU TestEvents cannot take back its own state"), std::string::npos)
        << s.out;
  }
}

// A call that returns fmi2Error stops the run with the FMU's name and the call; the FMU's own
// message comes first; the next run goes on as usual.
TEST_F(FmuRunTest, ErrorFromACallStopsTheRunAndTheSessionGoesOn) {
  const Session s = run(eventFmu().string(),
                        "SET CINT=0.125,IALG=3,NSTP=1,MODE=1\nSTART\nSET MODE=0\nSTART\n"
                        "DISPLAY T,X,COUNT\n");
  ASSERT_EQ(s.status, 0) << s.err;
  const std::size_t logged = s.out.find("no derivative after t = 0.5");
  const std::size_t stopped = s.out.find("FMU TestEvents: fmi2GetDerivatives returned fmi2Error");
  ASSERT_NE(logged, std::string::npos) << s.out;
  ASSERT_NE(stopped, std::string::npos) << s.out;
  EXPECT_LT(logged, stopped);
  EXPECT_NE(s.out.find("T            1.00000000 X            0.50000000 COUNT             1"),
            std::string::npos)
      << s.out;
}

TEST_F(FmuRunTest, TerminateRequestEndsTheRunWithItsMessage) {
  const Session s =
      run(eventFmu().string(), "SET CINT=0.125,IALG=3,NSTP=1,MODE=2\nSTART\nDISPLAY T\n");
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_NE(s.out.find("FMU TestEvents asked to end the simulation"), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("T            0.50000000"), std::string::npos) << s.out;
}

// A broken FMU stops start-up cleanly: a message on standard error naming the FMU and what
// failed, the usage status, and nothing written outside the private directory.
TEST_F(FmuRunTest, BrokenFmusAreRefusedAtStartUp) {
  const std::string binary = readFile(TORV_EVENT_FMU_BINARY);
  std::string description = kEventDescription;
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> entries;  // empty: not a zip at all
    const char* message;
  } cases[] = {
      {"not a zip", {}, "cannot open it as a zip archive"},
      {"malformed description",
       {{"modelDescription.xml", "<fmiModelDescription fmiVersion=\"2.0\"><ModelVariables>"}},
       "modelDescription.xml: "},
      {"other platform",
       {{"modelDescription.xml", description}, {"binaries/win64/TestEvents.dll", binary}},
       "has no binary for this platform (binaries/linux64/TestEvents.so); it has binaries for "
       "win64"},
      {"missing function",
       {{"modelDescription.xml", description},
        {"binaries/linux64/TestEvents.so", readFile(TORV_PLUGIN_PATH)}},
       "binaries/linux64/TestEvents.so has no function fmi2"},
      {"escaping entry",
       {{"modelDescription.xml", description}, {"../escaped.txt", "outside"}},
       "refused the archive entry \"../escaped.txt\""},
      {"no description",
       {{"binaries/linux64/TestEvents.so", binary}},
       "the archive holds no modelDescription.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path fmu = dir_ / "broken.fmu";
    if (c.entries.empty()) {
      std::ofstream(fmu) << "not an archive\n";
    } else {
      writeZip(fmu, c.entries);
    }
    const Session s = run(fmu.string(), "START\n");
    EXPECT_EQ(s.status, 2);
    EXPECT_NE(s.err.find("torv: FMU " + fmu.string()), std::string::npos) << s.err;
    EXPECT_NE(s.err.find(c.message), std::string::npos) << s.err;
    EXPECT_FALSE(fs::exists(tmp_ / "escaped.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "escaped.txt"));
    expectNothingLeft();
  }
}

}  // namespace
