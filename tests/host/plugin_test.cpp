// plugin_test.cpp - the plug-in as a host sees it: exports, modelInit, command lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>

#include "support/plugin_session.h"

namespace torv::testing {
namespace {

TEST(PluginExports, OnlyQueryExportIsDynamic) {
  std::string cmd = std::string("nm -D --defined-only '") + TORV_PLUGIN_PATH + "'";
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> symbols;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::istringstream in(line);
    std::string address, type, name;
    in >> address >> type >> name;
    if (!name.empty()) symbols.insert(name);
  }
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(symbols, std::set<std::string>{"queryExport"});
}

// LAPACK and KLU serve only large models: the plug-in loads them when a large block or analysis
// first needs them, so a small model's session neither maps them nor pays their relocations.
// The large paths' tests show that they are found then.
TEST(PluginExports, LapackAndKluAreNotLoadedWithThePlugin) {
  std::string cmd = std::string("readelf -d '") + TORV_PLUGIN_PATH + "'";
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> needed;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    const std::string text(line);
    const std::size_t open = text.find("Shared library: [");
    if (open == std::string::npos) continue;
    const std::size_t from = open + 17;
    needed.insert(text.substr(from, text.find(']', from) - from));
  }
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_TRUE(needed.count("libblas.so.3")) << "the dense kernels call the system's BLAS";
  for (const std::string& name : needed) {
    EXPECT_EQ(name.find("lapack"), std::string::npos) << name;
    EXPECT_EQ(name.find("klu"), std::string::npos) << name;
  }
}

TEST(PluginExports, TableIsSearchedByExactName) {
  ScratchDirectory dir;
  PluginSession session("", false);
  const char* present[] = {"modelInit", "execSimCommand", "quitSimModel", "testSize",
                           "zzwnit",    "zzdctn",         "zzdctc",       "zzdctd",
                           "zzblnk",    "zzglbc",         "zzpntr",       "zztbls"};
  for (const char* name : present) {
    void* address = nullptr;
    EXPECT_EQ(session.queryExport(name, &address), 1) << name;
  }
  for (const char* name : {"modelinit", "modelInit ", "model", "", "queryExport"}) {
    void* address = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(session.queryExport(name, &address), 0) << name;
    EXPECT_EQ(address, nullptr) << name;
  }
  void* address = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(session.queryExport(nullptr, &address), 0);
  EXPECT_EQ(address, nullptr);
  session.init("");
}

TEST(PluginInit, SixArgumentWordsKeepFourWithOneMessage) {
  ScratchDirectory dir;
  // "-nC" is one switch; the other letters would be bad switches, so use repeats of -nC.
  PluginSession session("-nC -nC -nC -nC -nC -nC");
  int count = 0;
  for (const std::string& line : hostRecord().lines) {
    if (line == "Number of simulation arguments exceeds maximum of 5") ++count;
  }
  EXPECT_EQ(count, 1);
}

TEST(PluginInit, CommandLinesAreEchoedToThePrintUnit) {
  ScratchDirectory dir;
  {
    PluginSession session("-nC");
    EXPECT_EQ(session.command("SET CINT=0.1"), 1);
    session.quit();
  }
  std::vector<std::string> log = dir.readLines("genrect.log");
  ASSERT_FALSE(log.empty());
  bool echoed = false;
  for (const std::string& line : log) echoed = echoed || line == " SET CINT=0.1";
  EXPECT_TRUE(echoed);
  EXPECT_EQ(log.front().substr(0, 19), " TORV Runtime Exec ");
}

TEST(PluginInit, LongCommandLineIsCutTo132Characters) {
  ScratchDirectory dir;
  {
    PluginSession session("-nC");
    session.command(std::string(200, 'A'));
    session.quit();
  }
  std::vector<std::string> log = dir.readLines("genrect.log");
  bool found = false;
  for (const std::string& line : log) {
    if (line == " " + std::string(132, 'A')) found = true;
  }
  EXPECT_TRUE(found);
}

TEST(PluginInit, TestSizeCountsTheModelsThirteenStates) {
  // 170 dictionary rows are within the limit of 261, but 13 states exceed 12.
  ScratchDirectory dir;
  PluginSession session("-nC");
  int result = 7;
  session.testSize(&result);
  EXPECT_EQ(result, -1);
}

TEST(PluginInit, DefaultFilesAreNamedAfterTheModule) {
  ScratchDirectory dir;
  {
    PluginSession session("-nC");
    session.quit();
  }
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "genrect.log"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "genrect.rrr"));
}

TEST(PluginInit, BadSwitchEndsInTheAbortPath) {
  ScratchDirectory dir;
  EXPECT_EXIT({ PluginSession session("-Q"); }, ::testing::ExitedWithCode(1),
              "TORV runtime aborted");
}

}  // namespace
}  // namespace torv::testing

namespace torv::testing {
namespace {

using ZzwnitFn = int (*)(const char*, int*, const char*, int*, const char*, int*, void**, void**,
                         void**, void**, void**, void**, void**, void**, int*, void**, void**,
                         void**, void**, void**, void**, void**, void**, void**, void**, void**,
                         void**, int*);

ZzwnitFn lookUpZzwnit(PluginSession& session) {
  void* address = nullptr;
  session.queryExport("zzwnit", &address);
  return reinterpret_cast<ZzwnitFn>(address);
}

TEST(PluginWindowHost, ZzwnitHandsOutTheTablesAndRunsTheLoop) {
  ScratchDirectory dir;
  PluginSession session("-nC");
  ZzwnitFn zzwnit = lookUpZzwnit(session);
  ASSERT_NE(zzwnit, nullptr);
  int n1 = 0, n2 = 0, n3 = 0, blocks = 0, status = 9;
  void* out[21] = {};
  const int quit =
      zzwnit("", &n1, "", &n2, "", &n3, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5],
             &out[6], &out[7], &blocks, &out[9], &out[10], &out[11], &out[12], &out[13], &out[14],
             &out[15], &out[16], &out[17], &out[18], &out[19], &out[20], &status);
  EXPECT_EQ(quit, 0);
  EXPECT_EQ(status, 1);  // the loop waits for a line
  EXPECT_EQ(blocks, 1);
  for (int k : {0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 12, 13, 14, 15, 16, 17, 19, 20}) {
    EXPECT_NE(out[k], nullptr) << "output " << k + 7;
  }
  // The model's name list as the dictionary describes it.
  EXPECT_EQ(std::string(static_cast<const char*>(out[1])).substr(0, 17), "/ZZCOMI/;T;ZZTICG");
  void* rows = nullptr;
  EXPECT_EQ(session.queryExport("zzdctn", &rows), 1);
  EXPECT_EQ(rows, out[0]);
}

// Starts a window-host session with one file name longer than its 128-character field.
void startWithOverlongName(int which) {
  PluginSession session("-nC");
  ZzwnitFn zzwnit = lookUpZzwnit(session);
  const std::string name(129, 'x');
  int lengths[3] = {0, 0, 0};
  lengths[which] = static_cast<int>(name.size());
  int blocks = 0;
  int status = 0;
  void* out[21] = {};
  zzwnit(name.c_str(), &lengths[0], name.c_str(), &lengths[1], name.c_str(), &lengths[2], &out[0],
         &out[1], &out[2], &out[3], &out[4], &out[5], &out[6], &out[7], &blocks, &out[9], &out[10],
         &out[11], &out[12], &out[13], &out[14], &out[15], &out[16], &out[17], &out[18], &out[19],
         &out[20], &status);
}

TEST(PluginWindowHost, OverlongFileNamesStopWithTheirCodes) {
  ScratchDirectory dir;
  EXPECT_EXIT(startWithOverlongName(0), ::testing::ExitedWithCode(1), "310");
  EXPECT_EXIT(startWithOverlongName(1), ::testing::ExitedWithCode(1), "320");
  EXPECT_EXIT(startWithOverlongName(2), ::testing::ExitedWithCode(1), "330");
}

}  // namespace
}  // namespace torv::testing
