// procedure_limits_test.cpp - the edges of procedure texts: the three-digit argument numbers
// (at most 999 arguments) and a continuation mark with no next stored line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec/executive.h"
#include "support/model_builder.h"
#include "support/test_host.h"

namespace torv::testing {
namespace {

class ProcedureLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override { exec = makeOneStateExecutive(); }
  std::vector<std::string> commands(const std::vector<std::string>& lines) {
    hostRecord().lines.clear();
    for (const std::string& line : lines) {
      int status = 0;
      exec->execSimCommand(line.data(), static_cast<int>(line.size()), &status);
      EXPECT_EQ(status, 1) << line;
    }
    return hostRecord().lines;
  }
  double x() {
    const int reference = exec->dictionary().find("X");
    return *reinterpret_cast<const double*>(exec->dictionary().location(reference));
  }

  ScratchDirectory dir;
  std::unique_ptr<Executive> exec;
};

// PROCEDURE BIG(A1,...,An) spread over continued lines that fit the 132-character buffer.
std::vector<std::string> header(int arguments) {
  std::vector<std::string> lines;
  std::string line = "PROCEDURE BIG(";
  for (int k = 1; k <= arguments; ++k) {
    std::string item = "A" + std::to_string(k) + (k < arguments ? "," : ")");
    if (line.size() + item.size() + 1 > 120) {
      lines.push_back(line + "&");
      line.clear();
    }
    line += item;
  }
  lines.push_back(line);
  return lines;
}

TEST_F(ProcedureLimitsTest, NineHundredNinetyNineArgumentsAreTheMost) {
  struct Case {
    int arguments;
    bool accepted;
  };
  for (const Case c : {Case{998, true}, Case{999, true}, Case{1000, false}, Case{1500, false}}) {
    SCOPED_TRACE(c.arguments);
    SetUp();
    std::vector<std::string> lines = header(c.arguments);
    lines.push_back("SET X=&A" + std::to_string(c.arguments));
    lines.push_back("PAUSE");
    lines.push_back("END");
    const std::vector<std::string> out = commands(lines);
    if (c.accepted) {
      EXPECT_TRUE(out.empty());
      ASSERT_NE(exec->procedures().find("BIG"), 0);
      // The last argument is reached by its own number, not by a cut-off one.
      EXPECT_EQ(commands({"BIG A" + std::to_string(c.arguments) + "=7"}).back(), "Pause ignored");
      EXPECT_EQ(x(), 7.0);
    } else {
      // Refused at the header; the body is read up to END and none of it runs.
      EXPECT_EQ(out, (std::vector<std::string>{
                         "Procedure BIG has more than 999 arguments. Definition ignored up to END",
                         kNote}));
      EXPECT_EQ(exec->procedures().find("BIG"), 0);
      EXPECT_EQ(x(), 0.0);
      EXPECT_EQ(commands({"PAUSE"}), std::vector<std::string>{"Pause ignored"});
    }
  }
}

TEST_F(ProcedureLimitsTest, ContinuationMarkWithoutANextStoredLine) {
  const std::string ignored = "Continuation mark on the last line of procedure Q ignored";
  struct Case {
    const char* what;
    std::vector<std::string> body;
    std::string call;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"last line", {"PAUSE &"}, "Q", {ignored, "Pause ignored"}},
      {"last line, dots", {"SET X=2 ..."}, "Q; PAUSE", {ignored, "Pause ignored"}},
      {"inside the text", {"PA&", "USE"}, "Q", {"Pause ignored"}},
      {"caller's line goes on",
       {"PAUSE &"},
       "Q; PAUSE",
       {ignored, "Pause ignored", "Pause ignored"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    std::vector<std::string> lines = {"PROCEDURE Q"};
    lines.insert(lines.end(), c.body.begin(), c.body.end());
    lines.push_back("END");
    EXPECT_TRUE(commands(lines).empty());
    EXPECT_EQ(commands({c.call}), c.expected);
  }
  // The command of the marked line is not lost: it ran.
  SetUp();
  commands({"PROCEDURE Q", "SET X=2 &", "END"});
  commands({"Q"});
  EXPECT_EQ(x(), 2.0);
}

}  // namespace
}  // namespace torv::testing
