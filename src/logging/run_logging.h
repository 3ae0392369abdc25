// run_logging.h - the logging hooks a run calls: begin run, the run record, the log point
// at every communication point, and the end of logging.
#ifndef TORV_LOGGING_RUN_LOGGING_H
#define TORV_LOGGING_RUN_LOGGING_H

namespace torv {

class Executive;
class RunObserver;
struct RecordedList;

// The logging as a run observer: begin, log point, end and the abandoned-run reset below.
const RunObserver& loggingRunObserver();

// The current PREPARE list as the names file beside the run-data file records it (no runs).
RecordedList preparedListRecord(Executive& exec);

// First thing in every run request (START, CONTINUE and the INITIAL-only pass).
void beginRunLogging(Executive& exec);
// Right after the run set-up of every START and CONTINUE, before the first point.
void writeRunRecord(Executive& exec);
// Every communication point of a run, the first and the last included.
void logPoint(Executive& exec);
// Before the final point: the OUTPUT-line counter starts again so that point is shown.
void markFinalLogPoint(Executive& exec);
// At the end of every START and CONTINUE run, after the final point.
void endRunLogging(Executive& exec);
// The reset on re-entry: ends the logging of a START or CONTINUE that never reached its end.
void finishInterruptedRunLogging(Executive& exec);

}  // namespace torv

#endif
