// startup.cpp - start-up (switches, table space, page header, log, command and run-data
// files, plot device) and the common close-down.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "exec/executive.h"
#include "exec/table_sizing.h"
#include "logging/matlab_command.h"
#include "plot/device_table.h"
#include "plot/file_drivers.h"

namespace torv {

namespace {

constexpr const char* kVersionText = "Version 11.7.2  ";  // 16 characters
constexpr const char* kInitializationFile = "torv.cmd";
// Fewer words than this cannot hold the zones' own bookkeeping.
constexpr std::int64_t kMinimumTableSize = 64;

// Start-up messages go straight to standard output: the message system is not running yet.
void startupLine(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string trimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

}  // namespace

bool Executive::parseSwitches() {
  // Default names from argument 0: the base name up to its first ".".
  std::string base = trimRight(argument(0, StartupFiles::kNameLength));
  if (auto slash = base.rfind('/'); slash != std::string::npos) base.erase(0, slash + 1);
  if (auto dot = base.find('.'); dot != std::string::npos) base.erase(dot);
  startup_.commandFile = base + ".cmd";
  startup_.logFile = base + ".log";
  startup_.rrrFile = base + ".rrr";
  startup_.tableSize = 128000;
  startup_.tableSizeGiven = false;

  const int count = argumentCount();
  for (int i = 1; i <= count; ++i) {
    const std::string arg = trimRight(argument(i, StartupFiles::kNameLength));
    if (arg.empty() || arg[0] != '-') {
      startupLine("Need a switch argument (-x) instead of " + arg);
      return false;
    }
    bool negate = false;
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const char letter = arg[k];
      if (letter == 'n') {
        negate = !negate;
        continue;
      }
      if (letter == 'N') {
        if (k + 1 >= arg.size() || arg[k + 1] != 'l') {
          startupLine("N must be followed by \"l\" not as switch l");
          return false;
        }
        std::string digits = arg.substr(k + 2);
        if (digits.empty()) {
          if (i + 1 > count) {
            startupLine(arg + " is an invalid switch");
            return false;
          }
          digits = trimRight(argument(++i, StartupFiles::kNameLength));
        }
        if (digits.empty() || digits.size() > 12 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
          startupLine(arg + " is an invalid switch");
          return false;
        }
        startup_.tableSize = std::atoll(digits.c_str());
        startup_.tableSizeGiven = true;
        break;  // the digits end this argument
      }
      if (letter == 'C' || letter == 'L' || letter == 'R') {
        if (negate) {
          if (letter != 'C') {
            startupLine(std::string("Can-t negate this switch: ") + letter);
            return false;
          }
          startup_.commandFile = "-";
          negate = false;
          continue;
        }
        std::string name = arg.substr(k + 1);
        if (name.empty()) {
          if (i + 1 > count) {
            startupLine(std::string("Switch ") + letter + " must have a file defined");
            return false;
          }
          name = trimRight(argument(++i, StartupFiles::kNameLength));
        }
        if (letter == 'C') startup_.commandFile = name;
        if (letter == 'L') startup_.logFile = name;
        if (letter == 'R') startup_.rrrFile = name;
        break;  // the name ends this argument
      }
      startupLine(arg + " is an invalid switch");
      return false;
    }
  }
  startup_.commandFile = trimRight(startup_.commandFile);
  startup_.logFile = trimRight(startup_.logFile);
  startup_.rrrFile = trimRight(startup_.rrrFile);
  return true;
}

void Executive::stampHeader() {
  char date[32] = "";
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(date, sizeof date, "%b %e %H:%M:%S %Y", &local);
  startDate = date;
  startDate.resize(20, ' ');
  plotDate = startDate;
  plotDate.resize(40, ' ');
  messages_.setHeader(std::string("TORV Runtime Exec ") + kVersionText + "  " + startDate +
                      "        Page");
}

void Executive::reportFileInUse(const std::string& name, long holder) {
  std::string text = "File " + name + " is in use by another TORV session";
  if (holder > 0) text += " (process " + std::to_string(holder) + ")";
  messages_.errorText(text);
  messages_.errorText(
      "Run this session in another directory (torv --workdir DIR), or give it other files "
      "(torv -- -L FILE -R FILE)");
}

bool Executive::holdSessionFile(int unit) {
  if (!holdSessionFiles_) return true;
  const pid_t holder = units_.files().lock(unit);
  if (holder == 0) return true;
  reportFileInUse(units_.files().name(unit), holder);
  return false;
}

void Executive::startUp() {
  interactive_ = true;
  units_.setInteractive(true);
  closedDown_ = false;
  if (!parseSwitches()) abort();

  // Until the log is open, lines go to the host window only: a message written to the
  // print unit now would open it on a default file (and leave that file behind on a failure).
  const int printUnit = sys_.integer(PRN);
  sys_.setInteger(PRN, LogicalUnits::kHostUnit6);
  messages_.setPaging(false);  // the page header belongs on the log
  std::int64_t size = startup_.tableSize;
  bool modelsSize = false;
  if (!startup_.tableSizeGiven && model_) {
    // Without -Nl the table is as large as the model's lists, run and implicit solver need,
    // never below the default: so every small model runs in exactly the default table.
    const std::int64_t wanted = automaticTableWords(measureTableNeeds(*model_, sys_));
    if (wanted > TableSpace::kMaxWords) {
      messages_.plainLine("The model needs a runtime table of " + std::to_string(wanted) +
                          " words, more than the " + std::to_string(TableSpace::kMaxWords) +
                          " that 32-bit table positions can address");
      abort();
    }
    modelsSize = wanted > size;
    size = std::max(size, wanted);
  }
  if (size < kMinimumTableSize || size > TableSpace::kMaxWords || !tables_.initialize(size)) {
    if (modelsSize) {
      messages_.plainLine("The runtime table size of " + std::to_string(size) +
                          " words that the model needs cannot be allocated");
    } else {
      messages_.plainLine("The runtime table size requested " + std::to_string(size) +
                          (size < kMinimumTableSize ? " is too small" : " is too large"));
    }
    abort();
  }
  stampHeader();

  // Another session's log and run data are never touched: both are checked before either is
  // opened (the log is recreated), and held from their opening on.
  if (startup_.rrrFile.empty()) startup_.rrrFile = "rrr";
  if (holdSessionFiles_) {
    for (const std::string* name : {&startup_.logFile, &startup_.rrrFile}) {
      if (const pid_t holder = UnitFiles::lockHolder(*name); holder != 0) {
        reportFileInUse(*name, holder);
        abort();
      }
    }
  }

  if (!startup_.logFile.empty()) {
    if (units_.openUnit(printUnit, startup_.logFile, UnitForm::Formatted, UnitStatus::New, "log")) {
      abort();
    }
    if (!holdSessionFile(printUnit)) abort();
  }
  sys_.setInteger(PRN, printUnit);
  messages_.setPaging(true);

  const std::string& cmd = startup_.commandFile;
  if (!cmd.empty() && cmd[0] != '-') {
    if (!UnitFiles::fileExists(cmd)) {
      messages_.plainLine("No startup file given");
      messages_.plainLine("Hint: TORV will automatically read runtime commands from a file called");
      messages_.plainLine(cmd + " for this model.  By creating this file and putting in");
      messages_.plainLine(
          "runtime commands like PREPARE and OUTPUT, you will save yourself having");
      messages_.plainLine(
          "to type these particular commands every time you have to use this model");
      messages_.plainLine("");
    } else {
      if (units_.openUnit(4, cmd, UnitForm::Formatted, UnitStatus::Old, "command")) abort();
      if (static_cast<int>(cmd.size()) > sys_.integer(TCWPRN) - 35) {
        messages_.note("Switching CMD unit to %i to", 4);
        messages_.noteText("read " + cmd);
      } else {
        messages_.noteText("Switching CMD unit to 4 to read " + cmd);
      }
      messages_.plainLine("");
    }
  }

  if (UnitFiles::fileExists(kInitializationFile) &&
      units_.files().open(3, kInitializationFile, UnitForm::Formatted, UnitStatus::Old) == 0) {
    const std::string name = kInitializationFile;
    if (static_cast<int>(name.size()) > sys_.integer(TCWPRN) - 55) {
      messages_.note("Switching CMD unit to %i to read initialization", 3);
      messages_.noteText("file " + name);
    } else {
      messages_.noteText("Switching CMD unit to 3 to read initialization file " + name);
    }
    messages_.plainLine("");
  }

  if (units_.openUnit(sys_.integer(RRR), startup_.rrrFile, UnitForm::Unformatted,
                      UnitStatus::Unknown, "rrr") ||
      !holdSessionFile(sys_.integer(RRR))) {
    abort();
  }

  if (const char* env = std::getenv("TORV_PLT")) {
    std::string value(env);
    value = value.substr(0, 6);
    value.resize(6, ' ');
    if (trimRight(value).size() > 0) {
      int match = 0;
      for (int number = 1; number <= kPlotDeviceRows; ++number) {
        const PlotDeviceRow& row = *plotDeviceRow(number);
        if (!row.empty() && value == row.nameText()) match = number;
      }
      if (match != 0) {
        sys_.setInteger(DEVPLT, match);
        if (match != 1) {
          messages_.noteText("The TORV_PLT symbol value of " + value + " changes DEVPLT to " +
                             std::to_string(match));
        }
      } else {
        messages_.errorText("No match for TORV_PLT plot device \"" + value + "\"");
        messages_.error("Permissible devices are the following:");
        for (int number = 1; number <= kPlotDeviceRows; ++number) {
          const PlotDeviceRow& row = *plotDeviceRow(number);
          if (row.empty()) continue;
          messages_.line(std::to_string(number) + ") " + std::string(row.descriptionTrimmed()) +
                             " (" + std::string(row.nameText()) + ")",
                         true);
        }
      }
    }
  }
}

void Executive::closeDown() {
  if (!closedDown_) {
    closedDown_ = true;
    finishPlotFiles(*this);
    removeMatlabWorkFile(*this);
    if (tables_.initialized()) {
      const std::int32_t span = tables_.bound(11) - tables_.bound(0);
      if (tables_.peakUse() >= span / 2 && span > 0) {
        messages_.print("%i words table space used", tables_.peakUse());
      }
    }
  }
  units_.closeAll();
}

}  // namespace torv
