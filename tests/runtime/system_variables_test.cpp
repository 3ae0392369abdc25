// The system variable table's meaning column, and the help text on system variables checked
// against the table: every name it lists is a row, and a default it states is the row's.
#include "runtime/system_variables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace torv {
namespace {

TEST(SystemVariableTable, EveryRowSaysWhatItMeansAndNoneOutside) {
  for (int row = 1; row <= SystemVariables::kRows; ++row) {
    const std::string_view meaning = SystemVariables::meaning(row);
    EXPECT_FALSE(meaning.empty()) << "row " << row;
    EXPECT_LE(meaning.size(), 70u) << "row " << row << ": a meaning is a few words";
  }
  EXPECT_TRUE(SystemVariables::meaning(0).empty());
  EXPECT_TRUE(SystemVariables::meaning(SystemVariables::kRows + 1).empty());
}

std::string helpText(const char* name) {
  std::ifstream in(std::filesystem::path(TORV_SOURCE_ROOT) / "docs/help" / name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The listing of useful settings: "NAME[ NAME]   what it does (default)", one or two a line.
TEST(SystemVariableTable, TheHelpTextNamesRowsWithTheirDefaults) {
  const std::string text = helpText("system_variables.txt");
  const auto start = text.find("Some of the more useful ones:");
  ASSERT_NE(start, std::string::npos);
  const auto end = text.find("DISPLAY /VARIABLES", start);
  ASSERT_NE(end, std::string::npos);
  const std::string listing = text.substr(start, end - start);

  SystemVariables sys;
  int names = 0;
  // The names that head an entry: one or more names, then two or more blanks.
  const std::regex head(R"((?:^|\n| ) +((?:[A-Z]{3,6} )*[A-Z]{3,6}) {2,})");
  const std::regex name(R"([A-Z]{3,6})");
  for (auto it = std::sregex_iterator(listing.begin(), listing.end(), head);
       it != std::sregex_iterator(); ++it) {
    const std::string group = (*it)[1].str();
    for (auto n = std::sregex_iterator(group.begin(), group.end(), name);
         n != std::sregex_iterator(); ++n) {
      ++names;
      EXPECT_NE(sys.find(n->str()), 0) << n->str() << " is not a system variable";
    }
  }
  EXPECT_GT(names, 20);

  int defaults = 0;
  const std::regex entry(R"(([A-Z]{3,6}) {2,}[a-z][^()\n]*\((\.T\.|\.F\.|[0-9.]+)\))");
  for (auto it = std::sregex_iterator(listing.begin(), listing.end(), entry);
       it != std::sregex_iterator(); ++it) {
    const int row = sys.find((*it)[1].str());
    ASSERT_NE(row, 0) << (*it)[1].str();
    const std::string value = (*it)[2].str();
    ++defaults;
    switch (sys.dataType(row)) {
      case kLogicalType:
        EXPECT_EQ(sys.logical(row), value == ".T.") << (*it)[0].str();
        break;
      case kIntegerType:
        EXPECT_EQ(sys.integer(row), std::stoi(value)) << (*it)[0].str();
        break;
      case kRealType:
        EXPECT_FLOAT_EQ(sys.real(row), std::stof(value)) << (*it)[0].str();
        break;
      default:
        ADD_FAILURE() << (*it)[0].str() << ": a default for a text";
    }
  }
  EXPECT_GT(defaults, 10);
}

}  // namespace
}  // namespace torv
