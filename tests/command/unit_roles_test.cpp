// unit_roles_test.cpp - files and units the executive holds open for one role are not taken
// by another: naming an open file, or a role variable set to another role's unit, is refused
// with the unit and its role and leaves that file as it was; role variables out of range are
// reported once; command files given twice or closed from inside leave no unit behind.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "logging/logging_fixture.h"

namespace torv::testing {
namespace {

namespace fs = std::filesystem;

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity(const std::string& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, st.st_size};
}

std::size_t count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

bool noDefaultFiles() {
  for (const auto& entry : fs::directory_iterator(".")) {
    if (entry.path().filename().string().rfind("fort.", 0) == 0) return false;
  }
  return true;
}

class UnitRolesTest : public LoggingTest {
 protected:
  void SetUp() override {
    LoggingTest::SetUp();
    command("PREPARE X");
    command("START");
    exec->units().files().flushAll();
  }
};

struct NamingCase {
  const char* command;
  std::vector<std::string> expected;
  const char* heldFile;
};

TEST_F(UnitRolesTest, NamingAFileHeldByAnotherRoleIsRefused) {
  const std::string onRrr = "File test.rrr is already open on logical unit 8 as the run-data file";
  const std::string onLog = "File test.log is already open on logical unit 9 as the log file";
  const std::vector<NamingCase> cases = {
      // The table then goes to the display, as without /FILE.
      {"PRINT /FILE='test.rrr' X",
       {onRrr, "Unable to open print file", "", "Line           X"},
       "test.rrr"},
      {"SAVE /FILE='test.log'", {onLog}, "test.log"},
      {"FILE /PRNFILE=\"test.log\"", {onLog}, "test.log"},
      {"FILE /DISFILE=\"test.log\"", {onLog}, "test.log"},
      // Another spelling of the same file is the same file.
      {"FILE /DISFILE=\"./test.log\"",
       {"File ./test.log is already open on logical unit 9 as the log file"},
       "test.log"},
      {"FILE /RRRFILE=\"test.log\"", {onLog}, "test.log"},
      {"FILE /CMDFILE=\"test.rrr\"", {onRrr}, "test.rrr"},
  };
  for (const NamingCase& c : cases) {
    exec->units().files().flushAll();
    const FileIdentity before = identity(c.heldFile);
    const FileIdentity rrrBefore = identity("test.rrr");
    auto lines = command(c.command);
    lines.erase(std::remove(lines.begin(), lines.end(), kNoteAbove), lines.end());
    if (lines.size() > c.expected.size()) lines.resize(c.expected.size());
    EXPECT_EQ(lines, c.expected) << c.command;
    exec->units().files().flushAll();
    if (std::string(c.heldFile) == "test.rrr") {
      EXPECT_EQ(identity("test.rrr"), before) << c.command;
    } else {
      // The log only grows: by the refusal it shows.
      const FileIdentity after = identity(c.heldFile);
      EXPECT_EQ(after.inode, before.inode) << c.command;
      EXPECT_GE(after.size, before.size) << c.command;
      EXPECT_EQ(identity("test.rrr"), rrrBefore) << c.command;
    }
    EXPECT_EQ(exec->sys().integer(PRN), 9) << c.command;
    EXPECT_EQ(exec->sys().integer(RRR), 8) << c.command;
    EXPECT_EQ(exec->sys().integer(DIS), 6) << c.command;
  }
  // The log still holds what it held: the start-up run's command lines are in it.
  std::ifstream log("test.log");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("PREPARE X"), std::string::npos);
  EXPECT_NE(text.str().find("PRINT /FILE='test.rrr' X"), std::string::npos);
}

TEST_F(UnitRolesTest, RunDataOnTheLogUnitIsRefusedAndTheLogKept) {
  const FileIdentity before = identity("test.log");
  command("SET RRR=9");
  hostRecord().recordData.clear();
  const auto lines = command("START");
  EXPECT_EQ(count(lines, "Logical unit 9 is already open as the log file test.log"), 1u);
  EXPECT_EQ(hostRecord().recordData.size(), 13u);  // the run itself went ahead
  exec->units().files().flushAll();
  EXPECT_EQ(identity("test.log").inode, before.inode);
  EXPECT_TRUE(exec->units().isOpen(9));
  std::ifstream log("test.log");
  std::string first;
  std::getline(log, first);
  EXPECT_NE(first.find("TORV Runtime Exec"), std::string::npos);
}

TEST_F(UnitRolesTest, CommandsFromTheLogUnitAreRefusedAndTheSessionGoesOn) {
  const auto lines = command("SET CMD=9");
  EXPECT_TRUE(said(lines, "Logical unit 9 is already open as the log file test.log"));
  EXPECT_EQ(exec->sys().integer(CMD), 5);
  EXPECT_TRUE(exec->units().isOpen(9));
  const auto shown = command("DISPLAY K");
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0].rfind("K ", 0), 0u) << shown[0];
  exec->units().files().flushAll();
  std::ifstream log("test.log");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("DISPLAY K"), std::string::npos);
}

TEST_F(UnitRolesTest, RoleUnitsOutOfRangeGetTheRangeMessageOnce) {
  const std::string range = "Logical unit number must be greater than zero and less than 999";
  for (const char* set : {"SET CMD=1000", "SET CMD=0", "SET CMD=-1"}) {
    const auto lines = command(set);
    EXPECT_EQ(count(lines, range), 1u) << set;
    EXPECT_EQ(exec->sys().integer(CMD), 5) << set;
  }
  // Every line written to an out-of-range print unit would fail: it is said once.
  std::vector<std::string> shown = command("SET PRN=0");
  for (int k = 0; k < 3; ++k) {
    const auto more = command("DISPLAY K");
    shown.insert(shown.end(), more.begin(), more.end());
  }
  EXPECT_EQ(count(shown, range), 1u);
  command("SET PRN=9");
  const auto run = command("SET RRR=0");
  EXPECT_EQ(count(command("START"), range), 1u);
  EXPECT_TRUE(noDefaultFiles());
}

TEST_F(UnitRolesTest, ACommandFileGivenTwiceLeavesOnlyTheLastOneOpen) {
  dir.write("a.cmd", "SET K=2\n");
  dir.write("b.cmd", "SET K=3\n");
  const auto lines = command("FILE /CMDFILE=\"a.cmd\" /CMDFILE=\"b.cmd\"");
  EXPECT_TRUE(said(lines, "Closing logical unit 99 open as file a.cmd"));
  // b.cmd is read to its end; then nothing is left open on the free units.
  for (int k = 0; k < 4 && exec->sys().integer(CMD) != 5; ++k) command("");
  EXPECT_EQ(*model->at<double>("K"), 3.0);
  for (int unit = 12; unit <= 99; ++unit) EXPECT_FALSE(exec->units().isOpen(unit)) << unit;
  EXPECT_TRUE(noDefaultFiles());
}

TEST_F(UnitRolesTest, ClosingTheCommandFileFromInsideEndsIt) {
  dir.write("c.cmd", "SET K=4\nFILE /CLOSE /CMDFILE\nSET K=5\n");
  command("FILE /CMDFILE=\"c.cmd\"");
  for (int k = 0; k < 6 && exec->sys().integer(CMD) != 5; ++k) command("");
  EXPECT_EQ(exec->sys().integer(CMD), 5);
  EXPECT_EQ(*model->at<double>("K"), 4.0);  // the line after the close is not read
  for (int unit = 12; unit <= 99; ++unit) EXPECT_FALSE(exec->units().isOpen(unit)) << unit;
  EXPECT_TRUE(noDefaultFiles());
}

TEST_F(UnitRolesTest, ClosingACommandFileNamedOnTheSameLineRestoresTheSource) {
  dir.write("d.cmd", "SET K=6\n");
  command("FILE /CMDFILE=\"d.cmd\" /CLOSE /CMDFILE");
  EXPECT_EQ(exec->sys().integer(CMD), 5);
  EXPECT_FALSE(exec->units().isOpen(99));
  EXPECT_EQ(*model->at<double>("K"), 1.0);
  EXPECT_TRUE(noDefaultFiles());
}

}  // namespace
}  // namespace torv::testing
