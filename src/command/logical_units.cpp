// logical_units.cpp - opening units with the executive's messages.
#include "command/logical_units.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace torv {

namespace {

std::string trimRight(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0')) --n;
  return std::string(s.substr(0, n));
}

const char* statusText(UnitStatus status) {
  switch (status) {
    case UnitStatus::Old:
      return "old";
    case UnitStatus::New:
      return "new";
    case UnitStatus::Unknown:
      return "unknown";
    default:
      return "scratch";
  }
}

// Kinds of use that may share a unit: every text output role writes lines to the same
// print file; commands, run data and the scratch save file each want a unit of their own.
enum class RoleKind { Any, Commands, TextOutput, RunData, Scratch };

RoleKind kindOf(std::string_view role) {
  if (role.empty()) return RoleKind::Any;
  if (role == "command") return RoleKind::Commands;
  if (role == "rrr" || role == "RRR") return RoleKind::RunData;
  if (role == "save") return RoleKind::Scratch;
  return RoleKind::TextOutput;
}

// The role as a message names it.
std::string roleName(std::string_view role) {
  return role == "RRR" || role == "rrr" ? std::string("run-data") : std::string(role);
}

}  // namespace

LogicalUnits::LogicalUnits(MessageSink& messages, const HostCallbacks& host)
    : messages_(messages),
      host_(host),
      roles_(UnitFiles::kMaxUnit + 1),
      reported_(UnitFiles::kMaxUnit + 1, 0) {}

const std::string& LogicalUnits::role(int unit) const {
  static const std::string kNone;
  return unit >= 1 && unit <= UnitFiles::kMaxUnit && files_.isOpen(unit)
             ? roles_[static_cast<std::size_t>(unit)]
             : kNone;
}

bool LogicalUnits::validUnit(int unit, std::string_view roleText) {
  if (unit >= 1 && unit <= kLastUnit) return true;
  // A role variable set out of range would otherwise repeat this for every line.
  int& reported = reportedBadUnit_[static_cast<int>(kindOf(roleText))];
  if (unit != reported) {
    reported = unit;
    messages_.error("Logical unit number must be greater than zero and less than %i",
                    kLastUnit + 1);
  }
  return false;
}

bool LogicalUnits::rolesAgree(int unit, std::string_view wanted) const {
  const RoleKind held = kindOf(role(unit));
  const RoleKind asked = kindOf(wanted);
  return held == RoleKind::Any || asked == RoleKind::Any || held == asked;
}

void LogicalUnits::opened(int unit, std::string_view roleText) {
  roles_[static_cast<std::size_t>(unit)] = std::string(roleText);
  reported_[static_cast<std::size_t>(unit)] = 0;
  if (refused_ == unit) refused_ = 0;
  if (reportedConflict_ == unit) reportedConflict_ = 0;
  for (int& bad : reportedBadUnit_) bad = kNoUnit;
  closedDown_ = false;
}

int LogicalUnits::refuseIfOpen(std::string_view rawName) {
  const std::string name = trimRight(rawName);
  const int other = files_.unitOpenOn(name);
  if (other == 0) return 0;
  const std::string& held = role(other);
  std::string text = "File " + name + " is already open on logical unit " + std::to_string(other);
  if (!held.empty()) text += " as the " + roleName(held) + " file";
  messages_.errorText(text);
  return other;
}

bool LogicalUnits::openUnit(int unit, std::string_view rawName, UnitForm form, UnitStatus status,
                            std::string_view roleText) {
  const std::string name = trimRight(rawName);
  const std::string role(roleText);
  if (unit < 1 || unit > kLastUnit) {
    messages_.error("Logical unit number must be greater than zero and less than %i",
                    kLastUnit + 1);
    return true;
  }
  // Opening new would delete the other role's file, opening it again would write over it
  // or read a file still being written.
  if (files_.unitOpenOn(name) != unit && refuseIfOpen(name) != 0) return true;
  if (status == UnitStatus::New) {
    struct stat st;
    if (!name.empty() && ::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      // A device is written as it is: deleting it to start a new file would take it away
      // from every other program.
      if (files_.open(unit, name, form, UnitStatus::Unknown) != 0) {
        messages_.errorText("Open failure on existing " + role + " file " + name);
        return true;
      }
      opened(unit, roleText);
      return false;
    }
    if (UnitFiles::fileExists(name)) {
      // A file another session holds (its log, its run data) is not deleted under it.
      if (const pid_t holder = UnitFiles::lockHolder(name); holder != 0) {
        std::string text = "File " + name + " is in use by another TORV session";
        if (holder > 0) text += " (process " + std::to_string(holder) + ")";
        messages_.errorText(text);
        return true;
      }
      if (files_.open(unit, name, form, UnitStatus::Old) != 0) {
        messages_.errorText("Open failure on existing " + role + " file " + name);
        return true;
      }
      if (!files_.close(unit, true)) {
        messages_.errorText("Delete failure on existing " + role + " file " + name);
        return true;
      }
    }
    if (files_.open(unit, name, form, UnitStatus::New) != 0) {
      messages_.errorText("Open failure on new " + role + " file " + name);
      return true;
    }
    opened(unit, roleText);
    return false;
  }
  if (status == UnitStatus::Unknown || status == UnitStatus::Scratch) {
    if (files_.open(unit, name, form, status) != 0) {
      messages_.errorText("Open failure on " + role + " file " + name);
      return true;
    }
    files_.rewind(unit);
    opened(unit, roleText);
    return false;
  }
  const int iostat = files_.open(unit, name, form, UnitStatus::Old);
  if (iostat != 0) {
    messages_.errorText(std::string("Error opening file with status ") + statusText(status));
    messages_.errorText("Open failure on " + role + " file " + name +
                        " (IOSTAT = " + std::to_string(iostat) + ")");
    return true;
  }
  files_.rewind(unit);
  opened(unit, roleText);
  return false;
}

int LogicalUnits::findFree() {
  for (int unit = 99; unit >= 12; --unit) {
    if (!files_.isOpen(unit)) return unit;
  }
  messages_.error("No free logical unit available between %i and %i", 12, 99);
  return 0;
}

void LogicalUnits::clearConflictReport(int unit) {
  if (reportedConflict_ == unit) reportedConflict_ = 0;
}

bool LogicalUnits::ensureOpen(int unit, UnitForm form, std::string_view roleText) {
  if (ensuring_ || closedDown_ || unit == closing_) return files_.isOpen(unit);
  if (!validUnit(unit, roleText)) return false;
  if (files_.isOpen(unit)) {
    if (rolesAgree(unit, roleText)) return true;
    if (kindOf(roleText) == RoleKind::Commands) refused_ = unit;
    if (reportedConflict_ != unit) {
      reportedConflict_ = unit;
      messages_.errorText("Logical unit " + std::to_string(unit) + " is already open as the " +
                          roleName(role(unit)) + " file " + files_.name(unit));
    }
    return false;
  }
  ensuring_ = true;
  std::string name = UnitFiles::defaultName(unit);
  if (UnitFiles::fileExists(name)) {
    ensuring_ = false;
    return !openUnit(unit, name, form, UnitStatus::Old, roleText);
  }
  if (!interactive_) {
    ensuring_ = false;
    return !openUnit(unit, name, form, UnitStatus::Unknown, roleText);
  }
  const char* formText = form == UnitForm::Formatted ? "formatted" : "unformatted";
  // Bounded: a host that keeps giving unusable names gets a few tries, then the default.
  for (int attempt = 0; attempt < 5; ++attempt) {
    messages_.note("No file opened or equivalenced for unit number %i", unit);
    char buffer[260];
    std::memset(buffer, ' ', sizeof buffer);
    std::memcpy(buffer, name.data(), std::min(name.size(), sizeof buffer));
    host_.getFileName(unit, buffer, static_cast<int>(sizeof buffer));
    std::string chosen = trimRight(std::string_view(buffer, sizeof buffer));
    if (chosen.empty()) chosen = name;
    const int other = files_.unitOpenOn(chosen);
    if (other != 0 && other != unit) {
      // A file held for another kind of use is never taken away from it.
      if (!rolesAgree(other, roleText)) {
        refuseIfOpen(chosen);
        messages_.noteText("Try again or just enter carriage return");
        name = chosen;
        continue;
      }
      messages_.note("Logical unit open already. Closing unit number %i", other);
      files_.close(other);
    }
    if (!UnitFiles::fileExists(chosen) &&
        files_.open(unit, chosen, form, UnitStatus::Unknown) == 0) {
      files_.close(unit);
      messages_.plainLine("File does not exist, empty file created for \"" + chosen + "\"");
    }
    if (files_.open(unit, chosen, form, UnitStatus::Old) == 0) {
      opened(unit, roleText);
      messages_.noteText("Logical unit " + std::to_string(unit) + " opened as " + formText +
                         " file " + chosen);
      ensuring_ = false;
      return true;
    }
    messages_.noteText("Try again or just enter carriage return");
    name = chosen;
  }
  ensuring_ = false;
  return false;
}

bool LogicalUnits::close(int unit, bool deleteFile) {
  if (unit == refused_) {
    // The command reader was refused this unit: the file is another role's.
    refused_ = 0;
    return true;
  }
  if (!files_.isOpen(unit)) return true;
  const std::string name = files_.name(unit);
  const std::string held = roles_[static_cast<std::size_t>(unit)];
  const bool alreadyReported = reported_[static_cast<std::size_t>(unit)] != 0;
  const int previousClosing = closing_;
  closing_ = unit;
  const bool ok = files_.close(unit, deleteFile);
  const int code = files_.closeError();
  roles_[static_cast<std::size_t>(unit)].clear();
  reported_[static_cast<std::size_t>(unit)] = 0;
  if (reportedConflict_ == unit) reportedConflict_ = 0;
  if (!ok && !alreadyReported) {
    const std::string shown = held.empty() ? std::string() : roleName(held) + " ";
    if (deleteFile) {
      messages_.errorText("Delete failure on existing " + shown + "file " + name);
    } else {
      messages_.errorText("Error writing to " + shown + "file " + name +
                          " (IOSTAT = " + std::to_string(code) + ")");
    }
  }
  closing_ = previousClosing;
  return ok;
}

void LogicalUnits::closeAll() {
  // Messages about failed closes must not open the print unit again on a default file.
  closedDown_ = true;
  refused_ = 0;
  for (int unit = 1; unit <= UnitFiles::kMaxUnit; ++unit) close(unit);
}

bool LogicalUnits::claimFailureReport(int unit) {
  if (unit < 1 || unit > UnitFiles::kMaxUnit) return true;
  char& flag = reported_[static_cast<std::size_t>(unit)];
  if (flag != 0) return false;
  flag = 1;
  return true;
}

void LogicalUnits::clearFailure(int unit) {
  if (unit < 1 || unit > UnitFiles::kMaxUnit) return;
  files_.clearError(unit);
  reported_[static_cast<std::size_t>(unit)] = 0;
}

void LogicalUnits::reportWriteFailure(int unit, int code) {
  if (!claimFailureReport(unit)) return;
  const std::string& held = role(unit);
  const std::string shown = held.empty() ? std::string() : roleName(held) + " ";
  messages_.errorText("Error writing to " + shown + "file " + files_.name(unit) +
                      " (IOSTAT = " + std::to_string(code) + ")");
}

void LogicalUnits::flushAll() {
  for (int unit = 1; unit <= UnitFiles::kMaxUnit; ++unit) {
    if (!files_.isOpen(unit) || files_.flush(unit)) continue;
    const int code = files_.error(unit);
    reportWriteFailure(unit, code != 0 ? code : EIO);
  }
}

bool LogicalUnits::writeRecord(int unit, const void* data, std::size_t bytes) {
  if (files_.writeRecord(unit, data, bytes) == IoResult::Ok) return true;
  if (files_.isOpen(unit)) {
    const int code = files_.error(unit);
    reportWriteFailure(unit, code != 0 ? code : EIO);
  }
  return false;
}

bool LogicalUnits::writeText(int unit, std::string_view text) {
  if (unit == closing_) return false;
  if (!ensureOpen(unit, UnitForm::Formatted, "output") || !files_.isOpen(unit)) return false;
  return writeRecord(unit, text.data(), text.size());
}

}  // namespace torv
