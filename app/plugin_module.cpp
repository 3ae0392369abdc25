// plugin_module.cpp - dlopen of the plug-in and the queryExport look-ups of its entries.
#include "plugin_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <vector>

namespace torv::host {
namespace {

// dlopen searches the library path for a name without a slash; a plug-in named on the command
// line is a file, so keep it relative to the working directory.
std::string asFilePath(const std::string& path) {
  if (path.find('/') != std::string::npos) return path;
  return "./" + path;
}

template <typename Function>
bool lookUp(TorvQueryExportFn queryExport, const char* name, Function& function) {
  void* address = nullptr;
  if (queryExport(name, &address) != 1 || address == nullptr) return false;
  function = reinterpret_cast<Function>(address);
  return true;
}

}  // namespace

bool PluginModule::load(const std::string& path, std::string& error, const std::string& modelFile,
                        std::string* notes) {
  // A threaded BLAS (OpenBLAS) starts a pool of spinning threads as soon as it is loaded, and
  // the plug-in can only end the pool afterwards. The plug-in's vectors are a dozen entries
  // long, so ask for one thread before the library is loaded; a user's own setting stands.
  ::setenv("OPENBLAS_NUM_THREADS", "1", 0);
  handle_ = dlopen(asFilePath(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* reason = dlerror();
    error = "cannot load plug-in " + path + ": " + (reason != nullptr ? reason : "unknown error");
    return false;
  }
  auto queryExport = reinterpret_cast<TorvQueryExportFn>(dlsym(handle_, "queryExport"));
  if (queryExport == nullptr) {
    error = path + " is not a TORV plug-in: it does not export queryExport";
    return false;
  }
  if (!modelFile.empty()) {
    // Before anything else: the plug-in's dictionary is the model file's.
    TorvOpenModelFileFn openModelFile = nullptr;
    if (!lookUp(queryExport, "openModelFile", openModelFile)) {
      error = "plug-in " + path + " cannot read a model file (it has no entry openModelFile)";
      return false;
    }
    std::vector<char> answer(1 << 16, '\0');
    const int opened =
        openModelFile(modelFile.c_str(), answer.data(), static_cast<int>(answer.size()));
    answer.back() = '\0';
    if (opened != 1) {
      error = answer[0] != '\0' ? std::string(answer.data()) : "cannot read " + modelFile;
      return false;
    }
    if (notes != nullptr) *notes = answer.data();
  }
  const char* missing = nullptr;
  if (!lookUp(queryExport, "modelInit", entries_.modelInit)) {
    missing = "modelInit";
  } else if (!lookUp(queryExport, "execSimCommand", entries_.execSimCommand)) {
    missing = "execSimCommand";
  } else if (!lookUp(queryExport, "quitSimModel", entries_.quitSimModel)) {
    missing = "quitSimModel";
  }
  if (missing != nullptr) {
    error = "plug-in " + path + " has no entry " + missing;
    entries_ = {};
    return false;
  }
  lookUp(queryExport, "hostQuery", entries_.hostQuery);
  void* rows = nullptr;
  void* names = nullptr;
  if (queryExport("zzdctn", &rows) == 1 && queryExport("zzdctc", &names) == 1 && rows != nullptr &&
      names != nullptr) {
    entries_.dictionaryRows = static_cast<const std::int32_t*>(rows);
    entries_.dictionaryNames = static_cast<const char*>(names);
  }
  return true;
}

std::string askPlugin(const PluginEntries& entries, int question, const char* subject) {
  if (entries.hostQuery == nullptr) return {};
  std::string answer(256, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int length =
        entries.hostQuery(question, subject, answer.data(), static_cast<int>(answer.size()));
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < answer.size()) {
      answer.resize(static_cast<std::size_t>(length));
      return answer;
    }
    answer.assign(static_cast<std::size_t>(length) + 1, '\0');
  }
  return {};  // the answer kept growing: not a text to trust
}

std::string besideExecutable(const std::string& fileName) {
  std::array<char, PATH_MAX> buffer{};
  ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return fileName;
  std::string executable(buffer.data(), static_cast<std::size_t>(length));
  std::size_t slash = executable.rfind('/');
  if (slash == std::string::npos) return fileName;
  return executable.substr(0, slash + 1) + fileName;
}

}  // namespace torv::host
