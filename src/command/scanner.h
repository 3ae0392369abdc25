// scanner.h - the command-line scanner: line preprocessing, line assembly and the
// table-driven automaton that turns the current command line into typed tokens.
//
// The current line lives in zone 6 of the table space, one character per word; the tokens of
// the current command live in zone 2 as (type, value) word pairs. Token values that are texts
// or doubles are table-space handles owned by the token list and freed by clearTokens().
#ifndef TORV_COMMAND_SCANNER_H
#define TORV_COMMAND_SCANNER_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/message_sink.h"
#include "runtime/table_space.h"

namespace torv {

// Start modes of the automaton. The command loop scans the first word in LineStart mode and
// the rest of the command in the mode of its command word.
enum class ScanMode { LineStart, General, ProcedureHeader, RawText, DataHeader, Argument, Skip };

enum TokenType : int {
  kInteger = 2,
  kLogical = 3,       // -1 true, 0 false
  kReal = 4,          // handle of a double
  kString = 5,        // handle of the characters, case kept
  kSwitch = 6,        // "/" word
  kSwitchAssign = 7,  // "/" word followed by "="
  kName = 8,
  kNameAssign = 9,          // name followed by "="
  kSubscriptedName = 10,    // name followed by "(": subscript items follow
  kSubscriptedAssign = 11,  // subscripted name whose list is followed by "="
  kWildcard = 12,           // pattern with "*" or "?"
  kWildcardAssign = 13,
  kSubscriptedWildcard = 14,
  kSubscriptedWildcardAssign = 15,
  kSubscriptName = 16,     // name inside a subscript list
  kSubscriptInteger = 17,  // integer inside a subscript list
  kRepeatCount = 18,       // integer followed by "*"
  kRawText = 19,           // procedure arguments and defaults, SYSTEM text
};

// Token classes handlers dispatch on (0 for a type outside the table).
enum TokenClass : int {
  kNoClass = 0,
  kSwitchClass = 1,          // 6, 7
  kConstantClass = 2,        // 2-5 (and 1, a single real put back by the value reader)
  kNameClass = 3,            // 8, 10
  kTargetClass = 4,          // 9, 11
  kWildcardClass = 5,        // 12, 14
  kWildcardTargetClass = 6,  // 13, 15
  kRepeatClass = 7,          // 18
  kSubscriptOrTextClass = 8  // 16, 17, 19
};

// Class of each token type 0..19.
inline constexpr int kTokenClassOf[20] = {0, 2, 2, 2, 2, 2, 1, 1, 3, 4,
                                          3, 4, 5, 6, 5, 6, 8, 8, 7, 8};

constexpr int tokenClass(int type) {
  return type >= 0 && type < 20 ? kTokenClassOf[type] : static_cast<int>(kNoClass);
}

// True for the token types whose value word is a table-space handle.
constexpr bool tokenHoldsHandle(int type) {
  return type == 4 || type == 5 || (type >= 6 && type <= 16) || type == 19;
}

struct Token {
  int type = 0;
  Word value = 0;
};

// Where a line kept by pushLine() sits in zone 6 and how far it was scanned.
struct LineState {
  std::int32_t base = 0;  // zone-6 index of its first character (0-based)
  std::int32_t length = 0;
  std::int32_t position = 0;  // scan position within the line
};

class Scanner {
 public:
  static constexpr std::int32_t kIntegerLimit = 2147483647;
  static constexpr std::int32_t kPieceWidth = 70;  // width of the syntax-error line pieces

  Scanner(TableSpace& tables, MessageSink& messages);
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // ---- the current line ----
  // Preprocesses one physical line and appends it to the current line. Without a pending
  // continuation the current line is discarded first. Returns true when the assembled line
  // ends in a continuation mark: the next physical line from the same source must be added
  // before the line is scanned.
  bool addPhysicalLine(std::string_view raw);
  bool continuationPending() const { return continuing_; }
  // The source of a continued line has no next line: what was assembled is the whole line.
  void endContinuation() { continuing_ = false; }
  // Discards the current line (lines kept below it by pushLine() stay) and resets the
  // preprocessing state.
  void startNewLine();
  // Empties zone 6 altogether (reset on re-entry).
  void clearAllLines();
  // Command text is left on the current line after the scan position.
  bool lineRemaining() const { return !continuing_ && position_ < length_; }
  std::int32_t lineLength() const { return length_; }
  std::int32_t scanPosition() const { return position_; }
  std::string lineText() const;
  std::string restOfLine() const;  // from the scan position to the end of the line
  void skipRestOfLine() { position_ = length_; }
  // Keeps the current line (a procedure's caller) below the lines that follow and returns
  // its state for restoreLine().
  LineState pushLine();
  // Returns to a line kept by pushLine(), dropping every line assembled above it.
  void restoreLine(const LineState& saved);

  // ---- scanning ----
  // Scans from the scan position in the given start mode and appends tokens. Returns true
  // when an error was reported (a syntax error, after which the rest of the command has been
  // skipped, or an integer too big for the machine).
  bool scan(ScanMode mode);

  // ---- the token list ----
  int tokenCount() const;
  Token token(int index) const;            // 0-based
  std::string tokenText(int index) const;  // text of a handle-valued token
  double tokenDouble(int index) const;     // value of a real token
  std::optional<Token> next();             // reads at the cursor and advances it
  std::optional<Token> peek() const;
  int cursor() const { return cursor_; }
  void setCursor(int index) { cursor_ = index; }
  void rewind() { cursor_ = 0; }
  // Replaces a token; the previous value's handle, if it had one, is freed.
  void replaceToken(int index, int type, Word value);
  // Frees every handle-valued token value, empties zone 2 and resets the cursor.
  void clearTokens();

 private:
  enum class Pre : std::uint8_t {
    CommandStart,
    SetS,
    SetSE,
    SetSET,
    SystemWord,  // a prefix of SYSTEM at a command start
    RawBody,     // SYSTEM's text: kept exactly as typed
    Body,
    SetBody,
    QuotedText,
    OldSwitch,
    String
  };
  enum class RunResult { Done, SyntaxError };

  // line helpers
  int charAt(std::int32_t i) const;  // character of the current line, -1 past its end
  void storeAssembled(std::int64_t index, char c);
  void putPre(char c);
  bool preprocess(std::string_view raw, bool& commentSeen);
  void rememberLastNonBlank();
  void resetPreprocessing();

  // automaton helpers
  RunResult run(int startState, std::int32_t& errorPosition);
  void emit(int type, std::int32_t from, std::int32_t to);
  bool assign();
  void appendToken(int type, Word value);
  std::int32_t integerValue(std::int32_t from, std::int32_t to);
  double realValue(std::int32_t from, std::int32_t to);
  void reportSyntaxError(std::int32_t errorPosition);

  TableSpace& tables_;
  MessageSink& messages_;

  // current line
  std::int32_t base_ = 0;
  std::int32_t length_ = 0;
  std::int32_t position_ = 0;
  bool continuing_ = false;

  // preprocessing state, carried over to a continuation line
  Pre pre_ = Pre::CommandStart;
  Pre afterString_ = Pre::Body;
  char delimiter_ = '"';
  std::size_t systemMatched_ = 0;        // letters of SYSTEM read at the command start
  char lastNonBlank_ = 0;                // of the current command, in assembled text
  std::int64_t lastNonBlankIndex_ = -1;  // its index in the assembled line
  std::int64_t commandStart_ = 0;        // assembled index where the current command began
  std::string work_;                     // the physical line being preprocessed

  // scan state
  int cursor_ = 0;
  int scanFirstToken_ = 0;    // tokens before it belong to earlier scans of the command
  int lastSubscripted_ = -1;  // index of the latest subscripted name or wildcard
  bool integerError_ = false;
  std::string scratch_;  // token text being built
};

}  // namespace torv

#endif
