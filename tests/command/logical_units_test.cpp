// logical_units_test.cpp - opening units with messages, units opened on first use and the
// search for a free unit.
#include "command/logical_units.h"

#include <gtest/gtest.h>

#include "exec/executive.h"
#include "support/test_host.h"

namespace torv::testing {
namespace {

class LogicalUnitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetHostRecord();
    exec.host().registerWith(&registerAll);
    ASSERT_TRUE(exec.tables().initialize(20000));
    exec.sys().setInteger(PRN, 6);
    exec.messages().setPaging(false);
  }
  ScratchDirectory dir;
  Executive exec;
  LogicalUnits& units = exec.units();
};

TEST_F(LogicalUnitsTest, DefaultFileIsOpenedSilently) {
  dir.write("fort.07", "PAUSE\n");
  units.ensureOpen(7, UnitForm::Formatted, "command");
  EXPECT_TRUE(units.isOpen(7));
  EXPECT_EQ(units.files().name(7), "fort.07");
  EXPECT_TRUE(hostRecord().lines.empty());
}

TEST_F(LogicalUnitsTest, HostNamesAFileForAnUnopenedUnit) {
  hostRecord().fileNameAnswer = "named.txt";
  units.ensureOpen(17, UnitForm::Formatted, "print");
  EXPECT_TRUE(units.isOpen(17));
  EXPECT_EQ(hostRecord().fileNameUnits, std::vector<int>{17});
  const std::vector<std::string> expected = {
      "No file opened or equivalenced for unit number 17",
      "File does not exist, empty file created for \"named.txt\"",
      "Logical unit 17 opened as formatted file named.txt",
  };
  EXPECT_EQ(hostRecord().lines, expected);
}

TEST_F(LogicalUnitsTest, AMessageToAnUnopenedPrintUnitIsWrittenWhole) {
  // Writing the line opens the unit, and the opening reports through the same message layer:
  // the nested report must not take the place of the line being written.
  exec.sys().setInteger(PRN, 17);
  hostRecord().fileNameAnswer = "printed.txt";
  exec.messages().error("Short");
  ASSERT_TRUE(units.isOpen(17));
  units.close(17);
  const std::string text = dir.read("printed.txt");
  EXPECT_NE(text.find(" Short\n"), std::string::npos) << text;
}

TEST_F(LogicalUnitsTest, AnUnusableNameIsAskedAgainAFewTimesOnly) {
  // A host that keeps naming a file that cannot be opened is asked again, then given up on.
  hostRecord().fileNameAnswer = "nowhere/named.txt";
  EXPECT_FALSE(units.ensureOpen(17, UnitForm::Formatted, "print"));
  EXPECT_FALSE(units.isOpen(17));
  EXPECT_EQ(hostRecord().fileNameUnits, std::vector<int>(5, 17));
  std::vector<std::string> expected;
  for (int i = 0; i < 5; ++i) {
    expected.push_back("No file opened or equivalenced for unit number 17");
    expected.push_back("Try again or just enter carriage return");
  }
  EXPECT_EQ(hostRecord().lines, expected);
}

TEST_F(LogicalUnitsTest, WithoutAnAnswerTheDefaultNameStays) {
  units.ensureOpen(23, UnitForm::Unformatted, "rrr");
  EXPECT_EQ(units.files().name(23), "fort.23");
  EXPECT_EQ(hostRecord().lines.back(), "Logical unit 23 opened as unformatted file fort.23");
}

TEST_F(LogicalUnitsTest, AFileOpenOnAnotherUnitIsClosedThere) {
  dir.write("shared.txt", "x\n");
  ASSERT_FALSE(units.openUnit(40, "shared.txt", UnitForm::Formatted, UnitStatus::Old, "command"));
  hostRecord().fileNameAnswer = "shared.txt";
  units.ensureOpen(41, UnitForm::Formatted, "command");
  EXPECT_FALSE(units.isOpen(40));
  EXPECT_TRUE(units.isOpen(41));
  EXPECT_EQ(hostRecord().lines[1], "Logical unit open already. Closing unit number 40");
}

TEST_F(LogicalUnitsTest, OpenFailuresAreReported) {
  EXPECT_TRUE(units.openUnit(0, "x", UnitForm::Formatted, UnitStatus::New, "print"));
  EXPECT_TRUE(units.openUnit(999, "x", UnitForm::Formatted, UnitStatus::New, "print"));
  EXPECT_TRUE(units.openUnit(12, "nowhere/x", UnitForm::Formatted, UnitStatus::New, "print"));
  const std::vector<std::string> expected = {
      "Logical unit number must be greater than zero and less than 999",
      "Logical unit number must be greater than zero and less than 999",
      "Open failure on new print file nowhere/x",
  };
  EXPECT_EQ(hostRecord().lines, expected);
  EXPECT_TRUE(exec.messages().errorFlag());
}

TEST_F(LogicalUnitsTest, NewFileReplacesAnExistingOne) {
  dir.write("old.txt", "old contents\n");
  ASSERT_FALSE(units.openUnit(12, "old.txt", UnitForm::Formatted, UnitStatus::New, "print"));
  units.files().writeRecord(12, "new");
  units.close(12);
  EXPECT_EQ(dir.read("old.txt"), "new\n");
}

TEST_F(LogicalUnitsTest, FreeUnitsAreTakenFrom99Down) {
  EXPECT_EQ(units.findFree(), 99);
  for (int u = 99; u >= 12; --u) {
    ASSERT_FALSE(units.openUnit(u, "f" + std::to_string(u), UnitForm::Formatted,
                                UnitStatus::Unknown, "print"));
  }
  EXPECT_EQ(units.findFree(), 0);
  EXPECT_EQ(hostRecord().lines.back(), "No free logical unit available between 12 and 99");
}

}  // namespace
}  // namespace torv::testing
