// line_assembler_test.cpp - the plot-file line assembler: lines written at 73 characters, the
// overflow at 90, the flush, the low byte of each character word, and the plot unit opened on
// first use under its default name.
#include "plot/line_assembler.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "plot/plot_fixture.h"
#include "plot/plot_state.h"

namespace torv::testing {
namespace {

namespace fs = std::filesystem;

const std::string kOverflow = "Buffer overflow from \"ZZGRXM\". System error";

// The characters of the stream in order: A to Z over and over, each word with bits above the
// low byte set (the assembler takes the low byte only).
class Stream {
 public:
  std::vector<std::int32_t> next(int n) {
    std::vector<std::int32_t> words;
    for (int i = 0; i < n; ++i) {
      words.push_back(0x5A00 + 'A' + position_ % 26);
      ++position_;
    }
    return words;
  }
  static std::string text(int from, int n) {
    std::string s;
    for (int i = from; i < from + n; ++i) s += static_cast<char>('A' + i % 26);
    return s;
  }

 private:
  int position_ = 0;
};

class LineAssemblerTest : public PlotDeviceTest {
 protected:
  bool put(int unit, const std::vector<std::int32_t>& words) {
    return exec->plot().assembler.put(*exec, unit, words.data(), static_cast<int>(words.size()));
  }
  bool flush(int unit) { return exec->plot().assembler.put(*exec, unit, nullptr, 0); }
  std::vector<std::string> onDisk(const std::string& name) {
    exec->units().files().flushAll();
    return scratch.readLines(name);
  }
};

TEST_F(LineAssemblerTest, ALineIsWrittenFromSeventyThreeCharactersAndOverflowsAtNinety) {
  const struct {
    std::vector<int> counts;
    std::vector<bool> out;         // the out flag of each call
    std::vector<int> lineLengths;  // lines on the unit after the calls, then after the flush
    std::vector<int> afterFlush;
    int overflows;
  } cases[] = {
      {{72}, {false}, {}, {72}, 0},
      {{72, 1}, {false, true}, {73}, {73}, 0},
      {{73}, {true}, {73}, {73}, 0},
      {{50, 30}, {false, true}, {80}, {80}, 0},
      {{89}, {true}, {89}, {89}, 0},
      {{10, 10, 10}, {false, false, false}, {}, {30}, 0},
      {{90}, {false}, {}, {90}, 1},
      {{72, 18}, {false, false}, {}, {90}, 1},
      {{72, 30}, {false, false}, {}, {90}, 1},
      {{73, 73}, {true, true}, {73, 73}, {73, 73}, 0},
  };
  for (const auto& c : cases) {
    // Each case is a session of its own, in a directory without the last one's file.
    fs::remove("plot04");
    start(&registerWithCrtPlot);
    Stream stream;
    std::vector<bool> out;
    const auto lines = linesOf([&] {
      for (int n : c.counts) out.push_back(put(4, stream.next(n)));
    });
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(count(lines, kOverflow), static_cast<std::size_t>(c.overflows));
    EXPECT_EQ(count(lines, "Opening new plot unit number 4 as plot04"), 1u);
    auto lengths = [](const std::vector<std::string>& file) {
      std::vector<int> n;
      for (const std::string& line : file) n.push_back(static_cast<int>(line.size()));
      return n;
    };
    EXPECT_EQ(lengths(onDisk("plot04")), c.lineLengths);
    EXPECT_TRUE(flush(4));
    const auto file = onDisk("plot04");
    EXPECT_EQ(lengths(file), c.afterFlush);
    // The characters are the stream's, in order, with nothing before them; what did not fit
    // in the line is lost.
    int from = 0;
    for (const std::string& line : file) {
      EXPECT_EQ(line, Stream::text(from, static_cast<int>(line.size())));
      from += static_cast<int>(line.size());
    }
  }
}

TEST_F(LineAssemblerTest, AFlushOfAnEmptyLineWritesNothing) {
  Stream stream;
  put(4, stream.next(73));
  EXPECT_TRUE(flush(4));
  EXPECT_TRUE(flush(4));
  EXPECT_EQ(onDisk("plot04").size(), 1u);
}

// A unit closed after a plot is opened again for the next one, on a new file: the first file
// and its plot are kept, and the note names both.
TEST_F(LineAssemblerTest, AfterAFlushTheUnitIsCheckedAgain) {
  Stream stream;
  put(4, stream.next(10));
  flush(4);
  exec->units().close(4);
  for (int k = 2; k <= 3; ++k) {
    const std::string name = "plot04." + std::to_string(k);
    const auto lines = linesOf([&] { put(4, stream.next(5)); });
    EXPECT_EQ(lines, std::vector<std::string>{"Opening new plot unit number 4 as " + name +
                                              "; the existing plot04 is kept"});
    flush(4);
    EXPECT_EQ(onDisk(name), std::vector<std::string>{Stream::text(5 * k, 5)});
    exec->units().close(4);
  }
  EXPECT_EQ(onDisk("plot04"), std::vector<std::string>{Stream::text(0, 10)});
}

// A device of the plot file's name (a link to one) is written to, not replaced by a new name.
TEST_F(LineAssemblerTest, ADeviceOfThePlotFilesNameIsWrittenTo) {
  ASSERT_EQ(::symlink("/dev/null", "plot04"), 0);
  const auto lines = linesOf([&] { flush(4); });
  EXPECT_EQ(lines, std::vector<std::string>{"Opening new plot unit number 4 as plot04"});
  EXPECT_TRUE(fs::is_symlink("plot04"));
  EXPECT_FALSE(fs::exists("plot04.2"));
}

TEST_F(LineAssemblerTest, TheDefaultNameIsPlotAndTheUnitInTwoDigits) {
  const struct {
    int unit;
    const char* name;
  } cases[] = {{4, "plot04"}, {12, "plot12"}, {123, "plot123"}};
  for (const auto& c : cases) {
    const auto lines = linesOf([&] { flush(c.unit); });
    EXPECT_EQ(lines, std::vector<std::string>{"Opening new plot unit number " +
                                              std::to_string(c.unit) + " as " + c.name});
    EXPECT_TRUE(fs::exists(c.name)) << c.name;
  }
}

TEST_F(LineAssemblerTest, LinesForUnitSixGoToTheHostWindow) {
  Stream stream;
  const auto lines = linesOf([&] {
    put(6, stream.next(80));
    put(6, stream.next(3));
    flush(6);
  });
  EXPECT_EQ(lines, (std::vector<std::string>{Stream::text(0, 80), Stream::text(80, 3)}));
}

}  // namespace
}  // namespace torv::testing
