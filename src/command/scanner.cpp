// scanner.cpp - command-line preprocessing, line assembly and the scanner automaton.
//
// The automaton is one constant table: character class x state -> next state, and one action
// per state (token type or none, un-read flag, next state). Per-mode grammars are written as
// rules in buildAutomaton(); checkAutomaton() proves at compile time that every scan ends.
#include "command/scanner.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <system_error>

namespace torv {
namespace {

// ---- character classes ----

enum CharClass : std::uint8_t {
  kBlank,  // blank, tab
  kEnd,    // end of line and every position past it
  kBang,
  kDquote,
  kSemi,  // ";" and "$"
  kAmp,
  kSquote,
  kLparen,
  kRparen,
  kStar,
  kSign,  // "+" and "-"
  kComma,
  kDot,
  kSlash,
  kDigit,
  kEquals,
  kQuery,
  kLetter,    // A-Z, a-z, "_" except the letters below
  kLetterD,   // D d (exponent)
  kLetterE,   // E e (exponent)
  kLetterTF,  // T F t f (logical constants)
  kOther,     // everything else, control characters and codes above 127 included
  kClassCount
};

constexpr std::array<std::uint8_t, 256> makeClassTable() {
  std::array<std::uint8_t, 256> t{};
  for (auto& c : t) c = kOther;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = t[c + ('a' - 'A')] = kLetter;
  for (int c = '0'; c <= '9'; ++c) t[c] = kDigit;
  t['_'] = kLetter;
  t['D'] = t['d'] = kLetterD;
  t['E'] = t['e'] = kLetterE;
  t['T'] = t['t'] = t['F'] = t['f'] = kLetterTF;
  t[' '] = t['\t'] = kBlank;
  t['!'] = kBang;
  t['"'] = kDquote;
  t[';'] = t['$'] = kSemi;
  t['&'] = kAmp;
  t['\''] = kSquote;
  t['('] = kLparen;
  t[')'] = kRparen;
  t['*'] = kStar;
  t['+'] = t['-'] = kSign;
  t[','] = kComma;
  t['.'] = kDot;
  t['/'] = kSlash;
  t['='] = kEquals;
  t['?'] = kQuery;
  return t;
}
constexpr std::array<std::uint8_t, 256> kClassOf = makeClassTable();

using ClassSet = std::uint32_t;
constexpr ClassSet bit(CharClass c) {
  return ClassSet{1} << c;
}
constexpr ClassSet kAll = (ClassSet{1} << kClassCount) - 1;
constexpr ClassSet kLetters = bit(kLetter) | bit(kLetterD) | bit(kLetterE) | bit(kLetterTF);
constexpr ClassSet kNameChars = kLetters | bit(kDigit) | bit(kDot);
constexpr ClassSet kWildChars = kNameChars | bit(kStar) | bit(kQuery);
constexpr ClassSet kExponent = bit(kLetterD) | bit(kLetterE);
// Characters of an unquoted procedure default and of an unquoted procedure argument.
constexpr ClassSet kDefaultChars = kAll & ~(bit(kBlank) | bit(kEnd) | bit(kComma) | bit(kLparen) |
                                            bit(kRparen) | bit(kSemi) | bit(kBang));
constexpr ClassSet kArgumentChars = kDefaultChars & ~bit(kEquals);
// Inside one level of parentheses of a raw value.
constexpr ClassSet kParenChars =
    kAll & ~(bit(kEnd) | bit(kSemi) | bit(kBang) | bit(kLparen) | bit(kRparen));

// ---- states ----

// clang-format off
enum State : std::uint8_t {
  kStop = 0,
  kEndLine,
  kEndSemi,
  kComment,
  // line start
  kLStart, kLWord, kLDq, kLDqEnd, kLSq, kLSqEnd,
  // general
  kGBlank, kGAfter, kGComma, kGValue, kGEquals,
  kGName, kGNameBlank, kGNameParen, kGWild, kGWildBlank, kGWildParen,
  kGSubOpen, kGSubItem, kGSubName, kGSubInt, kGSubSign, kGSubAfter, kGSubBlank, kGSubClose,
  kGInt, kGSign, kGSignedInt, kGRepeat, kGIntDot, kGDot, kGSignDot, kGFraction,
  kGExponent, kGExponentSign, kGExponentDigits, kGLogical, kGLogicalEnd,
  kGDq, kGDqEnd, kGSq, kGSqEnd, kGSlash, kGSwitch,
  // procedure header
  kPStart, kPName, kPAfterName, kPOpen, kPArgs, kPArg, kPAfterArg, kPEquals, kPDefault,
  kPRaw, kPRawParen, kPDq, kPDqEnd, kPSq, kPSqEnd, kPAfterDefault, kPClose,
  // argument
  kASep, kAAfter, kAValue, kAEquals, kAName, kARaw, kARawParen, kADq, kADqEnd, kASq, kASqEnd,
  // data header
  kDStart, kDName, kDAfterName, kDColumns, kDColumn, kDColumnBlank, kDColumnParen,
  kDAfterColumn, kDAfterColumnBlank, kDSubOpen, kDSubItem, kDSubInt, kDSubSign, kDSubAfter,
  kDSubBlank, kDSubClose, kDClose,
  // raw text
  kRStart, kRText,
  // skip
  kKStart, kKDq, kKSq,
  kStateCount
};
// clang-format on

// Action codes besides the token types 2..19.
constexpr std::int8_t kNoAction = -3;  // fall back to the lexeme's start state, consume nothing
constexpr std::int8_t kAssign = -2;    // "=": retype the target before it
constexpr std::int8_t kError = -1;     // syntax error
constexpr std::int8_t kNone = 0;       // no token

struct Action {
  std::int8_t emit = kNoAction;
  bool unread = false;
  std::uint8_t next = kStop;
};

struct Automaton {
  std::uint8_t next[kStateCount][kClassCount] = {};
  Action action[kStateCount] = {};
};

constexpr Automaton buildAutomaton() {
  Automaton a{};
  auto on = [&a](State from, ClassSet classes, State to) {
    for (int c = 0; c < kClassCount; ++c) {
      if (classes & (ClassSet{1} << c)) a.next[from][c] = to;
    }
  };
  auto act = [&a](State s, int emit, State next, bool unread = false) {
    a.action[s] = Action{static_cast<std::int8_t>(emit), unread, next};
  };
  // End of line, ";" or "$", and "!" comments end every command.
  auto ends = [&](State s) {
    on(s, bit(kEnd), kEndLine);
    on(s, bit(kSemi), kEndSemi);
    on(s, bit(kBang), kComment);
  };
  // A quoted run: the delimiter doubled stands for itself; the end of line leaves it open.
  auto quoted = [&](State body, State close, CharClass delimiter, int emit, State after) {
    on(body, kAll & ~(bit(delimiter) | bit(kEnd)), body);
    on(body, bit(delimiter), close);
    on(close, bit(delimiter), body);
    act(close, emit, after);
  };

  act(kEndLine, kNone, kStop);
  act(kEndSemi, kNone, kStop);
  on(kComment, kAll & ~bit(kEnd), kComment);
  act(kComment, kNone, kStop);

  // Line start: skip blanks and a leading quoted text, then one name and stop.
  on(kLStart, bit(kBlank), kLStart);
  ends(kLStart);
  on(kLStart, kLetters, kLWord);
  on(kLStart, bit(kDquote), kLDq);
  on(kLStart, bit(kSquote), kLSq);
  act(kLStart, kError, kStop);
  on(kLWord, kNameChars, kLWord);
  act(kLWord, kName, kStop);
  quoted(kLDq, kLDqEnd, kDquote, kNone, kLStart);
  quoted(kLSq, kLSqEnd, kSquote, kNone, kLStart);

  // General mode. Between items: kGBlank after blanks (and at the start), kGAfter right after
  // an item, kGComma after a comma (no switch or "=" may follow it), kGValue after "=" or a
  // repeat count (a value may follow).
  auto items = [&](State s) {
    on(s, kLetters, kGName);
    on(s, bit(kStar) | bit(kQuery), kGWild);
    on(s, bit(kDigit), kGInt);
    on(s, bit(kSign), kGSign);
    on(s, bit(kDot), kGDot);
    on(s, bit(kDquote), kGDq);
    on(s, bit(kSquote), kGSq);
  };
  on(kGBlank, bit(kBlank), kGBlank);
  items(kGBlank);
  on(kGBlank, bit(kSlash), kGSlash);
  on(kGBlank, bit(kEquals), kGEquals);
  on(kGBlank, bit(kComma), kGComma);
  ends(kGBlank);
  act(kGBlank, kError, kStop);
  on(kGAfter, bit(kBlank), kGBlank);
  on(kGAfter, bit(kComma), kGComma);
  on(kGAfter, bit(kSlash), kGSlash);
  on(kGAfter, bit(kEquals), kGEquals);
  ends(kGAfter);
  act(kGAfter, kError, kStop);
  on(kGComma, bit(kBlank), kGComma);
  items(kGComma);
  ends(kGComma);
  act(kGComma, kError, kStop);
  on(kGValue, bit(kBlank), kGValue);
  items(kGValue);
  ends(kGValue);
  act(kGValue, kError, kStop);
  act(kGEquals, kAssign, kGValue);

  // Names and wildcards, possibly followed (after blanks) by a subscript list.
  on(kGName, kNameChars, kGName);
  on(kGName, bit(kStar) | bit(kQuery), kGWild);
  on(kGName, bit(kLparen), kGNameParen);
  on(kGName, bit(kBlank), kGNameBlank);
  act(kGName, kName, kGAfter);
  on(kGNameBlank, bit(kBlank), kGNameBlank);
  on(kGNameBlank, bit(kLparen), kGNameParen);
  act(kGNameBlank, kName, kGBlank);
  act(kGNameParen, kSubscriptedName, kGSubOpen, true);  // "(" is read again by kGSubOpen
  on(kGWild, kWildChars, kGWild);
  on(kGWild, bit(kLparen), kGWildParen);
  on(kGWild, bit(kBlank), kGWildBlank);
  act(kGWild, kWildcard, kGAfter);
  on(kGWildBlank, bit(kBlank), kGWildBlank);
  on(kGWildBlank, bit(kLparen), kGWildParen);
  act(kGWildBlank, kWildcard, kGBlank);
  act(kGWildParen, kSubscriptedWildcard, kGSubOpen, true);

  // Subscript list: integers and names separated by blanks or ",".
  on(kGSubOpen, bit(kLparen), kGSubItem);
  act(kGSubOpen, kError, kStop);
  on(kGSubItem, bit(kBlank), kGSubItem);
  on(kGSubItem, kLetters, kGSubName);
  on(kGSubItem, bit(kDigit), kGSubInt);
  on(kGSubItem, bit(kSign), kGSubSign);
  act(kGSubItem, kError, kStop);
  on(kGSubName, kNameChars, kGSubName);
  act(kGSubName, kSubscriptName, kGSubAfter);
  on(kGSubInt, bit(kDigit), kGSubInt);
  act(kGSubInt, kSubscriptInteger, kGSubAfter);
  on(kGSubSign, bit(kDigit), kGSubInt);
  on(kGSubAfter, bit(kBlank), kGSubBlank);
  on(kGSubAfter, bit(kComma), kGSubItem);
  on(kGSubAfter, bit(kRparen), kGSubClose);
  act(kGSubAfter, kError, kStop);
  on(kGSubBlank, bit(kBlank), kGSubBlank);
  on(kGSubBlank, bit(kComma), kGSubItem);
  on(kGSubBlank, bit(kRparen), kGSubClose);
  on(kGSubBlank, kLetters, kGSubName);
  on(kGSubBlank, bit(kDigit), kGSubInt);
  on(kGSubBlank, bit(kSign), kGSubSign);
  act(kGSubBlank, kError, kStop);
  act(kGSubClose, kNone, kGAfter);

  // Numbers: integers, repeat counts, reals with E or D exponents.
  on(kGInt, bit(kDigit), kGInt);
  on(kGInt, bit(kDot), kGIntDot);
  on(kGInt, kExponent, kGExponent);
  on(kGInt, bit(kStar), kGRepeat);
  act(kGInt, kInteger, kGAfter);
  on(kGSign, bit(kDigit), kGSignedInt);
  on(kGSign, bit(kDot), kGSignDot);
  on(kGSignedInt, bit(kDigit), kGSignedInt);
  on(kGSignedInt, bit(kDot), kGIntDot);
  on(kGSignedInt, kExponent, kGExponent);
  act(kGSignedInt, kInteger, kGAfter);
  act(kGRepeat, kRepeatCount, kGValue);
  on(kGIntDot, bit(kDigit), kGFraction);
  on(kGIntDot, kExponent, kGExponent);
  act(kGIntDot, kReal, kGAfter);
  on(kGDot, bit(kDigit), kGFraction);
  on(kGDot, bit(kLetterTF), kGLogical);
  on(kGSignDot, bit(kDigit), kGFraction);
  on(kGFraction, bit(kDigit), kGFraction);
  on(kGFraction, kExponent, kGExponent);
  act(kGFraction, kReal, kGAfter);
  on(kGExponent, bit(kSign), kGExponentSign);
  on(kGExponent, bit(kDigit), kGExponentDigits);
  on(kGExponentSign, bit(kDigit), kGExponentDigits);
  on(kGExponentDigits, bit(kDigit), kGExponentDigits);
  act(kGExponentDigits, kReal, kGAfter);
  on(kGLogical, kLetters, kGLogical);
  on(kGLogical, bit(kDot), kGLogicalEnd);
  act(kGLogicalEnd, kLogical, kGAfter);

  quoted(kGDq, kGDqEnd, kDquote, kString, kGAfter);
  quoted(kGSq, kGSqEnd, kSquote, kString, kGAfter);
  on(kGSlash, kLetters, kGSwitch);
  on(kGSwitch, kLetters, kGSwitch);
  act(kGSwitch, kSwitch, kGAfter);

  // Procedure header: name [ ( arg [= default] , ... ) ].
  on(kPStart, bit(kBlank), kPStart);
  on(kPStart, kLetters, kPName);
  ends(kPStart);
  act(kPStart, kError, kStop);
  on(kPName, kNameChars, kPName);
  act(kPName, kName, kPAfterName);
  on(kPAfterName, bit(kBlank), kPAfterName);
  on(kPAfterName, bit(kLparen), kPOpen);
  ends(kPAfterName);
  act(kPAfterName, kError, kStop);
  on(kPOpen, bit(kBlank), kPOpen);
  on(kPOpen, kLetters, kPArg);
  on(kPOpen, bit(kRparen), kPClose);
  act(kPOpen, kError, kStop);
  on(kPArgs, bit(kBlank), kPArgs);
  on(kPArgs, kLetters, kPArg);
  act(kPArgs, kError, kStop);
  on(kPArg, kNameChars, kPArg);
  act(kPArg, kName, kPAfterArg);
  on(kPAfterArg, bit(kBlank), kPAfterArg);
  on(kPAfterArg, bit(kComma), kPArgs);
  on(kPAfterArg, bit(kEquals), kPEquals);
  on(kPAfterArg, bit(kRparen), kPClose);
  act(kPAfterArg, kError, kStop);
  act(kPEquals, kAssign, kPDefault);
  on(kPDefault, bit(kBlank), kPDefault);
  on(kPDefault, kDefaultChars & ~(bit(kDquote) | bit(kSquote)), kPRaw);
  on(kPDefault, bit(kDquote), kPDq);
  on(kPDefault, bit(kSquote), kPSq);
  on(kPDefault, bit(kLparen), kPRawParen);
  act(kPDefault, kError, kStop);
  on(kPRaw, kDefaultChars, kPRaw);
  on(kPRaw, bit(kLparen), kPRawParen);
  act(kPRaw, kRawText, kPAfterDefault);
  on(kPRawParen, kParenChars, kPRawParen);
  on(kPRawParen, bit(kRparen), kPRaw);
  quoted(kPDq, kPDqEnd, kDquote, kRawText, kPAfterDefault);
  quoted(kPSq, kPSqEnd, kSquote, kRawText, kPAfterDefault);
  on(kPAfterDefault, bit(kBlank), kPAfterDefault);
  on(kPAfterDefault, bit(kComma), kPArgs);
  on(kPAfterDefault, bit(kRparen), kPClose);
  act(kPAfterDefault, kError, kStop);
  on(kPClose, bit(kBlank), kPClose);
  ends(kPClose);
  act(kPClose, kError, kStop);

  // Argument mode: names, "=" and raw values, separated by blanks or ",".
  auto arguments = [&](State s) {
    on(s, kArgumentChars & ~(kLetters | bit(kDquote) | bit(kSquote)), kARaw);
    on(s, kLetters, kAName);
    on(s, bit(kDquote), kADq);
    on(s, bit(kSquote), kASq);
    on(s, bit(kLparen), kARawParen);
  };
  on(kASep, bit(kBlank) | bit(kComma), kASep);
  arguments(kASep);
  on(kASep, bit(kEquals), kAEquals);
  ends(kASep);
  act(kASep, kError, kStop);
  on(kAAfter, bit(kBlank) | bit(kComma), kASep);
  on(kAAfter, bit(kEquals), kAEquals);
  ends(kAAfter);
  act(kAAfter, kError, kStop);
  on(kAValue, bit(kBlank), kAValue);
  arguments(kAValue);
  ends(kAValue);
  act(kAValue, kError, kStop);
  act(kAEquals, kAssign, kAValue);
  on(kAName, kNameChars, kAName);
  on(kAName, kArgumentChars & ~kNameChars, kARaw);
  on(kAName, bit(kLparen), kARawParen);
  act(kAName, kName, kAAfter);
  on(kARaw, kArgumentChars, kARaw);
  on(kARaw, bit(kLparen), kARawParen);
  act(kARaw, kRawText, kAAfter);
  on(kARawParen, kParenChars, kARawParen);
  on(kARawParen, bit(kRparen), kARaw);
  quoted(kADq, kADqEnd, kDquote, kRawText, kAAfter);
  quoted(kASq, kASqEnd, kSquote, kRawText, kAAfter);

  // Data header: name [ ( column , ... ) ], a column a name with optional integer subscripts.
  on(kDStart, bit(kBlank), kDStart);
  on(kDStart, kLetters, kDName);
  ends(kDStart);
  act(kDStart, kError, kStop);
  on(kDName, kNameChars, kDName);
  act(kDName, kName, kDAfterName);
  on(kDAfterName, bit(kBlank), kDAfterName);
  on(kDAfterName, bit(kLparen), kDColumns);
  ends(kDAfterName);
  act(kDAfterName, kError, kStop);
  on(kDColumns, bit(kBlank), kDColumns);
  on(kDColumns, kLetters, kDColumn);
  act(kDColumns, kError, kStop);
  on(kDColumn, kNameChars, kDColumn);
  on(kDColumn, bit(kLparen), kDColumnParen);
  on(kDColumn, bit(kBlank), kDColumnBlank);
  act(kDColumn, kName, kDAfterColumn);
  on(kDColumnBlank, bit(kBlank), kDColumnBlank);
  on(kDColumnBlank, bit(kLparen), kDColumnParen);
  act(kDColumnBlank, kName, kDAfterColumnBlank);
  act(kDColumnParen, kSubscriptedName, kDSubOpen, true);
  on(kDAfterColumn, bit(kBlank), kDAfterColumnBlank);
  on(kDAfterColumn, bit(kComma), kDColumns);
  on(kDAfterColumn, bit(kRparen), kDClose);
  act(kDAfterColumn, kError, kStop);
  on(kDAfterColumnBlank, bit(kBlank), kDAfterColumnBlank);
  on(kDAfterColumnBlank, bit(kComma), kDColumns);
  on(kDAfterColumnBlank, bit(kRparen), kDClose);
  on(kDAfterColumnBlank, kLetters, kDColumn);
  act(kDAfterColumnBlank, kError, kStop);
  on(kDSubOpen, bit(kLparen), kDSubItem);
  act(kDSubOpen, kError, kStop);
  on(kDSubItem, bit(kBlank), kDSubItem);
  on(kDSubItem, bit(kDigit), kDSubInt);
  on(kDSubItem, bit(kSign), kDSubSign);
  act(kDSubItem, kError, kStop);
  on(kDSubInt, bit(kDigit), kDSubInt);
  act(kDSubInt, kSubscriptInteger, kDSubAfter);
  on(kDSubSign, bit(kDigit), kDSubInt);
  on(kDSubAfter, bit(kBlank), kDSubBlank);
  on(kDSubAfter, bit(kComma), kDSubItem);
  on(kDSubAfter, bit(kRparen), kDSubClose);
  act(kDSubAfter, kError, kStop);
  on(kDSubBlank, bit(kBlank), kDSubBlank);
  on(kDSubBlank, bit(kComma), kDSubItem);
  on(kDSubBlank, bit(kRparen), kDSubClose);
  on(kDSubBlank, bit(kDigit), kDSubInt);
  on(kDSubBlank, bit(kSign), kDSubSign);
  act(kDSubBlank, kError, kStop);
  act(kDSubClose, kNone, kDAfterColumn);
  on(kDClose, bit(kBlank), kDClose);
  ends(kDClose);
  act(kDClose, kError, kStop);

  // Raw text: the whole rest of the line.
  on(kRStart, bit(kBlank), kRStart);
  on(kRStart, bit(kEnd), kEndLine);
  on(kRStart, kAll & ~(bit(kBlank) | bit(kEnd)), kRText);
  act(kRStart, kError, kStop);
  on(kRText, kAll & ~bit(kEnd), kRText);
  act(kRText, kRawText, kStop);

  // Skip: up to and including the next ";" or "$" outside quotes, or to the end.
  on(kKStart, kAll & ~(bit(kEnd) | bit(kSemi) | bit(kDquote) | bit(kSquote)), kKStart);
  on(kKStart, bit(kDquote), kKDq);
  on(kKStart, bit(kSquote), kKSq);
  on(kKStart, bit(kSemi), kEndSemi);
  on(kKStart, bit(kEnd), kEndLine);
  act(kKStart, kNone, kStop);
  on(kKDq, kAll & ~(bit(kEnd) | bit(kDquote)), kKDq);
  on(kKDq, bit(kDquote), kKStart);
  act(kKDq, kNone, kStop);
  on(kKSq, kAll & ~(bit(kEnd) | bit(kSquote)), kKSq);
  on(kKSq, bit(kSquote), kKStart);
  act(kKSq, kNone, kStop);
  return a;
}

constexpr Automaton kAutomaton = buildAutomaton();

constexpr State kModeStart[] = {kLStart, kGBlank, kPStart, kRStart, kDStart, kASep, kKStart};

// Every scan ends: a lexeme starts in a "start-capable" state (a mode's start or an action's
// next state); such a state, when stuck on its first character, must end the scan or report an
// error, and its successors may not un-read (so a lexeme that continues consumed a character).
// A move on the end class consumes nothing, so it must lead to a state that ends the scan.
constexpr bool checkAutomaton(const Automaton& a) {
  bool startCapable[kStateCount] = {};
  for (State s : kModeStart) startCapable[s] = true;
  for (int s = 1; s < kStateCount; ++s) {
    if (a.action[s].emit != kNoAction && a.action[s].next != kStop) {
      startCapable[a.action[s].next] = true;
    }
  }
  for (int s = 1; s < kStateCount; ++s) {
    const std::uint8_t atEnd = a.next[s][kEnd];
    if (atEnd != kStop) {
      if (a.next[atEnd][kEnd] != kStop) return false;
      if (a.action[atEnd].emit == kNoAction || a.action[atEnd].next != kStop) return false;
    }
    if (!startCapable[s]) continue;
    const Action& own = a.action[s];
    if (own.emit == kNoAction || own.unread) return false;
    if (own.emit != kError && own.next != kStop) {
      for (int c = 0; c < kClassCount; ++c) {
        if (a.next[s][c] == kStop) return false;  // could stop on its first character
      }
    }
    for (int c = 0; c < kClassCount; ++c) {
      if (a.next[s][c] != kStop && a.action[a.next[s][c]].unread) return false;
    }
  }
  return true;
}
static_assert(checkAutomaton(kAutomaton), "scanner automaton may fail to make progress");

constexpr bool isBlank(int c) {
  return c == ' ' || c == '\t';
}
constexpr char upper(int c) {
  return static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
}

// Decimal exponent of the leading digit of a real text ("digits[.digits][e[sign]digits]");
// decides between overflow and underflow when the value is out of range.
std::int64_t leadingExponent(std::string_view text) {
  std::int64_t pointDigits = 0;  // digits before the point
  std::int64_t firstNonZero = -1;
  std::int64_t digits = 0;
  bool afterPoint = false;
  std::size_t i = 0;
  for (; i < text.size() && text[i] != 'e'; ++i) {
    if (text[i] == '.') {
      afterPoint = true;
      continue;
    }
    if (text[i] == '-') continue;
    if (firstNonZero < 0 && text[i] != '0') firstNonZero = digits;
    ++digits;
    if (!afterPoint) ++pointDigits;
  }
  std::int64_t exponent = 0;
  bool negative = false;
  if (i < text.size()) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  for (; i < text.size(); ++i) {
    if (exponent < 1000000000) exponent = exponent * 10 + (text[i] - '0');
  }
  if (negative) exponent = -exponent;
  if (firstNonZero < 0) return std::numeric_limits<std::int64_t>::min();
  return exponent + pointDigits - firstNonZero - 1;
}

}  // namespace

Scanner::Scanner(TableSpace& tables, MessageSink& messages) : tables_(tables), messages_(messages) {
  work_.reserve(256);
  scratch_.reserve(256);
}

// ---------------------------------------------------------------------------------------------
// The current line

int Scanner::charAt(std::int32_t i) const {
  if (i < 0 || i >= length_) return -1;
  return tables_.zoneGet(kLineZone, base_ + i + 1) & 0xFF;
}

std::string Scanner::lineText() const {
  std::string out;
  out.reserve(static_cast<std::size_t>(length_));
  for (std::int32_t i = 0; i < length_; ++i) out.push_back(static_cast<char>(charAt(i)));
  return out;
}

std::string Scanner::restOfLine() const {
  std::string out;
  for (std::int32_t i = position_; i < length_; ++i) out.push_back(static_cast<char>(charAt(i)));
  return out;
}

void Scanner::resetPreprocessing() {
  pre_ = Pre::CommandStart;
  afterString_ = Pre::Body;
  lastNonBlank_ = 0;
  lastNonBlankIndex_ = -1;
  commandStart_ = 0;
}

void Scanner::startNewLine() {
  tables_.zoneTruncate(kLineZone, base_);
  length_ = 0;
  position_ = 0;
  continuing_ = false;
  resetPreprocessing();
}

void Scanner::clearAllLines() {
  base_ = 0;
  startNewLine();
}

LineState Scanner::pushLine() {
  const LineState saved{base_, length_, position_};
  base_ += length_;
  length_ = 0;
  position_ = 0;
  continuing_ = false;
  resetPreprocessing();
  return saved;
}

void Scanner::restoreLine(const LineState& saved) {
  const std::int32_t top = saved.base + saved.length;
  if (saved.base < 0 || saved.length < 0 || top > tables_.used(kLineZone) || saved.position < 0 ||
      saved.position > saved.length) {
    clearAllLines();  // not a line of ours: nothing sensible to resume
    return;
  }
  tables_.zoneTruncate(kLineZone, top);
  base_ = saved.base;
  length_ = saved.length;
  position_ = saved.position;
  continuing_ = false;
  resetPreprocessing();
}

// Index is a position in the assembled line: earlier physical lines are in zone 6 already,
// the one being preprocessed is in work_.
void Scanner::storeAssembled(std::int64_t index, char c) {
  if (index >= length_) {
    work_[static_cast<std::size_t>(index - length_)] = c;
  } else if (index >= 0) {
    tables_.zoneStore(kLineZone, base_ + static_cast<std::int32_t>(index) + 1,
                      static_cast<unsigned char>(c));
  }
}

void Scanner::putPre(char c) {
  work_.push_back(c);
  if (!isBlank(static_cast<unsigned char>(c))) {
    lastNonBlank_ = c;
    lastNonBlankIndex_ = length_ + static_cast<std::int64_t>(work_.size()) - 1;
  }
}

// After a continuation mark was removed the last character of the command may have changed.
void Scanner::rememberLastNonBlank() {
  lastNonBlank_ = 0;
  lastNonBlankIndex_ = -1;
  for (std::int64_t i = length_ - 1; i >= commandStart_; --i) {
    const int c = charAt(static_cast<std::int32_t>(i));
    if (!isBlank(c)) {
      lastNonBlank_ = static_cast<char>(c);
      lastNonBlankIndex_ = i;
      return;
    }
  }
}

// Runs the preprocessing automaton over one physical line into work_. Returns true when a
// quoted text or string continues on the next physical line; commentSeen tells that the line
// ends in a comment (whose text is kept for the scanner to skip).
bool Scanner::preprocess(std::string_view raw, bool& commentSeen) {
  work_.clear();
  commentSeen = false;
  auto commandStarts = [this] {
    pre_ = Pre::CommandStart;
    lastNonBlank_ = 0;
    lastNonBlankIndex_ = -1;
    commandStart_ = length_ + static_cast<std::int64_t>(work_.size());
  };
  // "!" outside quotes: after a continuation mark it cuts the line there, so that the mark
  // ends the line; otherwise the rest of the line is a comment.
  auto comment = [&](std::size_t at) {
    std::size_t end = work_.size();
    while (end > 0 && isBlank(static_cast<unsigned char>(work_[end - 1]))) --end;
    const bool afterMark =
        (end >= 1 && work_[end - 1] == '&') || (end >= 3 && work_.compare(end - 3, 3, "...") == 0);
    if (!afterMark) {
      work_.append(raw.substr(at));
      commentSeen = true;
    }
  };

  std::size_t i = 0;
  while (i < raw.size()) {
    const char c = raw[i];
    switch (pre_) {
      case Pre::CommandStart:
        if (isBlank(static_cast<unsigned char>(c)) || c == ';' || c == '$' || c == '&') {
          work_.push_back(c);
          ++i;
        } else if (c == '!') {
          comment(i);
          return false;
        } else if (c == 'S' || c == 's') {
          putPre(c);
          pre_ = Pre::SetS;
          ++i;
        } else if (c == '"' || c == '\'') {
          putPre(c);
          delimiter_ = c;
          pre_ = Pre::QuotedText;
          ++i;
        } else {
          pre_ = Pre::Body;  // the character is read again as part of the body
        }
        break;
      case Pre::SetS:
      case Pre::SetSE:
      case Pre::SetSET:
        // S, SE or SET followed by a blank: the quotes of a SET body always delimit strings.
        if (isBlank(static_cast<unsigned char>(c))) {
          pre_ = Pre::SetBody;
        } else if (pre_ == Pre::SetS && (c == 'E' || c == 'e')) {
          putPre(c);
          pre_ = Pre::SetSE;
          ++i;
        } else if (pre_ == Pre::SetSE && (c == 'T' || c == 't')) {
          putPre(c);
          pre_ = Pre::SetSET;
          ++i;
        } else if (pre_ == Pre::SetS && (c == 'Y' || c == 'y')) {
          putPre(c);
          systemMatched_ = 2;
          pre_ = Pre::SystemWord;
          ++i;
        } else {
          pre_ = Pre::Body;
        }
        break;
      case Pre::SystemWord: {
        // SY, SYS, ... SYSTEM followed by a blank: the rest of the command line is the text
        // for the command processor, and neither quotes nor separators are rewritten in it.
        constexpr std::string_view kSystem = "SYSTEM";
        if (isBlank(static_cast<unsigned char>(c))) {
          pre_ = Pre::RawBody;
        } else if (systemMatched_ < kSystem.size() &&
                   upper(static_cast<unsigned char>(c)) == kSystem[systemMatched_]) {
          putPre(c);
          ++systemMatched_;
          ++i;
        } else {
          pre_ = Pre::Body;
        }
        break;
      }
      case Pre::RawBody:
        putPre(c);
        ++i;
        break;
      case Pre::Body:
      case Pre::SetBody:
        if (c == ';' || c == '$') {
          work_.push_back(c);
          ++i;
          commandStarts();
        } else if (c == '!') {
          comment(i);
          return false;
        } else if (c == '\'' && pre_ == Pre::Body && lastNonBlank_ != '=') {
          // Old-style switch: 'ALL' reads as /ALL; a "," before it goes, since no switch may
          // follow a comma.
          if (lastNonBlank_ == ',') storeAssembled(lastNonBlankIndex_, ' ');
          putPre('/');
          pre_ = Pre::OldSwitch;
          ++i;
        } else if (c == '"' || c == '\'') {
          afterString_ = pre_;
          delimiter_ = c;
          putPre(c);
          pre_ = Pre::String;
          ++i;
        } else {
          putPre(c);
          ++i;
        }
        break;
      case Pre::QuotedText:
      case Pre::OldSwitch:
      case Pre::String: {
        const char closing = pre_ == Pre::OldSwitch ? '\'' : delimiter_;
        if (c == '&') return true;  // the rest of the line is blank; the text goes on
        if (c != closing) {
          putPre(c);
          ++i;
        } else if (pre_ != Pre::OldSwitch && i + 1 < raw.size() && raw[i + 1] == closing) {
          putPre(c);  // doubled delimiter: part of the text
          putPre(c);
          i += 2;
        } else if (pre_ == Pre::OldSwitch) {
          work_.push_back(' ');
          pre_ = Pre::Body;
          ++i;
        } else {
          putPre(c);
          ++i;
          if (pre_ == Pre::QuotedText) {
            commandStarts();  // the command proper starts after its leading quoted text
          } else {
            pre_ = afterString_;
          }
        }
        break;
      }
    }
  }
  return false;
}

bool Scanner::addPhysicalLine(std::string_view raw) {
  if (!continuing_) startNewLine();
  bool commentSeen = false;
  bool continues = preprocess(raw, commentSeen);
  std::size_t n = work_.size();
  while (n > 0 && isBlank(static_cast<unsigned char>(work_[n - 1]))) --n;
  if (!continues && !commentSeen) {
    if (n >= 1 && work_[n - 1] == '&') {
      n -= 1;
      continues = true;
    } else if (n >= 3 && work_.compare(n - 3, 3, "...") == 0) {
      // Only the mark goes: a value ending in "." before it (as in 1.) stays intact.
      n -= 3;
      continues = true;
    }
  }
  if (n > 0) {
    const std::int32_t first = tables_.zoneAllocate(kLineZone, static_cast<std::int32_t>(n));
    for (std::size_t k = 0; k < n; ++k) {
      tables_.zoneStore(kLineZone, first + static_cast<std::int32_t>(k),
                        static_cast<unsigned char>(work_[k]));
    }
    length_ += static_cast<std::int32_t>(n);
  }
  continuing_ = continues;
  if (continues && (pre_ == Pre::Body || pre_ == Pre::SetBody)) rememberLastNonBlank();
  return continues;
}

// ---------------------------------------------------------------------------------------------
// The automaton

bool Scanner::scan(ScanMode mode) {
  scanFirstToken_ = tokenCount();
  lastSubscripted_ = -1;
  integerError_ = false;
  std::int32_t errorPosition = 0;
  const int start = kModeStart[static_cast<int>(mode)];
  if (run(start, errorPosition) == RunResult::SyntaxError) {
    reportSyntaxError(errorPosition);
    std::int32_t unused = 0;
    run(kKStart, unused);  // the rest of the command is skipped
    return true;
  }
  return integerError_;
}

Scanner::RunResult Scanner::run(int startState, std::int32_t& errorPosition) {
  int state = startState;
  int lexemeState = startState;
  std::int32_t lexemeStart = position_;
  // A move out of a state that expects an item (one whose action is a syntax error) reads the
  // item's first character: separators before it are not part of the token.
  std::int32_t tokenStart = position_;
  for (;;) {
    const int c = charAt(position_);
    const int cls = c < 0 ? static_cast<int>(kEnd) : kClassOf[static_cast<std::size_t>(c)];
    const int to = kAutomaton.next[state][cls];
    if (to != kStop) {
      if (kAutomaton.action[state].emit == kError) tokenStart = position_;
      if (c >= 0) ++position_;
      state = to;
      continue;
    }
    Action action = kAutomaton.action[state];
    const bool fallback = action.emit == kNoAction;
    if (fallback) {
      position_ = lexemeStart;
      action = kAutomaton.action[lexemeState];
    }
    if (action.unread) --position_;
    bool failed = action.emit == kError;
    if (action.emit == kAssign) {
      failed = !assign();
    } else if (action.emit > kNone) {
      emit(action.emit, tokenStart, position_);
    }
    if (failed) {
      // An unfinished item or a misplaced "=" fails where it began; otherwise the character
      // that no rule accepts is the failing one.
      errorPosition = fallback || action.emit == kAssign ? tokenStart : position_;
      return RunResult::SyntaxError;
    }
    if (action.next == kStop) return RunResult::Done;
    state = lexemeState = action.next;
    lexemeStart = tokenStart = position_;
  }
}

void Scanner::emit(int type, std::int32_t from, std::int32_t to) {
  while (from < to && isBlank(charAt(from))) ++from;
  scratch_.clear();
  switch (type) {
    case kInteger:
    case kSubscriptInteger:
    case kRepeatCount:
      appendToken(type, integerValue(from, to));
      return;
    case kLogical: {
      bool isFalse = false;
      for (std::int32_t i = from + 1; i < to; ++i) isFalse = isFalse || upper(charAt(i)) == 'F';
      appendToken(type, isFalse ? 0 : -1);
      return;
    }
    case kReal:
      appendToken(type, tables_.newDouble(realValue(from, to)));
      return;
    case kString: {
      const int quote = charAt(from);
      for (std::int32_t i = from + 1; i < to - 1; ++i) {
        const int c = charAt(i);
        scratch_.push_back(static_cast<char>(c));
        if (c == quote) ++i;  // a doubled delimiter stands for itself
      }
      break;
    }
    case kRawText:
      for (std::int32_t i = from; i < to; ++i) scratch_.push_back(static_cast<char>(charAt(i)));
      break;
    default: {  // names, switch words and wildcards, in upper case
      std::int32_t i = from;
      if (type == kSwitch && charAt(i) == '/') ++i;
      for (; i < to; ++i) {
        const int c = charAt(i);
        if (isBlank(c) || c == '(') break;
        scratch_.push_back(upper(c));
      }
      break;
    }
  }
  appendToken(type, tables_.newText(scratch_));
}

// "=" turns the name, switch word or wildcard before it (or the subscripted name whose list
// it follows) into its "=" form. Anything else before it is a syntax error.
bool Scanner::assign() {
  const int count = tokenCount();
  if (count <= scanFirstToken_) return false;
  const int last = count - 1;
  const Token t = token(last);
  int target = -1;
  if (t.type == kSwitch || t.type == kName || t.type == kWildcard) {
    target = last;
  } else if ((t.type == kSubscriptName || t.type == kSubscriptInteger) &&
             lastSubscripted_ >= scanFirstToken_) {
    const int type = token(lastSubscripted_).type;
    if (type == kSubscriptedName || type == kSubscriptedWildcard) target = lastSubscripted_;
  }
  if (target < 0) return false;
  tables_.zoneStore(kTokenZone, 2 * target + 1, token(target).type + 1);
  return true;
}

std::int32_t Scanner::integerValue(std::int32_t from, std::int32_t to) {
  bool negative = false;
  std::int32_t i = from;
  if (i < to && (charAt(i) == '+' || charAt(i) == '-')) negative = charAt(i++) == '-';
  std::int64_t value = 0;
  bool tooBig = false;
  for (; i < to; ++i) {
    const int c = charAt(i);
    if (c < '0' || c > '9') break;
    if (tooBig) continue;
    value = value * 10 + (c - '0');
    if (value > kIntegerLimit) {
      value = kIntegerLimit;
      tooBig = true;
    }
  }
  const auto result = static_cast<std::int32_t>(negative ? -value : value);
  if (tooBig) {
    integerError_ = true;
    messages_.error("Integer is too big for machine. Using %i", result);
  }
  return result;
}

double Scanner::realValue(std::int32_t from, std::int32_t to) {
  for (std::int32_t i = from; i < to; ++i) {
    const int c = charAt(i);
    if (c == '+' && i == from) continue;  // the parser takes only "-"
    scratch_.push_back(c == 'D' || c == 'd' || c == 'E' || c == 'e' ? 'e' : static_cast<char>(c));
  }
  double value = 0.0;
  const char* first = scratch_.data();
  const auto result = std::from_chars(first, first + scratch_.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    const bool negative = !scratch_.empty() && scratch_[0] == '-';
    if (leadingExponent(scratch_) > 0) {
      // An overflowing real would be stored as infinity, and a run to TSTOP=1E999 never ends:
      // refuse it as a too-big integer is refused, so the command is not carried out.
      integerError_ = true;
      std::string text = "Real is too big for machine: ";
      for (std::int32_t i = from; i < to; ++i) text.push_back(static_cast<char>(charAt(i)));
      messages_.errorText(text);
      value = negative ? -HUGE_VAL : HUGE_VAL;
    } else {
      value = negative ? -0.0 : 0.0;  // underflow: as close to the value as a double comes
    }
  } else if (result.ec != std::errc()) {
    value = 0.0;  // not reachable: the automaton accepted the text as a real
  }
  scratch_.clear();
  return value;
}

// "Syntax error...." and the current line in pieces of 70, each with a line of "*" under it
// up to (and including) the place where the failing token began.
void Scanner::reportSyntaxError(std::int32_t errorPosition) {
  messages_.error("Syntax error....");
  const std::string line = lineText();
  std::string stars;
  for (std::int32_t start = 0; start < length_; start += kPieceWidth) {
    const std::int32_t width = std::min(kPieceWidth, length_ - start);
    messages_.line(std::string_view(line).substr(static_cast<std::size_t>(start),
                                                 static_cast<std::size_t>(width)),
                   true);
    std::int32_t count = 0;
    if (errorPosition >= start + kPieceWidth) {
      count = kPieceWidth;
    } else if (errorPosition >= start) {
      count = errorPosition - start + 1;
    }
    if (count > 0) {
      stars.assign(static_cast<std::size_t>(count), '*');
      messages_.line(stars, true);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The token list

int Scanner::tokenCount() const {
  return tables_.used(kTokenZone) / 2;
}

Token Scanner::token(int index) const {
  if (index < 0 || index >= tokenCount()) return {};
  return Token{tables_.zoneGet(kTokenZone, 2 * index + 1),
               tables_.zoneGet(kTokenZone, 2 * index + 2)};
}

std::string Scanner::tokenText(int index) const {
  const Token t = token(index);
  if (!tokenHoldsHandle(t.type) || t.type == kReal) return {};
  return tables_.text(t.value);
}

double Scanner::tokenDouble(int index) const {
  const Token t = token(index);
  if (t.type != kReal || t.value == 0) return 0.0;
  return tables_.handleGetDouble(t.value, 1);
}

std::optional<Token> Scanner::next() {
  if (cursor_ < 0 || cursor_ >= tokenCount()) return std::nullopt;
  return token(cursor_++);
}

std::optional<Token> Scanner::peek() const {
  if (cursor_ < 0 || cursor_ >= tokenCount()) return std::nullopt;
  return token(cursor_);
}

void Scanner::appendToken(int type, Word value) {
  if (type == kSubscriptedName || type == kSubscriptedWildcard) lastSubscripted_ = tokenCount();
  const std::int32_t p = tables_.zoneAllocate(kTokenZone, 2);
  tables_.zoneStore(kTokenZone, p, type);
  tables_.zoneStore(kTokenZone, p + 1, value);
}

void Scanner::replaceToken(int index, int type, Word value) {
  if (index < 0 || index >= tokenCount()) return;
  const Token old = token(index);
  if (tokenHoldsHandle(old.type) && old.value != value) {
    std::int32_t h = old.value;
    tables_.handleFree(h);
  }
  tables_.zoneStore(kTokenZone, 2 * index + 1, type);
  tables_.zoneStore(kTokenZone, 2 * index + 2, value);
}

void Scanner::clearTokens() {
  const int count = tokenCount();
  for (int i = 0; i < count; ++i) {
    const Token t = token(i);
    if (tokenHoldsHandle(t.type)) {
      std::int32_t h = t.value;
      tables_.handleFree(h);
    }
  }
  tables_.zoneTruncate(kTokenZone, 0);
  cursor_ = 0;
}

}  // namespace torv
