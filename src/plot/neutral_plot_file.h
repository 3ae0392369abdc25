// neutral_plot_file.h - the neutral plot file: one formatted record per primitive call, the four
// arguments as written, so any program (or test) can read a plot back.
#ifndef TORV_PLOT_NEUTRAL_PLOT_FILE_H
#define TORV_PLOT_NEUTRAL_PLOT_FILE_H

#include <string>

namespace torv {

class Executive;

class NeutralPlotFile {
 public:
  static constexpr int kLastRecordedOp = 19;

  // The driver: operation 0 takes code as the plot unit and opens it; every call with op 0 to
  // 19 then writes its record. The file stays open for later plots. Returns 0.
  int call(Executive& exec, float x, float y, int code, int op);

 private:
  std::string record_;
  int unit_ = 0;         // the plot unit of the current plot
  bool usable_ = false;  // the unit could be opened at the last operation 0
};

}  // namespace torv

#endif
