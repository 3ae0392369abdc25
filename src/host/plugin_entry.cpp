// plugin_entry.cpp - the plug-in's C entry layer: queryExport and the export table.
//
// This file holds the single executive instance of the plug-in; every entry point
// forwards to it. It is the only file that exports a symbol. The model is the one the
// plug-in's own code declares (torv::kit::pluginModel, defined by TORV_MODEL), so the same
// entry layer serves every model.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis.h"
#include "command/help.h"
#include "command/keywords.h"
#include "exec/executive.h"
#include "host/plugin_api.h"
#include "logging/run_data_names.h"
#include "logging/run_log.h"
#include "logging/run_logging.h"
#include "model/kit_model.h"

namespace {

std::unique_ptr<torv::Executive>& instanceSlot() {
  static std::unique_ptr<torv::Executive> exec;
  return exec;
}

torv::Executive& instance() {
  std::unique_ptr<torv::Executive>& exec = instanceSlot();
  if (!exec) exec = std::make_unique<torv::Executive>(torv::makeKitModel(torv::kit::pluginModel()));
  return *exec;
}

// No exception may leave through the C entry points (the host is not C++, or not built with
// the same library): one that reaches them ends the program on the abort path, with the files
// closed as at any abort.
[[noreturn]] void stopOnException(const char* what) {
  std::fprintf(stderr, "Unexpected exception in the TORV plug-in: %s\n", what);
  if (instanceSlot()) instanceSlot()->messages().abort();
  std::fputs("TORV runtime aborted\n", stderr);
  std::exit(EXIT_FAILURE);
}

template <typename Call>
auto guarded(Call&& call) noexcept -> decltype(call()) {
  try {
    return call();
  } catch (const std::exception& e) {
    stopOnException(e.what());
  } catch (...) {
    stopOnException("not a std::exception");
  }
}

// The model's own tables, whether or not modelInit has attached them yet.
torv::DictionaryData modelDictionary() {
  torv::Model* model = instance().model();
  return model ? model->dictionary() : torv::DictionaryData{};
}

// An entry point with the body F, guarded.
template <auto F>
struct Guarded;
template <typename R, typename... A, R (*F)(A...)>
struct Guarded<F> {
  static R call(A... arguments) noexcept {
    return guarded([&] { return F(arguments...); });
  }
};

void modelInitEntry(const char* firstArgument, char* argumentText, TorvRegisterFn reg) {
  guarded([&] { instance().modelInit(firstArgument, argumentText, reg); });
}

int execSimCommandEntry(const char* text, int length, int* status) {
  return guarded([&] { return instance().execSimCommand(text, length, status); });
}

void quitSimModelEntry() {
  guarded([] { instance().quitSimModel(); });
}

void testSizeEntry(int* result) {
  guarded([&] { instance().testSize(result); });
}

[[noreturn]] void stopWithCode(const char* code) {
  std::fprintf(stderr, "%s\n", code);
  std::exit(EXIT_FAILURE);
}

// The alternative start for a window host: hands out table addresses, then starts the loop.
int zzwnitBody(const char* commandFile, int* commandLength, const char* logFile, int* logLength,
               const char* rrrFile, int* rrrLength, void** modelRows, void** modelNames,
               void** modelDescriptors, void** systemRows, void** systemNames,
               void** systemDescriptors, void** systemStorage, void** workBlock, int* blockCount,
               void** stateCounts, void** scratch, void** blockV, void** blockX, void** blockM,
               void** tableSpace, void** zoneBounds, void** zoneCounters, void** listHeads,
               void** analysisSettings, void** interruptWord, void** stopFlag, int* status) {
  torv::Executive& exec = instance();
  struct Field {
    const char* text;
    int* length;
    std::string* target;
    const char* stopCode;
  } fields[] = {{commandFile, commandLength, &exec.startupFiles().commandFile, "310"},
                {logFile, logLength, &exec.startupFiles().logFile, "320"},
                {rrrFile, rrrLength, &exec.startupFiles().rrrFile, "330"}};
  for (Field& f : fields) {
    const int n = f.length ? *f.length : 0;
    if (n > torv::StartupFiles::kNameLength) stopWithCode(f.stopCode);
    f.target->assign(f.text && n > 0 ? f.text : "", n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  torv::SystemVariables& sys = exec.sys();
  auto put = [](void** out, const void* address) {
    if (out) *out = const_cast<void*>(address);
  };
  const torv::DictionaryData model = modelDictionary();
  put(modelRows, model.rows);
  put(modelNames, model.nameList);
  put(modelDescriptors, model.descriptors);
  put(systemRows, sys.rows());
  put(systemNames, sys.nameList().c_str());
  put(systemDescriptors, sys.descriptors());
  put(systemStorage, sys.storage());
  put(workBlock, exec.workBlock.data());
  if (blockCount) *blockCount = exec.run().nblk ? *exec.run().nblk : 0;
  put(stateCounts, exec.run().nist);
  put(scratch, exec.scratchBlock.data());
  put(blockV, exec.dictionary().blockStorage("ZZCOMV"));
  put(blockX, exec.dictionary().blockStorage("ZZCOMX"));
  put(blockM, exec.dictionary().blockStorage("ZZCOMM"));
  put(tableSpace, exec.tables().data());  // one address from construction on
  put(zoneBounds, exec.tables().bounds());
  put(zoneCounters, exec.tables().useCounters());
  put(listHeads, exec.listHeads.data());
  put(analysisSettings, exec.analysisSettings.data());
  put(interruptWord, &exec.interruptWord);
  put(stopFlag, exec.run().stfl);
  exec.quitFlag = 0;
  int local = 0;
  if (!status) status = &local;
  *status = 0;
  exec.loopDriver(status);
  exec.quitFlag = (*status == -1) ? -1 : 0;
  return exec.quitFlag;
}

// ---- hostQuery: read-only answers for a host's completion, version and progress display ----

// Copies `text` into the host's buffer, cut to fit and NUL-terminated; the result is the
// whole length, so the host can tell that it was cut.
int answerText(std::string_view text, void* answer, int size) {
  if (answer != nullptr && size > 0) {
    const std::size_t room = static_cast<std::size_t>(size) - 1;
    const std::size_t n = text.size() < room ? text.size() : room;
    std::memcpy(answer, text.data(), n);
    static_cast<char*>(answer)[n] = '\0';
  }
  return text.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(text.size());
}

// The full spellings of a word set, found by walking its keyword table through the lookup
// itself: a spelling is a whole word when no longer spelling still means the same word.
void appendWords(torv::WordSet set, std::string& prefix, std::string& out) {
  const torv::KeywordMatch here = torv::lookupKeyword(set, prefix);
  bool extendsSameWord = false;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    prefix.push_back(letter);
    const torv::KeywordMatch next = torv::lookupKeyword(set, prefix);
    if (next.status != torv::LookupStatus::NotFound) {
      if (next.status == torv::LookupStatus::Found && next.number == here.number) {
        extendsSameWord = true;
      }
      appendWords(set, prefix, out);
    }
    prefix.pop_back();
  }
  if (here.status == torv::LookupStatus::Found && !extendsSameWord) out += prefix + ';';
}

std::string wordsOf(torv::WordSet set) {
  std::string prefix;
  std::string out;
  appendWords(set, prefix, out);
  return out;
}

// The switch word set of a command, by command number; false for a command without switches.
bool switchSetOf(int command, torv::WordSet& set) {
  using torv::WordSet;
  struct Row {
    int command;
    WordSet set;
  };
  static constexpr Row kRows[] = {
      {4, WordSet::Run},      {5, WordSet::Run},     {7, WordSet::Output},   {8, WordSet::Save},
      {9, WordSet::Restore},  {10, WordSet::Plot},   {11, WordSet::Prepare}, {14, WordSet::Display},
      {15, WordSet::Action},  {16, WordSet::File},   {17, WordSet::Print},   {18, WordSet::Range},
      {25, WordSet::Analyze}, {28, WordSet::Matlab},
  };
  for (const Row& row : kRows) {
    if (row.command == command) {
      set = row.set;
      return true;
    }
  }
  return false;
}

std::string analysisList(std::string_view which) {
  torv::Executive& exec = instance();
  const torv::AnalysisState& a = exec.analysis();
  const std::vector<torv::AnalysisEntry>* list = nullptr;
  if (which == "STATES") list = &a.states;
  if (which == "CONTROLS") list = &a.controls;
  if (which == "OBSERVABLES") list = &a.observables;
  std::string out;
  if (list == nullptr) return out;
  for (const torv::AnalysisEntry& entry : *list) out += torv::entryName(exec, entry) + ';';
  return out;
}

// Shortest texts that read back as the same doubles.
void appendNumber(std::string& out, double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  out += text;
}

std::string analysisResult(std::string_view which) {
  const torv::AnalysisState& a = instance().analysis();
  std::string out;
  auto pairs = [&](const std::vector<double>& re, const std::vector<double>& im) {
    for (std::size_t k = 0; k < re.size() && k < im.size(); ++k) {
      appendNumber(out, re[k]);
      out += ' ';
      appendNumber(out, im[k]);
      out += ';';
    }
  };
  if (which == "EIGENVALUES") pairs(a.eigenRe, a.eigenIm);
  if (which == "ZEROS") pairs(a.zeroRe, a.zeroIm);
  if (which == "POLES") pairs(a.poleRe, a.poleIm);
  if (which == "GAIN") appendNumber(out, a.gain);
  return out;
}

int hostQueryBody(int question, const char* subject, void* answer, int size) {
  const std::string_view given = subject != nullptr ? subject : "";
  switch (question) {
    case TORV_QUERY_COMMAND_WORDS:
      return answerText(wordsOf(torv::WordSet::Command), answer, size);
    case TORV_QUERY_SWITCH_WORDS: {
      std::string word(given);
      for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      const torv::KeywordMatch match = torv::lookupKeyword(torv::WordSet::Command, word);
      torv::WordSet set{};
      if (match.status != torv::LookupStatus::Found || !switchSetOf(match.number, set)) {
        return answerText("", answer, size);
      }
      return answerText(wordsOf(set), answer, size);
    }
    case TORV_QUERY_SYSTEM_NAMES:
      return answerText(instance().sys().nameList(), answer, size);
    case TORV_QUERY_HELP_LIBRARY:
      return answerText(torv::helpRootPath() + std::string(torv::kHelpLibraryTail), answer, size);
    case TORV_QUERY_VERSION:
      return answerText(TORV_VERSION_TEXT, answer, size);
    case TORV_QUERY_BLOCK_STORAGE: {
      if (answer == nullptr || size < static_cast<int>(sizeof(void*))) return 0;
      void* storage = instance().dictionary().blockStorage(given);
      std::memcpy(answer, &storage, sizeof storage);
      return storage != nullptr ? 1 : 0;
    }
    case TORV_QUERY_PREPARE_LIST: {
      const torv::RecordedList list = torv::preparedListRecord(instance());
      return answerText(list.nvars > 0 ? torv::formatRecordedList(list) : std::string(), answer,
                        size);
    }
    case TORV_QUERY_ERROR_COUNT:
      return answerText(std::to_string(instance().messages().errorCount()), answer, size);
    case TORV_QUERY_RUN_DATA_FILE:
      return answerText(instance().runLog().loggedFile, answer, size);
    case TORV_QUERY_ANALYSIS_LIST:
      return answerText(analysisList(given), answer, size);
    case TORV_QUERY_ANALYSIS_RESULT:
      return answerText(analysisResult(given), answer, size);
    case TORV_QUERY_TITLE: {
      std::string_view title = instance().sys().title();
      while (!title.empty() && (title.back() == ' ' || title.back() == '\0'))
        title.remove_suffix(1);
      return answerText(title, answer, size);
    }
    default:
      return -1;
  }
}

// A plug-in whose model comes from a file: the host names the file before anything else.
int openModelFileBody(const char* path, char* error, int size) {
  if (error != nullptr && size > 0) error[0] = '\0';
  const auto open = torv::kit::pluginModel().openFile;
  return open != nullptr ? open(path, error, size) : 0;
}

struct ExportRow {
  const char* name;
  void* (*address)();
};

const ExportRow kExports[] = {
    {"modelInit", [] { return reinterpret_cast<void*>(&modelInitEntry); }},
    {"execSimCommand", [] { return reinterpret_cast<void*>(&execSimCommandEntry); }},
    {"quitSimModel", [] { return reinterpret_cast<void*>(&quitSimModelEntry); }},
    {"testSize", [] { return reinterpret_cast<void*>(&testSizeEntry); }},
    {"zzwnit", [] { return reinterpret_cast<void*>(&Guarded<zzwnitBody>::call); }},
    // The dictionary tables are fixed data of the model, valid before modelInit.
    {"zzdctn", []() -> void* { return const_cast<std::int32_t*>(modelDictionary().rows); }},
    {"zzdctc", []() -> void* { return const_cast<char*>(modelDictionary().nameList); }},
    {"zzdctd", []() -> void* { return const_cast<std::int32_t*>(modelDictionary().descriptors); }},
    {"zzblnk", []() -> void* { return instance().tables().data(); }},
    {"zzglbc", []() -> void* { return instance().controlWords.data(); }},
    {"zzpntr", []() -> void* { return instance().listHeads.data(); }},
    {"zztbls", []() -> void* { return instance().tables().bounds(); }},
    // Read-only questions of the host (completion words, versions, block storage).
    {"hostQuery", [] { return reinterpret_cast<void*>(&Guarded<hostQueryBody>::call); }},
    // Only in a plug-in that reads its model from a file (null otherwise).
    {"openModelFile",
     []() -> void* {
       return torv::kit::pluginModel().openFile != nullptr
                  ? reinterpret_cast<void*>(&Guarded<openModelFileBody>::call)
                  : nullptr;
     }},
    {nullptr, nullptr},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int queryExport(const char* name,
                                                                  void** address) {
  if (address) *address = nullptr;
  if (!name) return 0;
  for (const ExportRow* row = kExports; row->name; ++row) {
    if (std::strcmp(row->name, name) == 0) {
      void* found = row->address();
      if (address) *address = found;
      // An entry this plug-in lacks is not offered.
      return found != nullptr || std::strcmp(name, "openModelFile") != 0 ? 1 : 0;
    }
  }
  return 0;
}
