// logical_units.h - the executive's view of numbered units: opening with messages,
// the default names, units opened on first use, and the search for a free unit.
//
// Every unit opened here remembers the role it was opened for. A file already open on one
// unit is never opened on a second one, and a unit held for one kind of use (commands, text
// output, run data, the scratch save file) is not handed to another: opening a file by name
// would otherwise delete or overwrite the file another role is using. Writes and closes are
// checked, and the first failure on a unit is reported once until the unit is opened again.
#ifndef TORV_COMMAND_LOGICAL_UNITS_H
#define TORV_COMMAND_LOGICAL_UNITS_H

#include <string>
#include <string_view>
#include <vector>

#include "command/unit_files.h"
#include "host/host_callbacks.h"
#include "runtime/message_sink.h"
#include "runtime/record_units.h"

namespace torv {

class LogicalUnits final : public RecordUnits {
 public:
  static constexpr int kHostUnit5 = 5;   // the host's command input
  static constexpr int kHostUnit6 = 6;   // the host's text window
  static constexpr int kLastUnit = 998;  // highest unit that may be opened
  static constexpr int kNoUnit = -2147483647 - 1;

  LogicalUnits(MessageSink& messages, const HostCallbacks& host);

  UnitFiles& files() { return files_; }
  const UnitFiles& files() const { return files_; }
  void setInteractive(bool on) { interactive_ = on; }
  bool interactive() const { return interactive_; }

  // Opens unit on name with the role's form and status; reports failures as errors, and
  // refuses a name that is already open on another unit. Returns true when the open failed.
  bool openUnit(int unit, std::string_view name, UnitForm form, UnitStatus status,
                std::string_view roleText);
  // Opens the unit on first use: its default file, or a name from the host. Returns whether
  // the unit can be used for the role: false for a unit number out of range, or a unit held
  // by a role of another kind (reported once). A unit refused to the command reader reads as
  // not open until it is closed, and that close leaves the other role's file alone: the
  // reader then takes the unit as ended and returns to its previous source.
  bool ensureOpen(int unit, UnitForm form, std::string_view roleText);
  // First unit from 99 down to 12 that is not open, or 0 with the error.
  int findFree();
  bool isOpen(int unit) const { return unit != refused_ && files_.isOpen(unit); }
  // Closes the unit; a failure to write its last data is reported. Returns false on failure.
  bool close(int unit, bool deleteFile = false);
  // Closes every unit; no unit is opened on first use afterwards until the next openUnit.
  void closeAll();
  // Writes out what every unit holds buffered; a failure is reported as a write failure.
  void flushAll();

  // The role a unit was opened for ("" when not open or opened without one).
  const std::string& role(int unit) const;
  // The unit a file (by name or identity) is open on, with the refusal written; 0 when free.
  int refuseIfOpen(std::string_view name);

  // One formatted record, opening the unit first when needed. Returns false on failure.
  bool writeText(int unit, std::string_view text) override;
  // Buffered data out without a report (the abort path, where no message can be written).
  void flushFilesQuietly() override { files_.flushAll(); }
  // One record on an open unit; a failure is reported once, as a write error of its role.
  bool writeRecord(int unit, const void* data, std::size_t bytes);
  // True the first time after the unit's opening (or clearFailure) that a failure on it is
  // to be reported: callers with a message of their own ask before writing it.
  bool claimFailureReport(int unit);
  // A new start on a unit whose writes failed: writes may go on, and a new failure is
  // reported again.
  void clearFailure(int unit);
  // A new use of the unit (a plot begun on it): a refusal because another role holds it is
  // reported again, not only the first time.
  void clearConflictReport(int unit);
  // "Error writing to <role> file <name> (IOSTAT = n)", once per failure streak.
  void reportWriteFailure(int unit, int code);

 private:
  bool validUnit(int unit, std::string_view roleText);
  bool rolesAgree(int unit, std::string_view wanted) const;
  void opened(int unit, std::string_view roleText);

  MessageSink& messages_;
  const HostCallbacks& host_;
  UnitFiles files_;
  bool interactive_ = true;
  bool ensuring_ = false;  // guards against reporting through the unit being opened
  std::vector<std::string> roles_;
  std::vector<char> reported_;  // a failure of the unit has been reported
  int refused_ = 0;             // unit refused to the command reader
  // The last out-of-range unit number reported for each kind of use.
  int reportedBadUnit_[5] = {kNoUnit, kNoUnit, kNoUnit, kNoUnit, kNoUnit};
  int reportedConflict_ = 0;  // last unit reported as held by another role
  int closing_ = kNoUnit;     // unit being closed: no output to it, no reopening
  bool closedDown_ = false;
};

}  // namespace torv

#endif
