// torv_export.cpp - torv-export: the samples of a run-data file out to CSV or to a Level 4 MAT
// file that Octave's load and SciPy's loadmat read.
//
// A run-data file holds values only; the PREPARE list that wrote it gives their names and
// types. torv-export makes that list in an executive of its own (no run, no file written but
// the output) and walks the file with the executive's block reader twice: the first pass
// checks the whole file and counts the samples of each run, the second writes them. Memory
// does not grow with the file, and a damaged file leaves no output behind.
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

#include "command/name_lookup.h"
#include "exec/executive.h"
#include "logging/mat_file.h"
#include "logging/run_log.h"
#include "model/genrect_model.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "Usage: torv-export --prepare ITEMS [--prepare ITEMS]... [--format csv|mat]\n"
    "                   [--name PREFIX] RUN-DATA [OUTPUT]\n"
    "Writes the samples of a TORV run-data file (genrect.rrr) as CSV or as a MATLAB Level 4\n"
    "MAT file.\n"
    "\n"
    "  --prepare ITEMS  the PREPARE list the session had when it ran, as PREPARE takes it\n"
    "                   (for example --prepare 'T WRM VDC1' or --prepare /ALL); repeat it for\n"
    "                   several PREPARE commands, in the order the session gave them.\n"
    "                   The file holds values only: the list gives their names and types\n"
    "  --format FORMAT  csv or mat (default: mat when OUTPUT ends in .mat, else csv)\n"
    "  --name PREFIX    MAT file: the runs' matrices are PREFIX1, PREFIX2, ... (default run)\n"
    "  -h, --help       show this text and exit\n"
    "\n"
    "CSV (to OUTPUT, or to standard output when OUTPUT is - or not given): a header of the\n"
    "prepared names, one row a sample; a first column \"run\" when the file holds several runs.\n"
    "MAT: one matrix per run (one row a sample, one column a PREPARE entry, named by the run\n"
    "number) and the text matrix \"names\" with the entries' names, one row each.\n";

struct Options {
  std::vector<std::string> prepare;
  std::string format;  // "" from the output's name
  std::string prefix = "run";
  std::string input;
  std::string output = "-";
  bool help = false;
};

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

// ---------------------------------------------------------------- the executive's messages

// The executive reports through plain C callbacks without a context; its lines are kept here
// until the program says what they were about.
std::vector<std::string> executiveLines;

void onOutputText(const char* text, int length) {
  executiveLines.emplace_back(text, static_cast<std::size_t>(length < 0 ? 0 : length));
}

void onAbort() {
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

// Writes the executive's lines since the last call under the file's name; true when any.
bool reportLines(const std::string& about) {
  bool any = false;
  for (const std::string& line : executiveLines) {
    std::string text = line;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (text.empty() || text.find("Note above message") != std::string::npos) continue;
    std::fprintf(stderr, "torv-export: %s: %s\n", about.c_str(), text.c_str());
    any = true;
  }
  executiveLines.clear();
  return any;
}

// ---------------------------------------------------------------- the run-data session

// An executive on the run-data file, with the PREPARE list of the session that wrote it.
class RunDataSession {
 public:
  ~RunDataSession() {
    if (exec_) exec_->closeDown();
    std::error_code ec;
    if (!privateDirectory_.empty()) fs::remove_all(privateDirectory_, ec);
  }

  bool open(const std::string& input) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(input, ec);
    // Started in a directory of its own, the executive finds no torv.cmd of the user's to run;
    // the file is reached through a link there, so a name with blanks needs no quoting.
    std::string pattern = (fs::temp_directory_path(ec) / "torv-export-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::fprintf(stderr, "torv-export: cannot make a working directory: %s\n",
                   std::strerror(errno));
      return false;
    }
    privateDirectory_ = pattern;
    fs::create_symlink(absolute, fs::path(privateDirectory_) / "run.rrr", ec);
    if (ec) {
      std::fprintf(stderr, "torv-export: %s: %s\n", input.c_str(), ec.message().c_str());
      return false;
    }
    const fs::path previous = fs::current_path(ec);
    fs::current_path(privateDirectory_, ec);
    ::unsetenv("TORV_PLT");  // no plot device is used
    exec_ = std::make_unique<torv::Executive>(torv::makeGenrectModel());
    // It only reads the run data, which a session may still hold.
    exec_->setHoldSessionFiles(false);
    // The log goes into the private directory too, and with it.
    std::string arguments = "-nC -Rrun.rrr";
    exec_->modelInit("torv-export", arguments.data(), &registerCallbacks);
    fs::current_path(previous, ec);
    return !reportLines(input);
  }

  // PREPARE commands of at most a command line each, word by word.
  bool prepare(const std::vector<std::string>& items) {
    constexpr std::size_t kLine = 120;
    for (const std::string& text : items) {
      std::string line = "PREPARE";
      std::size_t at = 0;
      for (;;) {
        const std::size_t begin = text.find_first_not_of(" \t", at);
        const std::size_t end =
            begin == std::string::npos ? std::string::npos : text.find_first_of(" \t", begin);
        const std::string word =
            begin == std::string::npos ? std::string() : text.substr(begin, end - begin);
        if (word.empty() || line.size() + 1 + word.size() > kLine) {
          if (line != "PREPARE") command(line);
          line = "PREPARE";
        }
        if (word.empty()) break;
        line += ' ';
        line += word;
        at = end;
      }
    }
    return !reportLines("--prepare");
  }

  torv::Executive& exec() { return *exec_; }

  int count() { return torv::preparedCount(exec_->tables()); }

  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (int entry = 1; entry <= count(); ++entry) {
      const torv::ListElement element = torv::preparedElement(exec_->tables(), entry);
      out.push_back(torv::elementName(exec_->dictionary(), element.reference, element.offset));
    }
    return out;
  }

 private:
  void command(const std::string& line) {
    int status = 0;
    exec_->execSimCommand(line.data(), static_cast<int>(line.size()), &status);
  }

  std::unique_ptr<torv::Executive> exec_;
  std::string privateDirectory_;
};

// A stretch of samples of one run, in file order.
struct Segment {
  int run = 0;
  std::int64_t samples = 0;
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

bool writeCsv(RunDataSession& session, const std::vector<Segment>& segments,
              const std::string& output) {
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
  const bool runColumn = segments.size() > 1;
  const int n = session.count();
  std::string line;
  if (runColumn) line += "run";
  const std::vector<std::string> names = session.names();
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k > 0 || runColumn) line += ',';
    line += csvField(names[k]);
  }
  line += '\n';
  bool ok = std::fwrite(line.data(), 1, line.size(), out) == line.size();
  torv::RunDataReader reader(session.exec());
  std::int64_t total = 0;
  for (const Segment& s : segments) total += s.samples;
  // Rows are formatted straight into one buffer, written whenever it is nearly full.
  constexpr std::size_t kBuffer = 1 << 20;
  const std::size_t rowLimit = 16 * static_cast<std::size_t>(n + 1) + 16;
  std::vector<char> buffer(kBuffer + rowLimit);
  std::size_t used = 0;
  auto flush = [&] {
    ok = ok && std::fwrite(buffer.data(), 1, used, out) == used;
    used = 0;
  };
  for (std::int64_t i = 0; i < total && ok; ++i) {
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

bool writeMat(RunDataSession& session, const std::vector<Segment>& segments,
              const std::string& output, const std::string& prefix) {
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
  const int n = session.count();
  const auto width = static_cast<std::size_t>(n);
  const std::size_t blockRows = std::max<std::size_t>(1, 65536 / width);
  std::vector<double> rows(blockRows * width);
  torv::RunDataReader reader(session.exec());
  std::vector<std::string> used;
  bool ok = true;
  for (std::size_t s = 0; s < segments.size() && ok; ++s) {
    // A run number met twice (a file whose runs were numbered afresh) keeps both stretches.
    std::string name = prefix + std::to_string(segments[s].run);
    if (std::find(used.begin(), used.end(), name) != used.end())
      name += "_" + std::to_string(s + 1);
    used.push_back(name);
    if (segments[s].samples > 2147483647) ok = false;
    const auto samples = static_cast<std::int32_t>(segments[s].samples);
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
  ok = ok && file.writeText("names", session.names());
  const bool closed = file.close();
  if (!ok || !closed) {
    std::fprintf(stderr, "torv-export: %s: %s\n", output.c_str(),
                 std::strerror(file.error() != 0 ? file.error() : EIO));
    dropOutput(target);
    return false;
  }
  return finishOutput(target, output);
}

int run(const Options& options) {
  struct stat st;
  if (::stat(options.input.c_str(), &st) != 0) {
    std::fprintf(stderr, "torv-export: %s: %s\n", options.input.c_str(), std::strerror(errno));
    return kExitFailed;
  }
  if (!S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "torv-export: %s: not a regular file\n", options.input.c_str());
    return kExitFailed;
  }
  RunDataSession session;
  if (!session.open(options.input)) return kExitFailed;
  if (!session.prepare(options.prepare)) return kExitUsage;
  if (session.count() == 0) {
    std::fprintf(stderr,
                 "torv-export: the run-data file holds values only: give the PREPARE list the "
                 "session had (for example --prepare 'T WRM VDC1')\n");
    return kExitUsage;
  }

  // The first pass: the whole file is checked before anything is written.
  std::vector<Segment> segments;
  {
    torv::RunDataReader reader(session.exec());
    while (reader.next()) {
      if (segments.empty() || segments.back().run != reader.runNumber())
        segments.push_back({reader.runNumber(), 0});
      ++segments.back().samples;
    }
  }
  std::int64_t total = 0;
  for (const Segment& s : segments) total += s.samples;
  bool listMismatch = false;
  for (const std::string& line : executiveLines)
    if (line.find("PREPARE") != std::string::npos) listMismatch = true;
  if (reportLines(options.input)) {
    if (listMismatch) {
      std::fprintf(stderr,
                   "torv-export: %s: the --prepare list is not the one the file was written "
                   "with; nothing written\n",
                   options.input.c_str());
    } else {
      std::fprintf(stderr,
                   "torv-export: %s: not a run-data file, or damaged or truncated after %lld "
                   "samples; nothing written\n",
                   options.input.c_str(), static_cast<long long>(total));
    }
    return kExitFailed;
  }
  if (segments.empty()) {
    std::fprintf(stderr, "torv-export: %s: no samples in the file; nothing written\n",
                 options.input.c_str());
    return kExitFailed;
  }
  const bool ok = options.format == "mat"
                      ? writeMat(session, segments, options.output, options.prefix)
                      : writeCsv(session, segments, options.output);
  if (reportLines(options.input) || !ok) return kExitFailed;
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
