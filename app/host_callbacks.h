// host_callbacks.h - the torv host's side of the callback contract: the state the callbacks
// share, the registration function handed to modelInit, and the Ctrl-C flag.
#ifndef TORV_APP_HOST_CALLBACKS_H
#define TORV_APP_HOST_CALLBACKS_H

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace torv::host {

class JacobianFiles;
class PlotGallery;
class SvgPlotWriter;

// Everything the callbacks know about the session. The plug-in calls back through plain C
// function pointers without a context argument, so one instance is reached through a pointer
// bound for the lifetime of the session.
struct HostState {
  bool interactive = false;             // standard input is a terminal
  std::string plotDirectory = ".";      // where crt plots are written as SVG files
  SvgPlotWriter* plotWriter = nullptr;  // receives the crtPlot stream; none: plots are dropped
  PlotGallery* gallery = nullptr;       // the plots directory's index.html, finished at an abort
  // Receives the sendJacobian hand-overs (--jacobians); none: sendJacobian is not installed, and
  // ANALYZE JACOBIAN='name' makes the executive write name.mat itself.
  JacobianFiles* jacobianFiles = nullptr;
  // A line of the host's own to show after an executive line (the "did you mean" note after a
  // name that was not found), or empty; none: nothing is added.
  std::function<std::string(std::string_view)> lineFollowUp;
  bool abortTaken = false;      // the plug-in reported a fatal error
  bool interruptSeen = false;   // a Ctrl-C reached eatMessages
  int lastRecordedSample = -1;  // last recordData argument (-1: no run in progress)
  // The progress line of a long run on a terminal (recordData), drawn when progressDue says.
  struct Progress {
    bool enabled = true;  // off with --no-progress
    std::chrono::milliseconds interval{250};
    const double* time = nullptr;      // T, read through the model dictionary's rows
    const double* stopTime = nullptr;  // TSTOP
    std::chrono::steady_clock::time_point started{};
    std::chrono::steady_clock::time_point shown{};
    double startTime = 0.0;  // T at the run's first sample
    bool terminal = false;   // the line can be shown, checked when a run starts
    int columns = 80;        // the terminal's width, read when a run starts
    int width = 0;           // characters on the line now, 0 when none is shown
  } progress;
};

// Binds the state the callbacks use; pass nullptr to unbind. The state must outlive every call
// into the plug-in made while it is bound.
void bindHostState(HostState* state);

// The registration function passed to modelInit: fills the slot named by `name` with the host's
// callback and returns 1, or returns 0 and leaves the slot alone for a name it does not know.
int registerHostCallback(const char* name, void** slot);

// A line on the screen from the host itself, as outputText shows the executive's lines.
void writeHostLine(std::string_view text);

// The executive has come back: a progress line still shown is erased, and the next sample
// starts a new run.
void endProgressLine();

// An error of the host's on the standard error stream (a progress line is cleared first).
void writeHostError(std::string_view text);

// Installs the signal handlers: SIGINT (Ctrl-C) becomes a request polled by the host; SIGTERM
// and SIGHUP stop the run in progress and ask the session to end; SIGPIPE and SIGXFSZ only make
// the write that caused them fail (EPIPE, EFBIG), to be reported as a write error. Called
// from the thread that runs the session.
void installInterruptHandler();

// The signal (SIGTERM or SIGHUP) that asked the session to end, or 0.
int terminationRequested();

// Tells the signal watcher that the session thread waits for a command line (true) or not:
// after a termination request it interrupts that wait.
void setWaitingForLine(bool waiting);

// Whether standard output has taken every line so far; the first failure is reported on
// standard error.
bool checkStandardOutput();

// Returns whether Ctrl-C was pressed since the last call, and clears the request.
bool takeInterruptRequest();

// The executive has come back (or the run has ended): a stop handed to it is no longer
// pending, so the next Ctrl-C is a first one again.
void endPendingStop();

// The exit status of torv when a second Ctrl-C ends it (128 + SIGINT, as a shell reports).
inline constexpr int kInterruptedExitCode = 130;

}  // namespace torv::host

#endif
