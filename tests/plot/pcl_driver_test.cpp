// pcl_driver_test.cpp - the PCL raster driver: its file naming and open modes, the page
// header, the 150-dpi bitmap filled by the integer line walk, rows cut after their last
// non-zero byte, kept pages, the final reset, and the failures on the standard error stream.
// No free PCL interpreter is packaged, so a small decoder here reads the file back into dots.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "plot/driver_consumers.h"
#include "plot/plot_fixture.h"
#include "plot/plot_state.h"

namespace torv::testing {
namespace {

namespace fs = std::filesystem;

using Dot = std::pair<int, int>;  // (column, row from the top)

constexpr char kEsc = '\x1b';

std::string esc(const std::string& body) {
  return std::string(1, kEsc) + body;
}

// A PCL file read back: its resets and its raster pages.
struct PclPage {
  std::string resolution, left, top;
  std::vector<std::string> rows;
  bool ended = false;
  std::set<Dot> dots() const {
    std::set<Dot> set;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (std::size_t b = 0; b < rows[r].size(); ++b) {
        const auto byte = static_cast<unsigned char>(rows[r][b]);
        for (int bit = 0; bit < 8; ++bit) {
          if ((byte & (0x80u >> bit)) != 0) set.insert({static_cast<int>(b) * 8 + bit, r});
        }
      }
    }
    return set;
  }
};

struct PclFile {
  int resets = 0;
  std::vector<PclPage> pages;
  std::string fault;  // the first thing that is not one of the driver's sequences
  bool endsWithReset = false;
};

PclFile decode(const std::string& data) {
  PclFile file;
  std::size_t at = 0;
  auto number = [&](std::string& out) {
    out.clear();
    while (at < data.size() &&
           (std::isdigit(static_cast<unsigned char>(data[at])) != 0 || data[at] == '-')) {
      out += data[at++];
    }
  };
  auto expect = [&](const std::string& text) {
    if (data.compare(at, text.size(), text) != 0) return false;
    at += text.size();
    return true;
  };
  PclPage* page = nullptr;
  while (at < data.size() && file.fault.empty()) {
    file.endsWithReset = false;
    if (data[at++] != kEsc) {
      file.fault = "a byte outside a sequence at " + std::to_string(at - 1);
      break;
    }
    std::string n;
    if (expect("E")) {
      ++file.resets;
      file.endsWithReset = true;
    } else if (expect("*t")) {
      file.pages.emplace_back();
      page = &file.pages.back();
      number(page->resolution);
      if (!expect("R")) file.fault = "resolution";
    } else if (expect("&a")) {
      number(n);
      if (page == nullptr) {
        file.fault = "a position before the resolution";
      } else if (expect("H")) {
        page->left = n;
      } else if (expect("V")) {
        page->top = n;
      } else {
        file.fault = "position";
      }
    } else if (expect("*r1A")) {
      if (page == nullptr) file.fault = "raster before the resolution";
    } else if (expect("*b")) {
      number(n);
      const std::size_t count = static_cast<std::size_t>(std::atoi(n.c_str()));
      if (!expect("W") || page == nullptr || at + count > data.size()) {
        file.fault = "row";
      } else {
        page->rows.push_back(data.substr(at, count));
        at += count;
      }
    } else if (expect("*rB\f")) {
      if (page == nullptr) {
        file.fault = "page end without a page";
      } else {
        page->ended = true;
      }
    } else {
      file.fault = "unknown sequence at " + std::to_string(at);
    }
  }
  return file;
}

// The dots the line walk sets for a path of dots drawn one after the other, written from its
// description: along the longer side one dot a step, the shorter side stepped when the error
// passes half the longer side; each segment leaves its end to the next one.
std::set<Dot> walk(const std::vector<Dot>& path) {
  std::set<Dot> dots;
  for (std::size_t k = 1; k < path.size(); ++k) {
    Dot at = path[k - 1];
    const Dot to = path[k];
    const int run[2] = {std::abs(to.first - at.first), std::abs(to.second - at.second)};
    const int step[2] = {to.first - at.first >= 1 ? 1 : -1, to.second - at.second >= 1 ? 1 : -1};
    const int major = run[1] < run[0] ? 0 : 1;
    const int minor = 1 - major;
    int error = 0;
    for (int n = 0; n < run[major]; ++n) {
      dots.insert(at);
      (major == 0 ? at.first : at.second) += step[major];
      error += run[minor];
      if (error > run[major] / 2) {
        error -= run[major];
        (minor == 0 ? at.first : at.second) += step[minor];
      }
    }
  }
  return dots;
}

class LaserDriverTest : public PlotDeviceTest {
 protected:
  void SetUp() override {
    PlotDeviceTest::SetUp();
    device(7);
  }
  // The middle of a dot, in inches, on a page of height dots.
  static float column(int dot) { return (static_cast<float>(dot) + 0.5f) / 150.0f; }
  float row(int dot) const { return (static_cast<float>(height_ - dot) + 0.5f) / 150.0f; }
  void begin(float width, float height, int unit = 24) {
    height_ = static_cast<int>(height) * 150;
    call(width, height, unit, 0);
  }
  void path(const std::vector<Dot>& dots) {
    call(column(dots[0].first), row(dots[0].second), 0, 1);
    for (std::size_t k = 1; k < dots.size(); ++k) {
      call(column(dots[k].first), row(dots[k].second), 1, 1);
    }
  }
  // Standard error during body.
  template <typename Body>
  std::string errorsOf(Body body) {
    ::testing::internal::CaptureStderr();
    body();
    return ::testing::internal::GetCapturedStderr();
  }
  int height_ = 0;
};

TEST_F(LaserDriverTest, APageIsItsHeaderAndItsRowsCutAfterTheLastDot) {
  scratch.write("hplasr24", "an older file");  // kept: the page follows it
  const std::string errors = errorsOf([&] {
    begin(7.9f, 1.0f);                  // 7 x 150 = 1050 dots by 150 rows
    path({{0, 0}, {3, 1}});             // sets (0, 0), (1, 0), (2, 1)
    path({{1040, 5}, {1049, 5}});       // row 5 to its last byte
    call(column(500), row(100), 0, 1);  // a move sets nothing
    call(3.0f, 0.0f, 1, 2);
  });
  EXPECT_EQ(errors,
            "Opening new plot unit number 24 as hplasr24\n"
            "Appending to the existing plot file hplasr24\n");
  std::string expected =
      "an older file" + esc("E") + esc("*t150R") + esc("&a0H") + esc("&a3240V") + esc("*r1A");
  for (int r = 0; r < 150; ++r) {
    if (r == 0) {
      expected += esc("*b1W") + "\xc0";
    } else if (r == 1) {
      expected += esc("*b1W") + "\x20";
    } else if (r == 5) {
      // Dots 1040 to 1048: byte 130 whole, the top bit of byte 131, the last of the 132.
      expected += esc("*b132W") + std::string(130, '\0') + "\xff\x80";
    } else {
      expected += esc("*b1W") + std::string(1, '\0');  // a blank row is one zero byte
    }
  }
  expected += esc("*rB") + "\f";
  EXPECT_EQ(scratch.read("hplasr24"), expected);
  EXPECT_FALSE(exec->plot().laser.file != nullptr);  // the file is closed at the page's end
}

TEST_F(LaserDriverTest, TheLineWalkSetsTheDotsOfItsDescription) {
  const std::vector<std::vector<Dot>> paths = {
      {{0, 0}, {3, 1}},
      {{10, 10}, {30, 17}, {31, 40}, {5, 33}, {5, 12}, {25, 12}, {10, 10}},
      {{100, 100}, {140, 60}, {100, 20}, {60, 60}, {100, 100}},
      {{200, 10}, {201, 130}, {180, 129}, {260, 131}},
  };
  begin(3.0f, 1.0f);
  std::vector<Dot> all;
  std::set<Dot> expected;
  for (const auto& p : paths) {
    path(p);
    const std::set<Dot> dots = walk(p);
    expected.insert(dots.begin(), dots.end());
  }
  call(3.0f, 0.0f, 1, 2);
  const PclFile file = decode(scratch.read("hplasr24"));
  ASSERT_EQ(file.fault, "");
  ASSERT_EQ(file.pages.size(), 1u);
  EXPECT_EQ(file.pages[0].resolution, "150");
  EXPECT_EQ(file.pages[0].left, "1440");  // trunc(7.5 - 3) x 720 / 2
  EXPECT_EQ(file.pages[0].top, "3240");
  EXPECT_EQ(file.pages[0].rows.size(), 150u);
  EXPECT_TRUE(file.pages[0].ended);
  EXPECT_EQ(file.pages[0].dots(), expected);
  // The walk of the description by hand: the shallow segment leaves its end unset.
  EXPECT_EQ(walk(paths[0]), (std::set<Dot>{{0, 0}, {1, 0}, {2, 1}}));
}

TEST_F(LaserDriverTest, OffsetsScalesAndTheEdgesOfTheBitmap) {
  begin(2.0f, 1.0f);  // 300 by 150
  call(0.1f, 0.2f, 0, 3);
  call(2.0f, 0.5f, 0, 4);
  call(0.0f, 0.0f, 0, 1);     // ((0 + 0.1) x 2 x 150, 150 - (0 + 0.2) x 0.5 x 150) = (30, 135)
  call(0.1f, 0.0f, 1, 1);     // (60, 135)
  call(50.0f, -9.0f, 0, 1);   // beyond the right and bottom edges: (299, 149)
  call(50.0f, 90.0f, 1, 1);   // up the right edge to the top: (299, 0)
  call(0.0f, 0.0f, 9999, 2);  // the final reset sends the held page first
  const PclFile file = decode(scratch.read("hplasr24"));
  ASSERT_EQ(file.fault, "");
  ASSERT_EQ(file.pages.size(), 1u);
  std::set<Dot> expected;
  for (int x = 30; x < 60; ++x) expected.insert({x, 135});
  for (int y = 149; y > 0; --y) expected.insert({299, y});
  EXPECT_EQ(file.pages[0].dots(), expected);
  EXPECT_EQ(file.resets, 2);
  EXPECT_TRUE(file.endsWithReset);
}

TEST_F(LaserDriverTest, AKeptPageTakesTheNextPlotAndLaterOpensAppend) {
  const std::string errors = errorsOf([&] {
    begin(2.0f, 1.0f);
    path({{10, 10}, {20, 10}});
    call(0.0f, 0.0f, 1, 2);  // kept: only the header is written yet
    EXPECT_EQ(scratch.read("hplasr24"), esc("E") + esc("*t150R") + esc("&a1800H") + esc("&a3240V"));
    begin(2.0f, 1.0f);  // the same bitmap, no new header
    path({{10, 20}, {20, 20}});
    call(3.0f, 0.0f, 1, 2);
    begin(2.0f, 1.0f);  // the same unit: no message; the file opens to append
    path({{5, 5}, {5, 9}});
    call(3.0f, 0.0f, 1, 2);
    begin(2.0f, 1.0f, 125);  // another unit: hplasr25
    call(3.0f, 0.0f, 1, 2);
  });
  EXPECT_EQ(errors,
            "Opening new plot unit number 24 as hplasr24\n"
            "Opening new plot unit number 125 as hplasr25\n");
  const PclFile file = decode(scratch.read("hplasr24"));
  ASSERT_EQ(file.fault, "");
  ASSERT_EQ(file.pages.size(), 2u);
  EXPECT_EQ(file.resets, 2);
  std::set<Dot> both = walk({{10, 10}, {20, 10}});
  const std::set<Dot> second = walk({{10, 20}, {20, 20}});
  both.insert(second.begin(), second.end());
  EXPECT_EQ(file.pages[0].dots(), both);
  EXPECT_EQ(file.pages[1].dots(), walk({{5, 5}, {5, 9}}));
  EXPECT_TRUE(fs::exists("hplasr25"));
}

TEST_F(LaserDriverTest, APlotBegunBeforeTheLastOneEndedSendsThatOnesPageFirst) {
  begin(2.0f, 1.0f);
  path({{10, 10}, {20, 10}});
  begin(2.0f, 1.0f);  // no end came: the drawing so far is its own page
  path({{5, 5}, {5, 9}});
  call(3.0f, 0.0f, 1, 2);
  const PclFile file = decode(scratch.read("hplasr24"));
  ASSERT_EQ(file.fault, "");
  ASSERT_EQ(file.pages.size(), 2u);
  EXPECT_EQ(file.pages[0].dots(), walk({{10, 10}, {20, 10}}));
  EXPECT_EQ(file.pages[1].dots(), walk({{5, 5}, {5, 9}}));
}

TEST_F(LaserDriverTest, FailuresAreReportedAndTheNextBeginTriesAgain) {
  fs::create_directory("hplasr24");
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::string errors = errorsOf([&] {
      begin(2.0f, 1.0f);
      path({{1, 1}, {9, 9}});
      call(3.0f, 0.0f, 1, 2);
    });
    EXPECT_EQ(errors,
              std::string(attempt == 0 ? "Opening new plot unit number 24 as hplasr24\n" : "") +
                  "Unable to open file hplasr24 with mode w\n");
  }
  fs::remove("hplasr24");
  const std::string tooLarge = errorsOf([&] {
    begin(1.0e6f, 1.0e6f);
    path({{1, 1}, {9, 9}});
    call(3.0f, 0.0f, 1, 2);
  });
  EXPECT_EQ(tooLarge,
            "Unable to access 2812500000000000 bytes of dynamic memory for plot buffer\n");
  // A device that takes nothing: the write failure is an error of the session.
  fs::remove("hplasr24");
  ASSERT_EQ(::symlink("/dev/full", "hplasr24"), 0);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto lines = linesOf([&] {
      begin(2.0f, 1.0f);
      path({{1, 1}, {9, 9}});
      call(3.0f, 0.0f, 1, 2);
    });
    EXPECT_EQ(lines, std::vector<std::string>{"Error writing to plot file hplasr24 (IOSTAT = 28)"});
  }
  EXPECT_TRUE(fs::is_symlink("hplasr24"));
  fs::remove("hplasr24");
  // A file another role holds open is never emptied.
  ASSERT_FALSE(
      exec->units().openUnit(30, "hplasr24", UnitForm::Formatted, UnitStatus::New, "output"));
  ASSERT_TRUE(exec->units().writeText(30, "someone else's line"));
  exec->units().files().flush(30);
  const auto lines = linesOf([&] {
    begin(2.0f, 1.0f);
    call(3.0f, 0.0f, 1, 2);
  });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("File hplasr24 is already open on logical unit 30", 0), 0u) << lines[0];
  EXPECT_EQ(scratch.read("hplasr24"), "someone else's line\n");
  // Nothing open, nothing begun: a final reset does nothing.
  EXPECT_TRUE(linesOf([&] { call(0.0f, 0.0f, 9999, 2); }).empty());
}

}  // namespace
}  // namespace torv::testing

namespace torv::testing {
namespace {

// A raster file left by an earlier session is not emptied: the new pages follow its bytes, and
// the standard error stream says so once.
TEST_F(LaserDriverTest, AnEarlierSessionsFileIsAppendedTo) {
  const std::string earlier = esc("E") + "an earlier session's job" + esc("E");
  scratch.write("hplasr24", earlier);
  const std::string errors = errorsOf([&] {
    for (int k = 0; k < 2; ++k) {
      begin(2.0f, 1.0f);
      path({{10, 10}, {20, 10}});
      call(3.0f, 0.0f, 1, 2);
    }
  });
  EXPECT_EQ(errors,
            "Opening new plot unit number 24 as hplasr24\n"
            "Appending to the existing plot file hplasr24\n");
  const std::string data = scratch.read("hplasr24");
  ASSERT_EQ(data.rfind(earlier, 0), 0u);
  const PclFile file = decode(data.substr(earlier.size()));
  ASSERT_EQ(file.fault, "");
  ASSERT_EQ(file.pages.size(), 2u);
  EXPECT_EQ(file.pages[1].dots(), walk({{10, 10}, {20, 10}}));
}

}  // namespace
}  // namespace torv::testing
