// test_host.cpp - the recording host and scratch directories used by the tests.
#include "support/test_host.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace torv::testing {

namespace {

HostRecord recordInstance;

void onAbort() {
  ++recordInstance.aborts;
  std::fputs("host abort called\n", stderr);
}
void onAddBlock(int n) {
  recordInstance.addBlock.push_back(n);
}
int onEatMessages() {
  ++recordInstance.eatMessages;
  const int from = recordInstance.stopFromEat;
  return from > 0 && recordInstance.eatMessages >= from ? 1 : 0;
}
void onGetFileName(int* unit, char* name, int* length) {
  recordInstance.fileNameUnits.push_back(*unit);
  if (recordInstance.fileNameAnswer.empty()) {
    name[0] = '\0';
    return;
  }
  std::size_t n =
      std::min(recordInstance.fileNameAnswer.size(), static_cast<std::size_t>(*length - 1));
  std::memcpy(name, recordInstance.fileNameAnswer.data(), n);
  name[n] = '\0';
}
void onOutputText(const char* text, int length) {
  recordInstance.lines.emplace_back(text, static_cast<std::size_t>(length));
}
void onRecordData(int n) {
  recordInstance.recordData.push_back(n);
}
int onCrtPlot(float* x, float* y, int* code, int* op) {
  recordInstance.crtPlot.push_back({*x, *y, *code, *op});
  return recordInstance.crtPlotAnswer;
}

}  // namespace

HostRecord& hostRecord() {
  return recordInstance;
}
void resetHostRecord() {
  recordInstance = HostRecord{};
}

int registerAll(const char* name, void** slot) {
  std::string n = name;
  if (n == "abort")
    *slot = reinterpret_cast<void*>(&onAbort);
  else if (n == "addBlock")
    *slot = reinterpret_cast<void*>(&onAddBlock);
  else if (n == "eatMessages")
    *slot = reinterpret_cast<void*>(&onEatMessages);
  else if (n == "getFileName")
    *slot = reinterpret_cast<void*>(&onGetFileName);
  else if (n == "outputText")
    *slot = reinterpret_cast<void*>(&onOutputText);
  else if (n == "recordData")
    *slot = reinterpret_cast<void*>(&onRecordData);
  else
    return 0;
  return 1;
}

int registerWithCrtPlot(const char* name, void** slot) {
  if (std::string(name) == "crtPlot") {
    *slot = reinterpret_cast<void*>(&onCrtPlot);
    return 1;
  }
  return registerAll(name, slot);
}

int registerOutputOnly(const char* name, void** slot) {
  if (std::string(name) != "outputText") return 0;
  *slot = reinterpret_cast<void*>(&onOutputText);
  return 1;
}

ScratchDirectory::ScratchDirectory() {
  previous_ = std::filesystem::current_path();
  std::random_device rd;
  for (;;) {
    path_ = std::filesystem::temp_directory_path() /
            ("torv-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    if (std::filesystem::create_directory(path_)) break;
  }
  std::filesystem::current_path(path_);
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ec;
  std::filesystem::current_path(previous_, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ScratchDirectory::read(const std::string& name) const {
  return readFile(path_ / name);
}

std::vector<std::string> ScratchDirectory::readLines(const std::string& name) const {
  std::vector<std::string> lines;
  std::ifstream in(path_ / name);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void ScratchDirectory::write(const std::string& name, const std::string& text) const {
  std::ofstream out(path_ / name, std::ios::binary);
  out << text;
}

}  // namespace torv::testing
