// plugin_module.h - loading a TORV plug-in module and finding its entry points through
// queryExport, the one symbol it exports.
#ifndef TORV_APP_PLUGIN_MODULE_H
#define TORV_APP_PLUGIN_MODULE_H

#include <cstdint>
#include <string>

#include "host/plugin_api.h"

namespace torv::host {

// The entry points the host drives. All are non-null once load() succeeded.
struct PluginEntries {
  TorvModelInitFn modelInit = nullptr;
  TorvExecSimCommandFn execSimCommand = nullptr;
  TorvQuitSimModelFn quitSimModel = nullptr;
  // Optional: a plug-in without them still runs; the host then completes less and shows less.
  TorvHostQueryFn hostQuery = nullptr;
  const std::int32_t* dictionaryRows = nullptr;  // zzdctn
  const char* dictionaryNames = nullptr;         // zzdctc
};

// A text answer of hostQuery ("" when the plug-in has no such entry or question).
std::string askPlugin(const PluginEntries& entries, int question, const char* subject = nullptr);

class PluginModule {
 public:
  PluginModule() = default;
  PluginModule(const PluginModule&) = delete;
  PluginModule& operator=(const PluginModule&) = delete;

  // Loads the module at `path` and looks up its entries. With `modelFile`, the module reads its
  // model from that file first (fmu.so and an FMU); its notes on the model go to `notes`. On
  // failure returns false and sets `error` to a description naming the file.
  bool load(const std::string& path, std::string& error, const std::string& modelFile = {},
            std::string* notes = nullptr);

  const PluginEntries& entries() const { return entries_; }

 private:
  // The module stays mapped until the process ends: the executive may still flush and close its
  // files from its own exit-time code after quitSimModel.
  void* handle_ = nullptr;
  PluginEntries entries_;
};

// The path of `fileName` in the directory of the running executable, or `fileName` itself when
// that directory cannot be found.
std::string besideExecutable(const std::string& fileName);

}  // namespace torv::host

#endif
