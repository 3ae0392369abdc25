// torv_export.cpp - torv-export: the samples of a run-data file out to CSV or to a Level 4 MAT
// file that Octave's load and SciPy's loadmat read.
//
// A run-data file holds values only; the names file the session keeps beside it (FILE.names,
// logging/run_data_names.h) says which is which and how each word reads. torv-export reads
// the file's records with the record layer the executive writes them with, and needs no model
// for that. Only a file without a names file (an older session's) needs the PREPARE list
// given again: then the model's own plug-in (the generator-rectifier's beside torv-export, or
// --plugin FILE) makes the list from its dictionary, exactly as the session's PREPARE did, and
// tells it through hostQuery. A list given for a file that has its names is checked against
// them. The file is read twice: the first pass checks it and counts the samples of each run,
// the second writes them, so memory does not grow with the file. A file cut short (a session
// that was killed) gives every complete sample, with a warning and an exit status of its own.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "command/unit_files.h"
#include "host/plugin_api.h"
#include "logging/mat_file.h"
#include "logging/run_data_names.h"
#include "logging/run_data_reader.h"
#include "plugin_module.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitTruncated = 3;

constexpr const char* kUsage =
    "Usage: torv-export [--prepare ITEMS]... [--plugin FILE | --fmu FILE] [--format csv|mat]\n"
    "                   [--name PREFIX] RUN-DATA [OUTPUT]\n"
    "Writes the samples of a TORV run-data file (genrect.rrr) as CSV or as a MATLAB Level 4\n"
    "MAT file. The names and types of its values come from the names file the session keeps\n"
    "beside it (RUN-DATA.names).\n"
    "\n"
    "  --prepare ITEMS  only for a file without a names file (written by an older session):\n"
    "                   the PREPARE list the session had, names with an optional subscript,\n"
    "                   wildcard patterns or /ALL (for example --prepare 'T WRM VDC1'); repeat\n"
    "                   it for several PREPARE commands, in the order the session gave them.\n"
    "                   For a file with a names file the list must be the one stored there\n"
    "  --plugin FILE    the model's plug-in, whose dictionary resolves --prepare (default: the\n"
    "                   " TORV_DEFAULT_PLUGIN_NAME
    " beside torv-export); not needed with a names file\n"
    "  --fmu FILE       the FMU whose run data these are (run by the fmu.so beside\n"
    "                   torv-export, as torv --fmu runs it), whose variables resolve --prepare\n"
    "  --format FORMAT  csv or mat (default: mat when OUTPUT ends in .mat, else csv)\n"
    "  --name PREFIX    MAT file: the runs' matrices are PREFIX1, PREFIX2, ... (default run)\n"
    "  -h, --help       show this text and exit\n"
    "\n"
    "CSV (to OUTPUT, or to standard output when OUTPUT is - or not given): a header of the\n"
    "prepared names, one row a sample; a first column \"run\" when the file holds several runs.\n"
    "MAT: one matrix per run (one row a sample, one column a PREPARE entry, named by the run\n"
    "number) and the text matrix \"names\" with the entries' names, one row each.\n"
    "OUTPUT may not be the run-data file or its names file, under any name.\n"
    "\n"
    "Exit status: 0 everything written; 1 nothing written (a file that cannot be read, a\n"
    "--prepare list that does not match the stored one, an output that is the input); 2 a\n"
    "usage error; 3 the file is cut short or damaged part way: every complete sample before\n"
    "the damage was written, and a warning says how many and where the reading stopped.\n";

struct Options {
  std::vector<std::string> prepare;
  std::string plugin;  // "" for the default beside the executable
  std::string fmu;     // an FMU whose run data these are (run through fmu.so)
  std::string format;  // "" from the output's name
  std::string prefix = "run";
  std::string input;
  std::string output = "-";
  bool help = false;
};

// ---------------------------------------------------------------- --prepare items

bool isNameCharacter(char c, bool first) {
  const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  const bool wildcard = c == '*' || c == '?';
  return letter || wildcard || (!first && c >= '0' && c <= '9');
}

// One PREPARE item given on the command line: a name or a wildcard pattern with an optional
// subscript of integers, or the switch /ALL. The items are data: nothing that could end the
// command or begin another (";", "$", "!", a continuation, quotes) gets through.
bool validItem(std::string_view item) {
  std::string upper(item);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "/A" || upper == "/AL" || upper == "/ALL") return true;
  std::size_t at = 0;
  while (at < item.size() && isNameCharacter(item[at], at == 0)) ++at;
  if (at == 0) return false;
  if (at == item.size()) return true;
  if (item[at] != '(' || item.back() != ')') return false;
  // The subscript: integers separated by commas, blanks around them allowed.
  bool wantNumber = true;
  bool inNumber = false;
  for (std::size_t k = at + 1; k + 1 < item.size(); ++k) {
    const char c = item[k];
    if (c >= '0' && c <= '9') {
      if (!wantNumber && !inNumber) return false;
      inNumber = true;
      wantNumber = false;
    } else if (c == '-' || c == '+') {
      if (!wantNumber) return false;
      wantNumber = false;
      inNumber = true;
      if (k + 2 >= item.size() || item[k + 1] < '0' || item[k + 1] > '9') return false;
    } else if (c == ',') {
      if (wantNumber) return false;
      wantNumber = true;
      inNumber = false;
    } else if (c == ' ' || c == '\t') {
      inNumber = false;
    } else {
      return false;
    }
  }
  return !wantNumber;
}

// The items of one --prepare value: split at blanks and commas outside a subscript.
bool splitItems(const std::string& text, std::vector<std::string>& items, std::string& error) {
  std::string item;
  int depth = 0;
  auto finish = [&] {
    if (item.empty()) return true;
    if (!validItem(item)) {
      error = "--prepare: '" + item +
              "' is not one name (a name or pattern with an optional subscript, or /ALL)";
      return false;
    }
    items.push_back(item);
    item.clear();
    return true;
  };
  for (char c : text) {
    if (depth == 0 && (c == ' ' || c == '\t' || c == ',')) {
      if (!finish()) return false;
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')') --depth;
    item += c;
  }
  return finish();
}

bool parseOptions(int argc, char** argv, Options& options, std::string& error) {
  std::vector<std::string> positional;
  for (int index = 1; index < argc; ++index) {
    const std::string_view word = argv[index];
    auto value = [&](std::string_view name, std::string& out) {
      if (word == name) {
        if (index + 1 >= argc) {
          error = "option " + std::string(name) + " needs a value";
          return -1;
        }
        out = argv[++index];
        return 1;
      }
      if (word.size() > name.size() && word.substr(0, name.size()) == name &&
          word[name.size()] == '=') {
        out = std::string(word.substr(name.size() + 1));
        return 1;
      }
      return 0;
    };
    std::string text;
    int got = 0;
    if (word == "-h" || word == "--help") {
      options.help = true;
    } else if ((got = value("--prepare", text)) != 0) {
      if (got < 0) return false;
      options.prepare.push_back(text);
    } else if ((got = value("--plugin", text)) != 0) {
      if (got < 0) return false;
      options.plugin = text;
    } else if ((got = value("--fmu", text)) != 0) {
      if (got < 0) return false;
      options.fmu = text;
    } else if ((got = value("--format", text)) != 0) {
      if (got < 0) return false;
      if (text != "csv" && text != "mat") {
        error = "--format must be csv or mat, not " + text;
        return false;
      }
      options.format = text;
    } else if ((got = value("--name", text)) != 0) {
      if (got < 0) return false;
      options.prefix = text;
    } else if (word.size() > 1 && word[0] == '-' && word != "-") {
      error = "unknown option " + std::string(word);
      return false;
    } else {
      positional.emplace_back(word);
    }
  }
  if (options.help) return true;
  if (positional.empty() || positional.size() > 2) {
    error = positional.empty() ? "no run-data file given" : "too many file names";
    return false;
  }
  options.input = positional[0];
  if (positional.size() == 2) options.output = positional[1];
  if (options.format.empty()) {
    const std::string& o = options.output;
    options.format = o.size() > 4 && o.substr(o.size() - 4) == ".mat" ? "mat" : "csv";
  }
  if (options.format == "mat" && options.output == "-") {
    error = "a MAT file cannot go to standard output: name the output file";
    return false;
  }
  if (options.prefix.empty() || options.prefix.size() > 12) {
    error = "--name must have 1 to 12 characters";
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- the model's plug-in

// The plug-in reports through plain C callbacks without a context; its lines are kept here
// until the program says what they were about.
std::vector<std::string> pluginLines;

void onOutputText(const char* text, int length) {
  pluginLines.emplace_back(text, static_cast<std::size_t>(length < 0 ? 0 : length));
}

bool reportLines(const std::string& about);

void onAbort() {
  // The plug-in ends the program next: what it said about the fault goes out first.
  reportLines("fatal error");
  std::fputs("torv-export: the TORV executive stopped on a fatal error\n", stderr);
}

int registerCallbacks(const char* name, void** slot) {
  const std::string_view n = name;
  if (n == "outputText") {
    *slot = reinterpret_cast<void*>(static_cast<TorvOutputTextFn>(&onOutputText));
  } else if (n == "abort") {
    *slot = reinterpret_cast<void*>(static_cast<TorvAbortFn>(&onAbort));
  } else {
    return 0;
  }
  return 1;
}

// Writes the plug-in's lines since the last call under `about`; true when any.
bool reportLines(const std::string& about) {
  bool any = false;
  for (const std::string& line : pluginLines) {
    std::string text = line;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (text.empty() || text.find("Note above message") != std::string::npos) continue;
    std::fprintf(stderr, "torv-export: %s: %s\n", about.c_str(), text.c_str());
    any = true;
  }
  pluginLines.clear();
  return any;
}

// The model's plug-in, started in a directory of its own (so it finds no torv.cmd of the
// user's and its own files go with the directory), making the PREPARE list the user gives.
class PluginSession {
 public:
  ~PluginSession() {
    if (started_) plugin_.entries().quitSimModel();
    std::error_code ec;
    if (!privateDirectory_.empty()) fs::remove_all(privateDirectory_, ec);
  }

  bool start(const std::string& path, const std::string& fmu) {
    std::string error;
    if (!plugin_.load(path, error, fmu)) {
      std::fprintf(stderr, "torv-export: %s\n", error.c_str());
      return false;
    }
    if (plugin_.entries().hostQuery == nullptr) {
      std::fprintf(stderr, "torv-export: plug-in %s cannot tell its PREPARE list (no hostQuery)\n",
                   path.c_str());
      return false;
    }
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / "torv-export-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::fprintf(stderr, "torv-export: cannot make a working directory: %s\n",
                   std::strerror(errno));
      return false;
    }
    privateDirectory_ = pattern;
    // The plug-in's name gives its default file names, all in the private directory.
    const std::string absolute = fs::absolute(fmu.empty() ? path : fmu, ec).string();
    const fs::path previous = fs::current_path(ec);
    fs::current_path(privateDirectory_, ec);
    ::unsetenv("TORV_PLT");  // no plot device is used
    std::string arguments = "-nC";
    plugin_.entries().modelInit(absolute.c_str(), arguments.data(), &registerCallbacks);
    started_ = true;
    fs::current_path(previous, ec);
    return !reportLines(path);
  }

  // PREPARE commands of at most a command line each, item by item (the items checked).
  bool prepare(const std::vector<std::string>& items) {
    constexpr std::size_t kLine = 120;
    std::string line = "PREPARE";
    for (const std::string& item : items) {
      if (line != "PREPARE" && line.size() + 1 + item.size() > kLine) {
        command(line);
        line = "PREPARE";
      }
      line += ' ';
      line += item;
    }
    if (line != "PREPARE") command(line);
    return !reportLines("--prepare");
  }

  // The list the PREPARE commands made, as a names file records it.
  bool list(torv::RecordedList& out, std::string& reason) {
    std::string text = torv::host::askPlugin(plugin_.entries(), TORV_QUERY_PREPARE_LIST);
    if (text.empty()) {
      out = torv::RecordedList{};
      return true;
    }
    return torv::parseRecordedList(text, out, reason);
  }

 private:
  void command(std::string line) {
    int status = 0;
    plugin_.entries().execSimCommand(line.data(), static_cast<int>(line.size()), &status);
  }

  torv::host::PluginModule plugin_;
  std::string privateDirectory_;
  bool started_ = false;
};

// A stretch of samples of one run, in file order.
struct Segment {
  int run = 0;
  std::int64_t samples = 0;
};

// What is exported: the file, the list its values are read by, and its runs as counted.
struct Export {
  std::string input;
  torv::RecordedList list;
  std::vector<Segment> segments;
  std::int64_t total = 0;

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const torv::RecordedEntry& e : list.entries) out.push_back(e.text());
    return out;
  }
};

// ---------------------------------------------------------------- output

// Where the output goes. A regular file (or none yet) is written beside its final place and
// renamed over it once complete, so a failure leaves an earlier file of the name intact;
// through a link, the file linked to is the one replaced. Anything else (a device, a pipe) is
// written in place, never replaced.
struct OutputTarget {
  std::string written;   // the file opened
  std::string replaced;  // where the finished file goes; empty when written in place
};

OutputTarget outputTarget(const std::string& output) {
  OutputTarget t;
  struct stat st;
  std::string final = output;
  if (::stat(output.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      t.written = output;
      return t;
    }
    std::error_code ec;
    const fs::path resolved = fs::canonical(output, ec);
    if (!ec) final = resolved.string();
  }
  t.replaced = final;
  t.written = final + ".torv-export-" + std::to_string(::getpid());
  return t;
}

bool finishOutput(const OutputTarget& target, const std::string& output) {
  if (target.replaced.empty()) return true;
  if (std::rename(target.written.c_str(), target.replaced.c_str()) != 0) {
    std::fprintf(stderr, "torv-export: %s: %s\n", output.c_str(), std::strerror(errno));
    std::remove(target.written.c_str());
    return false;
  }
  return true;
}

void dropOutput(const OutputTarget& target) {
  if (!target.replaced.empty()) std::remove(target.written.c_str());
}

std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

bool writeCsv(const Export& data, const std::string& output) {
  const bool toFile = output != "-";
  const OutputTarget target = toFile ? outputTarget(output) : OutputTarget{};
  std::FILE* out = stdout;
  if (toFile) {
    out = std::fopen(target.written.c_str(), target.replaced.empty() ? "wb" : "wbx");
  }
  if (out == nullptr) {
    std::fprintf(stderr, "torv-export: %s: %s\n", output.c_str(), std::strerror(errno));
    return false;
  }
  const bool runColumn = data.segments.size() > 1;
  const int n = data.list.nvars;
  std::string line;
  if (runColumn) line += "run";
  const std::vector<std::string> names = data.names();
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k > 0 || runColumn) line += ',';
    line += csvField(names[k]);
  }
  line += '\n';
  bool ok = std::fwrite(line.data(), 1, line.size(), out) == line.size();
  torv::RunDataRecords reader(data.input, data.list);
  // Rows are formatted straight into one buffer, written whenever it is nearly full.
  constexpr std::size_t kBuffer = 1 << 20;
  const std::size_t rowLimit = 16 * static_cast<std::size_t>(n + 1) + 16;
  std::vector<char> buffer(kBuffer + rowLimit);
  std::size_t used = 0;
  auto flush = [&] {
    ok = ok && std::fwrite(buffer.data(), 1, used, out) == used;
    used = 0;
  };
  for (std::int64_t i = 0; i < data.total && ok; ++i) {
    if (!reader.next()) {
      ok = false;
      break;
    }
    char* at = buffer.data() + used;
    char* const end = buffer.data() + buffer.size();
    if (runColumn) at = std::to_chars(at, end, reader.runNumber()).ptr;
    for (int entry = 1; entry <= n; ++entry) {
      if (entry > 1 || runColumn) *at++ = ',';
      // The shortest text that reads back as the same single real.
      at = std::to_chars(at, end, reader.value(entry)).ptr;
    }
    *at++ = '\n';
    used = static_cast<std::size_t>(at - buffer.data());
    if (used >= kBuffer) flush();
  }
  flush();
  const int code = errno;
  if (!toFile) {
    if (std::fflush(out) != 0) ok = false;
    if (!ok) std::fprintf(stderr, "torv-export: standard output: %s\n", std::strerror(code));
    return ok;
  }
  if (std::fclose(out) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "torv-export: %s: %s\n", output.c_str(),
                 std::strerror(code != 0 ? code : EIO));
    dropOutput(target);
    return false;
  }
  return finishOutput(target, output);
}

bool writeMat(const Export& data, const std::string& output, const std::string& prefix) {
  // A matrix file is written by seeking: only a regular file will do.
  const OutputTarget target = outputTarget(output);
  if (target.replaced.empty()) {
    std::fprintf(stderr, "torv-export: %s: a MAT file must go to a regular file\n", output.c_str());
    return false;
  }
  torv::MatFile file;
  if (!file.create(target.written)) {
    std::fprintf(stderr, "torv-export: %s: %s\n", output.c_str(), std::strerror(file.error()));
    return false;
  }
  const int n = data.list.nvars;
  const auto width = static_cast<std::size_t>(n);
  const std::size_t blockRows = std::max<std::size_t>(1, 65536 / width);
  std::vector<double> rows(blockRows * width);
  torv::RunDataRecords reader(data.input, data.list);
  std::vector<std::string> used;
  bool ok = true;
  for (std::size_t s = 0; s < data.segments.size() && ok; ++s) {
    // A run number met twice (a file whose runs were numbered afresh) keeps both stretches.
    std::string name = prefix + std::to_string(data.segments[s].run);
    if (std::find(used.begin(), used.end(), name) != used.end())
      name += "_" + std::to_string(s + 1);
    used.push_back(name);
    if (data.segments[s].samples > 2147483647) ok = false;
    const auto samples = static_cast<std::int32_t>(data.segments[s].samples);
    ok = ok && file.beginRows(name, samples, n);
    std::size_t filled = 0;
    for (std::int32_t i = 0; i < samples && ok; ++i) {
      if (!reader.next()) {
        ok = false;
        break;
      }
      for (int entry = 1; entry <= n; ++entry)
        rows[filled * width + static_cast<std::size_t>(entry - 1)] = reader.value(entry);
      if (++filled == blockRows) {
        ok = file.putRows(rows.data(), static_cast<std::int32_t>(filled));
        filled = 0;
      }
    }
    if (ok && filled > 0) ok = file.putRows(rows.data(), static_cast<std::int32_t>(filled));
    ok = ok && file.endRows();
  }
  ok = ok && file.writeText("names", data.names());
  const bool closed = file.close();
  if (!ok || !closed) {
    std::fprintf(stderr, "torv-export: %s: %s\n", output.c_str(),
                 std::strerror(file.error() != 0 ? file.error() : EIO));
    dropOutput(target);
    return false;
  }
  return finishOutput(target, output);
}

// ---------------------------------------------------------------- the program

// The names file of the input: beside the name given, or beside the file a link leads to.
std::string namesFileOf(const std::string& input) {
  const std::string beside = torv::namesFileFor(input);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(beside, ec)) || !fs::is_symlink(input, ec)) return beside;
  const fs::path target = fs::canonical(input, ec);
  return ec ? beside : torv::namesFileFor(target.string());
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The stored list and the given one disagree: say how, in the executive's words when the
// counts differ.
void reportOtherList(const std::string& input, const torv::RecordedList& stored,
                     const torv::RecordedList& given, const std::string& namesFile) {
  if (stored.nvars != given.nvars) {
    std::fprintf(stderr,
                 "torv-export: %s: Incompatible \"PREPARE\" list size\n"
                 "torv-export: %s: Data file written with %d variables. Current list has %d\n",
                 input.c_str(), input.c_str(), stored.nvars, given.nvars);
  }
  std::string names;
  for (const torv::RecordedEntry& e : stored.entries)
    names += (names.empty() ? "" : " ") + e.text();
  std::fprintf(stderr,
               "torv-export: %s: --prepare is not the PREPARE list stored in %s (%s); nothing "
               "written\n",
               input.c_str(), namesFile.c_str(), names.c_str());
}

int run(const Options& options) {
  struct stat input;
  if (::stat(options.input.c_str(), &input) != 0) {
    std::fprintf(stderr, "torv-export: %s: %s\n", options.input.c_str(), std::strerror(errno));
    return kExitFailed;
  }
  if (!S_ISREG(input.st_mode)) {
    std::fprintf(stderr, "torv-export: %s: not a regular file\n", options.input.c_str());
    return kExitFailed;
  }
  const std::string namesFile = namesFileOf(options.input);
  // The output may not be the input under another name (a link, a hard link, a path): the
  // finished output would replace it.
  struct stat st;
  if (options.output != "-" && ::stat(options.output.c_str(), &st) == 0) {
    struct stat names;
    const bool isNames = ::stat(namesFile.c_str(), &names) == 0 && sameFile(st, names);
    if (sameFile(st, input) || isNames) {
      std::fprintf(stderr, "torv-export: %s: the output is the %s itself; nothing written\n",
                   options.output.c_str(), isNames ? "run data's names file" : "run-data file");
      return kExitFailed;
    }
  }

  // The list the values are read by: the stored one, checked against a given one.
  torv::RecordedList stored;
  std::string reason;
  const int namesRead = torv::readRecordedList(namesFile, stored, reason);
  if (namesRead != 0 && namesRead != ENOENT) {
    std::fprintf(stderr, "torv-export: %s: %s; nothing written\n", namesFile.c_str(),
                 namesRead == EINVAL ? reason.c_str() : std::strerror(namesRead));
    return kExitFailed;
  }
  const bool haveNames = namesRead == 0;
  Export data;
  data.input = options.input;
  if (!options.prepare.empty()) {
    std::vector<std::string> items;
    std::string error;
    for (const std::string& text : options.prepare) {
      if (!splitItems(text, items, error)) {
        std::fprintf(stderr, "torv-export: %s; nothing run\n", error.c_str());
        return kExitFailed;
      }
    }
    const std::string plugin = !options.plugin.empty() ? options.plugin
                               : options.fmu.empty()
                                   ? torv::host::besideExecutable(TORV_DEFAULT_PLUGIN_NAME)
                                   : torv::host::besideExecutable("fmu.so");
    PluginSession session;
    if (!session.start(plugin, options.fmu)) return kExitFailed;
    if (!session.prepare(items)) return kExitUsage;
    torv::RecordedList given;
    if (!session.list(given, reason)) {
      std::fprintf(stderr, "torv-export: %s: an unreadable PREPARE list: %s\n", plugin.c_str(),
                   reason.c_str());
      return kExitFailed;
    }
    if (given.nvars == 0) {
      std::fprintf(stderr, "torv-export: --prepare gave an empty PREPARE list\n");
      return kExitUsage;
    }
    if (haveNames && !stored.sameList(given)) {
      reportOtherList(options.input, stored, given, namesFile);
      return kExitFailed;
    }
    data.list = given;
  } else if (haveNames) {
    data.list = stored;
  } else {
    std::fprintf(stderr,
                 "torv-export: %s: no names file beside it (%s): the file holds values only; give "
                 "the PREPARE list the session had (for example --prepare 'T WRM VDC1')\n",
                 options.input.c_str(), namesFile.c_str());
    return kExitUsage;
  }

  // The first pass: the whole file is checked before anything is written.
  torv::RunDataRecords reader(data.input, data.list);
  while (reader.next()) {
    if (data.segments.empty() || data.segments.back().run != reader.runNumber())
      data.segments.push_back({reader.runNumber(), 0});
    ++data.segments.back().samples;
  }
  data.total = reader.samples();
  const char* in = options.input.c_str();
  switch (reader.stop()) {
    case torv::RunDataRecords::Stop::NotRunData:
      std::fprintf(stderr, "torv-export: %s: not a run-data file%s%s; nothing written\n", in,
                   reader.why().empty() ? "" : ": ", reader.why().c_str());
      return kExitFailed;
    case torv::RunDataRecords::Stop::OtherList:
      std::fprintf(
          stderr,
          "torv-export: %s: Incompatible \"PREPARE\" list size\n"
          "torv-export: %s: Data file written with %d variables. Current list has %d\n"
          "torv-export: %s: the %s is not the one the file was written with; nothing "
          "written\n",
          in, in, reader.fileVariables(), data.list.nvars, in,
          haveNames && options.prepare.empty() ? "list in its names file" : "--prepare list");
      return kExitFailed;
    default:
      break;
  }
  const bool damaged = reader.stop() == torv::RunDataRecords::Stop::Damaged;
  if (data.total == 0) {
    std::fprintf(
        stderr, "torv-export: %s: %s; nothing written\n", in,
        damaged ? "damaged or truncated before its first sample" : "no samples in the file");
    return kExitFailed;
  }
  const bool ok = options.format == "mat" ? writeMat(data, options.output, options.prefix)
                                          : writeCsv(data, options.output);
  if (!ok) return kExitFailed;
  if (damaged) {
    std::fprintf(stderr,
                 "torv-export: %s: warning: damaged or truncated after %lld samples (run %d; %s "
                 "at byte %lld of %lld): those %lld samples written\n",
                 in, static_cast<long long>(data.total), data.segments.back().run,
                 reader.why().c_str(), static_cast<long long>(reader.offset()),
                 static_cast<long long>(input.st_size), static_cast<long long>(data.total));
    return kExitTruncated;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!parseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "torv-export: %s\n%s", error.c_str(), kUsage);
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  return run(options);
}
