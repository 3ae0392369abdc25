// host_plugin_test.cpp - torv --plugin NAME.so with an example model, as a user runs it: the
// host started in a directory that holds NAME.cmd reads it at start-up, and the log and the
// run-data file are NAME.log and NAME.rrr there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_host.h"

namespace torv::testing {
namespace {

namespace fs = std::filesystem;

TEST(KitHost, PluginRunsWithFilesNamedAfterIt) {
  ScratchDirectory dir;
  dir.write("vdpol.cmd", readFile(fs::path(TORV_SOURCE_ROOT) / "examples/models/vdpol/vdpol.cmd"));
  const std::string plugin = std::string(TORV_EXAMPLE_MODELS_DIR) + "/vdpol/vdpol.so";
  const std::string command = std::string("'") + TORV_HOST_PATH + "' --plugin '" + plugin +
                              "' < /dev/null > out.txt 2> err.txt";
  ASSERT_EQ(std::system(command.c_str()), 0) << dir.read("err.txt");
  const std::vector<std::string> out = dir.readLines("out.txt");
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front(), "Switching CMD unit to 4 to read vdpol.cmd");
  bool ended = false;
  for (const std::string& line : out)
    ended = ended || line.rfind("T            3000.00000 X1", 0) == 0;
  EXPECT_TRUE(ended) << "the run of vdpol.cmd reaches T = 3000";
  EXPECT_NE(dir.read("vdpol.log").find(" START"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir.path() / "vdpol.rrr"));
  EXPECT_FALSE(fs::exists(dir.path() / "genrect.log"));
  EXPECT_FALSE(fs::exists(dir.path() / "genrect.rrr"));
}

// A model whose derivative routine throws: torv reports the exception's text, the run stops,
// and the session goes on to its end with its log and run data whole.
TEST(KitHost, AModelThatThrowsStopsItsRunAndTheSessionGoesOn) {
  ScratchDirectory dir;
  dir.write("run.cmd", "PREPARE T X\nSTART\nDISPLAY T\nPRINT T X\n");
  const std::string command = std::string("'") + TORV_HOST_PATH + "' --plugin '" +
                              TORV_THROWING_PLUGIN_PATH + "' run.cmd > out.txt 2> err.txt";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << "torv was killed (terminate called?)\n" << dir.read("err.txt");
  EXPECT_EQ(WEXITSTATUS(status), 0) << dir.read("err.txt");
  const std::string out = dir.read("out.txt");
  EXPECT_NE(out.find("Run stopped: the model's derivative routine threw \"model threw\" at T ="),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("     4 0.40000000  0.40000000"), std::string::npos) << out;
  const std::string log = dir.read("torv_throwing_model.log");
  EXPECT_NE(log.find("model threw"), std::string::npos) << log;
  EXPECT_NE(log.find(" PRINT T X"), std::string::npos) << log;
}

}  // namespace
}  // namespace torv::testing
