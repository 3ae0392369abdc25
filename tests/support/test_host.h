// test_host.h - a recording host for tests: callbacks that capture what the
// executive sends, and a scratch working directory per test.
#ifndef TORV_TESTS_SUPPORT_TEST_HOST_H
#define TORV_TESTS_SUPPORT_TEST_HOST_H

#include <filesystem>
#include <string>
#include <vector>

#include "host/plugin_api.h"

namespace torv::testing {

// The line the command loop writes after a failed command.
inline const std::string kNote = " .......... Note above message";

// One call of crtPlot, its four arguments as they arrived.
struct CrtPlotCall {
  float x;
  float y;
  int code;
  int op;
};

// What the recording host saw. C callbacks cannot carry a context, so the recorder is
// one object per test process, reset by every fixture.
struct HostRecord {
  std::vector<std::string> lines;  // outputText
  std::vector<int> recordData;
  std::vector<int> addBlock;
  int eatMessages = 0;
  int aborts = 0;
  std::string fileNameAnswer;  // what getFileName answers ("" leaves the default)
  std::vector<int> fileNameUnits;
  int stopFromEat = 0;  // when > 0, eatMessages answers "stop" from this call on
  std::vector<CrtPlotCall> crtPlot;
  int crtPlotAnswer = 0;  // what crtPlot returns
};

HostRecord& hostRecord();
void resetHostRecord();
// Registration function installing every recording callback.
int registerAll(const char* name, void** slot);
// Registration function installing every recording callback and crtPlot.
int registerWithCrtPlot(const char* name, void** slot);
// Registration function installing only outputText.
int registerOutputOnly(const char* name, void** slot);

// modelInit with the recording host and the given simulation arguments (by default no start-up
// command file), as the plug-in entry layer calls it.
template <typename ExecutiveType>
void initForTest(ExecutiveType& exec, const char* module = "/models/test.so",
                 std::string args = "-nC") {
  std::vector<char> text(args.begin(), args.end());
  text.push_back('\0');
  exec.modelInit(module, text.data(), &registerAll);
}

// The whole content of a file ("" when it cannot be read).
std::string readFile(const std::filesystem::path& path);

// Makes and enters a fresh temporary directory; leaves and removes it on destruction.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  const std::filesystem::path& path() const { return path_; }
  std::string read(const std::string& name) const;
  std::vector<std::string> readLines(const std::string& name) const;
  void write(const std::string& name, const std::string& text) const;

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

}  // namespace torv::testing

#endif
