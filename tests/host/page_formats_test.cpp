// page_formats_test.cpp - the host's PNG and PDF plot pages: the --plot-format values, the
// rendered pictures (read back by an independent PNG decoder and by Ghostscript), and the
// failures that must leave no file under a page's name and be reported once.
#include "../../app/page_formats.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/png_probe.h"

namespace {

namespace fs = std::filesystem;
using torv::host::kPlotPdf;
using torv::host::kPlotPng;
using torv::host::kPlotSvg;
using torv::host::PageConverter;

bool haveProgram(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The standard output of a shell command; "" when it fails.
std::string outputOf(const std::string& command) {
  std::string out;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    if (::pclose(pipe) != 0) out.clear();
  }
  return out;
}

TEST(PlotFormats, ListsOfFormats) {
  struct Case {
    const char* value;
    bool ok;
    unsigned formats;
  };
  const Case cases[] = {
      {"svg", true, kPlotSvg},
      {"png", true, kPlotSvg | kPlotPng},
      {"pdf", true, kPlotSvg | kPlotPdf},
      {"svg,png,pdf", true, kPlotSvg | kPlotPng | kPlotPdf},
      {"PDF,Png", true, kPlotSvg | kPlotPng | kPlotPdf},
      {"png,png", true, kPlotSvg | kPlotPng},
      {"gif", false, 0},
      {"png,", false, 0},
      {",png", false, 0},
      {"png,,pdf", false, 0},
      {"png pdf", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    unsigned formats = 12345;
    std::string error;
    EXPECT_EQ(torv::host::parsePlotFormats(c.value, formats, error), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(formats, c.formats) << c.value;
      EXPECT_EQ(error, "") << c.value;
    } else {
      EXPECT_EQ(formats, 12345u) << c.value;  // refused: nothing taken
      EXPECT_NE(error.find("--plot-format"), std::string::npos) << c.value;
      EXPECT_NE(error.find(std::string("(not ") + c.value + ")"), std::string::npos) << error;
    }
  }
}

class PageFormatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    python_ = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    if (!haveProgram(python_)) GTEST_SKIP() << "python3 is needed to read the PNG pages";
    std::string pattern = (fs::temp_directory_path() / "torv-formats-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::ofstream(dir_ / "probe.py") << torv::testing::kPngProbeScript;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // A page of 2 by 1 inches: its left half red, its right half white.
  std::string writePage(const std::string& name) {
    const fs::path path = dir_ / name;
    std::ofstream(path) << "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
                           "width=\"2in\" height=\"1in\" viewBox=\"0 0 2 1\">"
                           "<rect width=\"2\" height=\"1\" fill=\"#ffffff\"/>"
                           "<rect width=\"1\" height=\"1\" fill=\"#ff0000\"/></svg>\n";
    return path.string();
  }

  PageConverter makeConverter(unsigned formats) {
    return PageConverter(
        formats, [this](std::string_view t) { notices_.emplace_back(t); },
        [this](std::string_view t) { errors_.emplace_back(t); });
  }

  std::string probe(const fs::path& png, const std::string& args) {
    return outputOf(python_ + " '" + (dir_ / "probe.py").string() + "' '" + png.string() + "' " +
                    args);
  }

  // The names in the directory other than the probe script, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name != "probe.py") out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string python_;
  fs::path dir_;
  std::vector<std::string> notices_, errors_;
};

// PNG at 150 pixels an inch and PDF at the page's size in points, each showing the page: the
// red half where it is, read back by a PNG decoder of the test's own and by Ghostscript.
TEST_F(PageFormatsTest, PngAndPdfShowThePageAtItsSize) {
  const std::string svg = writePage("plot-0001.svg");
  PageConverter converter = makeConverter(kPlotPng | kPlotPdf);
  EXPECT_EQ(converter.convert(svg), kPlotSvg | kPlotPng | kPlotPdf);
  EXPECT_TRUE(errors_.empty()) << errors_.front();
  const std::string png = (dir_ / "plot-0001.png").string();
  const std::string pdf = (dir_ / "plot-0001.pdf").string();
  EXPECT_EQ(notices_,
            (std::vector<std::string>{"Plot written to " + png, "Plot written to " + pdf}));
  EXPECT_EQ(names(), (std::vector<std::string>{"plot-0001.pdf", "plot-0001.png", "plot-0001.svg"}));

  EXPECT_EQ(probe(png, "75,75 225,75 1,1 298,148"),
            "size 300 150\npixel 75,75 ff0000\npixel 225,75 ffffff\npixel 1,1 ff0000\n"
            "pixel 298,148 ffffff\n");

  std::ifstream in(pdf, std::ios::binary);
  std::string head(5, '\0');
  in.read(head.data(), 5);
  EXPECT_EQ(head, "%PDF-");
  if (!haveProgram("gs")) GTEST_SKIP() << "Ghostscript is needed to read the PDF page";
  EXPECT_EQ(std::system(
                ("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage '" + pdf + "' >/dev/null 2>&1")
                    .c_str()),
            0);
  const fs::path shown = dir_ / "pdf-shown.png";
  ASSERT_EQ(std::system(("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=png16m -r72 -o '" +
                         shown.string() + "' '" + pdf + "' >/dev/null 2>&1")
                            .c_str()),
            0);
  EXPECT_EQ(probe(shown, "36,36 108,36"), "size 144 72\npixel 36,36 ff0000\npixel 108,36 ffffff\n");
  if (haveProgram("pdfinfo")) {
    const std::string info = outputOf("pdfinfo '" + pdf + "'");
    EXPECT_NE(info.find(" 144 x 72 pts"), std::string::npos) << info;
  }
}

// A format not asked for is not written; SVG alone writes nothing more.
TEST_F(PageFormatsTest, OnlyTheFormatsAskedFor) {
  const std::string svg = writePage("plot-0007.svg");
  EXPECT_EQ(makeConverter(kPlotSvg).convert(svg), kPlotSvg);
  EXPECT_EQ(makeConverter(kPlotPdf).convert(svg), kPlotSvg | kPlotPdf);
  EXPECT_EQ(names(), (std::vector<std::string>{"plot-0007.pdf", "plot-0007.svg"}));
  EXPECT_EQ(notices_,
            (std::vector<std::string>{"Plot written to " + (dir_ / "plot-0007.pdf").string()}));
}

// A page that cannot be written under its name (here a directory holds the name) or that is
// no SVG at all: reported once for a run of such pages, again after one has succeeded, and no
// file, temporary or partial, is left behind; the other format goes on.
TEST_F(PageFormatsTest, FailuresAreReportedOnceAndLeaveNoFile) {
  PageConverter converter = makeConverter(kPlotPng | kPlotPdf);
  for (const char* stem : {"plot-0001", "plot-0002"}) {
    fs::create_directory(dir_ / (std::string(stem) + ".png"));
    EXPECT_EQ(converter.convert(writePage(std::string(stem) + ".svg")), kPlotSvg | kPlotPdf);
  }
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].rfind(
                "torv: cannot write plot file " + (dir_ / "plot-0001.png").string() + ": ", 0),
            0u)
      << errors_[0];
  EXPECT_EQ(converter.convert(writePage("plot-0003.svg")), kPlotSvg | kPlotPng | kPlotPdf);
  EXPECT_EQ(errors_.size(), 1u);

  std::ofstream(dir_ / "plot-0004.svg") << "this is not an SVG document";
  EXPECT_EQ(converter.convert((dir_ / "plot-0004.svg").string()), kPlotSvg);
  ASSERT_EQ(errors_.size(), 3u);  // PNG's failure is news after plot-0003; PDF's first
  EXPECT_NE(errors_[1].find("plot-0004.png"), std::string::npos) << errors_[1];
  EXPECT_NE(errors_[2].find("plot-0004.pdf"), std::string::npos) << errors_[2];
  EXPECT_EQ(names(), (std::vector<std::string>{"plot-0001.pdf", "plot-0001.png", "plot-0001.svg",
                                               "plot-0002.pdf", "plot-0002.png", "plot-0002.svg",
                                               "plot-0003.pdf", "plot-0003.png", "plot-0003.svg",
                                               "plot-0004.svg"}));
  EXPECT_TRUE(fs::is_directory(dir_ / "plot-0001.png"));
  EXPECT_TRUE(fs::is_empty(dir_ / "plot-0001.png"));
}

// A write that fails part-way (the file size limit, as a full disk would) leaves neither the
// page nor its temporary. The limit is lowered for this process during the conversion only.
TEST_F(PageFormatsTest, AWriteFailingPartWayLeavesNoFile) {
  const std::string svg = writePage("plot-0001.svg");
  PageConverter converter = makeConverter(kPlotPng | kPlotPdf);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 40;  // less than the smallest PNG or PDF file
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const unsigned written = converter.convert(svg);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previousHandler);
  EXPECT_EQ(written, kPlotSvg);
  ASSERT_EQ(errors_.size(), 2u);
  EXPECT_NE(errors_[0].find("plot-0001.png: File too large"), std::string::npos) << errors_[0];
  EXPECT_NE(errors_[1].find("plot-0001.pdf: File too large"), std::string::npos) << errors_[1];
  EXPECT_TRUE(notices_.empty());
  EXPECT_EQ(names(), (std::vector<std::string>{"plot-0001.svg"}));
}

}  // namespace
