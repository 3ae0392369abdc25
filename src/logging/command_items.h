// command_items.h - reading the switches of the logging commands (PREPARE, OUTPUT, START,
// CONTINUE, PRINT, RANGE): the word lookup, value switches and their shared messages.
#ifndef TORV_LOGGING_COMMAND_ITEMS_H
#define TORV_LOGGING_COMMAND_ITEMS_H

#include <vector>

#include "command/keywords.h"
#include "command/name_lookup.h"
#include "command/scanner.h"

namespace torv {

class Executive;
struct SampleWindow;

// The switch's number in the word set, or 0 after "Insufficient characters given to identify
// %s" or "Unknown operation at switch /%s"; a value given to an unknown switch goes with it.
// The switch token has been read; index is its position.
int switchNumber(Executive& exec, WordSet set, int index, const Token& token);

// A switch that takes no value. Given one, "Unknown operation at switch /%s" and the value is
// skipped; returns false then.
bool noValueGiven(Executive& exec, const Token& token);

// The value of a value switch converted to type. Without "=": "Unknown operation at switch
// /%s". A missing or unfit value: the value reader's message, then the same message.
bool switchValue(Executive& exec, const Token& token, int type, ValueItem& value);

// A CHARACTER value: a quoted string (its first character) or an integer code. Anything else
// is "Illegal data type following %s" (the switch word), and the value is skipped.
bool symbolValue(Executive& exec, const Token& token, int& code);

// A real switch value (HI, LO, ILO, IHI) as a single real.
bool realSwitchValue(Executive& exec, const Token& token, float& value);
// An integer switch value (NCIOUT, TYPE, RUN, NCIPRN).
bool integerSwitchValue(Executive& exec, const Token& token, std::int32_t& value);

// ---- items naming PREPARE entries (PRINT, RANGE) ----

// The entries a name stands for: the named element, or for a name without subscript the
// variable's first entry and every directly following entry of the same variable. The name
// token has been read. Failures are reported and add nothing.
void selectPreparedName(Executive& exec, int index, const Token& token, std::vector<int>& out);
// Every entry whose variable name matches the pattern, in list order; with a subscript only
// the entries of that element.
void selectPreparedPattern(Executive& exec, int index, const Token& token, std::vector<int>& out);
// The entry of a scalar or an element named by the item (an array needs its subscript), or 0
// after a message. The name token has been read; index is its position.
int preparedElementEntry(Executive& exec, int index, const Token& token);
// The value of /IVAR=name: the entry number of a scalar or an element on the PREPARE list, or
// 0 after a message.
int independentVariableEntry(Executive& exec, const Token& token);
// /IVAR=name of PRINT and RANGE: a new independent variable opens the window fully again.
void independentVariableSwitch(Executive& exec, const Token& token, SampleWindow& window);

}  // namespace torv

#endif
