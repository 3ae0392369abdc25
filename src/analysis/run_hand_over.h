// run_hand_over.h - the Jacobian hand-over of a run (the JACOBIAN switch of START and
// CONTINUE) as a run observer: opened when the set-up is done, one matrix an iteration of the
// interval loop (the first of each loop entry, every one under the host's mode), closed when
// the run's integration work is released.
#ifndef TORV_ANALYSIS_RUN_HAND_OVER_H
#define TORV_ANALYSIS_RUN_HAND_OVER_H

namespace torv {

class RunObserver;

const RunObserver& runHandOverObserver();

}  // namespace torv

#endif
