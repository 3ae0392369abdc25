// command_loop_test.cpp - dispatch of every command word, the command line read, the
// reset on re-entry, and suspension in the middle of a continued line.
#include "exec/command_loop.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "exec/executive.h"
#include "support/model_builder.h"
#include "support/test_host.h"

namespace torv::testing {
namespace {

class CommandLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { exec = makeOneStateExecutive(); }
  int command(const std::string& line) {
    int status = 0;
    exec->execSimCommand(line.data(), static_cast<int>(line.size()), &status);
    return status;
  }

  ScratchDirectory dir;
  std::unique_ptr<Executive> exec;
};

TEST_F(CommandLoopTest, EveryCommandWordReachesItsSlot) {
  const struct {
    const char* word;
    int slot;
  } cases[] = {
      {"PROCEDURE PP", 1}, {"SYSTEM", 2}, {"STA", 4}, {"START", 4},   {"CO", 5},   {"CONTINUE", 5},
      {"OU", 7},           {"SA", 8},     {"RES", 9}, {"PL", 10},     {"PRE", 11}, {"REI", 12},
      {"S", 13},           {"SET", 13},   {"D", 14},  {"DISPLY", 14}, {"ACT", 15}, {"F", 16},
      {"PRI", 17},         {"RA", 18},    {"ME", 19}, {"X", 20},      {"SP", 21},  {"EN", 22},
      {"PA", 23},          {"AN", 25},    {"H", 26},  {"MA", 28},     {"OP", 29},  {"ACL", 30},
      {"CA", 31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    command(c.word);
    if (c.slot == 1) command("END");  // close the definition
    EXPECT_EQ(exec->commandLoop().lastDispatched(), c.slot);
  }
  EXPECT_EQ(command("STO"), -1);
  EXPECT_EQ(exec->commandLoop().lastDispatched(), 6);
}

TEST_F(CommandLoopTest, QuitAndExitFinish) {
  for (const char* word : {"Q", "EX"}) {
    SetUp();
    EXPECT_EQ(command(word), -1) << word;
  }
}

TEST_F(CommandLoopTest, ContinuedLineWaitsForItsNextPart) {
  EXPECT_EQ(command("PA&"), 1);
  EXPECT_TRUE(hostRecord().lines.empty());
  EXPECT_EQ(command("USE"), 1);
  EXPECT_EQ(hostRecord().lines, std::vector<std::string>{"Pause ignored"});
}

TEST_F(CommandLoopTest, ReEntryWithAStatusLeftInPlaceResetsFirst) {
  int status = 1;  // the previous return value, left in place by a careless host
  const std::string line = "PAUSE";
  exec->execSimCommand(line.data(), static_cast<int>(line.size()), &status);
  ASSERT_FALSE(hostRecord().lines.empty());
  EXPECT_EQ(hostRecord().lines.front(), "Debug on PRN unit");
  EXPECT_EQ(hostRecord().lines.back(), "Pause ignored");
}

TEST_F(CommandLoopTest, ReadingIntoAFullBufferIsFatal) {
  EXPECT_EXIT(
      {
        exec->buffer().length = 3;
        exec->commandLoop().readCommandLine();
      },
      ::testing::ExitedWithCode(1), "TORV runtime aborted");
  EXPECT_EXIT(
      {
        exec->buffer().length = 0;
        exec->commandLoop().checkCommandBuffer();
      },
      ::testing::ExitedWithCode(1), "TORV runtime aborted");
}

TEST_F(CommandLoopTest, CommandFilesNestAndReturnToTheirCaller) {
  dir.write("outer.cmd", "PAUSE\nFILE /CMDFILE=\"inner.cmd\"\nSPARE ; PAUSE\n");
  dir.write("inner.cmd", "PAUSE\n");
  command("FILE /CMDFILE=\"outer.cmd\"");
  std::vector<std::string> notes;
  for (const std::string& l : hostRecord().lines) {
    if (l.rfind("Accumulated", 0) != 0) notes.push_back(l);
  }
  const std::vector<std::string> expected = {
      "PAUSE",
      "Pause ignored",
      "FILE /CMDFILE=\"inner.cmd\"",
      "PAUSE",
      "Pause ignored",
      "End of file found on unit 98",
      "Reverting to logical unit number 99",
      "SPARE ; PAUSE",
      "Pause ignored",
      "End of file found on unit 99",
      "Reverting to logical unit number 5",
  };
  EXPECT_EQ(notes, expected);
  EXPECT_EQ(exec->sys().integer(CMD), 5);
}

TEST_F(CommandLoopTest, StartUpSourcesAreReadInnermostFirst) {
  dir.write("torv.cmd", "PAUSE\n");
  dir.write("plant.cmd", "SPARE\n");
  resetHostRecord();
  StandardModelSpec shape;
  exec = std::make_unique<Executive>(makeStandardModel(shape));
  char args[] = "-C plant.cmd";
  exec->modelInit("/models/test.so", args, &registerAll);
  EXPECT_EQ(exec->sys().integer(CMD), 3);
  command("");
  std::vector<std::string> lines;
  for (const std::string& l : hostRecord().lines) {
    if (l.rfind("Accumulated", 0) != 0) lines.push_back(l);
  }
  const std::vector<std::string> expected = {
      "Switching CMD unit to 4 to read plant.cmd",
      "",
      "Switching CMD unit to 3 to read initialization file torv.cmd",
      "",
      "PAUSE",
      "Pause ignored",
      "SPARE",
      "End of file found on unit 4",
      "Reverting to logical unit number 5",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(exec->sys().integer(CMD), 5);
}

TEST_F(CommandLoopTest, EndOfTheLastSourceStops) {
  // With the host frame gone the loop has nowhere to return to.
  exec->listHeads[kCommandUnitStackHead] = 0;
  dir.write("only.cmd", "PAUSE\n");
  ASSERT_FALSE(
      exec->units().openUnit(7, "only.cmd", UnitForm::Formatted, UnitStatus::Old, "command"));
  exec->commandLoop().pushCommandUnit(7, false);
  EXPECT_EQ(command(""), -1);
  EXPECT_EQ(hostRecord().lines.back(), "End of input.  No file to return to, stopping");
}

}  // namespace
}  // namespace torv::testing

namespace torv::testing {
namespace {

TEST(TestSize, SmallModelsPassAndLargeOnesDoNot) {
  ScratchDirectory dir;
  for (int states : {12, 13}) {
    StandardModelSpec shape;
    VariableRow x;
    x.name = "X";
    x.type = kDoubleType;
    x.dims = {{1, states}};
    shape.states.push_back(x);
    Executive exec(makeStandardModel(shape));
    initForTest(exec, "/models/test.so");
    int result = 7;
    exec.testSize(&result);
    EXPECT_EQ(result, states > 12 ? -1 : 0) << states;
    // Counts a user set near the largest integer are too many, not a sum that wraps round.
    RunBlocks& r = exec.run();
    ASSERT_TRUE(r.nist && r.ndst && r.navr);
    r.nist[0] = r.ndst[0] = std::numeric_limits<std::int32_t>::max();
    r.navr[0] = 4;
    exec.testSize(&result);
    EXPECT_EQ(result, -1) << states;
  }
}

}  // namespace
}  // namespace torv::testing
