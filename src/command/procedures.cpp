// procedures.cpp - defining, calling, supplying and listing procedures.
#include "command/procedures.h"

#include <cctype>
#include <cstdio>

#include "command/scanner.h"
#include "exec/executive.h"

namespace torv {

namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool isNameStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
}

// A body line whose only word is END (any case), blanks and a "!" comment allowed.
bool isEndLine(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i + 3 > line.size() || upper(line.substr(i, 3)) != "END") return false;
  i += 3;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i == line.size() || line[i] == '!';
}

}  // namespace

// ---------------------------------------------------------------- definition

void Procedures::define() {
  MessageLayer& messages = exec_.messages();
  Scanner& scanner = exec_.scanner();
  if (running()) {
    messages.error("Can-t define a procedure within another procedure");
    return;
  }
  auto nameToken = scanner.peek();
  if (!nameToken || nameToken->type != kName) {
    messages.error("No name given for procedure");
    return;
  }
  Definition definition;
  definition.name = scanner.tokenText(scanner.cursor());
  scanner.next();
  while (auto token = scanner.peek()) {
    const int index = scanner.cursor();
    scanner.next();
    if (token->type != kName && token->type != kNameAssign) continue;
    Argument argument;
    argument.name = scanner.tokenText(index);
    if (token->type == kNameAssign) {
      if (auto value = scanner.peek(); value && value->type == kRawText) {
        argument.defaultText = scanner.tokenText(scanner.cursor());
        argument.hasDefault = true;
        scanner.next();
      }
    }
    definition.arguments.push_back(std::move(argument));
  }
  // The rest of the header line is not part of the body.
  scanner.skipRestOfLine();
  // Stored lines name arguments by three digits. A longer header is refused, but its body
  // is still read up to END, so that none of its lines runs as a command.
  refused_ = definition.arguments.size() > kMaxArguments;
  if (refused_) {
    const std::int32_t h = exec_.tables().newText(definition.name);
    messages.error("Procedure %s has more than 999 arguments. Definition ignored up to END", h);
    std::int32_t handle = h;
    exec_.tables().handleFree(handle);
    definition.arguments.clear();
  }
  definitions_.push_back(std::move(definition));
  defining_ = static_cast<int>(definitions_.size());
  exec_.commandLoop().suspendIn(ResumePoint::ProcedureBody, this);
}

bool Procedures::continueDefinition() {
  CommandBuffer& buffer = exec_.buffer();
  if (buffer.length < 0) {
    abandonDefinition();
    return false;
  }
  if (buffer.length == 0) return true;
  const std::string line(buffer.view());
  buffer.length = 0;
  if (isEndLine(line)) {
    if (refused_) definitions_.pop_back();
    defining_ = 0;
    refused_ = false;
    return false;
  }
  if (!refused_) storeBodyLine(line);
  return true;
}

void Procedures::abandonDefinition() {
  if (defining_ == 0) return;
  exec_.messages().error(
      "Procedure definition not terminated prior to end of information on input stream");
  definitions_.pop_back();  // the definition being read is always the newest
  defining_ = 0;
  refused_ = false;
}

void Procedures::storeBodyLine(std::string_view raw) {
  MessageLayer& messages = exec_.messages();
  Definition& definition = definitions_[static_cast<std::size_t>(defining_ - 1)];
  std::string line(raw);
  // A ";" or "$" inside quotes or a comment would split the stored line into commands
  // when it runs: make it "#".
  char quote = 0;
  bool comment = false;
  for (char& c : line) {
    if (comment || quote) {
      if (quote && c == quote) {
        quote = 0;
        continue;
      }
      if (c == ';' || c == '$') {
        const char changed[2] = {c, '\0'};
        c = '#';
        messages.plainLine(std::string("Changing \"") + changed +
                           "\" in quote or comment to pound sign (#)");
      }
      continue;
    }
    if (c == '"' || c == '\'') quote = c;
    if (c == '!') comment = true;
  }
  // Argument references: "&name" becomes "&" and the argument's number in three digits.
  std::string stored;
  stored.reserve(line.size());
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] == '&' && i + 1 < line.size() && isNameStart(line[i + 1])) {
      std::size_t j = i + 1;
      while (j < line.size() && isNameChar(line[j])) ++j;
      const std::string name = upper(std::string_view(line).substr(i + 1, j - i - 1));
      int number = 0;
      for (std::size_t k = 0; k < definition.arguments.size(); ++k) {
        if (definition.arguments[k].name == name) number = static_cast<int>(k) + 1;
      }
      if (number == 0) {
        const std::int32_t h = exec_.tables().newText(name);
        messages.error("Argument %s is not defined in procedure header. replaced by null string",
                       h);
        std::int32_t handle = h;
        exec_.tables().handleFree(handle);
      } else {
        char digits[16];
        std::snprintf(digits, sizeof digits, "&%03d", number);
        stored += digits;
      }
      i = j;
      continue;
    }
    stored += line[i++];
  }
  definition.lines.push_back(std::move(stored));
}

// ---------------------------------------------------------------- calls

std::int32_t Procedures::find(std::string_view name) const {
  for (std::size_t k = definitions_.size(); k-- > 0;) {
    if (static_cast<int>(k) + 1 == defining_) continue;  // still being defined
    if (definitions_[k].name == name) return static_cast<std::int32_t>(k) + 1;
  }
  return 0;
}

bool Procedures::isActive(std::int32_t record) const {
  return record > 0 && definitions_[static_cast<std::size_t>(record - 1)].active;
}

bool Procedures::running() const {
  return !frames_.empty();
}
bool Procedures::linesExhausted() const {
  if (frames_.empty()) return false;
  const Frame& frame = frames_.back();
  return frame.nextLine >= definitions_[static_cast<std::size_t>(frame.procedure)].lines.size();
}

std::string_view Procedures::innermostName() const {
  if (frames_.empty()) return {};
  return definitions_[static_cast<std::size_t>(frames_.back().procedure)].name;
}

int Procedures::depth() const {
  return static_cast<int>(frames_.size());
}

void Procedures::call(std::int32_t record) {
  MessageLayer& messages = exec_.messages();
  Scanner& scanner = exec_.scanner();
  TableSpace& tables = exec_.tables();
  Definition& definition = definitions_[static_cast<std::size_t>(record - 1)];
  for (Argument& a : definition.arguments) {
    a.value.clear();
    a.hasValue = false;
  }
  // The call's items.
  int item = 0;
  int positional = 0;
  bool keywordSeen = false;
  while (auto token = scanner.peek()) {
    const int index = scanner.cursor();
    scanner.next();
    ++item;
    if (token->type == kNameAssign) {
      keywordSeen = true;
      const std::string name = scanner.tokenText(index);
      Argument* target = nullptr;
      for (Argument& a : definition.arguments) {
        if (a.name == name) target = &a;
      }
      if (!target) {
        messages.error("Argument %s doesn-t match any keyword", token->value);
        if (auto v = scanner.peek(); v && v->type != kNameAssign) scanner.next();
        continue;
      }
      auto value = scanner.peek();
      if (!value || value->type == kNameAssign) {
        messages.error("No value item follows %s", token->value);
        continue;
      }
      target->value = scanner.tokenText(scanner.cursor());
      target->hasValue = true;
      scanner.next();
      continue;
    }
    if (keywordSeen) {
      messages.error("Argument number %i cannot be positional after a keyword has been used", item);
      continue;
    }
    ++positional;
    if (positional > static_cast<int>(definition.arguments.size())) {
      messages.error("Argument number %i doesn-t match the procedure definition", item);
      continue;
    }
    Argument& a = definition.arguments[static_cast<std::size_t>(positional - 1)];
    a.value =
        tokenHoldsHandle(token->type) ? scanner.tokenText(index) : std::to_string(token->value);
    a.hasValue = true;
  }
  for (Argument& a : definition.arguments) {
    if (a.hasValue) continue;
    if (a.hasDefault) {
      a.value = a.defaultText;
      a.hasValue = true;
      continue;
    }
    const std::int32_t h = tables.newText(a.name);
    messages.error("Argument %s is given no value and has no default", h);
    std::int32_t handle = h;
    tables.handleFree(handle);
  }
  const LineState saved = scanner.pushLine();
  Frame frame;
  frame.procedure = record - 1;
  frame.savedBase = saved.base;
  frame.savedLength = saved.length;
  frame.savedPosition = saved.position;
  frames_.push_back(frame);
  definition.active = true;
}

bool Procedures::nextLine(std::string& line) {
  if (frames_.empty()) return false;
  Frame& frame = frames_.back();
  Definition& definition = definitions_[static_cast<std::size_t>(frame.procedure)];
  if (frame.nextLine < definition.lines.size()) {
    const std::string& stored = definition.lines[frame.nextLine++];
    line.clear();
    for (std::size_t i = 0; i < stored.size(); ++i) {
      if (stored[i] == '&' && i + 3 < stored.size() + 0 &&
          std::isdigit(static_cast<unsigned char>(stored[i + 1])) &&
          std::isdigit(static_cast<unsigned char>(stored[i + 2])) &&
          std::isdigit(static_cast<unsigned char>(stored[i + 3]))) {
        const int number =
            (stored[i + 1] - '0') * 100 + (stored[i + 2] - '0') * 10 + (stored[i + 3] - '0');
        if (number >= 1 && number <= static_cast<int>(definition.arguments.size())) {
          line += definition.arguments[static_cast<std::size_t>(number - 1)].value;
        }
        i += 3;
        continue;
      }
      line += stored[i];
    }
    return true;
  }
  // This procedure is done: back to its caller's line.
  definition.active = false;
  const LineState saved{frame.savedBase, frame.savedLength, frame.savedPosition};
  frames_.pop_back();
  exec_.scanner().restoreLine(saved);
  return false;
}

void Procedures::reset() {
  for (Definition& d : definitions_) d.active = false;
  frames_.clear();
}

// ---------------------------------------------------------------- listing

void Procedures::list(std::string_view name) {
  MessageLayer& messages = exec_.messages();
  if (definitions_.empty()) {
    messages.note("No procedures defined");
    return;
  }
  bool found = false;
  for (std::size_t k = definitions_.size(); k-- > 0;) {
    const Definition& d = definitions_[k];
    if (!name.empty() && d.name != name) continue;
    if (!name.empty() && found) break;  // only the newest of that name
    found = true;
    messages.line(d.name, true);
    if (!d.arguments.empty()) {
      messages.line("", true);
      messages.note("Arguments (default values)");
      messages.line("", true);
      for (std::size_t a = 0; a < d.arguments.size(); ++a) {
        char number[16];
        std::snprintf(number, sizeof number, "%3d", static_cast<int>(a) + 1);
        std::string text = std::string(number) + " " + d.arguments[a].name;
        if (d.arguments[a].hasDefault) text += " (" + d.arguments[a].defaultText + ")";
        messages.line(text, true);
      }
    }
    messages.line("", true);
    messages.note("Procedure Text");
    messages.line("", true);
    for (const std::string& l : d.lines) messages.line(l, true);
    messages.line("", true);
  }
  if (!found) {
    const std::int32_t h = exec_.tables().newText(std::string(name));
    messages.error("Can-t find %s", h);
    std::int32_t handle = h;
    exec_.tables().handleFree(handle);
  }
}

}  // namespace torv
