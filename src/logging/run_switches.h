// run_switches.h - the items of START and CONTINUE.
#ifndef TORV_LOGGING_RUN_SWITCHES_H
#define TORV_LOGGING_RUN_SWITCHES_H

namespace torv {

class Executive;

// The items of START (isContinue false) and CONTINUE, parsed before the run request goes to
// the run driver. Bad items are reported and dropped; the run may always go ahead, so the
// result is true.
bool parseRunSwitches(Executive& exec, bool isContinue);

}  // namespace torv

#endif
