// plot_fixture.h - an executive for the plot device tests: a one-state model started in a
// scratch directory with the recording host (crtPlot installed unless a test asks otherwise),
// and the primitive called directly.
#ifndef TORV_TESTS_PLOT_PLOT_FIXTURE_H
#define TORV_TESTS_PLOT_PLOT_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "exec/executive.h"
#include "plot/device_layer.h"
#include "plot/plot.h"
#include "support/model_builder.h"
#include "support/test_host.h"

namespace torv::testing {

class PlotDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { start(&registerWithCrtPlot); }

  // A fresh executive whose host installs what registration installs.
  void start(TorvRegisterFn registration) {
    exec.reset();
    resetHostRecord();
    StandardModelSpec shape;
    shape.states.push_back(variable("X", kDoubleType));
    exec = std::make_unique<Executive>(makeStandardModel(shape));
    char args[] = "-nC";
    exec->modelInit("/models/test.so", args, registration);
    hostRecord().lines.clear();
  }

  void device(int number) { exec->sys().setInteger(DEVPLT, number); }
  int call(float x, float y, int code, int op) { return plotPrimitive(*exec, x, y, code, op); }

  // Host lines written by the calls of body.
  template <typename Body>
  std::vector<std::string> linesOf(Body body) {
    hostRecord().lines.clear();
    body();
    return hostRecord().lines;
  }

  std::vector<std::string> command(const std::string& line) {
    hostRecord().lines.clear();
    int status = 0;
    exec->execSimCommand(line.data(), static_cast<int>(line.size()), &status);
    return hostRecord().lines;
  }

  // The records of a plot file, after its unit was closed so everything is on disk.
  std::vector<std::string> fileRecords(int unit, const std::string& name) {
    exec->units().close(unit);
    return scratch.readLines(name);
  }

  static std::size_t count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }

  ScratchDirectory scratch;
  std::unique_ptr<Executive> exec;
};

}  // namespace torv::testing

#endif
