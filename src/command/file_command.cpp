// file_command.cpp - FILE: open a file on a free unit for one of the five roles, or close
// a role's unit.
#include "command/keywords.h"
#include "command/scanner.h"
#include "exec/commands.h"
#include "exec/executive.h"

namespace torv {

namespace {

struct FileRole {
  UnitForm form;
  UnitStatus status;
  const char* roleText;
  int variable;  // the system variable naming the role's unit
};

// By FILE switch number 1..5.
constexpr FileRole kRoles[] = {
    {UnitForm::Formatted, UnitStatus::Old, "command", CMD},
    {UnitForm::Formatted, UnitStatus::New, "display", DIS},
    {UnitForm::Unformatted, UnitStatus::Unknown, "rrr", RRR},
    {UnitForm::Formatted, UnitStatus::New, "print", PRN},
    {UnitForm::Formatted, UnitStatus::New, "plot", PLT},
};
constexpr int kCloseSwitch = 6;

}  // namespace

void fileCommand(Executive& exec) {
  Scanner& scanner = exec.scanner();
  MessageLayer& messages = exec.messages();
  SystemVariables& sys = exec.sys();
  LogicalUnits& units = exec.units();
  bool closing = false;
  // The command source being read when this command began: a command file opened by this
  // same command has not been read yet.
  const int readingUnit = sys.integer(CMD);
  std::int32_t previousWord = exec.commandLoop().commandWord();

  while (auto token = scanner.peek()) {
    const int index = scanner.cursor();
    scanner.next();
    if (token->type != kSwitch && token->type != kSwitchAssign) {
      messages.error("Error after %s", previousWord);
      return;
    }
    const std::string word = scanner.tokenText(index);
    const KeywordMatch match = lookupKeyword(WordSet::File, word);
    if (match.status == LookupStatus::Ambiguous) {
      messages.error("Insufficient characters given to identify %s", token->value);
      return;
    }
    if (match.status == LookupStatus::NotFound) {
      messages.error("Unknown operation at switch /%s", token->value);
      return;
    }
    previousWord = token->value;
    if (match.number == kCloseSwitch) {
      closing = true;
      continue;
    }
    const FileRole& role = kRoles[match.number - 1];
    if (closing) {
      closing = false;
      const int unit = sys.integer(role.variable);
      if (!units.isOpen(unit)) {
        messages.error("Logical unit %i is not open", unit);
        return;
      }
      messages.noteText("Closing logical unit " + std::to_string(unit) + " as file " +
                        units.files().name(unit));
      if (role.variable == CMD) {
        if (unit == readingUnit) {
          // The file being read ends here: the command loop finds its end next, closes it
          // and goes back to the previous source.
          units.files().seekEnd(unit);
        } else {
          units.close(unit);
          sys.setInteger(CMD, readingUnit);
        }
        continue;
      }
      units.close(unit);
      // With its file closed, print and display output falls back to the host window
      // rather than reopening the unit on a default file.
      if (role.variable == PRN || role.variable == DIS) sys.setInteger(role.variable, 6);
      continue;
    }
    auto value = scanner.peek();
    if (token->type != kSwitchAssign || !value || value->type != kString) {
      messages.error("The file type switch /%s must be followed by a character string",
                     token->value);
      return;
    }
    const std::string name = scanner.tokenText(scanner.cursor());
    scanner.next();
    const int unit = units.findFree();
    if (unit == 0) return;
    if (units.openUnit(unit, name, role.form, role.status, role.roleText)) return;
    const int previous = sys.integer(role.variable);
    sys.setInteger(role.variable, unit);
    // A command file named earlier on this line was never read: only the last one counts.
    const bool unreadCommandFile = role.variable == CMD && previous != readingUnit;
    if (previous != unit && units.isOpen(previous) && previous != sys.integer(DIS) &&
        (role.variable != CMD || unreadCommandFile)) {
      messages.noteText("Closing logical unit " + std::to_string(previous) + " open as file " +
                        units.files().name(previous));
      units.close(previous);
    }
  }
  if (closing) messages.error("The type of file to close must be defined first");
}

}  // namespace torv
