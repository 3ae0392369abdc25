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

// A setting must be one SET item: a name, "=", and a value that does not end the command or
// start another (";", "$" and "!" outside quotes, a trailing continuation mark).
bool validSetting(const std::string& setting, std::string& error) {
  const std::size_t equals = setting.find('=');
  if (equals == std::string::npos || equals == 0 || equals + 1 == setting.size()) {
    error = "--set needs NAME=VALUE, not " + setting;
    return false;
  }
  char quote = 0;
  for (char c : setting) {
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ';' || c == '$' || c == '!') {
      error = "--set takes one NAME=VALUE, without ';', '$' or '!': " + setting;
      return false;
    }
  }
  if (setting.back() == '&' ||
      (setting.size() >= 3 && setting.substr(setting.size() - 3) == "...")) {
    error = "--set value must not end in a continuation mark: " + setting;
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
    "                  the start-up files); may be repeated. A refused setting ends torv with\n"
    "                  status 3 before the session runs\n"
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
