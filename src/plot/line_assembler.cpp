// line_assembler.cpp - plot-file lines: opening the plot unit, the 73/90 rule, the flush.
#include "plot/line_assembler.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "exec/executive.h"

namespace torv {

bool writePlotRecord(Executive& exec, int unit, std::string_view text) {
  if (unit == LogicalUnits::kHostUnit6) {
    exec.host().outputLine(text);
    return true;
  }
  LogicalUnits& units = exec.units();
  if (!units.isOpen(unit)) return false;
  return units.writeRecord(unit, text.data(), text.size());
}

bool flushPlotUnit(Executive& exec, int unit) {
  LogicalUnits& units = exec.units();
  if (unit == LogicalUnits::kHostUnit6 || !units.isOpen(unit)) return true;
  if (units.files().flush(unit)) return true;
  const int code = units.files().error(unit);
  units.reportWriteFailure(unit, code != 0 ? code : EIO);
  return false;
}

namespace {

// An existing regular file (through any links): a file of plots a new one must not replace.
bool heldFile(const std::string& name) {
  struct stat info {};
  return ::stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

void LineAssembler::checkUnit(Executive& exec, int unit) {
  opened_ = true;
  unit_ = unit;
  ready_ = false;
  // Unit 6 is the host's text window, always there; unit 5 is the host's command input, and a
  // file opened on it would be read as commands.
  if (unit == LogicalUnits::kHostUnit6) {
    ready_ = true;
    return;
  }
  if (unit == LogicalUnits::kHostUnit5) {
    exec.messages().error("Logical unit %i is the command input and cannot take plot output", unit);
    return;
  }
  LogicalUnits& units = exec.units();
  if (units.isOpen(unit)) {
    // Open already (FILE /PLTFILE, or an earlier plot): usable unless another kind of use
    // holds it, which the unit layer reports.
    ready_ = units.ensureOpen(unit, UnitForm::Formatted, "plot");
    return;
  }
  char base[24];
  std::snprintf(base, sizeof base, "plot%02d", unit);
  // A new file never replaces an earlier plot file (of this session, closed, or of another):
  // the plot goes to the first free name of plotNN, plotNN.2, plotNN.3, ... Only a regular file
  // is kept so: a device (or a link to one) of the name is written to, as it was put there for.
  std::string name = base;
  for (int k = 2; heldFile(name); ++k) {
    if (k > kMostPlotFiles) {
      exec.messages().errorText("Plot files " + std::string(base) + " to " + base + "." +
                                std::to_string(kMostPlotFiles) +
                                " all exist: no plot is written to unit " + std::to_string(unit));
      return;
    }
    name = std::string(base) + "." + std::to_string(k);
  }
  if (units.openUnit(unit, name, UnitForm::Formatted, UnitStatus::New, "plot")) return;
  ready_ = true;
  std::string note =
      "Opening new plot unit number " + std::to_string(unit) + " as " + units.files().name(unit);
  if (name != base) note += "; the existing " + std::string(base) + " is kept";
  exec.messages().noteText(note);
}

void LineAssembler::writeLine(Executive& exec) {
  if (ready_) {
    writePlotRecord(exec, unit_, std::string_view(buffer_.data(), static_cast<std::size_t>(fill_)));
  }
  fill_ = 0;
}

bool LineAssembler::put(Executive& exec, int unit, const std::int32_t* characters, int n) {
  if (opened_ && unit != unit_) {
    // A new unit: what is pending belongs to the old one.
    if (fill_ > 0) writeLine(exec);
    opened_ = false;
  }
  if (!opened_) checkUnit(exec, unit);
  if (n == 0) {
    opened_ = false;
    if (fill_ > 0) writeLine(exec);
    if (ready_) flushPlotUnit(exec, unit_);
    return true;
  }
  if (n < 0 || characters == nullptr) return false;
  const long long reached = static_cast<long long>(fill_) + n;
  const int stored = std::min(n, kCapacity - fill_);
  for (int i = 0; i < stored; ++i) {
    buffer_[static_cast<std::size_t>(fill_++)] = static_cast<char>(characters[i] & 0xFF);
  }
  if (reached < kWriteAt) return false;
  if (reached >= kCapacity) {
    // The characters beyond the line are lost; the line waits for the flush.
    exec.messages().errorText("Buffer overflow from \"ZZGRXM\". System error");
    return false;
  }
  writeLine(exec);
  return true;
}

}  // namespace torv
