// definition_end_test.cpp - a PROCEDURE or DATA definition still open when its source ends:
// the message, the definition dropped, and the session going on with the next source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec/executive.h"
#include "support/model_builder.h"
#include "support/test_host.h"

namespace torv::testing {
namespace {

const std::string kProcedureOpen =
    "Procedure definition not terminated prior to end of information on input stream";
const std::string kDataOpen =
    "Data definition not terminated prior to end of information on input stream";

class DefinitionEndTest : public ::testing::Test {
 protected:
  void SetUp() override { exec = makeOneStateExecutive(); }
  // Host lines written for one command line; the status must say the loop waits for more.
  std::vector<std::string> command(const std::string& line) {
    hostRecord().lines.clear();
    int status = 0;
    exec->execSimCommand(line.data(), static_cast<int>(line.size()), &status);
    EXPECT_EQ(status, 1) << line;
    return hostRecord().lines;
  }
  bool defined(bool procedure, const char* name) {
    return procedure ? exec->procedures().find(name) != 0
                     : exec->dataBlocks().findDataBlock(name) != 0;
  }

  ScratchDirectory dir;
  std::unique_ptr<Executive> exec;
};

struct OpenDefinition {
  const char* what;
  bool procedure;
  std::vector<std::string> body;  // the header and the lines before the end of the file
};

const OpenDefinition kOpenDefinitions[] = {
    {"procedure", true, {"PROCEDURE HALF(A)", "SET X=&A"}},
    {"procedure, header only", true, {"PROCEDURE HALF"}},
    {"data block", false, {"DATA HALF (T, X)", "0 1", "1 2"}},
    {"data block, header only", false, {"DATA HALF (T)"}},
};

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

TEST_F(DefinitionEndTest, CommandFileEndingInsideADefinitionReturnsToTheHost) {
  for (const OpenDefinition& c : kOpenDefinitions) {
    SCOPED_TRACE(c.what);
    SetUp();
    dir.write("half.cmd", joined(c.body));
    std::vector<std::string> expected = c.body;  // lines read from a file are echoed
    expected.push_back(c.procedure ? kProcedureOpen : kDataOpen);
    expected.push_back("End of file found on unit 99");
    expected.push_back("Reverting to logical unit number 5");
    expected.push_back(kNote);
    EXPECT_EQ(command("FILE /CMDFILE=\"half.cmd\""), expected);
    EXPECT_FALSE(defined(c.procedure, "HALF"));
    // The host's next line is a command again, not a body line.
    EXPECT_EQ(command("PAUSE"), std::vector<std::string>{"Pause ignored"});
    EXPECT_EQ(exec->sys().integer(CMD), 5);
  }
}

TEST_F(DefinitionEndTest, NestedFileEndingInsideADefinitionGoesOnWithItsCaller) {
  for (const OpenDefinition& c : kOpenDefinitions) {
    SCOPED_TRACE(c.what);
    SetUp();
    dir.write("half.cmd", joined(c.body));
    dir.write("outer.cmd", "FILE /CMDFILE=\"half.cmd\"\nPAUSE\n");
    std::vector<std::string> expected = {"FILE /CMDFILE=\"half.cmd\""};
    expected.insert(expected.end(), c.body.begin(), c.body.end());
    for (const std::string& l :
         {c.procedure ? kProcedureOpen : kDataOpen, std::string("End of file found on unit 98"),
          std::string("Reverting to logical unit number 99"), kNote, std::string("PAUSE"),
          std::string("Pause ignored"), std::string("End of file found on unit 99"),
          std::string("Reverting to logical unit number 5")}) {
      expected.push_back(l);
    }
    EXPECT_EQ(command("FILE /CMDFILE=\"outer.cmd\""), expected);
    EXPECT_FALSE(defined(c.procedure, "HALF"));
  }
}

TEST_F(DefinitionEndTest, HostInputEndingInsideADefinitionReportsAtQuit) {
  // The way `torv FILE` ends: the host feeds the file's lines, then quits.
  for (const OpenDefinition& c : kOpenDefinitions) {
    SCOPED_TRACE(c.what);
    SetUp();
    for (const std::string& line : c.body) EXPECT_TRUE(command(line).empty()) << line;
    hostRecord().lines.clear();
    exec->quitSimModel();
    ASSERT_FALSE(hostRecord().lines.empty());
    EXPECT_EQ(hostRecord().lines.front(), c.procedure ? kProcedureOpen : kDataOpen);
  }
}

TEST_F(DefinitionEndTest, QuitWithNoOpenDefinitionSaysNothingOfOne) {
  command("PROCEDURE DONE");
  command("END");
  exec->quitSimModel();
  for (const std::string& line : hostRecord().lines) {
    EXPECT_NE(line, kProcedureOpen);
    EXPECT_NE(line, kDataOpen);
  }
  EXPECT_TRUE(defined(true, "DONE"));
}

TEST_F(DefinitionEndTest, AbandonedDataBlockUncoversTheOlderOneOfItsName) {
  command("DATA HALF (T)");
  command("5 6 7");
  command("END");
  dir.write("half.cmd", "DATA HALF (T, X)\n0 1\n");
  command("FILE /CMDFILE=\"half.cmd\"");
  const std::int32_t block = exec->dataBlocks().findDataBlock("HALF");
  ASSERT_NE(block, 0);
  EXPECT_EQ(exec->dataBlocks().columnCount(block), 1);
  EXPECT_EQ(exec->dataBlocks().rowCount(block), 3);
}

}  // namespace
}  // namespace torv::testing
