// fmu_plugin.cpp - the model of the fmu plug-in: the FMU the host names before it asks the
// plug-in anything else (torv --fmu FILE.fmu). Linked into fmu.so only.
#include <torv/model_kit.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "fmu/fmu_model.h"

namespace {

// Without an FMU the plug-in has no states, and the executive refuses the model at start-up.
constexpr torv::kit::Declaration kNoModel{};

// The code that never runs while there is no FMU: its blocks are absent.
class NoFmu final : public torv::kit::ModelCode {
 public:
  torv::kit::BlockList blocks() override { return {}; }
  void derivatives(torv::kit::Run&) override {}
  void terminationTest(torv::kit::Run&) override {}
};

// The FMU opened and not yet handed to the executive.
std::unique_ptr<torv::kit::ModelCode>& opened() {
  static std::unique_ptr<torv::kit::ModelCode> code;
  return code;
}

torv::kit::Definition& definition();

void answer(const std::string& text, char* out, int size) {
  if (out == nullptr || size <= 0) return;
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size) - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

int openFile(const char* path, char* error, int size) {
  if (path == nullptr || opened()) {
    answer(path == nullptr ? "no FMU named" : "an FMU is open already", error, size);
    return 0;
  }
  std::string why;
  auto code = torv::fmu::openFmu(path, why);
  if (!code) {
    answer(why, error, size);
    return 0;
  }
  torv::kit::Definition& d = definition();
  d.tables = torv::fmu::fmuTables(*code);
  d.declaration = &torv::fmu::fmuDeclaration(*code);
  std::string notes;
  for (const std::string& line : torv::fmu::fmuNameMapping(*code)) {
    notes += "FMU variable " + line + "\n";
  }
  answer(notes, error, size);
  opened() = std::move(code);
  return 1;
}

std::unique_ptr<torv::kit::ModelCode> create() {
  if (opened()) return std::move(opened());
  return std::make_unique<NoFmu>();
}

torv::kit::Definition& definition() {
  static torv::kit::Definition d{{}, &kNoModel, &create, &openFile};
  return d;
}

}  // namespace

const torv::kit::Definition& torv::kit::pluginModel() {
  return definition();
}
