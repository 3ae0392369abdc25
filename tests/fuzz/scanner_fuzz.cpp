// scanner_fuzz.cpp - libFuzzer harness for the command-line scanner (seeds in corpus/scanner).
//
// Built by -DTORV_FUZZ=ON with clang (target torv_fuzzers) and run briefly by scripts/test. To
// fuzz longer, give a directory for new inputs before the seeds:
//   build-fuzz/tests/fuzz/scanner_fuzz -max_total_time=600 NEW tests/fuzz/corpus/scanner
// The first byte picks the start modes; the rest is split into physical lines at newlines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "command/scanner.h"
#include "runtime/message_sink.h"
#include "runtime/table_space.h"

namespace {

class AbortingFaults : public torv::TableFaultSink {
 public:
  [[noreturn]] void tableError(std::string_view) override { std::abort(); }
  [[noreturn]] void tablePlain(std::string_view) override { std::abort(); }
};

class QuietSink : public torv::MessageSink {
 public:
  void error(std::string_view, torv::Word, torv::Word) override { flag_ = true; }
  void note(std::string_view, torv::Word, torv::Word) override {}
  void print(std::string_view, torv::Word, torv::Word) override {}
  void line(std::string_view text, bool) override {
    if (text.size() > 70) std::abort();  // pieces are at most 70 characters
  }
  void plainLine(std::string_view) override {}
  bool errorFlag() const override { return flag_; }
  void setErrorFlag(bool on) override { flag_ = on; }

 private:
  bool flag_ = false;
};

constexpr torv::ScanMode kModes[] = {
    torv::ScanMode::LineStart, torv::ScanMode::General,    torv::ScanMode::ProcedureHeader,
    torv::ScanMode::RawText,   torv::ScanMode::DataHeader, torv::ScanMode::Argument,
    torv::ScanMode::Skip};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  AbortingFaults faults;
  torv::TableSpace tables(faults);
  if (!tables.initialize(128000)) return 0;
  tables.resetHeap();
  QuietSink messages;
  torv::Scanner scanner(tables, messages);
  unsigned selector = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  while (!rest.empty()) {
    const std::size_t cut = rest.find('\n');
    const std::string_view line = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (scanner.addPhysicalLine(line)) continue;
    std::int32_t previous = -1;
    while (scanner.lineRemaining()) {
      if (scanner.scanPosition() <= previous) std::abort();  // no progress
      previous = scanner.scanPosition();
      scanner.scan(torv::ScanMode::LineStart);
      if (scanner.tokenCount() > 0) {
        scanner.scan(kModes[selector % 7]);
        selector = selector / 7 + 3 * static_cast<unsigned>(scanner.tokenCount());
      }
      scanner.clearTokens();
    }
  }
  return 0;
}
