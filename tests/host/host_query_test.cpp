// host_query_test.cpp - the plug-in's hostQuery entry and the host code that reads it: the word
// lists completion offers (against the documented command and switch words), the system names,
// the help library's topics, and T and TSTOP read through the exported dictionary rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "../../app/plugin_module.h"
#include "../../app/plugin_vocabulary.h"
#include "support/plugin_session.h"

namespace torv::testing {
namespace {

using host::PluginEntries;
using Words = std::set<std::string>;

PluginEntries entriesOf(PluginSession& session) {
  PluginEntries entries;
  void* address = nullptr;
  EXPECT_EQ(session.queryExport("hostQuery", &address), 1);
  entries.hostQuery = reinterpret_cast<TorvHostQueryFn>(address);
  session.queryExport("zzdctn", &address);
  entries.dictionaryRows = static_cast<const std::int32_t*>(address);
  session.queryExport("zzdctc", &address);
  entries.dictionaryNames = static_cast<const char*>(address);
  return entries;
}

Words wordSet(const std::string& list) {
  const std::vector<std::string> words = host::splitWordList(list);
  return {words.begin(), words.end()};
}

TEST(HostQuery, CommandWordsAreEveryFullSpelling) {
  ScratchDirectory dir;
  PluginSession session("", false);  // the tables answer before modelInit
  const PluginEntries entries = entriesOf(session);
  const Words expected = {
      "PROCEDURE", "SYSTEM", "DATA",    "START", "CONTINUE", "EXIT",   "QUIT",   "STOP",
      "OUTPUT",    "SAVE",   "RESTORE", "PLOT",  "PREPARE",  "REINIT", "SET",    "DISPLAY",
      "DISPLY",    "ACTION", "FILE",    "PRINT", "RANGE",    "MERROR", "XERROR", "SPARE",
      "END",       "PAUSE",  "ANALYZE", "HELP",  "MATLAB",   "OPTDES", "ACLIST", "CALIST"};
  EXPECT_EQ(wordSet(host::askPlugin(entries, TORV_QUERY_COMMAND_WORDS)), expected);
  session.init("-nC");
}

TEST(HostQuery, SwitchWordsFollowTheCommandAsTyped) {
  ScratchDirectory dir;
  PluginSession session("", false);
  const PluginEntries entries = entriesOf(session);
  const Words plot = {"XAXIS", "XHI",   "XLO",   "XTAG",  "XLOG",      "NOXLOG", "SAME", "OVER",
                      "ALL",   "DATA",  "HI",    "LO",    "CHARACTER", "RUN",    "TYPE", "TAG",
                      "LOG",   "NOLOG", "COLOR", "WIDTH", "STYLE",     "CLOSE"};
  const Words run = {"PLOT",    "HI",   "LO",     "CHARACTER", "TYPE",
                     "RESCALE", "DATA", "SMOOTH", "JACOBIAN"};
  const Words file = {"CMDFILE", "DISFILE", "RRRFILE", "PRNFILE", "PLTFILE", "CLOSE"};
  const Words matlab = {"WRITEPREPARE", "NOWRITEPREPARE"};
  const Words none;
  struct Case {
    const char* command;
    const Words& words;
  } cases[] = {
      {"PLOT", plot},
      {"pl", plot},
      {"ST", run},
      {"continue", run},
      {"F", file},
      {"MA", matlab},
      {"Matlab", matlab},
      // No switches, not a command, ambiguous, or a procedure name: nothing.
      {"SET", none},
      {"NOSUCH", none},
      {"C", none},
      {"", none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(wordSet(host::askPlugin(entries, TORV_QUERY_SWITCH_WORDS, c.command)), c.words);
  }
  // Synonyms keep both spellings; whole words that are prefixes of others are words too.
  const Words analyze = wordSet(host::askPlugin(entries, TORV_QUERY_SWITCH_WORDS, "AN"));
  EXPECT_EQ(analyze.size(), 46u);  // 44 word numbers, two with a second spelling
  for (const char* word : {"CONTRL", "CONTROL", "DISPLAY", "DISPLY", "INC", "FREQMN", "GLOGSC"}) {
    EXPECT_TRUE(analyze.contains(word)) << word;
  }
  session.init("-nC");
}

TEST(HostQuery, AnswersAreCutToTheBufferAndSayTheirLength) {
  ScratchDirectory dir;
  PluginSession session("", false);
  const PluginEntries entries = entriesOf(session);
  const std::string whole = host::askPlugin(entries, TORV_QUERY_SYSTEM_NAMES);
  char small[8];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(entries.hostQuery(TORV_QUERY_SYSTEM_NAMES, nullptr, small, 5),
            static_cast<int>(whole.size()));
  EXPECT_STREQ(small, whole.substr(0, 4).c_str());
  EXPECT_EQ(small[5], 'x');  // nothing past the given size
  EXPECT_EQ(entries.hostQuery(TORV_QUERY_SYSTEM_NAMES, nullptr, nullptr, 0),
            static_cast<int>(whole.size()));
  EXPECT_EQ(entries.hostQuery(99, nullptr, small, sizeof small), -1);
  EXPECT_EQ(entries.hostQuery(0, nullptr, small, sizeof small), -1);
  session.init("-nC");
}

TEST(HostQuery, SystemNamesAndVersion) {
  ScratchDirectory dir;
  PluginSession session("", false);
  const PluginEntries entries = entriesOf(session);
  const std::vector<std::string> names =
      host::splitWordList(host::askPlugin(entries, TORV_QUERY_SYSTEM_NAMES));
  ASSERT_EQ(names.size(), 115u);
  EXPECT_EQ(names.front(), "ALCPLT");
  EXPECT_EQ(names[6], "CMD");
  EXPECT_EQ(names.back(), "YZPPLT");
  EXPECT_EQ(host::askPlugin(entries, TORV_QUERY_VERSION), "11.7.2");
  session.init("-nC");
}

TEST(HostQuery, VariableNamesLeaveOutHeadersAndHiddenRows) {
  ScratchDirectory dir;
  PluginSession session("", false);
  const PluginEntries entries = entriesOf(session);
  host::PluginVocabulary words(entries);
  const std::vector<std::string> names = words.variableNames();
  const Words all(names.begin(), names.end());
  for (const char* present : {"T", "CINT", "TSTOP", "IALG", "VDC1", "CMD", "TITLE"}) {
    EXPECT_TRUE(all.contains(present)) << present;
  }
  for (const char* absent : {"/ZZCOMI/", "ZZTICG", "ZZSTFL", "ZZNIST"}) {
    EXPECT_FALSE(all.contains(absent)) << absent;
  }
  session.init("-nC");
}

// The PREPARE list as a names file records it: what torv-export reads an older file by.
TEST(HostQuery, ThePrepareListInTheNamesFileLayout) {
  ScratchDirectory dir;
  PluginSession session("", false);
  const PluginEntries entries = entriesOf(session);
  session.init("-nC");
  EXPECT_EQ(host::askPlugin(entries, TORV_QUERY_PREPARE_LIST), "");
  session.command("PREPARE T WRM CFLAGRF");
  EXPECT_EQ(host::askPlugin(entries, TORV_QUERY_PREPARE_LIST),
            "TORV run-data names 1\n"
            "variables 3 blocksize 510\n"
            "entry T - double\n"
            "entry WRM - double\n"
            "entry CFLAGRF - logical\n"
            "end\n");
}

// The run title as SET gives it, without the blanks that fill its 480 characters: what the
// host's plot gallery heads each page with.
TEST(HostQuery, TheRunTitleWithoutItsTrailingBlanks) {
  ScratchDirectory dir;
  PluginSession session("", false);
  const PluginEntries entries = entriesOf(session);
  EXPECT_EQ(host::askPlugin(entries, TORV_QUERY_TITLE), "");
  session.init("-nC");
  session.command("SET TITLE='Load <step>  \"A;B\"  '");
  EXPECT_EQ(host::askPlugin(entries, TORV_QUERY_TITLE), "Load <step>  \"A;B\"");
  session.command("SET TITLE=' '");
  EXPECT_EQ(host::askPlugin(entries, TORV_QUERY_TITLE), "");
}

TEST(HostQuery, TimeAndStopTimeAreReadThroughTheRows) {
  ScratchDirectory dir;
  PluginSession session("", false);
  const PluginEntries entries = entriesOf(session);
  // Before modelInit no block is registered: nothing to read yet.
  EXPECT_EQ(host::modelDoubleVariable(entries, "T"), nullptr);
  void* storage = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(entries.hostQuery(TORV_QUERY_BLOCK_STORAGE, "ZZCOMI", &storage, sizeof storage), 0);
  EXPECT_EQ(storage, nullptr);
  EXPECT_EQ(entries.hostQuery(TORV_QUERY_BLOCK_STORAGE, "ZZCOMI", &storage, 2), 0);

  session.init("-nC");
  const double* time = host::modelDoubleVariable(entries, "T");
  const double* stopTime = host::modelDoubleVariable(entries, "TSTOP");
  ASSERT_NE(time, nullptr);
  ASSERT_NE(stopTime, nullptr);
  EXPECT_EQ(*time, 0.0);
  EXPECT_EQ(*stopTime, 8.0);
  session.command("SET TSTOP=0.25");
  session.command("SET T=1.5");
  EXPECT_EQ(*stopTime, 0.25);
  EXPECT_EQ(*time, 1.5);
  // Not a double, not a variable, a block header: no address.
  EXPECT_EQ(host::modelDoubleVariable(entries, "ZZNBLK"), nullptr);
  EXPECT_EQ(host::modelDoubleVariable(entries, "NOSUCH"), nullptr);
  EXPECT_EQ(host::modelDoubleVariable(entries, "/ZZCOMI/"), nullptr);
}

TEST(HostQuery, HelpTopicsComeFromTheLibraryIndex) {
  ScratchDirectory dir;
  PluginSession session("", false);
  const PluginEntries entries = entriesOf(session);
  const std::string library = host::askPlugin(entries, TORV_QUERY_HELP_LIBRARY);
  ASSERT_TRUE(library.ends_with("/etc/torvhlp.hlb")) << library;
  const std::vector<std::string> top = host::readHelpSubtopics(library, {});
  if (top.empty()) GTEST_SKIP() << "no help library at " << library;
  for (const char* topic : {"ACTION", "PLOT", "RANGE"}) {
    EXPECT_NE(std::find(top.begin(), top.end(), topic), top.end()) << topic;
  }
  // Words match as HELP matches them: the first topic that begins with the word.
  const std::vector<std::string> action = host::readHelpSubtopics(library, {"ACT"});
  const std::vector<std::string> expected = {"/CLEAR", "/LOCATION", "/VALUE", "/VARIABLE"};
  EXPECT_EQ(action, expected);
  EXPECT_TRUE(host::readHelpSubtopics(library, {"NOSUCH"}).empty());
  EXPECT_TRUE(host::readHelpSubtopics(library, {"ACTION", "/CLEAR", "DEEPER"}).empty());
  session.init("-nC");
}

TEST(HostQuery, HelpIndexReaderRefusesWhatIsNoLibrary) {
  ScratchDirectory dir;
  dir.write("empty.hlb", "");
  std::string notHelp(68, '\0');
  notHelp.replace(4, 4, "NOPE");
  dir.write("other.hlb", notHelp);
  // A header claiming children past the end of the file.
  std::string truncated(68, '\0');
  truncated.replace(4, 4, "HELP");
  truncated[60] = 68;
  truncated[64] = 3;
  dir.write("short.hlb", truncated);
  for (const char* name : {"missing.hlb", "empty.hlb", "other.hlb", "short.hlb"}) {
    EXPECT_TRUE(host::readHelpSubtopics((dir.path() / name).string(), {}).empty()) << name;
  }
}

}  // namespace
}  // namespace torv::testing

namespace torv::testing {
namespace {

long errorCount(const PluginEntries& entries) {
  return std::stol(host::askPlugin(entries, TORV_QUERY_ERROR_COUNT));
}

// A host learns that a line failed from the count of error messages, whatever the text says.
TEST(HostQuery, ErrorCountTellsWhichLinesFailed) {
  ScratchDirectory dir;
  PluginSession session("", false);
  const PluginEntries entries = entriesOf(session);
  session.init("-nC");
  session.command("");
  struct Case {
    const char* line;
    bool failed;
  } cases[] = {
      {"SET RLOAD=50", false},
      {"SET NOSUCH=1", true},
      {"SET TITLE='.......... Note above message'", false},
      {"DISPLAY TITLE", false},
      {"SET RLOAD=60; SET NOSUCH=2", true},
      {"PREPARE T NOSUCH", true},
      {"DISPLAY RLOAD", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const long before = errorCount(entries);
    session.command(c.line);
    EXPECT_EQ(errorCount(entries) != before, c.failed) << c.line;
  }
}

std::vector<std::string> listOf(const PluginEntries& entries, int question, const char* subject) {
  return host::splitWordList(host::askPlugin(entries, question, subject));
}

TEST(HostQuery, RunDataFileAnalysisListsAndResults) {
  ScratchDirectory dir;
  PluginSession session("", false);
  const PluginEntries entries = entriesOf(session);
  session.init("-nC");
  EXPECT_EQ(host::askPlugin(entries, TORV_QUERY_RUN_DATA_FILE), "");
  EXPECT_EQ(host::askPlugin(entries, TORV_QUERY_ANALYSIS_RESULT, "EIGENVALUES"), "");
  session.commands({"PREPARE T", "START"});
  EXPECT_EQ(host::askPlugin(entries, TORV_QUERY_RUN_DATA_FILE), "genrect.rrr");

  session.command("ANALYZE CONTROL VCOM OBSERVE VDC1 EIGEN ZEROS");
  EXPECT_EQ(listOf(entries, TORV_QUERY_ANALYSIS_LIST, "CONTROLS"),
            std::vector<std::string>{"VCOM"});
  EXPECT_EQ(listOf(entries, TORV_QUERY_ANALYSIS_LIST, "OBSERVABLES"),
            std::vector<std::string>{"VDC1"});
  const std::vector<std::string> states = listOf(entries, TORV_QUERY_ANALYSIS_LIST, "STATES");
  EXPECT_EQ(states.size(), 13U);
  EXPECT_EQ(states.front(), "IAPM");
  EXPECT_EQ(states.back(), "WRM");
  EXPECT_EQ(host::askPlugin(entries, TORV_QUERY_ANALYSIS_LIST, "NOSUCH"), "");

  // Full-precision pairs, conjugates side by side as listed.
  const std::vector<std::string> eigen = listOf(entries, TORV_QUERY_ANALYSIS_RESULT, "EIGENVALUES");
  ASSERT_EQ(eigen.size(), 13U);
  int complexPairs = 0;
  for (std::size_t k = 0; k < eigen.size(); ++k) {
    double re = 0.0;
    double im = 0.0;
    ASSERT_EQ(std::sscanf(eigen[k].c_str(), "%lf %lf", &re, &im), 2) << eigen[k];
    EXPECT_LT(re, 0.0);
    if (im > 0.0) {
      ++complexPairs;
      ASSERT_LT(k + 1, eigen.size());
      double re2 = 0.0;
      double im2 = 0.0;
      ASSERT_EQ(std::sscanf(eigen[k + 1].c_str(), "%lf %lf", &re2, &im2), 2);
      EXPECT_EQ(re2, re);
      EXPECT_EQ(im2, -im);
    }
  }
  EXPECT_EQ(complexPairs, 1);
  EXPECT_EQ(listOf(entries, TORV_QUERY_ANALYSIS_RESULT, "POLES").size(), 13U);
  EXPECT_FALSE(listOf(entries, TORV_QUERY_ANALYSIS_RESULT, "ZEROS").empty());
  EXPECT_NE(std::stod(host::askPlugin(entries, TORV_QUERY_ANALYSIS_RESULT, "GAIN")), 0.0);
}

}  // namespace
}  // namespace torv::testing
