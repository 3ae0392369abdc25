// line_assembler.h - the plot-file line assembler shared by the text-stream drivers: characters
// gather in a 90-character line that is written once it holds 73 or more; the unit is opened on
// first use after a reset as a new formatted file named "plot" and the two-digit unit number
// (or, when a file of that name exists, the first free name of plotNN.2, plotNN.3, ...).
#ifndef TORV_PLOT_LINE_ASSEMBLER_H
#define TORV_PLOT_LINE_ASSEMBLER_H

#include <array>
#include <cstdint>
#include <string_view>

namespace torv {

class Executive;

class LineAssembler {
 public:
  static constexpr int kCapacity = 90;  // a fill position of this or more is an overflow
  static constexpr int kWriteAt = 73;   // a line this long is written
  // Names tried for a new plot file beside an existing one: plotNN.2 to plotNN.999.
  static constexpr int kMostPlotFiles = 999;

  // Appends n characters (one per word, the code in the low byte) for unit. Returns the out
  // flag: true when a line was written (n > 0) or the call was a flush (n == 0). n == 0 writes a
  // non-empty line, sends the unit's buffered data to its file and makes the next call check
  // the unit again.
  bool put(Executive& exec, int unit, const std::int32_t* characters, int n);
  // Whether the unit could be opened (or was open for plot output) at the last check.
  bool unitReady() const { return ready_; }
  int fill() const { return fill_; }

 private:
  void checkUnit(Executive& exec, int unit);
  void writeLine(Executive& exec);

  int unit_ = 0;
  std::array<char, kCapacity> buffer_{};
  int fill_ = 0;
  bool opened_ = false;
  bool ready_ = false;
};

// One plot-file record on unit: to the host's text window for unit 6, else through the unit
// layer, which reports a failed write. Returns false when the record was not written.
bool writePlotRecord(Executive& exec, int unit, std::string_view text);
// Sends what is buffered for unit to its file, so a finished plot can be read while the session
// goes on; a failure is reported through the unit layer. Returns false on failure.
bool flushPlotUnit(Executive& exec, int unit);

}  // namespace torv

#endif
