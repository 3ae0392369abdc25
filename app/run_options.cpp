// run_options.cpp - --set and --workdir: settings from the command line applied as SET
// commands, and the session's own working directory.
#include "run_options.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "host_callbacks.h"

namespace torv::host {

namespace {

namespace fs = std::filesystem;

// The longest command line the executive takes.
constexpr std::size_t kCommandLine = 132;

// The host's own outputText, and whether the executive has said that a command failed since
// the watch was last reset. The callbacks have no context argument, so this lives here.
TorvOutputTextFn hostOutputText = nullptr;
bool failureSeen = false;

void watchedOutputText(const char* text, int length) {
  std::string_view line(text != nullptr ? text : "",
                        length > 0 ? static_cast<std::size_t>(length) : 0);
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  if (line == " .......... Note above message") failureSeen = true;
  if (hostOutputText != nullptr) hostOutputText(text, length);
}

// The longest name a setting may give: longer than any dictionary or system variable name.
constexpr std::size_t kLongestName = 31;

bool isLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool takeDigits(std::string_view text, std::size_t& at) {
  const std::size_t from = at;
  while (at < text.size() && isDigit(text[at])) ++at;
  return at > from;
}

// NAME, a letter then letters, digits or underscores.
bool takeName(std::string_view text, std::size_t& at) {
  if (at >= text.size() || !isLetter(text[at])) return false;
  const std::size_t from = at;
  while (at < text.size() && (isLetter(text[at]) || isDigit(text[at]) || text[at] == '_')) ++at;
  return at - from <= kLongestName;
}

// (i) or (i,j,...): whole numbers, optionally signed.
bool takeSubscript(std::string_view text, std::size_t& at) {
  if (at >= text.size() || text[at] != '(') return true;
  ++at;
  for (;;) {
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (!takeDigits(text, at)) return false;
    if (at < text.size() && text[at] == ',') {
      ++at;
      continue;
    }
    if (at < text.size() && text[at] == ')') {
      ++at;
      return true;
    }
    return false;
  }
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    const char x = a[k] >= 'a' && a[k] <= 'z' ? static_cast<char>(a[k] - 'a' + 'A') : a[k];
    if (x != b[k]) return false;
  }
  return true;
}

// One value and nothing after it: a number (1, -2.5, .5, 1.E3, 4D-2), a logical (.T., .F.,
// .TRUE., .FALSE.), a string quoted with ' or " that holds no quote of its own kind, or the
// name of a variable whose value is taken.
bool isValue(std::string_view value) {
  if (value.empty()) return false;
  if (std::size_t at = 0; takeName(value, at) && at == value.size()) return true;
  const char first = value.front();
  if (first == '\'' || first == '"') {
    return value.size() >= 2 && value.back() == first &&
           value.substr(1, value.size() - 2).find(first) == std::string_view::npos;
  }
  for (const std::string_view logical : {".T.", ".F.", ".TRUE.", ".FALSE."}) {
    if (equalsIgnoringCase(value, logical)) return true;
  }
  std::size_t at = 0;
  if (value[at] == '+' || value[at] == '-') ++at;
  const bool whole = takeDigits(value, at);
  bool fraction = false;
  if (at < value.size() && value[at] == '.') {
    ++at;
    fraction = takeDigits(value, at);
  }
  if (!whole && !fraction) return false;
  if (at < value.size() &&
      (value[at] == 'E' || value[at] == 'e' || value[at] == 'D' || value[at] == 'd')) {
    ++at;
    if (at < value.size() && (value[at] == '+' || value[at] == '-')) ++at;
    if (!takeDigits(value, at)) return false;
  }
  return at == value.size();
}

// A setting is data: exactly one name (with an optional subscript), "=", and one value.
// Anything else could carry more commands into the session (a "$" or ";" starts another, a
// "!" a comment, a trailing "&" or "..." continues onto the next line), so it is refused
// before the session starts.
bool validSetting(const std::string& setting, std::string& error) {
  const std::string_view text(setting);
  std::size_t at = 0;
  const bool named = takeName(text, at) && takeSubscript(text, at);
  if (!named || at >= text.size() || text[at] != '=' || !isValue(text.substr(at + 1))) {
    error =
        "--set takes one NAME=VALUE: a variable name (with a subscript such as IA(2) if "
        "it names an element), '=', and one number, .T. or .F., or a quoted string; "
        "not: " +
        setting;
    return false;
  }
  if (setting.size() + 4 > kCommandLine) {
    error = "--set " + setting.substr(0, 20) + "... is longer than a command line";
    return false;
  }
  return true;
}

}  // namespace

const char* const kRunOptionsUsage =
    "\nFor one case of a study (scripts/sweep runs many):\n"
    "  --set NAME=VALUE  SET NAME=VALUE before the command file or the first typed line (after\n"
    "                  the start-up files); may be repeated. NAME is one variable or element\n"
    "                  (IA(2)), VALUE one number, .T. or .F., or a quoted string; anything\n"
    "                  else is refused at once. A setting SET refuses ends torv with status 3\n"
    "                  before the session runs\n"
    "  --workdir DIR   run in DIR (made when missing): the log, run-data and plot files go\n"
    "                  there. A relative COMMAND-FILE or --plugin is taken from where torv was\n"
    "                  started, a relative --plots from DIR\n";

int takeRunOption(int argc, char** argv, int& index, RunOptions& options, std::string& error) {
  const std::string_view word = argv[index];
  for (const std::string_view name : {std::string_view("--set"), std::string_view("--workdir")}) {
    std::string value;
    if (word == name) {
      if (index + 1 >= argc) {
        error = "option " + std::string(name) + " needs a value";
        return -1;
      }
      value = argv[++index];
    } else if (word.size() > name.size() && word.substr(0, name.size()) == name &&
               word[name.size()] == '=') {
      value = std::string(word.substr(name.size() + 1));
    } else {
      continue;
    }
    if (value.empty()) {
      error = "option " + std::string(name) + " needs a value";
      return -1;
    }
    if (name == "--set") {
      if (!validSetting(value, error)) return -1;
      options.settings.push_back(value);
    } else {
      options.workDirectory = value;
    }
    return 1;
  }
  return 0;
}

bool enterWorkDirectory(const RunOptions& options, std::string& error) {
  if (options.workDirectory.empty()) return true;
  std::error_code ec;
  fs::create_directories(options.workDirectory, ec);
  if (!ec) fs::current_path(options.workDirectory, ec);
  if (ec) {
    error = "cannot work in " + options.workDirectory + ": " + ec.message();
    return false;
  }
  return true;
}

int registerWatchedCallbacks(const char* name, void** slot) {
  const int known = registerHostCallback(name, slot);
  if (known != 0 && std::strcmp(name, "outputText") == 0) {
    hostOutputText = reinterpret_cast<TorvOutputTextFn>(*slot);
    *slot = reinterpret_cast<void*>(&watchedOutputText);
  }
  return known;
}

bool applySettings(const RunOptions& options, TorvExecSimCommandFn execSimCommand) {
  bool ok = true;
  for (const std::string& setting : options.settings) {
    const std::string line = "SET " + setting;
    failureSeen = false;
    int status = TORV_STATUS_RUN;
    execSimCommand(line.c_str(), static_cast<int>(line.size()), &status);
    if (failureSeen) {
      writeHostError("torv: --set " + setting + " was refused");
      ok = false;
    }
    if (status == TORV_STATUS_FINISHED) return false;
  }
  return ok;
}

}  // namespace torv::host
