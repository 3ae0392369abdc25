// host_callbacks.cpp - the callbacks torv installs in the plug-in, and the Ctrl-C handling.
//
// The plug-in calls these through bare C function pointers, so they reach the session through
// the one bound HostState. The interrupt state and its pipe are the only other mutable
// file-scope data: a signal handler can touch nothing else safely.
#include "host_callbacks.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

#include "host/plugin_api.h"
#include "jacobian_files.h"
#include "plot_gallery.h"
#include "progress_line.h"
#include "svg_plot.h"

namespace torv::host {
namespace {

HostState* boundState = nullptr;

// The Ctrl-C request: 0 none, 1 pressed and not yet handed to the executive, 2 handed over
// (a stop is pending until the executive comes back). Written by the signal handler, which
// may run on any thread, so it is a lock-free atomic.
enum InterruptState : int { kNoInterrupt = 0, kInterruptRequested = 1, kStopPending = 2 };
std::atomic<int> interruptState{kNoInterrupt};
static_assert(std::atomic<int>::is_always_lock_free);

// The signal handler's way to the watcher thread: the write end of a pipe. A byte 'x' is a
// second Ctrl-C, 't' a first SIGTERM or SIGHUP, 'k' a second one.
int interruptPipe[2] = {-1, -1};

// SIGTERM or SIGHUP (a batch system's time limit, a closed terminal): the signal that asked the
// session to end, 0 while none has. The run in progress stops as for Ctrl-C, and the session
// then ends with the normal close-down, so that every file is complete.
std::atomic<int> terminationSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free);
// Set while the main thread waits for the next command line: a blocking read that the watcher
// must interrupt once a termination is asked for.
std::atomic<bool> waitingForLine{false};
pthread_t mainThread{};

// An error on standard output (EPIPE when its reader has gone, EFBIG at a file size limit) is
// reported once; the session goes on, its log keeps every line.
bool outputFailed = false;

// A second Ctrl-C while a stop is already pending means the executive is not getting back to
// us. A handler can do nearly nothing safely, so it wakes the watcher thread, which ends the
// program with the files flushed.
void handleInterrupt(int /*signalNumber*/) {
  int expected = kNoInterrupt;
  if (interruptState.compare_exchange_strong(expected, kInterruptRequested)) return;
  const int savedErrno = errno;
  const char byte = 'x';
  if (::write(interruptPipe[1], &byte, 1) < 0) {
    // Without the watcher the default action is the only way out.
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
  }
  errno = savedErrno;
}

void handleTermination(int signalNumber, siginfo_t* info, void* /*context*/) {
  // The watcher's own nudge to a blocked read: interrupting the read was all it was for.
  if (info != nullptr && info->si_code == SI_TKILL && info->si_pid == ::getpid()) return;
  const int savedErrno = errno;
  int expected = 0;
  const bool first = terminationSignal.compare_exchange_strong(expected, signalNumber);
  const char byte = first ? 't' : 'k';
  if (::write(interruptPipe[1], &byte, 1) < 0 && !first) {
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
  }
  errno = savedErrno;
}

// SIGPIPE and SIGXFSZ are caught and nothing more: the write that caused them then fails with
// EPIPE or EFBIG and is reported as a write error. (A handler rather than SIG_IGN: programs
// that SYSTEM starts get the default action back, as a handler does not survive exec.)
void handleWriteSignal(int /*signalNumber*/) {}

// Flushes every open stream (the executive's log and print files are stdio streams of this
// process) and ends the program at once with the message.
[[noreturn]] void endAtOnce(std::string_view message, int exitCode) {
  std::fflush(nullptr);
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message.data(), message.size());
  ::_exit(exitCode);
}

// Waits for a second Ctrl-C, SIGTERM or SIGHUP, which end the program at once. After a first
// SIGTERM or SIGHUP it also interrupts the main thread's wait for a command line, again and
// again while it waits (the signal may have come just before the read began), so that the
// session ends without another line.
void watchSignals() {
  for (;;) {
    const bool nudge = terminationSignal.load() != 0;
    pollfd wait{interruptPipe[0], POLLIN, 0};
    const int ready = ::poll(&wait, 1, nudge ? 20 : -1);
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) {
      if (nudge && waitingForLine.load()) ::pthread_kill(mainThread, terminationSignal.load());
      continue;
    }
    char byte = 0;
    const ssize_t got = ::read(interruptPipe[0], &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got != 1) return;
    if (byte == 'x') {
      endAtOnce("\ntorv: interrupted again while stopping; ended at once\n", kInterruptedExitCode);
    }
    if (byte == 'k') {
      endAtOnce("\ntorv: asked again to end while ending; ended at once\n",
                128 + terminationSignal.load());
    }
  }
}

// Reads one line from the terminal byte by byte, so that nothing typed ahead is swallowed by a
// buffer the line editor does not see. Returns false at end of input.
bool readTerminalLine(std::string& line) {
  constexpr std::size_t kLongestReply = 4096;
  line.clear();
  char byte = 0;
  for (;;) {
    ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got <= 0) return !line.empty();
    if (byte == '\n') return true;
    if (line.size() < kLongestReply) line.push_back(byte);
  }
}

std::string_view trimBlanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r";
  std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

void clearProgress() {
  HostState::Progress& p = boundState->progress;
  if (p.width == 0) return;
  std::fprintf(stderr, "\r%*s\r", p.width, "");
  std::fflush(stderr);
  p.width = 0;
}

void onAbort() {
  if (boundState != nullptr) {
    boundState->abortTaken = true;
    clearProgress();
    // The plug-in ends the program right after this: a plot page in progress is completed now,
    // and an unfinished jacobian hand-over leaves no temporary file behind.
    if (boundState->plotWriter != nullptr) boundState->plotWriter->finish();
    if (boundState->gallery != nullptr) boundState->gallery->finish();
    if (boundState->jacobianFiles != nullptr) boundState->jacobianFiles->abandon();
  }
  // The plug-in stops the program right after this; keep what it already printed.
  std::fflush(stdout);
}

void onAddBlock(int /*n*/) {}

int onEatMessages() {
  // Asked to end: every run stops at its next check, until the session has ended.
  if (terminationSignal.load() != 0) {
    if (boundState != nullptr) boundState->interruptSeen = true;
    return 1;
  }
  // A Ctrl-C stops the run in progress at its next check, keeping what was logged: a non-zero
  // answer here is the executive's cue to stop. It is given once; the stop then stays pending
  // (so that a second Ctrl-C ends torv) until the run ends or the executive returns.
  int expected = kInterruptRequested;
  if (interruptState.compare_exchange_strong(expected, kStopPending)) {
    if (boundState != nullptr) boundState->interruptSeen = true;
    return 1;
  }
  return 0;
}

void onGetFileName(int* unit, char* name, int* length) {
  if (boundState == nullptr || !boundState->interactive) return;  // the default name stays
  if (name == nullptr || length == nullptr || *length <= 0) return;
  if (boundState->progress.width > 0) clearProgress();
  std::fprintf(stderr, "File name for unit %d: ", unit != nullptr ? *unit : 0);
  std::fflush(stderr);
  std::string reply;
  if (!readTerminalLine(reply)) return;
  std::string_view fileName = trimBlanks(reply);
  if (fileName.empty()) return;
  if (fileName.size() >= static_cast<std::size_t>(*length)) {
    std::fprintf(stderr, "torv: file name longer than %d characters; default name kept\n",
                 *length - 1);
    return;
  }
  std::memcpy(name, fileName.data(), fileName.size());
  name[fileName.size()] = '\0';
}

void onOutputText(const char* text, int length) {
  // Text written during a run replaces the progress line rather than running into it.
  if (boundState != nullptr && boundState->progress.width > 0) clearProgress();
  if (text != nullptr && length > 0) std::fwrite(text, 1, static_cast<std::size_t>(length), stdout);
  std::fputc('\n', stdout);
  if (boundState != nullptr && boundState->lineFollowUp && text != nullptr && length > 0) {
    const std::string extra =
        boundState->lineFollowUp(std::string_view(text, static_cast<std::size_t>(length)));
    if (!extra.empty()) {
      std::fwrite(extra.data(), 1, extra.size(), stdout);
      std::fputc('\n', stdout);
    }
  }
  if (boundState != nullptr && boundState->interactive) std::fflush(stdout);
  checkStandardOutput();
}

int terminalColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void drawProgress(HostState::Progress& p, int samples, std::chrono::steady_clock::time_point now) {
  ProgressReading reading;
  reading.samples = samples;
  reading.elapsed = std::chrono::duration<double>(now - p.started).count();
  if (p.time != nullptr && p.stopTime != nullptr) {
    reading.timeKnown = true;
    reading.startTime = p.startTime;
    reading.time = *p.time;
    reading.stopTime = *p.stopTime;
  }
  // One column is left free: a line that fills the terminal would wrap and could not be erased.
  const std::string line = formatProgress(reading, p.columns > 1 ? p.columns - 1 : 1);
  const int shown = static_cast<int>(line.size());
  // A shorter line than the last one blanks the rest of it.
  const int padding = p.width > shown ? p.width - shown : 0;
  std::fprintf(stderr, "\r%s%*s", line.c_str(), padding, "");
  if (padding > 0) std::fprintf(stderr, "\r%s", line.c_str());
  std::fflush(stderr);
  p.width = shown;
}

// A run shows its progress on a terminal, on one line rewritten in place at most once an
// interval and erased when the run ends (n = -1) or anything else is written.
void onRecordData(int n) {
  if (boundState == nullptr) return;
  HostState::Progress& p = boundState->progress;
  if (n < 0) {
    endPendingStop();  // the run has ended: a stop it was asked for is done
    clearProgress();
    boundState->lastRecordedSample = -1;
    return;
  }
  // Sample numbers count from 0 in each run: a number not above the last one starts a new run
  // even when the end of the last one was not reported.
  const bool runStarts = boundState->lastRecordedSample < 0 || n <= boundState->lastRecordedSample;
  boundState->lastRecordedSample = n;
  if (!p.enabled) return;
  const auto now = std::chrono::steady_clock::now();
  if (runStarts) {
    p.started = now;
    p.shown = now;
    // On a terminal only; not when standard output is a pipe either, whose reader may be
    // writing to the same terminal at its own pace (torv | tee).
    struct stat out {};
    const bool outputIsPipe = ::fstat(STDOUT_FILENO, &out) == 0 && S_ISFIFO(out.st_mode);
    p.terminal = ::isatty(STDERR_FILENO) != 0 && !outputIsPipe;
    if (p.terminal) p.columns = terminalColumns();
    p.startTime = p.time != nullptr ? *p.time : 0.0;
  }
  if (!p.terminal || !progressDue(now, p.started, p.shown, p.interval)) return;
  p.shown = now;
  drawProgress(p, n + 1, now);
}

int onCrtPlot(float* x, float* y, int* code, int* op) {
  if (boundState == nullptr || boundState->plotWriter == nullptr) return 0;
  if (x == nullptr || y == nullptr || code == nullptr || op == nullptr) return 0;
  return boundState->plotWriter->primitive(*x, *y, *code, *op);
}

void onMatlab() {}

// The two words of T arrive as the two ints that hold the double.
static_assert(sizeof(double) == 2 * sizeof(int));

void onSendJacobian(int* first, int* second, int* timeLow, int* timeHigh, const char* name, int* ns,
                    int* nc, int* no, void* data, int* status) {
  if (boundState == nullptr || boundState->jacobianFiles == nullptr) return;
  if (first == nullptr || second == nullptr || timeLow == nullptr || timeHigh == nullptr ||
      ns == nullptr || nc == nullptr || no == nullptr) {
    return;
  }
  JacobianCall call;
  call.first = *first;
  call.second = *second;
  const int words[2] = {*timeLow, *timeHigh};
  std::memcpy(&call.time, words, sizeof call.time);
  call.name = name;
  call.ns = *ns;
  call.nc = *nc;
  call.no = *no;
  // Read only by a matrix call; the other calls pass a zero int here.
  call.matrix = static_cast<const double*>(data);
  boundState->jacobianFiles->receive(call, status);
}

// The callback each slot name receives; the types are checked here against the interface.
// sendJacobian is installed only with --jacobians: without it ANALYZE JACOBIAN='name' makes the
// executive write name.mat with the variable names.
void* callbackFor(std::string_view name) {
  if (name == "sendJacobian") {
    if (boundState == nullptr || boundState->jacobianFiles == nullptr) return nullptr;
    return reinterpret_cast<void*>(static_cast<TorvSendJacobianFn>(&onSendJacobian));
  }
  struct Row {
    std::string_view name;
    void* function;
  };
  const std::array<Row, 8> rows = {{
      {"abort", reinterpret_cast<void*>(static_cast<TorvAbortFn>(&onAbort))},
      {"addBlock", reinterpret_cast<void*>(static_cast<TorvAddBlockFn>(&onAddBlock))},
      {"eatMessages", reinterpret_cast<void*>(static_cast<TorvEatMessagesFn>(&onEatMessages))},
      {"getFileName", reinterpret_cast<void*>(static_cast<TorvGetFileNameFn>(&onGetFileName))},
      {"outputText", reinterpret_cast<void*>(static_cast<TorvOutputTextFn>(&onOutputText))},
      {"recordData", reinterpret_cast<void*>(static_cast<TorvRecordDataFn>(&onRecordData))},
      {"crtPlot", reinterpret_cast<void*>(static_cast<TorvCrtPlotFn>(&onCrtPlot))},
      {"matlab", reinterpret_cast<void*>(static_cast<TorvMatlabFn>(&onMatlab))},
  }};
  for (const Row& row : rows) {
    if (row.name == name) return row.function;
  }
  return nullptr;
}

}  // namespace

bool checkStandardOutput() {
  if (!std::ferror(stdout)) return !outputFailed;
  const int code = errno != 0 ? errno : EIO;
  std::clearerr(stdout);
  if (!outputFailed) {
    outputFailed = true;
    if (boundState != nullptr && boundState->progress.width > 0) clearProgress();
    std::fprintf(stderr,
                 "torv: cannot write to standard output (%s); the session goes on, and its log "
                 "file keeps every line\n",
                 std::strerror(code));
  }
  return false;
}

void writeHostLine(std::string_view text) {
  onOutputText(text.data(), static_cast<int>(text.size()));
}

void endProgressLine() {
  if (boundState == nullptr) return;
  clearProgress();
  boundState->lastRecordedSample = -1;
}

void writeHostError(std::string_view text) {
  if (boundState != nullptr && boundState->progress.width > 0) clearProgress();
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

void bindHostState(HostState* state) {
  boundState = state;
}

int registerHostCallback(const char* name, void** slot) {
  if (name == nullptr || slot == nullptr) return 0;
  void* function = callbackFor(name);
  if (function == nullptr) return 0;
  *slot = function;
  return 1;
}

void installInterruptHandler() {
  mainThread = ::pthread_self();
  if (interruptPipe[0] < 0) {
    if (::pipe2(interruptPipe, O_CLOEXEC) == 0) {
      std::thread(watchSignals).detach();
    } else {
      interruptPipe[0] = interruptPipe[1] = -1;
    }
  }
  struct sigaction action {};
  action.sa_handler = handleInterrupt;
  sigemptyset(&action.sa_mask);
  // Restarted system calls keep the executive's file I/O free of EINTR surprises mid-run.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);

  struct sigaction writes {};
  writes.sa_handler = handleWriteSignal;
  sigemptyset(&writes.sa_mask);
  writes.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &writes, nullptr);
  sigaction(SIGXFSZ, &writes, nullptr);

  // Not restarted: the wait for a command line must end when the session is asked to.
  struct sigaction termination {};
  termination.sa_sigaction = handleTermination;
  sigemptyset(&termination.sa_mask);
  termination.sa_flags = SA_SIGINFO;
  for (const int number : {SIGTERM, SIGHUP}) {
    // A signal the session was started to ignore (nohup) stays ignored.
    struct sigaction present {};
    if (sigaction(number, nullptr, &present) == 0 && present.sa_handler == SIG_IGN) continue;
    sigaction(number, &termination, nullptr);
  }
}

int terminationRequested() {
  return terminationSignal.load();
}

void setWaitingForLine(bool waiting) {
  waitingForLine.store(waiting);
}

bool takeInterruptRequest() {
  return interruptState.exchange(kNoInterrupt) != kNoInterrupt;
}

void endPendingStop() {
  int expected = kStopPending;
  interruptState.compare_exchange_strong(expected, kNoInterrupt);
}

}  // namespace torv::host
