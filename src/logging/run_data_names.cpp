// run_data_names.cpp - writing, reading and moving aside the names file of a run-data file.
#include "logging/run_data_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace torv {

namespace {

constexpr const char* kTypeWords[] = {"", "real", "integer", "logical", "double"};

int typeOf(std::string_view word) {
  for (int type = 1; type <= 4; ++type) {
    if (word == kTypeWords[type]) return type;
  }
  return 0;
}

bool toInt(std::string_view text, int& value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at <= line.size()) {
    const std::size_t blank = line.find(' ', at);
    const std::size_t end = blank == std::string_view::npos ? line.size() : blank;
    out.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// A subscript as the names file holds it: integers separated by commas.
bool validSubscript(std::string_view text) {
  if (text.empty()) return false;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t comma = text.find(',', at);
    const std::string_view part =
        text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    int value = 0;
    if (!toInt(part, value)) return false;
    if (comma == std::string_view::npos) return true;
    at = comma + 1;
  }
  return false;
}

bool validName(std::string_view text) {
  if (text.empty() || text == "-") return false;
  for (char c : text) {
    if (c <= ' ' || c == '(' || c == ')' || c == ',' || c == 0x7f) return false;
  }
  return true;
}

// Moves from to to unless to exists (never replacing it); 0 or the error code.
int moveNoReplace(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
  // A file system without the atomic form: a second link, then the first goes.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    const int code = errno;
    ::unlink(to.c_str());
    return code;
  }
  return 0;
}

bool taken(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

}  // namespace

std::string namesFileFor(std::string_view runDataFile) {
  return std::string(runDataFile) + std::string(kNamesSuffix);
}

RecordedEntry recordedEntry(std::string_view elementText, int type) {
  RecordedEntry e;
  e.type = type;
  const std::size_t open = elementText.find('(');
  if (open == std::string_view::npos || elementText.back() != ')') {
    e.name = std::string(elementText);
    return e;
  }
  e.name = std::string(elementText.substr(0, open));
  e.subscript = std::string(elementText.substr(open + 1, elementText.size() - open - 2));
  return e;
}

std::string formatRecordedList(const RecordedList& list) {
  std::string out(kNamesHeader);
  out += "\nvariables " + std::to_string(list.nvars) + " blocksize " +
         std::to_string(list.blockSize) + "\n";
  for (const RecordedEntry& e : list.entries) {
    const int type = e.type >= 1 && e.type <= 4 ? e.type : 1;
    out += "entry " + e.name + " " + (e.subscript.empty() ? "-" : e.subscript) + " " +
           kTypeWords[type] + "\n";
  }
  for (int run : list.runs) out += "run " + std::to_string(run) + "\n";
  out += "end\n";
  return out;
}

bool parseRecordedList(std::string_view text, RecordedList& list, std::string& reason) {
  list = RecordedList{};
  std::size_t at = 0;
  int lineNumber = 0;
  bool ended = false;
  auto fail = [&](const std::string& why) {
    reason = "line " + std::to_string(lineNumber) + ": " + why;
    return false;
  };
  while (at < text.size()) {
    const std::size_t newline = text.find('\n', at);
    if (newline == std::string_view::npos) {
      ++lineNumber;
      return fail("the file ends inside a line");
    }
    const std::string_view line = text.substr(at, newline - at);
    at = newline + 1;
    ++lineNumber;
    if (ended) return fail("text after \"end\"");
    if (lineNumber == 1) {
      if (line != kNamesHeader) {
        return fail(line.rfind("TORV run-data names ", 0) == 0
                        ? "a names file of another version"
                        : "not a names file (its first line is not \"" + std::string(kNamesHeader) +
                              "\")");
      }
      continue;
    }
    const std::vector<std::string_view> f = fields(line);
    if (lineNumber == 2) {
      if (f.size() != 4 || f[0] != "variables" || f[2] != "blocksize" || !toInt(f[1], list.nvars) ||
          !toInt(f[3], list.blockSize) || list.nvars < 1 || list.blockSize < list.nvars ||
          list.blockSize % list.nvars != 0) {
        return fail("not \"variables N blocksize B\"");
      }
      continue;
    }
    if (f[0] == "entry") {
      if (!list.runs.empty()) return fail("an entry after the runs");
      if (f.size() != 4 || !validName(f[1]) || (f[2] != "-" && !validSubscript(f[2])) ||
          typeOf(f[3]) == 0) {
        return fail("not \"entry NAME SUBSCRIPT TYPE\"");
      }
      if (static_cast<int>(list.entries.size()) == list.nvars) return fail("more entries than N");
      list.entries.push_back(
          {std::string(f[1]), f[2] == "-" ? std::string() : std::string(f[2]), typeOf(f[3])});
    } else if (f[0] == "run") {
      int run = 0;
      if (f.size() != 2 || !toInt(f[1], run)) return fail("not \"run NUMBER\"");
      list.runs.push_back(run);
    } else if (f[0] == "end" && f.size() == 1) {
      ended = true;
    } else {
      return fail("an unknown line");
    }
  }
  if (lineNumber < 2) return fail("the file ends before its list");
  if (!ended) return fail("the file ends without its \"end\" line");
  if (static_cast<int>(list.entries.size()) != list.nvars) {
    reason = std::to_string(list.entries.size()) + " entries for " + std::to_string(list.nvars) +
             " variables";
    return false;
  }
  return true;
}

int writeRecordedList(const std::string& path, const RecordedList& list) {
  const std::string text = formatRecordedList(list);
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return errno;
  // mkstemp makes the file private; the names are as readable as the data beside them.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  int code = 0;
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      code = errno;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) code = errno;
  if (code != 0) ::unlink(temporary.c_str());
  return code;
}

int readRecordedList(const std::string& path, RecordedList& list, std::string& reason) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return errno;
  std::string text;
  char buffer[4096];
  std::size_t n;
  // A names file of a million entries is some tens of megabytes; anything far larger is not one.
  constexpr std::size_t kLimit = std::size_t{1} << 30;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0 && text.size() < kLimit) {
    text.append(buffer, n);
  }
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) return EIO;
  if (text.size() >= kLimit) {
    reason = "far too large for a names file";
    return EINVAL;
  }
  return parseRecordedList(text, list, reason) ? 0 : EINVAL;
}

std::string keepAside(const std::string& runDataFile, int& errorCode) {
  errorCode = 0;
  const std::string names = namesFileFor(runDataFile);
  const bool withNames = taken(names);
  constexpr int kMostKept = 9999;
  for (int k = 1; k <= kMostKept; ++k) {
    const std::string kept = runDataFile + "." + std::to_string(k);
    const std::string keptNames = namesFileFor(kept);
    if (taken(kept) || taken(keptNames)) continue;
    int code = moveNoReplace(runDataFile, kept);
    if (code == EEXIST) continue;
    if (code != 0) {
      errorCode = code;
      return {};
    }
    if (withNames) {
      code = moveNoReplace(names, keptNames);
      if (code != 0) {
        // The data without their names would be no better kept: both go back.
        moveNoReplace(kept, runDataFile);
        if (code == EEXIST) continue;
        errorCode = code;
        return {};
      }
    }
    return kept;
  }
  errorCode = EEXIST;
  return {};
}

}  // namespace torv
