// torv.cpp - the torv host program: loads a TORV plug-in, registers the host callbacks and
// feeds the executive one command line at a time until it finishes or the input ends.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history_file.h"
#include "host/plugin_api.h"
#include "host_callbacks.h"
#include "jacobian_files.h"
#include "line_source.h"
#include "page_formats.h"
#include "plot_gallery.h"
#include "plugin_module.h"
#include "plugin_vocabulary.h"
#include "run_options.h"
#include "spelling.h"
#include "svg_plot.h"

#ifndef TORV_DEFAULT_PLUGIN_NAME
#define TORV_DEFAULT_PLUGIN_NAME "genrect.so"
#endif
#ifndef TORV_FMU_PLUGIN_NAME
#define TORV_FMU_PLUGIN_NAME "fmu.so"
#endif
#ifndef TORV_HOST_VERSION
#define TORV_HOST_VERSION "unknown"
#endif

namespace {

// The command buffer's length: the executive takes no more of a line.
constexpr std::size_t kExecutiveLineLength = 132;

constexpr int kExitUsage = 2;
constexpr int kExitAborted = 1;
constexpr int kExitSettingRefused = 3;
// The session ran to its end, but standard output did not take all of it (its log has it).
constexpr int kExitOutputLost = 4;

constexpr const char* kUsage =
    "Usage: torv [OPTION...] [COMMAND-FILE] [-- SIMULATION-ARGUMENTS...]\n"
    "Runs a TORV simulation plug-in, feeding it one command line at a time.\n"
    "\n"
    "  COMMAND-FILE    read the commands from this file, then end\n"
    "                  (default: standard input, with line editing on a terminal)\n"
    "  --plugin FILE   load this plug-in instead of the " TORV_DEFAULT_PLUGIN_NAME
    " beside torv\n"
    "  --fmu FILE      run the FMI 2.0 model exchange FMU FILE (through the fmu.so beside\n"
    "                  torv, or the --plugin given); its variables are named as the notes at\n"
    "                  start-up list\n"
    "  --plots DIR     write crt plots as SVG files into DIR, made when missing\n"
    "                  (default: the working directory); DIR/index.html shows them in a\n"
    "                  browser, newest first, reloading itself while torv runs\n"
    "  --plot-format LIST\n"
    "                  also write each plot page in these formats beside its SVG file, as\n"
    "                  plot-0001.png, plot-0001.pdf: svg, png and pdf, comma-separated\n"
    "                  (for example svg,png,pdf; svg is always written)\n"
    "  --no-progress   show no progress line during runs\n"
    "  --progress-interval MS\n"
    "                  redraw the progress line at most every MS milliseconds (default 250);\n"
    "                  it first appears after four intervals of a run\n"
    "  --jacobians[=intervals|=steps]\n"
    "                  take the linearisations the executive hands over and write them as MAT\n"
    "                  files in the working directory: ANALYZE JACOBIAN='NAME' gives NAME.mat,\n"
    "                  a run with /JACOBIAN gives jacobian-0001.mat and on (NAME.mat with\n"
    "                  /JACOBIAN='NAME'), one matrix a communication interval, or with =steps\n"
    "                  one at every integration step (without --jacobians, ANALYZE writes\n"
    "                  NAME.mat itself, with the variable names)\n"
    "  --version       show the versions of torv and of the plug-in and exit\n"
    "  -h, --help      show this text and exit\n"
    "\n"
    "Words after -- are passed to the simulation, for example: torv -- -nC -L run.log\n"
    "\n"
    "At the terminal, Tab completes command, switch, variable and procedure names, help topics\n"
    "and, inside a quoted file name, files. The lines typed are kept in ~/.torv_history, or in\n"
    "the file TORV_HISTORY names (none when it is set empty).\n"
    "\n"
    "A session holds its log and run-data files: a second one started on the same files is\n"
    "refused. SIGTERM or SIGHUP stop the run in progress and end the session with its files\n"
    "closed (exit status 128 + the signal). Exit status 4: the session ran to its end, but\n"
    "standard output did not take all of it (its log has every line).\n";

constexpr long kLongestProgressInterval = 60000;  // milliseconds

struct Options {
  std::string pluginPath;  // empty: the default plug-in beside the executable
  std::string fmuPath;     // empty: the plug-in's own model
  std::string plotDirectory = ".";
  unsigned plotFormats = torv::host::kPlotSvg;
  std::optional<std::string> commandFile;
  std::string simulationArguments;  // the words after "--", joined by blanks
  bool help = false;
  bool version = false;
  bool progress = true;
  int progressIntervalMs = 250;
  torv::host::JacobianMode jacobians = torv::host::JacobianMode::kOff;
  torv::host::RunOptions run;  // --set, --workdir
};

// Takes the value of an option given as "--name VALUE" or "--name=VALUE".
bool takeValue(std::string_view name, int argc, char** argv, int& index, std::string& value,
               bool& matched, std::string& error) {
  std::string_view word = argv[index];
  matched = false;
  if (word == name) {
    matched = true;
    if (index + 1 >= argc) {
      error = "option " + std::string(name) + " needs a value";
      return false;
    }
    value = argv[++index];
  } else if (word.size() > name.size() && word.substr(0, name.size()) == name &&
             word[name.size()] == '=') {
    matched = true;
    value = std::string(word.substr(name.size() + 1));
  } else {
    return true;
  }
  if (value.empty()) {
    error = "option " + std::string(name) + " needs a value";
    return false;
  }
  return true;
}

bool parseOptions(int argc, char** argv, Options& options, std::string& error) {
  for (int index = 1; index < argc; ++index) {
    std::string_view word = argv[index];
    bool matched = false;
    if (word == "--") {
      for (int rest = index + 1; rest < argc; ++rest) {
        if (!options.simulationArguments.empty()) options.simulationArguments += ' ';
        options.simulationArguments += argv[rest];
      }
      return true;
    }
    if (word == "-h" || word == "--help") {
      options.help = true;
      continue;
    }
    if (word == "--version") {
      options.version = true;
      continue;
    }
    if (word == "--no-progress") {
      options.progress = false;
      continue;
    }
    std::string interval;
    if (!takeValue("--progress-interval", argc, argv, index, interval, matched, error)) {
      return false;
    }
    if (matched) {
      char* end = nullptr;
      errno = 0;
      const long value = std::strtol(interval.c_str(), &end, 10);
      if (errno != 0 || end == interval.c_str() || *end != '\0' || value < 0 ||
          value > kLongestProgressInterval) {
        error = "option --progress-interval needs a number of milliseconds from 0 to " +
                std::to_string(kLongestProgressInterval) + " (not " + interval + ")";
        return false;
      }
      options.progressIntervalMs = static_cast<int>(value);
      continue;
    }
    const int jacobianOption = torv::host::takeJacobianOption(word, options.jacobians, error);
    if (jacobianOption != 0) {
      if (jacobianOption < 0) return false;
      continue;
    }
    const int runOption = torv::host::takeRunOption(argc, argv, index, options.run, error);
    if (runOption != 0) {
      if (runOption < 0) return false;
      continue;
    }
    std::string formats;
    if (!takeValue("--plot-format", argc, argv, index, formats, matched, error)) return false;
    if (matched) {
      if (!torv::host::parsePlotFormats(formats, options.plotFormats, error)) return false;
      continue;
    }
    if (!takeValue("--plugin", argc, argv, index, options.pluginPath, matched, error)) return false;
    if (matched) continue;
    if (!takeValue("--fmu", argc, argv, index, options.fmuPath, matched, error)) return false;
    if (matched) continue;
    if (!takeValue("--plots", argc, argv, index, options.plotDirectory, matched, error)) {
      return false;
    }
    if (matched) continue;
    if (word.size() > 1 && word[0] == '-') {
      error = "unknown option " + std::string(word);
      return false;
    }
    if (options.commandFile) {
      error = "only one command file may be given (" + *options.commandFile + ", " +
              std::string(word) + ")";
      return false;
    }
    options.commandFile = std::string(word);
  }
  return true;
}

int usageError(const std::string& error) {
  std::fprintf(stderr, "torv: %s\n%s", error.c_str(), kUsage);
  return kExitUsage;
}

std::string pluginPathFor(const Options& options) {
  if (!options.pluginPath.empty()) return options.pluginPath;
  return torv::host::besideExecutable(options.fmuPath.empty() ? TORV_DEFAULT_PLUGIN_NAME
                                                              : TORV_FMU_PLUGIN_NAME);
}

// The plug-in is loaded but not started: its version is a question it answers before modelInit.
int showVersions(const Options& options) {
  using namespace torv::host;
  std::printf("torv %s\n", TORV_HOST_VERSION);
  const std::string pluginPath = pluginPathFor(options);
  PluginModule plugin;
  std::string error;
  if (!plugin.load(pluginPath, error)) {
    std::fflush(stdout);
    std::fprintf(stderr, "torv: %s\n", error.c_str());
    return kExitUsage;
  }
  std::string version = askPlugin(plugin.entries(), TORV_QUERY_VERSION);
  if (version.empty()) version = "(it does not say)";
  std::printf("plug-in %s: TORV runtime executive %s\n", pluginPath.c_str(), version.c_str());
  return std::fflush(stdout) == 0 ? 0 : kExitUsage;
}

int runSession(const Options& options) {
  using namespace torv::host;

  std::ifstream commandFile;
  if (options.commandFile) {
    commandFile.open(*options.commandFile);
    if (!commandFile) {
      std::fprintf(stderr, "torv: cannot open command file %s: %s\n", options.commandFile->c_str(),
                   std::strerror(errno));
      return kExitUsage;
    }
    // A plug-in (or any binary file) given where the command file goes would be read as
    // thousands of lines of nonsense: a NUL byte near the start is taken as the sign of one.
    // Only a regular file is looked at ahead: a pipe cannot be read twice.
    std::error_code ec;
    char head[512];
    std::streamsize got = 0;
    if (std::filesystem::is_regular_file(*options.commandFile, ec)) {
      std::ifstream peek(*options.commandFile, std::ios::binary);
      peek.read(head, sizeof head);
      got = peek.gcount();
    }
    const std::string_view start(head, static_cast<std::size_t>(got));
    if (start.find('\0') != std::string_view::npos) {
      std::fprintf(stderr,
                   "torv: %s is not a command file (it holds binary data); a plug-in is loaded "
                   "with --plugin %s\n",
                   options.commandFile->c_str(), options.commandFile->c_str());
      return kExitUsage;
    }
  }

  const std::string pluginPath = pluginPathFor(options);
  PluginModule plugin;
  std::string error;
  std::string modelNotes;
  if (!plugin.load(pluginPath, error, options.fmuPath, &modelNotes)) {
    std::fprintf(stderr, "torv: %s\n", error.c_str());
    return kExitUsage;
  }
  const PluginEntries& entries = plugin.entries();
  // How the model file's names were made into the dictionary's.
  if (!modelNotes.empty()) std::fputs(modelNotes.c_str(), stdout);
  // An FMU's session keeps its files under the FMU's name (VanDerPol.log, VanDerPol.rrr).
  const std::string moduleName = options.fmuPath.empty() ? pluginPath : options.fmuPath;

  if (!torv::host::enterWorkDirectory(options.run, error)) return usageError(error);
  // The plots directory is made when missing, as --workdir is: a session must not run on
  // with every plot lost. One that cannot be made (or is not a directory) stops it here.
  if (!options.plotDirectory.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options.plotDirectory, ec);
    if (!ec && !std::filesystem::is_directory(options.plotDirectory, ec) && !ec) {
      ec = std::make_error_code(std::errc::not_a_directory);
    }
    if (ec) {
      std::fprintf(stderr, "torv: cannot write plots in directory %s: %s\n",
                   options.plotDirectory.c_str(), ec.message().c_str());
      return kExitUsage;
    }
  }
  HostState state;
  state.interactive = isatty(STDIN_FILENO) != 0;
  state.progress.enabled = options.progress;
  state.progress.interval = std::chrono::milliseconds(options.progressIntervalMs);
  state.plotDirectory = options.plotDirectory;
  // Each completed page is rendered into the further formats, then listed in the gallery;
  // both outlive the writer, whose last page may complete as it goes.
  PageConverter pageFormats(options.plotFormats, writeHostLine, writeHostError);
  PlotGallery gallery(options.plotDirectory, writeHostError);
  SvgPlotWriter plots(options.plotDirectory, writeHostLine, writeHostError);
  plots.observePages(
      [&gallery, &entries](const std::string& path) {
        gallery.pageBegun(path, askPlugin(entries, TORV_QUERY_TITLE));
      },
      [&gallery, &pageFormats](const std::string& path) {
        gallery.pageWritten(path, pageFormats.convert(path));
      });
  state.plotWriter = &plots;
  state.gallery = &gallery;
  // Made before modelInit: the registration installs sendJacobian only when it is there. Its
  // destructor drops a hand-over left unfinished on any way out of the session.
  std::optional<JacobianFiles> jacobians;
  if (options.jacobians != JacobianMode::kOff) {
    jacobians.emplace(".", options.jacobians, writeHostLine, writeHostError);
    state.jacobianFiles = &*jacobians;
  }
  bindHostState(&state);
  installInterruptHandler();

  // modelInit splits the argument text in place, so it gets a writable copy.
  std::vector<char> argumentText(options.simulationArguments.begin(),
                                 options.simulationArguments.end());
  argumentText.push_back('\0');
  entries.modelInit(moduleName.c_str(), argumentText.data(), torv::host::registerWatchedCallbacks);
  // The storage blocks are registered now: the progress line can read the time and stop time.
  state.progress.time = modelDoubleVariable(entries, "T");
  state.progress.stopTime = modelDoubleVariable(entries, "TSTOP");

  // The start-up sources (torv.cmd, the start-up command file) are read by the executive's
  // command loop when it first runs; an empty line runs it once before the first prompt so
  // their commands come before the user's.
  int primeStatus = TORV_STATUS_RUN;
  gallery.noteCommandLine("");
  entries.execSimCommand("", 0, &primeStatus);
  gallery.flush();
  const bool finishedAtStart = primeStatus == TORV_STATUS_FINISHED;
  if (!finishedAtStart && !torv::host::applySettings(options.run, entries.execSimCommand)) {
    entries.quitSimModel();
    bindHostState(nullptr);
    return kExitSettingRefused;
  }

  PluginVocabulary words(entries);
  state.lineFollowUp = [&words](std::string_view line) { return suggestionAfter(line, words); };
  // History is kept only for lines a person types at a terminal.
  HistoryFile history(historyPath(std::getenv("TORV_HISTORY"), std::getenv("HOME")));
  std::unique_ptr<LineSource> source;
  if (options.commandFile) {
    source = makeStreamSource(commandFile);
  } else if (state.interactive) {
    source = makeTerminalSource(&words, &history);
  } else {
    source = makeStreamSource(std::cin);
  }

  while (!state.abortTaken && !finishedAtStart && terminationRequested() == 0) {
    setWaitingForLine(true);
    std::optional<std::string> line = source->next();
    setWaitingForLine(false);
    // Asked to end while the line was awaited: it is not started.
    if (!line || terminationRequested() != 0) break;
    // The executive keeps the first 132 characters of a line and drops the rest without a
    // word, which could run half a command (a number cut in two). A line with more than blanks
    // beyond that is not sent; the user is told how to write it.
    if (const std::size_t end = line->find_last_not_of(" \t");
        end != std::string::npos && end >= kExecutiveLineLength) {
      writeHostError("torv: a line of " + std::to_string(end + 1) +
                     " characters is not run: a command line holds at most " +
                     std::to_string(kExecutiveLineLength) +
                     "; end a line with & to continue the command on the next");
      continue;
    }
    int status = TORV_STATUS_RUN;
    const int length =
        line->size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(line->size());
    words.noteLine(*line);
    gallery.noteCommandLine(*line);
    entries.execSimCommand(line->c_str(), length, &status);
    gallery.flush();
    endPendingStop();
    endProgressLine();
    if (status == TORV_STATUS_FINISHED) break;
  }
  // A plug-in normally stops the program itself on its abort path; if it came back anyway, the
  // executive's state is not fit for a close-down.
  if (state.abortTaken) {
    gallery.finish();
    bindHostState(nullptr);
    std::fflush(stdout);
    return kExitAborted;
  }
  // The normal close-down, also when a signal asked the session to end: every file the
  // executive holds is flushed and closed.
  entries.quitSimModel();
  plots.finish();                       // a page kept open for a further plot is complete now
  gallery.finish();                     // the session is over: the page stops reloading
  if (jacobians) jacobians->abandon();  // a run's hand-over never closed leaves no file
  std::fflush(stdout);
  const bool outputWhole = checkStandardOutput();
  bindHostState(nullptr);
  if (const int signalNumber = terminationRequested(); signalNumber != 0) {
    std::fprintf(stderr, "torv: ended by %s; the session's files are closed\n",
                 signalNumber == SIGHUP ? "SIGHUP" : "SIGTERM");
    return 128 + signalNumber;
  }
  return outputWhole ? 0 : kExitOutputLost;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!parseOptions(argc, argv, options, error)) return usageError(error);
  if (options.help) {
    std::fputs(kUsage, stdout);
    std::fputs(torv::host::kRunOptionsUsage, stdout);
    return 0;
  }
  if (options.version) return showVersions(options);
  return runSession(options);
}
