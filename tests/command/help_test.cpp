// help_test.cpp - the help library compiler, the help reader (matching, listing, paging, the
// prompt loop, damaged libraries), the HELP command's request and root path, and the real
// library built with the program.
#include "command/help.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "command/help_library.h"
#include "command/scanner.h"
#include "exec/executive.h"
#include "support/model_builder.h"
#include "support/plugin_session.h"
#include "support/test_host.h"

namespace torv::testing {
namespace {

namespace fs = std::filesystem;

// The small library most tests read. Sources list PLUS before PLOT and /XHI before /XAXIS: the
// library sorts every level, so a prefix finds the alphabetically first topic.
constexpr const char* kSmallSource =
    "# a comment line, dropped\n"
    "  Root text.\n"
    "1 PLUS\n"
    "  Plus text.\n"
    "1 PLOT\n"
    "\n"
    "  Plot text one.\n"
    "  Plot text two.\n"
    "\n"
    "\n"
    "2 /XHI\n"
    "  Xhi text.\n"
    "2 /XAXIS\n"
    "  Xaxis text.\n"
    "3 DETAIL\n"
    "  Detail text.\n"
    "1 SET\n"
    "  Set text.\n";

std::string build(const std::vector<HelpSourceFile>& sources) {
  const HelpBuildResult result = buildHelpLibrary(sources);
  EXPECT_TRUE(result.ok) << result.error;
  return result.library;
}

std::string build(const std::string& source) {
  return build({{"test.txt", source}});
}

std::uint32_t wordAt(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

void putWord(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// File offset of the record of the named topic (records end where the header's text begins).
std::size_t recordOf(const std::string& bytes, const std::string& name) {
  const std::size_t end = wordAt(bytes, kHelpTextAt);
  for (std::size_t at = 0; at + kHelpRecordSize <= end; at += kHelpRecordSize) {
    if (std::string(bytes.c_str() + at + kHelpNameAt) == name) return at;
  }
  ADD_FAILURE() << "no record " << name;
  return 0;
}

struct Shown {
  std::string out;
  std::string err;
};

class HelpReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { library = write("torvhlp.hlb", build(kSmallSource)); }

  std::string write(const std::string& leaf, const std::string& bytes) {
    const std::string path = (dir.path() / leaf).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  Shown show(const std::string& path, const std::string& request, int prompt = 0,
             const std::string& input = "", bool interactive = false) {
    std::istringstream in(input);
    std::ostringstream out, err;
    showHelp(path, request, prompt, HelpStreams{in, out, err, interactive});
    return {out.str(), err.str()};
  }
  Shown show(const std::string& request) { return show(library, request); }

  ScratchDirectory dir;
  std::string library;
};

constexpr const char* kRootList =
    "Additional information available:\n"
    "\n"
    "PLOT      PLUS      SET       \n";

TEST_F(HelpReaderTest, HelpAloneShowsTheOpeningTextAndTheTopLevel) {
  const Shown shown = show("");
  EXPECT_EQ(shown.out, std::string("\n  Root text.\n\n") + kRootList);
  EXPECT_EQ(shown.err, "");
}

TEST_F(HelpReaderTest, WordsSelectTopicsByPrefixTheFirstMatchWinning) {
  const struct {
    const char* request;
    const char* out;
  } cases[] = {
      {"PL",
       "PLOT \n  Plot text one.\n  Plot text two.\n\nAdditional information available:\n\n"
       "/XAXIS    /XHI      \n"},
      {"PLU", "PLUS \n  Plus text.\n\n"},
      {"PLOT /X",
       "PLOT /XAXIS \n  Xaxis text.\n\nAdditional information available:\n\n"
       "DETAIL    \n"},
      {"P /XH", "PLOT /XHI \n  Xhi text.\n\n"},
      {"PLOT /XAXIS D", "PLOT /XAXIS DETAIL \n  Detail text.\n\n"},
      {"  S  ", "SET \n  Set text.\n\n"},
      {"PLOT ? SET",
       "PLOT \n  Plot text one.\n  Plot text two.\n\nAdditional information "
       "available:\n\n/XAXIS    /XHI      \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const Shown shown = show(c.request);
    EXPECT_EQ(shown.out, c.out);
    EXPECT_EQ(shown.err, "");
  }
}

TEST_F(HelpReaderTest, AnUnmatchedWordIsReportedWithTheWholeRequest) {
  const struct {
    const char* request;
    const char* out;
  } cases[] = {
      {"NOSUCH", "\n  Sorry, no documentation on NOSUCH\n"},
      {"PLOT /NOSUCH", "PLOT \n  Sorry, no documentation on PLOT /NOSUCH\n"},
      {"plot", "\n  Sorry, no documentation on plot\n"},  // names are upper case
      {"SET MORE", "SET \n  Sorry, no documentation on SET MORE\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(show(c.request).out, c.out);
  }
}

TEST_F(HelpReaderTest, NamesAreSetInColumnsOfTenWithAtMostSevenUnitsALine) {
  // CHARLIE_IS_LONG takes two units and HOTEL_CAFE (ten characters) two as well, so that a
  // blank always follows a name; GOLF would make the eighth unit and starts a new line.
  std::string source;
  for (const char* name : {"ALPHA", "BRAVO", "CHARLIE_IS_LONG", "DELTA", "ECHO", "FOXTROT", "GOLF",
                           "HOTEL_CAFE", "INDIA_IS_A_NAME_OF_THIRTY_CHARS", "JULIET"}) {
    source += std::string("1 ") + name + "\n";
  }
  const std::string path = write("columns.hlb", build(source));
  EXPECT_EQ(show(path, "").out,
            "\n"
            "Additional information available:\n"
            "\n"
            "ALPHA     BRAVO     CHARLIE_IS_LONG     DELTA     ECHO      FOXTROT   \n"
            "GOLF      HOTEL_CAFE          INDIA_IS_A_NAME_OF_THIRTY_CHARS         \n"
            "JULIET    \n");
}

TEST_F(HelpReaderTest, LibraryFaultsGiveTheirMessagesOnStandardError) {
  std::string notHelp = build(kSmallSource);
  notHelp.replace(kHelpNameAt, 4, "HELQ");
  std::string longerName = build(kSmallSource);
  longerName[kHelpNameAt + 4] = 'S';  // "HELPS" is not "HELP"
  const std::string missing = (dir.path() / "none.hlb").string();
  const struct {
    std::string path;
    std::string err;
  } cases[] = {
      {missing, "Unable to open help library " + missing + "\n"},
      {dir.path().string(), "Error accessing help library " + dir.path().string() + "\n"},
      {write("nothelp.hlb", notHelp), ""},
      {write("longer.hlb", longerName), ""},
      {write("short.hlb", "HELP"), ""},
      {write("empty.hlb", ""), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Shown shown = show(c.path, "PLOT");
    EXPECT_EQ(shown.err, c.err.empty() ? c.path + " is not a valid TORV Help library\n" : c.err);
    EXPECT_EQ(shown.out, "");
  }
}

TEST_F(HelpReaderTest, DamagedIndexesAreReportedAsCorrupted) {
  const std::string good = build(kSmallSource);
  const std::size_t plot = recordOf(good, "PLOT");
  const std::size_t xaxis = recordOf(good, "/XAXIS");
  std::string childrenPastEnd = good;
  putWord(childrenPastEnd, plot + kHelpCountAt, 0x7fffffff);
  std::string childOffsetPastEnd = good;
  putWord(childOffsetPastEnd, plot + kHelpChildAt, 0xfffffff0u);
  std::string textPastEnd = good;
  putWord(textPastEnd, xaxis + kHelpTextAt, static_cast<std::uint32_t>(good.size() + 1));
  std::string unterminated = good;
  unterminated.replace(xaxis + kHelpNameAt, kHelpNameField, std::string(kHelpNameField, 'X'));
  const struct {
    const char* name;
    std::string bytes;
    const char* request;
  } cases[] = {
      {"header only", good.substr(0, kHelpRecordSize), ""},
      {"cut inside the records", good.substr(0, plot + 10), "PLOT"},
      {"children past the end", childrenPastEnd, "PLOT /X"},
      {"child offset past the end", childOffsetPastEnd, "PLOT"},
      {"text past the end", textPastEnd, "PLOT /XA"},
      {"name without its end", unterminated, "PLOT /XH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write("damaged.hlb", c.bytes);
    EXPECT_EQ(show(path, c.request).err, "Help library " + path + " corrupted\n");
  }
}

TEST_F(HelpReaderTest, CyclicOffsetsEndWithTheRequest) {
  // PLOT's children point back at the header record: each word descends one level only.
  std::string bytes = build(kSmallSource);
  const std::size_t plot = recordOf(bytes, "PLOT");
  putWord(bytes, plot + kHelpChildAt, 0);
  putWord(bytes, plot + kHelpCountAt, 1);
  const Shown shown = show(write("cyclic.hlb", bytes), "PLOT HELP PLOT HELP", 1, "", false);
  EXPECT_EQ(shown.out.substr(0, shown.out.find('\n')), "PLOT HELP PLOT HELP ");
  EXPECT_EQ(shown.err, "");
}

TEST_F(HelpReaderTest, RandomDamageNeverReadsPastTheData) {
  const std::string good = build(kSmallSource);
  const std::vector<std::string> requests = {"",  "PL",         "PLOT /X", "PLOT /XAXIS DETAIL",
                                             "S", "PLOT /XHI ?"};
  const std::vector<std::string> knownErrors = {" is not a valid TORV Help library\n",
                                                " corrupted\n"};
  std::mt19937 random(20240611);
  for (int round = 0; round < 400; ++round) {
    std::string bytes = good;
    switch (round % 3) {
      case 0:  // a few bytes of the index changed
        for (int k = 0; k < 1 + round % 5; ++k) {
          bytes[random() % recordOf(good, "/XHI")] = static_cast<char>(random());
        }
        break;
      case 1:  // cut anywhere
        bytes.resize(random() % good.size());
        break;
      default:  // any byte anywhere, or random garbage behind a valid header
        if (round % 2 == 0) {
          for (std::size_t i = kHelpTextAt; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(random());
        } else {
          bytes[random() % bytes.size()] = static_cast<char>(random());
        }
        break;
    }
    const std::string path = write("random.hlb", bytes);
    for (const std::string& request : requests) {
      SCOPED_TRACE("round " + std::to_string(round) + " request " + request);
      const Shown shown =
          show(path, request, round % 4 == 0 ? 1 : 0, "PLOT\n/X\n?\n\n\n\n", round % 4 == 0);
      if (!shown.err.empty()) {
        bool known = false;
        for (const std::string& message : knownErrors) {
          known = known || shown.err.ends_with(message);
        }
        EXPECT_TRUE(known) << shown.err;
      }
      EXPECT_LE(shown.out.size(), 40 * bytes.size() + 4096);
    }
  }
}

TEST_F(HelpReaderTest, RequestsLongerThan255CharactersAreRefused) {
  const std::string atLimit = "PLOT" + std::string(kHelpRequestLimit - 4, ' ');
  const Shown fits = show(atLimit);
  EXPECT_EQ(fits.err, "");
  EXPECT_EQ(fits.out.substr(0, 6), "PLOT \n");
  const Shown tooLong = show(atLimit + "X");
  EXPECT_EQ(tooLong.err, "Help topic string too long\n");
  EXPECT_EQ(tooLong.out, "");
}

TEST_F(HelpReaderTest, InteractiveOutputPausesEvery22Lines) {
  std::string source = "1 LONG\n";
  for (int i = 1; i <= 30; ++i) source += "  line " + std::to_string(i) + "\n";
  const std::string path = write("long.hlb", build(source));

  std::string expected = "LONG \n";  // line 1
  for (int i = 1; i <= 21; ++i) expected += "  line " + std::to_string(i) + "\n";
  expected += "Press RETURN to continue ...\n\n";
  for (int i = 22; i <= 30; ++i) expected += "  line " + std::to_string(i) + "\n";
  expected += "\n";
  const Shown paged = show(path, "LONG", 0, "\n", true);
  EXPECT_EQ(paged.out, expected);

  const Shown piped = show(path, "LONG", 0, "", false);
  EXPECT_EQ(piped.out.find("Press RETURN"), std::string::npos);
  EXPECT_EQ(std::count(piped.out.begin(), piped.out.end(), '\n'), 32);
}

TEST_F(HelpReaderTest, PromptLoopGoesDownOnAnswersAndUpOnEmptyOnes) {
  const std::string xaxis =
      "PLOT /XAXIS \n  Xaxis text.\n\nAdditional information "
      "available:\n\nDETAIL    \n";
  const std::string plot =
      "PLOT \n  Plot text one.\n  Plot text two.\n\nAdditional "
      "information available:\n\n/XAXIS    /XHI      \n";
  const Shown shown = show(library, "PL", 1, "/XA\nDET\n\n  \n\n\n", true);
  EXPECT_EQ(shown.out, plot + "PLOT Subtopic? " + xaxis + "PLOT /XAXIS Subtopic? " +
                           "PLOT /XAXIS DETAIL \n  Detail text.\n\n" +
                           "PLOT /XAXIS DETAIL Subtopic? " + "PLOT /XAXIS Subtopic? " +
                           "PLOT Subtopic? " + "Topic? ");

  // From the top, a topic and then the end of the input.
  const Shown top = show(library, "", 1, "SET\n", true);
  EXPECT_EQ(top.out, std::string("\n  Root text.\n\n") + kRootList + "Topic? " +
                         "SET \n  Set text.\n\n" + "SET Subtopic? \n");

  // A question mark shows the level reached again; no prompting without a person.
  EXPECT_EQ(show(library, "SET", 1, "?\n\n\n", true).out,
            "SET \n  Set text.\n\nSET Subtopic? SET \n  Set text.\n\nSET Subtopic? Topic? ");
  EXPECT_EQ(show(library, "SET", 1, "?\n", false).out, "SET \n  Set text.\n\n");
}

TEST(HelpLibraryTest, RecordsAreLittleEndianWithConsecutiveSortedChildren) {
  const std::string bytes = build(kSmallSource);
  // Header, PLOT PLUS SET, /XAXIS /XHI, DETAIL.
  ASSERT_GE(bytes.size(), 7 * kHelpRecordSize);
  EXPECT_EQ(wordAt(bytes, kHelpKindAt), 0u);
  EXPECT_EQ(std::string(bytes.c_str() + kHelpNameAt), "HELP");
  EXPECT_EQ(wordAt(bytes, kHelpChildAt), kHelpRecordSize);
  EXPECT_EQ(wordAt(bytes, kHelpCountAt), 3u);
  EXPECT_EQ(wordAt(bytes, kHelpTextAt), 7 * kHelpRecordSize);
  const char* names[] = {"PLOT", "PLUS", "SET", "/XAXIS", "/XHI", "DETAIL"};
  const std::uint32_t kinds[] = {0, 0, 0, 1, 1, 2};
  for (int i = 0; i < 6; ++i) {
    const std::size_t at = (static_cast<std::size_t>(i) + 1) * kHelpRecordSize;
    EXPECT_EQ(std::string(bytes.c_str() + at + kHelpNameAt), names[i]);
    EXPECT_EQ(wordAt(bytes, at + kHelpKindAt), kinds[i]) << names[i];
    // The name field is zero-filled behind the name.
    EXPECT_EQ(bytes.substr(at + kHelpNameAt + std::string(names[i]).size(),
                           kHelpNameField - std::string(names[i]).size()),
              std::string(kHelpNameField - std::string(names[i]).size(), '\0'));
  }
  const std::size_t plot = kHelpRecordSize;
  EXPECT_EQ(wordAt(bytes, plot + kHelpChildAt), 4 * kHelpRecordSize);
  EXPECT_EQ(wordAt(bytes, plot + kHelpCountAt), 2u);
  // A topic's text runs from its offset to the next topic line.
  const std::size_t text = wordAt(bytes, recordOf(bytes, "/XHI") + kHelpTextAt);
  EXPECT_EQ(bytes.substr(text - 7, 7 + 13), "2 /XHI\n  Xhi text.\n\n");
}

TEST(HelpLibraryTest, FaultySourcesAreRefusedWithTheirPlace) {
  const struct {
    const char* source;
    const char* error;
  } cases[] = {
      {"1 A\n3 B\n", "f.txt:2: topic level 3 follows level 1"},
      {"2 A\n", "f.txt:1: topic level 2 follows level 0"},
      {"1 A B\n", "f.txt:1: topic name \"A B\" holds a blank"},
      {"1 A\n1 A\n", "f.txt:2: topic A given twice"},
      {"1    \n", "f.txt:1: topic line without a name"},
      {"10 A\n", "f.txt:1: topic level must be a single digit"},
      {"0 A\n", "f.txt:1: topic level must be 1 to 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const std::vector<HelpSourceFile> sources = {{"f.txt", c.source}};
    const HelpBuildResult result = buildHelpLibrary(sources);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, c.error);
  }
  const std::vector<HelpSourceFile> longName = {{"f.txt", "1 " + std::string(52, 'N') + "\n"}};
  EXPECT_FALSE(buildHelpLibrary(longName).ok);
  const std::vector<HelpSourceFile> longest = {{"f.txt", "1 " + std::string(51, 'N') + "\n"}};
  EXPECT_TRUE(buildHelpLibrary(longest).ok);
}

TEST(HelpLibraryTest, EveryFileStartsAtTheTopLevel) {
  // A second file's level-2 topic cannot hang below the first file's last topic, and text
  // before a file's first topic belongs to the opening text.
  const std::vector<HelpSourceFile> nested = {{"a.txt", "1 A\n"}, {"b.txt", "2 B\n"}};
  EXPECT_EQ(buildHelpLibrary(nested).error, "b.txt:1: topic level 2 follows level 0");
  const std::vector<HelpSourceFile> two = {{"a.txt", "  Opening.\n1 A\n  A text.\n"},
                                           {"b.txt", "  More opening.\n1 B\n"}};
  const HelpBuildResult result = buildHelpLibrary(two);
  ASSERT_TRUE(result.ok) << result.error;
  ScratchDirectory dir;
  std::ofstream("two.hlb", std::ios::binary) << result.library;
  std::istringstream in;
  std::ostringstream out, err;
  showHelp("two.hlb", "", 0, HelpStreams{in, out, err, false});
  EXPECT_EQ(out.str(),
            "\n  Opening.\n  More opening.\n\nAdditional information available:\n\n"
            "A         B         \n");
}

TEST(HelpRootTest, TheEnvironmentWinsOnlyWhenItNamesAPath) {
  EXPECT_EQ(chooseHelpRoot("/opt/torv", "/build"), "/opt/torv");
  EXPECT_EQ(chooseHelpRoot("", "/build"), "/build");
  EXPECT_EQ(chooseHelpRoot(nullptr, "/build"), "/build");
  EXPECT_EQ(chooseHelpRoot(nullptr, ""), "");
  EXPECT_EQ(chooseHelpRoot("", ""), "");
}

class HelpCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exec = makeOneStateExecutive();
    fs::create_directories(dir.path() / "root" / "etc");
    std::ofstream((dir.path() / "root" / "etc" / "torvhlp.hlb").string(), std::ios::binary)
        << build(kSmallSource);
    resetHostRecord();
  }

  // Scans a HELP line as the command loop does and runs the handler on it.
  Shown help(const std::string& line, const std::string& root) {
    Scanner& scanner = exec->scanner();
    scanner.clearTokens();
    scanner.startNewLine();
    scanner.addPhysicalLine(line);
    EXPECT_FALSE(scanner.scan(ScanMode::LineStart));
    EXPECT_FALSE(scanner.scan(ScanMode::General));
    scanner.setCursor(1);
    std::istringstream in;
    std::ostringstream out, err;
    helpCommand(*exec, root, HelpStreams{in, out, err, false});
    return {out.str(), err.str()};
  }
  std::string root() const { return (dir.path() / "root").string(); }

  ScratchDirectory dir;
  std::unique_ptr<Executive> exec;
};

TEST_F(HelpCommandTest, NamesAndSwitchWordsMakeTheRequest) {
  EXPECT_EQ(help("HELP PL /XA", root()).out,
            "PLOT /XAXIS \n  Xaxis text.\n\nAdditional "
            "information available:\n\nDETAIL    \n");
  EXPECT_EQ(help("help set", root()).out, "SET \n  Set text.\n\n");
  EXPECT_EQ(help("HELP", root()).out, std::string("\n  Root text.\n\n") + kRootList);
  EXPECT_TRUE(hostRecord().lines.empty());
  EXPECT_FALSE(exec->messages().errorFlag());
}

TEST_F(HelpCommandTest, TheRequestIsCutAt32Characters) {
  // "PLOT /XAXIS DETAIL ABCDEFG " takes 27 characters, leaving 5 for the last word.
  const Shown shown = help("HELP PLOT /XAXIS DETAIL ABCDEFG ABCDEFG", root());
  EXPECT_EQ(shown.out,
            "PLOT /XAXIS DETAIL \n  Sorry, no documentation on PLOT /XAXIS DETAIL ABCDEFG ABCDE\n");
}

TEST_F(HelpCommandTest, OtherItemsAreIllegal) {
  for (const char* line : {"HELP PLOT 5", "HELP PLOT 1.5", "HELP PLOT .TRUE.", "HELP PLOT X(1)",
                           "HELP PLOT /XAXIS=T", "HELP PLOT X*"}) {
    SCOPED_TRACE(line);
    resetHostRecord();
    exec->messages().setErrorFlag(false);
    const Shown shown = help(line, root());
    EXPECT_EQ(shown.out, "");
    EXPECT_TRUE(exec->messages().errorFlag());
    ASSERT_FALSE(hostRecord().lines.empty());
    EXPECT_EQ(hostRecord().lines.back(), "Illegal data type following PLOT");
  }
}

TEST_F(HelpCommandTest, AnEmptyRootPathIsAnError) {
  const Shown shown = help("HELP PLOT", "");
  EXPECT_EQ(shown.out, "");
  EXPECT_TRUE(exec->messages().errorFlag());
  ASSERT_FALSE(hostRecord().lines.empty());
  EXPECT_EQ(hostRecord().lines.back(),
            "Can-t find the TORV_ROOT path in order to pick up the TORV help file");
}

TEST_F(HelpCommandTest, TheLibraryPathIsTheRootAndEtcTorvhlp) {
  const Shown shown = help("HELP PLOT", "/nonexistent/torv");
  EXPECT_EQ(shown.err, "Unable to open help library /nonexistent/torv/etc/torvhlp.hlb\n");
}

// The library the build made: every command word, and every switch or keyword of every command,
// has its own topic.
class BuiltLibraryTest : public ::testing::Test {
 protected:
  std::string path() const {
    return std::string(builtInHelpRoot()) + std::string(kHelpLibraryTail);
  }
  std::string firstLine(const std::string& request) const {
    std::istringstream in;
    std::ostringstream out, err;
    showHelp(path(), request, 0, HelpStreams{in, out, err, false});
    EXPECT_EQ(err.str(), "") << request;
    EXPECT_EQ(out.str().find("Sorry"), std::string::npos) << request;
    return out.str().substr(0, out.str().find('\n'));
  }
};

TEST_F(BuiltLibraryTest, DocumentsEveryCommandWord) {
  ASSERT_FALSE(builtInHelpRoot().empty());
  ASSERT_TRUE(fs::exists(path())) << path() << " (built by the torv_help target)";
  for (const char* word :
       {"PROCEDURE", "SYSTEM", "DATA",    "START", "CONTINUE", "EXIT",   "QUIT",   "STOP",
        "OUTPUT",    "SAVE",   "RESTORE", "PLOT",  "PREPARE",  "REINIT", "SET",    "DISPLAY",
        "DISPLY",    "ACTION", "FILE",    "PRINT", "RANGE",    "MERROR", "XERROR", "SPARE",
        "END",       "PAUSE",  "ANALYZE", "HELP",  "MATLAB",   "OPTDES", "ACLIST", "CALIST"}) {
    EXPECT_EQ(firstLine(word), std::string(word) + " ");
  }
  EXPECT_EQ(firstLine("STARTUP SWITCHES"), "STARTUP SWITCHES ");
}

TEST_F(BuiltLibraryTest, DocumentsEverySwitchOfEveryCommand) {
  const struct {
    const char* command;
    std::vector<const char*> words;
    const char* prefix;
  } sets[] = {
      {"MATLAB", {"WRITEPREPARE", "NOWRITEPREPARE"}, "/"},
      {"START",
       {"PLOT", "HI", "LO", "CHARACTER", "TYPE", "RESCALE", "DATA", "SMOOTH", "JACOBIAN"},
       "/"},
      {"CONTINUE",
       {"PLOT", "HI", "LO", "CHARACTER", "TYPE", "RESCALE", "DATA", "SMOOTH", "JACOBIAN"},
       "/"},
      {"OUTPUT", {"NCIOUT", "CLEAR", "ALL", "HI", "LO", "CHARACTER", "TYPE"}, "/"},
      {"SAVE", {"BINARY", "NOBINARY", "FILE", "STATES", "ICS", "EVENTS"}, "/"},
      {"RESTORE", {"FILE", "STATES", "EVENTS", "NOEVENTS"}, "/"},
      {"PLOT",
       {"XAXIS", "XHI",   "XLO",   "XTAG",  "XLOG",      "NOXLOG", "SAME", "OVER",
        "ALL",   "DATA",  "HI",    "LO",    "CHARACTER", "RUN",    "TYPE", "TAG",
        "LOG",   "NOLOG", "COLOR", "WIDTH", "STYLE",     "CLOSE"},
       "/"},
      {"PREPARE", {"CLEAR", "ALL"}, "/"},
      {"DISPLAY", {"ALL", "PROCEDURE", "CONSTANTS", "VARIABLES", "VERSION"}, "/"},
      {"ACTION", {"VARIABLE", "VALUE", "LOCATION", "CLEAR"}, "/"},
      {"FILE", {"CMDFILE", "DISFILE", "RRRFILE", "PRNFILE", "PLTFILE", "CLOSE"}, "/"},
      {"PRINT", {"ALL", "IVAR", "ILO", "IHI", "RUN", "NCIPRN", "FILE", "NOHEADER"}, "/"},
      {"RANGE", {"ALL", "IVAR", "ILO", "IHI", "TIMES", "RUN"}, "/"},
      {"ANALYZE",
       {"FREEZE",   "CONTRL", "CONTROL", "OBSERVE", "RELEASE", "CLEAR",     "EIGEN",  "TRIM",
        "JACOBIAN", "BODE",   "NICHOLS", "NYQUIST", "INVNYQ",  "ROOTLOCUS", "ZEROS",  "STATUS",
        "VECTORS",  "DELAY",  "DISPLAY", "DISPLY",  "LIST",    "RMSEMX",    "NITRMX", "FRACPM",
        "FRACDL",   "XINC",   "MINC",    "INC",     "MUMAX",   "CINDEX",    "OINDEX", "FREQMN",
        "FREQMX",   "PHASMN", "PHASMX",  "GAINMN",  "GAINMX",  "REALMN",    "REALMX", "IMAGMN",
        "IMAGMX",   "DEGREE", "HERTZ",   "GAINDB",  "FLOGSC",  "GLOGSC"},
       ""},
  };
  for (const auto& set : sets) {
    for (const char* word : set.words) {
      const std::string request = std::string(set.command) + " " + set.prefix + word;
      EXPECT_EQ(firstLine(request), request + " ");
    }
  }
}

// The examples under ANALYZE's Format run in the model as they stand: every name in them is
// a keyword or one of the model's variables.
TEST_F(BuiltLibraryTest, AnalyzeExamplesRunInTheModel) {
  std::istringstream in;
  std::ostringstream out, err;
  showHelp(path(), "ANALYZE", 0, HelpStreams{in, out, err, false});
  std::istringstream text(out.str());
  std::vector<std::string> examples;
  for (std::string line; std::getline(text, line);) {
    // Indented (the first line names the topic).
    const std::size_t at = line.find_first_not_of(' ');
    if (at != std::string::npos && at > 0 && line.compare(at, 8, "ANALYZE ") == 0) {
      examples.push_back(line.substr(at));
    }
  }
  ASSERT_EQ(examples.size(), 3u) << out.str();
  ScratchDirectory dir;
  PluginSession session("-nC");
  session.take();
  for (const std::string& example : examples) {
    SCOPED_TRACE(example);
    session.command(example);
    for (const std::string& l : session.take()) {
      EXPECT_EQ(l.find("Can-t find"), std::string::npos) << l;
      EXPECT_NE(l, kNote);
    }
  }
}

}  // namespace
}  // namespace torv::testing
