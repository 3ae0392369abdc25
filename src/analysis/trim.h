// trim.h - the steady-state finder (the TRIM action of ANALYZE).
#ifndef TORV_ANALYSIS_TRIM_H
#define TORV_ANALYSIS_TRIM_H

namespace torv {

class Executive;

void trimAction(Executive& exec);

}  // namespace torv

#endif
