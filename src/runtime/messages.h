// messages.h - message routines, the line writers, paging of the print unit, abort.
//
// Every line the executive shows passes through here. A finished line goes to the
// print unit (PRN), the display unit (DIS) and the host's text window according to
// PRN, DIS and HVDPRN; unit 6 stands for the host window. The print unit is paged
// with a header. Fatal errors end in abort(): host abort, then the stop.
#ifndef TORV_RUNTIME_MESSAGES_H
#define TORV_RUNTIME_MESSAGES_H

#include <array>
#include <string>
#include <string_view>

#include "runtime/message_sink.h"
#include "runtime/system_variables.h"
#include "runtime/table_space.h"

namespace torv {

class RecordUnits;
class HostCallbacks;

class MessageLayer : public MessageSink {
 public:
  static constexpr int kHostWidth = 130;  // characters per line sent to the host
  static constexpr int kLinesPerPage = 55;
  static constexpr int kHeaderLength = 68;

  MessageLayer(TableSpace& tables, SystemVariables& sys, RecordUnits& units,
               const HostCallbacks& host);

  void error(std::string_view templ, Word value1 = 0, Word value2 = 0) override;
  void note(std::string_view templ, Word value1 = 0, Word value2 = 0) override;
  void print(std::string_view templ, Word value1 = 0, Word value2 = 0) override;
  void line(std::string_view text, bool display) override;
  void plainLine(std::string_view text) override;
  bool errorFlag() const override { return errorFlag_; }
  void setErrorFlag(bool on) override {
    if (on) ++errorCount_;
    errorFlag_ = on;
  }
  // Error messages written since start-up: a host compares it around a command line to learn
  // whether the line failed (the flag itself is cleared at the top of every command).
  long errorCount() const { return errorCount_; }

  // Formats a template into out (appending); aborts on an unknown placeholder.
  void format(std::string& out, std::string_view templ, Word value1, Word value2);
  // Page-header check before k lines go to the print unit.
  void pageCheck(int lines);
  // One record on the print unit (the echo of a command line): leading blank, then the text.
  void printRecord(std::string_view text);
  // The header text: "TORV Runtime Exec " + version + date + "        Page".
  void setHeader(std::string_view header68);
  const std::string& header() const { return header_; }

  int lineCounter() const { return lineCounter_; }
  int pageCounter() const { return pageCounter_; }
  void setPaging(bool on) { paging_ = on; }
  void resetPaging() { lineCounter_ = 1000; }

  // The abort path: host abort, "TORV runtime aborted" on standard error, stop.
  [[noreturn]] void abort();

 private:
  void messageLine(std::string_view templ, Word value1, Word value2, bool display, bool isError);
  void writeUnitRecords(int unit, std::string_view text);
  std::string& buffer();
  void releaseBuffer() { --depth_; }

  TableSpace& tables_;
  SystemVariables& sys_;
  RecordUnits& units_;
  const HostCallbacks& host_;
  bool errorFlag_ = false;
  long errorCount_ = 0;
  bool paging_ = true;
  int lineCounter_ = 1000;
  int pageCounter_ = 0;
  std::string header_;
  // Messages nest (a unit opened while a line is written reports through here), so each
  // level formats into its own buffer, and writes its records from another.
  static constexpr int kBufferLevels = 16;
  std::array<std::string, kBufferLevels> buffers_;
  int depth_ = 0;
  bool aborting_ = false;
};

}  // namespace torv

#endif
