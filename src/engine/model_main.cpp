// model_main.cpp - the run request sequence of the model main.
#include "engine/model_main.h"

#include "engine/run_driver.h"
#include "exec/executive.h"

namespace torv {

void runModelMain(Executive& exec, const std::function<void()>& initialSection,
                  const std::function<void()>& dynamicSection) {
  const int request = exec.runRequestCode();
  if (request < 1 || request > 3) return;
  RunBlocks& r = exec.run();
  if (!r.t || !r.stfl || !r.icfl || !r.cint) {
    exec.messages().error("The model has no run-control variables: System error");
    return;
  }
  RunDriver& driver = exec.runDriver();

  exec.runObservers().runBegins(exec);
  *r.stfl = 0;
  if (request != 2) {
    *r.icfl = -1;
    driver.resetRun();
    if (initialSection) initialSection();
    *r.icfl = 0;
    *r.stfl = 0;
    driver.initializeRun();
    if (request == 3) return;
  }

  driver.setUpRun();

  // ZZICFL stays true through the first termination test of the dynamic section.
  *r.icfl = -1;
  for (;;) {
    if (driver.modelFailed()) {
      // The INITIAL section (or the set-up's first evaluation) failed: the run ends at once,
      // logging its starting point.
      *r.icfl = 0;
      *r.stfl = -1;  // true
      break;
    }
    if (dynamicSection) dynamicSection();
    *r.icfl = 0;
    if (*r.stfl & 1) break;
    driver.communicationPoint();
    driver.advanceInterval();
    if (*r.stfl & 1) break;
  }
  driver.endRun();
}

}  // namespace torv
