// The layering of src/: which folder may include which (docs/architecture.md, "Layering").
// Every `#include "folder/..."` line under src/ is read and checked against the table below; an
// include the table does not allow fails unless it is one of the listed exceptions.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The folders each folder may include besides itself, lowest layer first. exec and host (the
// entry layer) sit on top and may include every subsystem.
const std::map<std::string, std::set<std::string>>& allowedFolders() {
  static const std::map<std::string, std::set<std::string>> rules = {
      {"runtime", {}},
      {"command", {"runtime"}},
      {"engine", {"runtime", "command"}},
      {"model", {"runtime"}},
      // An FMU is a model too: the third implementation of the model seam.
      {"fmu", {"runtime"}},
      {"logging", {"runtime", "command", "engine"}},
      {"plot", {"runtime", "command", "engine"}},
      {"analysis", {"runtime", "command", "engine", "logging", "plot"}},
      {"exec", {"runtime", "command", "engine", "logging", "plot", "analysis"}},
      {"host",
       {"runtime", "command", "engine", "logging", "plot", "analysis", "exec", "model", "fmu"}},
  };
  return rules;
}

// Headers any folder may include: the one object that owns the run-time state, the model's
// interface to it, and the host's callback contract (these include nothing of the other folders
// but each other and runtime/).
const std::set<std::string>& sharedHeaders() {
  static const std::set<std::string> headers = {
      "exec/executive.h",
      "exec/model_interface.h",
      "host/plugin_api.h",
      "host/host_callbacks.h",
  };
  return headers;
}

struct Exception {
  const char* file;  // path under src/
  const char* header;
};

// Known includes against the layering that remain; each goes when its dependency is turned round.
const std::vector<Exception>& knownExceptions() {
  static const std::vector<Exception> exceptions = {
      // Procedures and DATA blocks are command sources of the command loop's input stack, and
      // FILE pushes and pops that stack.
      {"command/data_blocks.h", "exec/command_loop.h"},
      {"command/procedures.h", "exec/command_loop.h"},
      {"command/file_command.cpp", "exec/commands.h"},
      // PLOT draws logged runs: the PREPARE list, the run-data reader and the switch values
      // shared with PRINT.
      {"plot/plot_command.cpp", "logging/command_items.h"},
      {"plot/plot_command.cpp", "logging/run_log.h"},
      {"plot/plot_command.cpp", "logging/run_data_file.h"},
      {"plot/printer_plot.cpp", "logging/run_log.h"},
      {"plot/printer_plot.cpp", "logging/run_data_file.h"},
      {"plot/run_plot.cpp", "logging/run_log.h"},
  };
  return exceptions;
}

struct Include {
  std::string file;    // path under src/, as "engine/run_driver.cpp"
  std::string header;  // as written, "analysis/analysis.h"
  int line;
};

std::vector<Include> projectIncludes(const fs::path& src) {
  static const std::regex includeLine(R"(^\s*#\s*include\s*"([^"]+)\")");
  std::vector<Include> found;
  for (const auto& item : fs::recursive_directory_iterator(src)) {
    if (!item.is_regular_file()) continue;
    const std::string ext = item.path().extension().string();
    if (ext != ".h" && ext != ".cpp") continue;
    std::ifstream in(item.path());
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
      ++number;
      std::smatch m;
      if (std::regex_search(text, m, includeLine)) {
        found.push_back({fs::relative(item.path(), src).generic_string(), m[1].str(), number});
      }
    }
  }
  std::sort(found.begin(), found.end(), [](const Include& a, const Include& b) {
    return a.file != b.file ? a.file < b.file : a.line < b.line;
  });
  return found;
}

std::string folderOf(const std::string& path) {
  const auto slash = path.find('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Empty when the include keeps to the layering; otherwise why it does not.
std::string breach(const Include& inc) {
  const std::string from = folderOf(inc.file);
  const std::string to = folderOf(inc.header);
  const auto rule = allowedFolders().find(from);
  if (rule == allowedFolders().end()) return "a file in a folder the layering does not name";
  if (to.empty() || allowedFolders().count(to) == 0) {
    return "an include that names no folder of src/";
  }
  if (to == from || rule->second.count(to) != 0 || sharedHeaders().count(inc.header) != 0) {
    return {};
  }
  return from + " may not include " + to;
}

bool isException(const Include& inc) {
  for (const Exception& e : knownExceptions()) {
    if (inc.file == e.file && inc.header == e.header) return true;
  }
  return false;
}

const fs::path kSource = fs::path(TORV_SOURCE_ROOT) / "src";

TEST(IncludeRules, EveryIncludeInSrcKeepsToTheLayering) {
  const std::vector<Include> includes = projectIncludes(kSource);
  ASSERT_FALSE(includes.empty()) << "no includes found under " << kSource;
  for (const Include& inc : includes) {
    const std::string why = breach(inc);
    if (why.empty() || isException(inc)) continue;
    ADD_FAILURE() << "src/" << inc.file << ":" << inc.line << ": #include \"" << inc.header
                  << "\": " << why;
  }
}

// A listed exception that no longer breaks the rule (or no longer exists) is dropped from the
// list, so the list only ever shrinks to what is really left.
TEST(IncludeRules, EveryListedExceptionIsStillNeeded) {
  const std::vector<Include> includes = projectIncludes(kSource);
  for (const Exception& e : knownExceptions()) {
    const auto it = std::find_if(includes.begin(), includes.end(), [&](const Include& inc) {
      return inc.file == e.file && inc.header == e.header;
    });
    if (it == includes.end()) {
      ADD_FAILURE() << "src/" << e.file << " no longer includes " << e.header
                    << ": drop it from the exceptions";
    } else {
      EXPECT_FALSE(breach(*it).empty())
          << "src/" << e.file << " -> " << e.header << " is allowed: drop it from the exceptions";
    }
  }
}

// The shared headers themselves reach nothing above them, or every folder would inherit it.
TEST(IncludeRules, TheSharedHostHeadersIncludeOnlyEachOther) {
  for (const Include& inc : projectIncludes(kSource)) {
    if (inc.file == "host/plugin_api.h" || inc.file == "host/host_callbacks.h") {
      EXPECT_TRUE(sharedHeaders().count(inc.header) != 0 && folderOf(inc.header) == "host")
          << "src/" << inc.file << " includes " << inc.header;
    }
  }
}

// The checker itself: each kind of breach is seen, and what the table allows is not flagged.
TEST(IncludeRules, TheCheckerTellsAllowedFromForbidden) {
  struct Case {
    Include inc;
    bool allowed;
  };
  const Case cases[] = {
      {{"engine/dassl.cpp", "engine/dassl.h", 1}, true},
      {{"analysis/eigen.cpp", "engine/linpack.h", 1}, true},
      {{"plot/layout.cpp", "exec/executive.h", 1}, true},
      {{"runtime/format.cpp", "host/plugin_api.h", 1}, true},
      {{"host/plugin_entry.cpp", "model/kit_model.h", 1}, true},
      {{"engine/dassl.cpp", "analysis/analysis.h", 1}, false},
      {{"runtime/format.cpp", "command/scanner.h", 1}, false},
      {{"command/scanner.cpp", "exec/command_loop.h", 1}, false},
      {{"plot/layout.cpp", "analysis/analysis.h", 1}, false},
      {{"logging/run_log.h", "plot/plot.h", 1}, false},
      {{"model/genrect_model.cpp", "engine/run_driver.h", 1}, false},
      {{"engine/dassl.cpp", "dassl.h", 1}, false},
      {{"tools/x.cpp", "engine/dassl.h", 1}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(breach(c.inc).empty(), c.allowed) << c.inc.file << " -> " << c.inc.header;
  }
}

}  // namespace
