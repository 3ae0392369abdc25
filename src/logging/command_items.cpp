// command_items.cpp - switch reading shared by the logging commands.
#include "logging/command_items.h"

#include "exec/executive.h"
#include "logging/run_log.h"
#include "runtime/format.h"

namespace torv {

namespace {

void unknownOperation(Executive& exec, const Token& token) {
  exec.messages().error("Unknown operation at switch /%s", token.value);
}

}  // namespace

int switchNumber(Executive& exec, WordSet set, int index, const Token& token) {
  Scanner& scanner = exec.scanner();
  const KeywordMatch match = lookupKeyword(set, scanner.tokenText(index));
  if (match.status == LookupStatus::Found) return match.number;
  if (match.status == LookupStatus::Ambiguous) {
    exec.messages().error("Insufficient characters given to identify %s", token.value);
  } else {
    unknownOperation(exec, token);
  }
  skipSwitchValue(scanner, token);
  return 0;
}

bool noValueGiven(Executive& exec, const Token& token) {
  if (token.type != kSwitchAssign) return true;
  unknownOperation(exec, token);
  skipSwitchValue(exec.scanner(), token);
  return false;
}

bool switchValue(Executive& exec, const Token& token, int type, ValueItem& value) {
  if (token.type != kSwitchAssign) {
    unknownOperation(exec, token);
    return false;
  }
  Scanner& scanner = exec.scanner();
  const int before = scanner.cursor();
  if (!getValueOfType(exec, type, value)) {
    unknownOperation(exec, token);
    // An item that is no value at all (a pattern, say) still belongs to this switch.
    if (scanner.cursor() == before) skipSwitchValue(scanner, token);
    return false;
  }
  return true;
}

bool symbolValue(Executive& exec, const Token& token, int& code) {
  Scanner& scanner = exec.scanner();
  auto value = scanner.peek();
  if (token.type == kSwitchAssign && value) {
    if (value->type == kString) {
      const std::string text = scanner.tokenText(scanner.cursor());
      scanner.next();
      code = text.empty() ? kBlankSymbol : static_cast<unsigned char>(text[0]);
      return true;
    }
    if (value->type == kInteger) {
      scanner.next();
      code = value->value;
      return true;
    }
  }
  exec.messages().error("Illegal data type following %s", token.value);
  skipSwitchValue(scanner, token);
  return false;
}

bool realSwitchValue(Executive& exec, const Token& token, float& value) {
  ValueItem item;
  if (!switchValue(exec, token, kRealType, item)) return false;
  value = bitsReal(item.word);
  return true;
}

bool integerSwitchValue(Executive& exec, const Token& token, std::int32_t& value) {
  ValueItem item;
  if (!switchValue(exec, token, kIntegerType, item)) return false;
  value = item.word;
  return true;
}

// ---------------------------------------------------------------- PREPARE entries

namespace {

// Resolves a name item to its variable and, when subscripted, its element offset (-1 for a
// name without subscript). Reports failures.
bool resolveName(Executive& exec, int index, const Token& token, int& reference,
                 std::int32_t& offset, SubscriptList& subscripts) {
  Scanner& scanner = exec.scanner();
  MessageLayer& messages = exec.messages();
  TableSpace& tables = exec.tables();
  const Dictionary& dictionary = exec.dictionary();
  reference = dictionary.find(scanner.tokenText(index));
  offset = -1;
  if (reference == 0 || dictionary.isBlockHeader(reference) || !dictionary.location(reference)) {
    messages.error("Can-t find %s", token.value);
    skipSubscripts(scanner);
    return false;
  }
  if (token.type != kSubscriptedName) return true;
  subscripts = readSubscripts(exec);
  if (!subscripts.ok) {
    messages.error("Error after %s", token.value);
    return false;
  }
  const std::vector<Dimension> dims = dictionary.arrayDimensions(reference);
  if (computeOffset(dims, subscripts, offset) != OffsetStatus::Ok) {
    ScopedHandle bounds(tables, dimensionHandle(tables, dims));
    messages.error("Reference out of limit of array %s%b", token.value, bounds);
    return false;
  }
  return true;
}

}  // namespace

void selectPreparedName(Executive& exec, int index, const Token& token, std::vector<int>& out) {
  int reference = 0;
  std::int32_t offset = -1;
  SubscriptList subscripts;
  if (!resolveName(exec, index, token, reference, offset, subscripts)) return;
  const bool subscripted = token.type == kSubscriptedName;
  const int entry = findPreparedOrReport(exec, reference, offset, token.value,
                                         subscripted ? &subscripts : nullptr);
  if (entry == 0) return;
  out.push_back(entry);
  if (subscripted) return;
  const TableSpace& tables = exec.tables();
  const int n = preparedCount(tables);
  for (int e = entry + 1; e <= n && preparedWord(tables, e, kPreparedReference) == reference; ++e) {
    out.push_back(e);
  }
}

void selectPreparedPattern(Executive& exec, int index, const Token& token, std::vector<int>& out) {
  Scanner& scanner = exec.scanner();
  const bool subscripted = token.type == kSubscriptedWildcard;
  SubscriptList subscripts;
  if (subscripted) {
    subscripts = readSubscripts(exec);
    if (!subscripts.ok) {
      exec.messages().error("Error after %s", token.value);
      return;
    }
  }
  WildcardMatcher matcher(scanner.tokenText(index));
  const TableSpace& tables = exec.tables();
  const int n = preparedCount(tables);
  for (int entry = 1; entry <= n; ++entry) {
    if (!preparedNameMatches(exec, entry, matcher)) continue;
    if (subscripted) {
      const ListElement e = preparedElement(tables, entry);
      std::int32_t offset = 0;
      if (computeOffset(exec.dictionary().arrayDimensions(e.reference), subscripts, offset) !=
              OffsetStatus::Ok ||
          offset != e.offset) {
        continue;
      }
    }
    out.push_back(entry);
  }
}

int preparedElementEntry(Executive& exec, int index, const Token& token) {
  int reference = 0;
  std::int32_t offset = -1;
  SubscriptList subscripts;
  if (!resolveName(exec, index, token, reference, offset, subscripts)) return 0;
  const bool subscripted = token.type == kSubscriptedName;
  const Dictionary& dictionary = exec.dictionary();
  if (!subscripted && dictionary.isArray(reference)) {
    TableSpace& tables = exec.tables();
    ScopedHandle bounds(tables, dimensionHandle(tables, dictionary.arrayDimensions(reference)));
    exec.messages().error("%s%b is an array and must be accessed by specific element", token.value,
                          bounds);
    return 0;
  }
  return findPreparedOrReport(exec, reference, subscripted ? offset : 0, token.value,
                              subscripted ? &subscripts : nullptr);
}

int independentVariableEntry(Executive& exec, const Token& token) {
  Scanner& scanner = exec.scanner();
  auto value = scanner.peek();
  if (token.type != kSwitchAssign || !value || tokenClass(value->type) != kNameClass) {
    exec.messages().error("Unknown operation at switch /%s", token.value);
    skipSwitchValue(scanner, token);
    return 0;
  }
  const int index = scanner.cursor();
  scanner.next();
  return preparedElementEntry(exec, index, *value);
}

void independentVariableSwitch(Executive& exec, const Token& token, SampleWindow& window) {
  const int entry = independentVariableEntry(exec, token);
  if (entry == 0) return;
  window.variable = entry;
  window.lo = kUnsetLimit;
  window.hi = kUnsetLimit;
}

}  // namespace torv
