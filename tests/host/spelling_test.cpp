// spelling_test.cpp - the host's "did you mean" note: the edit distance it ranks by, the choice
// of the nearest known words, and the note after the executive's own message in a real session.
#include "../../app/spelling.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../app/completion.h"

namespace torv::host {
namespace {

using Words = std::vector<std::string>;

TEST(Spelling, DistanceCountsASwapOfNeighboursAsOneEdit) {
  struct Case {
    const char* a;
    const char* b;
    int limit;
    int expected;
  } cases[] = {
      {"RLAOD", "RLOAD", 2, 1},     // neighbours swapped
      {"rload", "RLOAD", 2, 0},     // case does not count
      {"TSTP", "TSTOP", 2, 1},      // one left out
      {"TSTOPP", "TSTOP", 2, 1},    // one too many
      {"TSXOP", "TSTOP", 2, 1},     // one mistyped
      {"DISPALY", "DISPLY", 2, 1},  // A left in the wrong place
      {"ABCD", "BADC", 3, 2},       // two swaps
      {"CA", "ABC", 3, 3},          // no swap of letters that are not neighbours afterwards
      {"WXYZ", "ABCD", 2, 3},       // beyond the limit: limit + 1
      {"A", "ABCDEF", 2, 3},        // lengths alone exceed it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(spellingDistance(c.a, c.b, c.limit), c.expected);
    EXPECT_EQ(spellingDistance(c.b, c.a, c.limit), c.expected);
  }
}

TEST(Spelling, NearestWordsWithinWhatTheLengthAllows) {
  const std::vector<std::string_view> names = {"RLOAD", "RLOAD2",  "TSTOP",  "TITLE", "VDC1",
                                               "VDC2",  "DISPLAY", "DISPLY", "WRM",   "T"};
  struct Case {
    const char* word;
    Words expected;
  } cases[] = {
      {"RLAOD", {"RLOAD"}},        // one edit beats RLOAD2's two
      {"DISPALY", {"DISPLAY"}},    // the word's own length wins a tie
      {"VDC3", {"VDC1", "VDC2"}},  // equals keep their order
      {"WRN", {"WRM"}},            // three letters: one edit allowed
      {"WXRN", {}},                // four letters: two edits are too many
      {"TSTPO", {"TSTOP"}},
      {"RLOAD", {}},  // the word itself is no suggestion
      {"TT", {}},     // two letters: any guess would be a guess
      {"ZZZZZZZ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(nearestSpellings(c.word, names), c.expected);
  }
  EXPECT_EQ(didYouMean({}), "");
  EXPECT_EQ(didYouMean({"A"}), "did you mean A?");
  EXPECT_EQ(didYouMean({"A", "B"}), "did you mean A or B?");
  EXPECT_EQ(didYouMean({"A", "B", "C"}), "did you mean A, B or C?");
}

class Words3 final : public Vocabulary {
 public:
  Words commandWords() override { return {"DISPLAY", "DISPLY", "START", "STOP", "SET"}; }
  Words switchWords(std::string_view) override { return {}; }
  Words variableNames() override { return {"RLOAD", "TSTOP", "WRM"}; }
  Words procedureNames() override { return {"STEPUP"}; }
  Words helpTopics(const std::vector<std::string>&) override { return {}; }
  Words fileNames(std::string_view, std::string_view) override { return {}; }
};

TEST(Spelling, OnlyTheNotFoundMessagesGetANote) {
  Words3 words;
  struct Case {
    const char* line;
    const char* note;
  } cases[] = {
      {"Can-t find RLAOD", "did you mean RLOAD?"},
      {"Illegal command word STRAT", "did you mean START?"},
      {"Illegal command word STEPPU", "did you mean STEPUP?"},  // procedures are commands too
      {"Can-t find STRAT", ""},                                 // names are not commands
      {"Can-t find W*X", ""},                                   // a pattern is no misspelling
      {"Can-t find NOTHINGLIKEIT", ""},
      {" .......... Note above message", ""},
      {"Can-t find", ""},
      {"RLAOD", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(suggestionAfter(c.line, words), c.note);
  }
}

}  // namespace
}  // namespace torv::host
