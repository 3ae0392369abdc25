// scanner_test.cpp - tests of line preprocessing, line assembly and the scanner's start modes.
#include "command/scanner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/message_sink.h"
#include "runtime/table_space.h"

namespace torv {
namespace {

class ThrowingFaults : public TableFaultSink {
 public:
  [[noreturn]] void tableError(std::string_view line) override {
    throw std::runtime_error(std::string(line));
  }
  [[noreturn]] void tablePlain(std::string_view line) override {
    throw std::runtime_error(std::string(line));
  }
};

class RecordingSink : public MessageSink {
 public:
  struct Entry {
    std::string kind;  // error, note, print, line, plain
    std::string text;  // template or line text
    Word value1 = 0;
  };
  void error(std::string_view t, Word v1, Word) override {
    flag = true;
    entries.push_back({"error", std::string(t), v1});
  }
  void note(std::string_view t, Word v1, Word) override {
    entries.push_back({"note", std::string(t), v1});
  }
  void print(std::string_view t, Word v1, Word) override {
    entries.push_back({"print", std::string(t), v1});
  }
  void line(std::string_view text, bool display) override {
    entries.push_back({display ? "line" : "line-nodisplay", std::string(text), 0});
  }
  void plainLine(std::string_view text) override {
    entries.push_back({"plain", std::string(text), 0});
  }
  bool errorFlag() const override { return flag; }
  void setErrorFlag(bool on) override { flag = on; }

  std::vector<Entry> entries;
  bool flag = false;
};

class ScannerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tables.initialize(128000));
    tables.resetHeap();
  }

  // The tokens of the list as "type:text" ("type:value" for numbers, T/F for logicals).
  std::vector<std::string> tokens() const {
    std::vector<std::string> out;
    for (int i = 0; i < scanner.tokenCount(); ++i) {
      const Token t = scanner.token(i);
      std::string s = std::to_string(t.type) + ":";
      if (t.type == kInteger || t.type == kSubscriptInteger || t.type == kRepeatCount) {
        s += std::to_string(t.value);
      } else if (t.type == kLogical) {
        s += t.value == -1 ? "T" : (t.value == 0 ? "F" : "?");
      } else if (t.type == kReal) {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%.15g", scanner.tokenDouble(i));
        s += buffer;
      } else {
        s += scanner.tokenText(i);
      }
      out.push_back(s);
    }
    return out;
  }

  // One whole command: its first word in line-start mode, the rest in the given mode.
  bool scanCommand(ScanMode mode) {
    bool failed = scanner.scan(ScanMode::LineStart);
    if (!failed && scanner.tokenCount() > 0) failed = scanner.scan(mode);
    return failed;
  }

  std::vector<std::string> scanOne(const std::string& line, ScanMode mode) {
    scanner.clearTokens();
    EXPECT_FALSE(scanner.addPhysicalLine(line)) << line;
    EXPECT_FALSE(scanCommand(mode)) << line;
    return tokens();
  }

  bool hasError(std::string_view templ) const {
    for (const auto& e : messages.entries) {
      if (e.kind == "error" && e.text == templ) return true;
    }
    return false;
  }

  // The pieces and star lines written after "Syntax error....".
  std::vector<std::string> errorDisplay() const {
    std::vector<std::string> out;
    bool seen = false;
    for (const auto& e : messages.entries) {
      if (e.kind == "error")
        seen = e.text == "Syntax error....";
      else if (seen && e.kind == "line")
        out.push_back(e.text);
    }
    return out;
  }

  ThrowingFaults faults;
  TableSpace tables{faults};
  RecordingSink messages;
  Scanner scanner{tables, messages};
};

struct TokenCase {
  const char* line;
  ScanMode mode;
  std::vector<std::string> expected;
};

TEST_F(ScannerTest, CommandsGiveTheDocumentedTokens) {
  const ScanMode G = ScanMode::General;
  const TokenCase cases[] = {
      {"SET A=1", G, {"8:SET", "9:A", "2:1"}},
      {"set a = -15 , b=+7", G, {"8:SET", "9:A", "2:-15", "9:B", "2:7"}},
      {"SET X=1.5", G, {"8:SET", "9:X", "4:1.5"}},
      {"SET X=1.5E3", G, {"8:SET", "9:X", "4:1500"}},
      {"SET X=1.5D3", G, {"8:SET", "9:X", "4:1500"}},
      {"SET X=1.5d-3 Y=.5 Z=5. W=-.25E+1 V=2e2",
       G,
       {"8:SET", "9:X", "4:0.0015", "9:Y", "4:0.5", "9:Z", "4:5", "9:W", "4:-2.5", "9:V", "4:200"}},
      {"SET X=15", G, {"8:SET", "9:X", "2:15"}},
      {"SET X=3*0.0", G, {"8:SET", "9:X", "18:3", "4:0"}},
      {"SET L=.TRUE.,.T.,.FALSE.,.F.,.TOFU.,.true.",
       G,
       {"8:SET", "9:L", "3:T", "3:T", "3:F", "3:F", "3:F", "3:T"}},
      {"SET X(1,I)=2", G, {"8:SET", "11:X", "17:1", "16:I", "2:2"}},
      {"SET X (1 , -2 j) = 2", G, {"8:SET", "11:X", "17:1", "17:-2", "16:J", "2:2"}},
      {"PLOT X(2) Y", G, {"8:PLOT", "10:X", "17:2", "8:Y"}},
      {"SET T=\"Ab c\"", G, {"8:SET", "9:T", "5:Ab c"}},
      {"SET T=\"a\"\"b\",U='it''s'", G, {"8:SET", "9:T", "5:a\"b", "9:U", "5:it's"}},
      {"SET TITLE='X'", G, {"8:SET", "9:TITLE", "5:X"}},
      {"PRINT 'ALL'", G, {"8:PRINT", "6:ALL"}},
      {"PRINT X,'ALL','RUN'", G, {"8:PRINT", "8:X", "6:ALL", "6:RUN"}},
      {"OUTPUT 'NCIOUT'=5", G, {"8:OUTPUT", "7:NCIOUT", "2:5"}},
      {"output /hi=5 x/lo = -1", G, {"8:OUTPUT", "7:HI", "2:5", "8:X", "7:LO", "2:-1"}},
      {"DISPLAY Z*, ?ALG", G, {"8:DISPLAY", "12:Z*", "12:?ALG"}},
      {"SET *X=1 Z*(2)=1", G, {"8:SET", "13:*X", "2:1", "15:Z*", "17:2", "2:1"}},
      {"PLOT Q?(1)", G, {"8:PLOT", "14:Q?", "17:1"}},
      {"SET A=B", G, {"8:SET", "9:A", "8:B"}},
      {"D a.b_1 _X", G, {"8:D", "8:A.B_1", "8:_X"}},
      {"SET A=1 ! the rest; is a comment", G, {"8:SET", "9:A", "2:1"}},
      {"  \"any label\" SET A=1", G, {"8:SET", "9:A", "2:1"}},
      {"PRINT/ALL", G, {"8:PRINT", "6:ALL"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scanOne(c.line, c.mode), c.expected) << c.line;
  }
  EXPECT_TRUE(messages.entries.empty());
}

TEST_F(ScannerTest, RealsThatUnderflowBecomeZero) {
  ASSERT_EQ(scanOne("SET C=1E-400 D=-0.001d-99999 E=0.000E99999", ScanMode::General).size(), 7u);
  EXPECT_EQ(scanner.tokenDouble(2), 0.0);
  EXPECT_EQ(scanner.tokenDouble(4), 0.0);
  EXPECT_EQ(scanner.tokenDouble(6), 0.0);
  EXPECT_TRUE(messages.entries.empty());
}

// A real beyond the double range is refused like a too-big integer: an error naming the
// number, and the scan fails so that the command is not carried out (an infinite TSTOP made
// a run that never ended).
TEST_F(ScannerTest, RealsThatOverflowAreRefused) {
  const char* const cases[] = {"SET TSTOP=1E999", "SET TSTOP=-1D999", "SET A=1 B=1.5E400",
                               "SET X(2)=+9.9E+308"};
  const char* const numbers[] = {"1E999", "-1D999", "1.5E400", "+9.9E+308"};
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    messages.entries.clear();
    messages.flag = false;
    scanner.clearTokens();
    ASSERT_FALSE(scanner.addPhysicalLine(cases[k]));
    EXPECT_TRUE(scanCommand(ScanMode::General)) << cases[k];
    ASSERT_EQ(messages.entries.size(), 1u) << cases[k];
    EXPECT_EQ(messages.entries[0].kind, "line");
    EXPECT_EQ(messages.entries[0].text, std::string("Real is too big for machine: ") + numbers[k]);
    EXPECT_TRUE(messages.flag);
  }
  // The largest double is still a value.
  messages.entries.clear();
  ASSERT_EQ(scanOne("SET A=1.7976931348623157E308", ScanMode::General).size(), 3u);
  EXPECT_EQ(scanner.tokenDouble(2), std::numeric_limits<double>::max());
  EXPECT_TRUE(messages.entries.empty());
}

// SYSTEM's text goes to the command processor as typed: no old-style switches made of its
// quotes, and its ";" and "$" do not start the next command of the line.
TEST_F(ScannerTest, SystemTextIsKeptAsTyped) {
  const TokenCase cases[] = {
      {"SYSTEM echo 'one;echo SECOND'",
       ScanMode::RawText,
       {"8:SYSTEM", "19:echo 'one;echo SECOND'"}},
      {"sy echo \"a  b\" $HOME; x='y' !z",
       ScanMode::RawText,
       {"8:SY", "19:echo \"a  b\" $HOME; x='y' !z"}},
      {"  Syst\tprintf '%s' 'it''s'", ScanMode::RawText, {"8:SYST", "19:printf '%s' 'it''s'"}},
  };
  for (const auto& c : cases) {
    scanner.clearTokens();
    ASSERT_FALSE(scanner.addPhysicalLine(c.line)) << c.line;
    EXPECT_EQ(scanner.lineText(), c.line);
    EXPECT_FALSE(scanCommand(c.mode)) << c.line;
    EXPECT_EQ(tokens(), c.expected) << c.line;
  }
  // A SYSTEM after ";" is raw too; a word that only begins like SYSTEM is an ordinary
  // command body, whose quotes are switches.
  ASSERT_FALSE(scanner.addPhysicalLine("PRINT 'A'; SYS echo 'q'; PRINT 'B'"));
  EXPECT_EQ(scanner.lineText(), "PRINT /A ; SYS echo 'q'; PRINT 'B'");
  ASSERT_FALSE(scanner.addPhysicalLine("SYSTEMS 'ALL'"));
  EXPECT_EQ(scanner.lineText(), "SYSTEMS /ALL");
  EXPECT_TRUE(messages.entries.empty());
}

TEST_F(ScannerTest, OtherStartModes) {
  const TokenCase cases[] = {
      {"PROCEDURE P(A, B=5, C=\"x y\")",
       ScanMode::ProcedureHeader,
       {"8:PROCEDURE", "8:P", "8:A", "9:B", "19:5", "9:C", "19:\"x y\""}},
      {"PROC q ( d = X(1,2) , e='a b' )",
       ScanMode::ProcedureHeader,
       {"8:PROC", "8:Q", "9:D", "19:X(1,2)", "9:E", "19:'a b'"}},
      {"PROC R", ScanMode::ProcedureHeader, {"8:PROC", "8:R"}},
      {"PROC R()", ScanMode::ProcedureHeader, {"8:PROC", "8:R"}},
      {"P 1 B=2", ScanMode::Argument, {"8:P", "19:1", "9:B", "19:2"}},
      {"P \"a b\", X(1, 2) -3,abc 'ALL'",
       ScanMode::Argument,
       {"8:P", "19:\"a b\"", "19:X(1, 2)", "19:-3", "8:ABC", "19:/ALL"}},
      {"SYSTEM ls -l; echo $HOME ! not a comment",
       ScanMode::RawText,
       {"8:SYSTEM", "19:ls -l; echo $HOME ! not a comment"}},
      {"SYSTEM", ScanMode::RawText, {"8:SYSTEM"}},
      {"SYSTEM    ", ScanMode::RawText, {"8:SYSTEM"}},
      {"DATA D (T, X(2))", ScanMode::DataHeader, {"8:DATA", "8:D", "8:T", "10:X", "17:2"}},
      {"DATA D(t x (1,-2) Y)",
       ScanMode::DataHeader,
       {"8:DATA", "8:D", "8:T", "10:X", "17:1", "17:-2", "8:Y"}},
      {"DATA E", ScanMode::DataHeader, {"8:DATA", "8:E"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scanOne(c.line, c.mode), c.expected) << c.line;
  }
  EXPECT_TRUE(messages.entries.empty());
}

TEST_F(ScannerTest, SeveralCommandsOnOneLine) {
  ASSERT_FALSE(scanner.addPhysicalLine("SET A=1;DISPLAY A$ s title=\"A;B\"; ; ! done"));
  std::vector<std::vector<std::string>> commands;
  while (scanner.lineRemaining()) {
    scanner.clearTokens();
    ASSERT_FALSE(scanCommand(ScanMode::General));
    if (scanner.tokenCount() > 0) commands.push_back(tokens());
  }
  const std::vector<std::vector<std::string>> expected = {
      {"8:SET", "9:A", "2:1"}, {"8:DISPLAY", "8:A"}, {"8:S", "9:TITLE", "5:A;B"}};
  EXPECT_EQ(commands, expected);
}

TEST_F(ScannerTest, SetBodyKeepsSingleQuotedStrings) {
  ASSERT_FALSE(scanner.addPhysicalLine("S TITLE='A;B' 'C'; PRINT 'D'"));
  EXPECT_EQ(scanner.lineText(), "S TITLE='A;B' 'C'; PRINT /D");
}

TEST_F(ScannerTest, ContinuationMarksJoinLines) {
  struct Case {
    std::vector<const char*> lines;
    const char* assembled;
  };
  const Case cases[] = {
      {{"SET A=1,&", "B=2"}, "SET A=1,B=2"},
      {{"SET A=1, &   ", "B=2"}, "SET A=1, B=2"},
      {{"SET A=1, ...", "B=2"}, "SET A=1, B=2"},
      {{"SET X=1....", "5"}, "SET X=1.5"},  // only the mark goes
      {{"SET A=1, & ! more to come", "B=2"}, "SET A=1, B=2"},
      {{"SET T=\"AB&", "C;D\""}, "SET T=\"ABC;D\""},
      {{"PRINT X, &", "'ALL'"}, "PRINT X  /ALL"},  // the "," before the switch goes
      {{"FILE F= &", "'a.cmd'"}, "FILE F= 'a.cmd'"},
      {{"SET A=1;&", "S T='x'"}, "SET A=1;S T='x'"},
      {{"SET A=1 ! a comment &"}, "SET A=1 ! a comment &"},  // no mark inside a comment
  };
  for (const auto& c : cases) {
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      const bool more = scanner.addPhysicalLine(c.lines[i]);
      EXPECT_EQ(more, i + 1 < c.lines.size()) << c.lines[i];
      EXPECT_EQ(scanner.lineRemaining(), !more && scanner.lineLength() > 0);
    }
    EXPECT_EQ(scanner.lineText(), c.assembled);
  }
  // The quote on the continuation line is still an old-style switch of the same command.
  ASSERT_TRUE(scanner.addPhysicalLine("PRINT &"));
  EXPECT_EQ(scanOne("'ALL'", ScanMode::General), (std::vector<std::string>{"8:PRINT", "6:ALL"}));
}

TEST_F(ScannerTest, CommentsAndEmptyCommandsGiveNoToken) {
  for (const char* line : {"", "   ", "! only a comment", " ; $ ;", "'quoted' ! c", "\"x\""}) {
    scanner.clearTokens();
    ASSERT_FALSE(scanner.addPhysicalLine(line));
    int scans = 0;
    while (scanner.lineRemaining() && scans < 10) {
      EXPECT_FALSE(scanner.scan(ScanMode::LineStart)) << line;
      ++scans;
    }
    EXPECT_EQ(scanner.tokenCount(), 0) << line;
    EXPECT_FALSE(scanner.lineRemaining()) << line;
  }
}

TEST_F(ScannerTest, IntegerTooBigIsCapped) {
  struct Case {
    const char* line;
    std::vector<std::string> expected;
    Word reported;
  };
  const Case cases[] = {
      {"SET N=99999999999", {"8:SET", "9:N", "2:2147483647"}, 2147483647},
      {"SET N=-99999999999", {"8:SET", "9:N", "2:-2147483647"}, -2147483647},
      {"SET X(99999999999)=1", {"8:SET", "11:X", "17:2147483647", "2:1"}, 2147483647},
      {"SET X=99999999999*1", {"8:SET", "9:X", "18:2147483647", "2:1"}, 2147483647},
  };
  for (const auto& c : cases) {
    messages.entries.clear();
    scanner.clearTokens();
    ASSERT_FALSE(scanner.addPhysicalLine(c.line));
    EXPECT_TRUE(scanCommand(ScanMode::General)) << c.line;
    EXPECT_EQ(tokens(), c.expected) << c.line;
    ASSERT_EQ(messages.entries.size(), 1u) << c.line;
    EXPECT_EQ(messages.entries[0].kind, "error");
    EXPECT_EQ(messages.entries[0].text, "Integer is too big for machine. Using %i");
    EXPECT_EQ(messages.entries[0].value1, c.reported);
    EXPECT_FALSE(scanner.lineRemaining());
  }
  messages.entries.clear();
  EXPECT_EQ(scanOne("SET N=2147483647 M=-2147483647", ScanMode::General),
            (std::vector<std::string>{"8:SET", "9:N", "2:2147483647", "9:M", "2:-2147483647"}));
  EXPECT_TRUE(messages.entries.empty());
}

// The display under "Syntax error....": pieces of 70 and star lines up to the failing token.
std::vector<std::string> expectedDisplay(const std::string& line, std::size_t at) {
  std::vector<std::string> out;
  for (std::size_t start = 0; start < line.size(); start += 70) {
    out.push_back(line.substr(start, 70));
    if (at >= start + 70) {
      out.push_back(std::string(70, '*'));
    } else if (at >= start) {
      out.push_back(std::string(at - start + 1, '*'));
    }
  }
  return out;
}

TEST_F(ScannerTest, SyntaxErrorsShowWhereTheTokenBegan) {
  struct Case {
    std::string line;
    ScanMode mode;
    std::size_t at;
  };
  const Case cases[] = {
      {"1SET A=1", ScanMode::General, 0},
      {"  9", ScanMode::General, 2},
      {"SET =1", ScanMode::General, 4},
      {"SET A=1 =2", ScanMode::General, 8},
      {"SET X==1", ScanMode::General, 6},
      {"SET T=\"abc", ScanMode::General, 6},
      {"SET T='abc", ScanMode::General, 6},
      {"SET X(1", ScanMode::General, 7},
      {"SET X()=1", ScanMode::General, 6},
      {"SET A=1X", ScanMode::General, 7},
      {"PRINT X,/ALL", ScanMode::General, 8},
      {"PRINT /1", ScanMode::General, 6},
      {"SET A=1 /", ScanMode::General, 8},
      {"SET L=.TRUE", ScanMode::General, 6},
      {"SET X=1.5E", ScanMode::General, 6},
      {"SET X=-", ScanMode::General, 6},
      {"SET X=3*/A", ScanMode::General, 8},
      {"SET (1)", ScanMode::General, 4},
      {"PROC P(A", ScanMode::ProcedureHeader, 8},
      {"PROC P(=1)", ScanMode::ProcedureHeader, 7},
      {"PROC P(A=(1,2)", ScanMode::ProcedureHeader, 14},
      {"PROC 1", ScanMode::ProcedureHeader, 5},
      {"P =1", ScanMode::Argument, 2},
      {"P 1=2", ScanMode::Argument, 3},
      {"DATA D (T, X(I))", ScanMode::DataHeader, 13},
      {"DATA D (T", ScanMode::DataHeader, 9},
      {"DATA D T", ScanMode::DataHeader, 7},
  };
  for (const auto& c : cases) {
    messages.entries.clear();
    messages.flag = false;
    scanner.clearTokens();
    ASSERT_FALSE(scanner.addPhysicalLine(c.line));
    EXPECT_TRUE(scanCommand(c.mode)) << c.line;
    EXPECT_TRUE(messages.flag) << c.line;
    ASSERT_FALSE(messages.entries.empty()) << c.line;
    EXPECT_EQ(messages.entries[0].text, "Syntax error....") << c.line;
    EXPECT_EQ(errorDisplay(), expectedDisplay(c.line, c.at)) << c.line;
    EXPECT_FALSE(scanner.lineRemaining()) << c.line;
  }
}

TEST_F(ScannerTest, LongLinesAreShownInPiecesOf70) {
  std::string line = "SET";
  for (int i = 0; line.size() < 150; ++i)
    line += " A" + std::to_string(i) + "=" + std::to_string(i);
  for (std::size_t at : {std::size_t{20}, std::size_t{69}, std::size_t{70}, std::size_t{100}}) {
    std::string bad = line;
    bad[at] = '#';
    messages.entries.clear();
    scanner.clearTokens();
    ASSERT_FALSE(scanner.addPhysicalLine(bad));
    scanCommand(ScanMode::General);
    const auto shown = errorDisplay();
    EXPECT_EQ(shown, expectedDisplay(bad, at)) << at;
    ASSERT_GE(shown.size(), 4u);
    EXPECT_EQ(shown[0], bad.substr(0, 70));
  }
  // Error in the middle piece: 70 stars under the first, none under the last.
  const auto shown = errorDisplay();
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(shown[1], std::string(70, '*'));
  EXPECT_EQ(shown[3], std::string(31, '*'));
  EXPECT_EQ(shown[4], line.substr(140));
}

TEST_F(ScannerTest, ErrorSkipsToTheNextCommand) {
  ASSERT_FALSE(scanner.addPhysicalLine("SET =1 \"x;y\"; DISPLAY A; FOO \"a;b\" $ D B"));
  EXPECT_TRUE(scanCommand(ScanMode::General));
  ASSERT_TRUE(scanner.lineRemaining());
  EXPECT_EQ(scanner.restOfLine(), " DISPLAY A; FOO \"a;b\" $ D B");
  scanner.clearTokens();
  EXPECT_FALSE(scanCommand(ScanMode::General));
  EXPECT_EQ(tokens(), (std::vector<std::string>{"8:DISPLAY", "8:A"}));
  // An unknown command word: the command loop skips the rest of the command.
  scanner.clearTokens();
  EXPECT_FALSE(scanner.scan(ScanMode::LineStart));
  EXPECT_EQ(tokens(), (std::vector<std::string>{"8:FOO"}));
  EXPECT_FALSE(scanner.scan(ScanMode::Skip));
  scanner.clearTokens();
  EXPECT_FALSE(scanCommand(ScanMode::General));
  EXPECT_EQ(tokens(), (std::vector<std::string>{"8:D", "8:B"}));
  EXPECT_FALSE(scanner.lineRemaining());
}

TEST_F(ScannerTest, ControlCharactersAndHighBytesAreSyntaxErrors) {
  const std::string lines[] = {
      "SET X=\x01", "\x80SET", "SET A=\xff\xfe", std::string("SET A=1\0", 8),
      "S\x7f",      "\x1b[A",  "SET X(\x05)=1",  "SET A=#1",
      "SET A=1 @",  "D X~",
  };
  for (const auto& line : lines) {
    messages.entries.clear();
    scanner.clearTokens();
    ASSERT_FALSE(scanner.addPhysicalLine(line));
    EXPECT_TRUE(scanCommand(ScanMode::General)) << line;
    EXPECT_TRUE(hasError("Syntax error....")) << line;
    EXPECT_FALSE(scanner.lineRemaining());
  }
}

TEST_F(ScannerTest, TokenCursorAndReplacement) {
  ASSERT_EQ(scanOne("SET A=1 B", ScanMode::General),
            (std::vector<std::string>{"8:SET", "9:A", "2:1", "8:B"}));
  EXPECT_EQ(tokenClass(scanner.token(0).type), kNameClass);
  EXPECT_EQ(tokenClass(scanner.token(1).type), kTargetClass);
  EXPECT_EQ(tokenClass(scanner.token(2).type), kConstantClass);
  ASSERT_EQ(scanner.next()->type, kName);
  ASSERT_EQ(scanner.peek()->type, kNameAssign);
  EXPECT_EQ(scanner.cursor(), 1);
  scanner.next();
  scanner.next();
  scanner.next();
  EXPECT_FALSE(scanner.next().has_value());
  EXPECT_FALSE(scanner.peek().has_value());
  scanner.rewind();
  EXPECT_EQ(scanner.next()->type, kName);
  // The value reader puts a variable's value in place of its name; the name's handle goes.
  scanner.replaceToken(3, kReal, tables.newDouble(2.5));
  EXPECT_EQ(tokens().back(), "4:2.5");
  scanner.clearTokens();  // a double free would end in the table-space fault path
  EXPECT_EQ(scanner.tokenCount(), 0);
  EXPECT_EQ(scanner.cursor(), 0);
}

TEST_F(ScannerTest, TokenClassTable) {
  const int classes[] = {0, 2, 2, 2, 2, 2, 1, 1, 3, 4, 3, 4, 5, 6, 5, 6, 8, 8, 7, 8, 0};
  for (int type = 0; type <= 20; ++type) EXPECT_EQ(tokenClass(type), classes[type]) << type;
}

TEST_F(ScannerTest, ProcedureLinesRunAboveTheCallersLine) {
  ASSERT_FALSE(scanner.addPhysicalLine("P 5; DISPLAY X"));
  ASSERT_FALSE(scanCommand(ScanMode::Argument));
  EXPECT_EQ(tokens(), (std::vector<std::string>{"8:P", "19:5"}));
  const LineState caller = scanner.pushLine();
  EXPECT_FALSE(scanner.lineRemaining());
  for (const char* body : {"SET X=5", "PRINT 'ALL'"}) {
    scanner.clearTokens();
    ASSERT_FALSE(scanner.addPhysicalLine(body));
    ASSERT_FALSE(scanCommand(ScanMode::General));
  }
  EXPECT_EQ(tokens(), (std::vector<std::string>{"8:PRINT", "6:ALL"}));
  scanner.restoreLine(caller);
  scanner.clearTokens();
  ASSERT_TRUE(scanner.lineRemaining());
  ASSERT_FALSE(scanCommand(ScanMode::General));
  EXPECT_EQ(tokens(), (std::vector<std::string>{"8:DISPLAY", "8:X"}));
  EXPECT_EQ(scanner.lineText(), "P 5; DISPLAY X");
  scanner.clearAllLines();
  EXPECT_EQ(tables.used(kLineZone), 0);
}

// Random byte lines through every start mode: no crash, no hang, every scan makes progress,
// and the table space does not fill up with lost handles.
TEST_F(ScannerTest, RandomLinesScanCleanly) {
  std::mt19937 random(20240611u);
  const std::string alphabet = " \t!\"$;&'()*+-,./0123456789=?ADEFTadeftXYZ_#%:<>@[]^~\x01\x7f\xc3";
  auto randomLine = [&] {
    std::string line(random() % 120, ' ');
    for (auto& c : line) {
      c = random() % 4 == 0 ? static_cast<char>(random() % 256)
                            : alphabet[random() % alphabet.size()];
    }
    return line;
  };
  const ScanMode modes[] = {ScanMode::LineStart, ScanMode::General,    ScanMode::ProcedureHeader,
                            ScanMode::RawText,   ScanMode::DataHeader, ScanMode::Argument,
                            ScanMode::Skip};
  std::int32_t heapAfterWarmUp = 0;
  for (int n = 0; n < 4000; ++n) {
    bool more = scanner.addPhysicalLine(randomLine());
    for (int k = 0; more && k < 3; ++k) more = scanner.addPhysicalLine(randomLine());
    if (more) scanner.startNewLine();
    int scans = 0;
    while (scanner.lineRemaining()) {
      const std::int32_t before = scanner.scanPosition();
      scanner.scan(ScanMode::LineStart);
      if (scanner.tokenCount() > 0) scanner.scan(modes[random() % 7]);
      ASSERT_GT(scanner.scanPosition(), before);
      ASSERT_LE(scanner.scanPosition(), scanner.lineLength());
      ASSERT_LE(++scans, scanner.lineLength());
      for (int i = 0; i < scanner.tokenCount(); ++i) {
        ASSERT_NE(tokenClass(scanner.token(i).type), kNoClass);
      }
      scanner.clearTokens();
    }
    // A mode straight from the start of a fresh line, as a handler might do.
    scanner.addPhysicalLine(randomLine());
    scanner.scan(modes[random() % 7]);
    scanner.clearTokens();
    messages.entries.clear();
    if (n == 100) heapAfterWarmUp = tables.used(kHeapZone);
  }
  EXPECT_LE(tables.used(kHeapZone), heapAfterWarmUp + 2000);
}

}  // namespace
}  // namespace torv
