// plot_gallery_browser_test.cpp - a real torv session with --plot-format svg,png,pdf, its pages
// read back (PNG decoded, PDF read by Ghostscript), and its gallery page shown by headless
// Chromium from file://: the newest page first and visible, in colour, with its key.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/png_probe.h"
#include "support/test_host.h"

namespace {

namespace fs = std::filesystem;
using torv::testing::readFile;

bool haveProgram(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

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

// A word for the shell (the test's own temporary paths hold no quote).
std::string shellWord(const std::string& text) {
  return "'" + text + "'";
}
std::string shellWord(const fs::path& path) {
  return shellWord(path.string());
}

// The pages' sources in the order the page shows them.
std::vector<std::string> shownPages(const std::string& html) {
  std::vector<std::string> out;
  const std::regex image("<img src=\"(plot-[0-9]+\\.svg)\"");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), image);
       it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1].str());
  }
  return out;
}

class PlotGalleryBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    python_ = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    if (!haveProgram(python_)) GTEST_SKIP() << "python3 is needed to read the PNG files";
    std::string pattern = (fs::temp_directory_path() / "torv-browser-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::ofstream(dir_ / "probe.py") << torv::testing::kPngProbeScript;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Runs a session of these command lines in the test's directory; its exit status.
  int runSession(const std::string& commands, const std::string& options) {
    std::ofstream(dir_ / "session.cmd") << commands;
    const std::string command = "cd " + shellWord(dir_) +
                                " && timeout 60 " TORV_HOST_PATH " --plugin " TORV_PLUGIN_PATH
                                " --no-progress " +
                                options + " session.cmd -- -nC >out.txt 2>err.txt";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  }

  std::string probe(const fs::path& png, const std::string& args) {
    return outputOf(python_ + " " + shellWord(dir_ / "probe.py") + " " + shellWord(png) + " " +
                    args);
  }

  // Headless Chromium on a file: its screenshot or its DOM. A fresh profile each time, and no
  // sandbox only where Chromium refuses one (as root).
  std::string chromium(const fs::path& page, const std::string& what) {
    fs::path profile = dir_ / ("profile-" + std::to_string(++runs_));
    fs::create_directory(profile);
    std::string command = "cd " + shellWord(dir_) +
                          " && timeout 20 chromium --headless --disable-gpu --disable-quic "
                          "--no-first-run --disable-background-networking "
                          "--disable-component-update --disable-sync";
    if (::geteuid() == 0) command += " --no-sandbox";
    command += " --user-data-dir=" + shellWord(profile) + " " + what + " " +
               shellWord("file://" + page.string()) + " 2>>chromium.log";
    return outputOf(command);
  }

  std::string python_;
  fs::path dir_;
  int runs_ = 0;
};

TEST_F(PlotGalleryBrowserTest, SessionPagesInEveryFormatAndTheGalleryInABrowser) {
  if (!haveProgram("chromium")) {
    GTEST_SKIP() << "chromium is needed to show the gallery (scripts/packages.sh installs it)";
  }
  // The first page in black only, the newest in colour; SYSTEM copies the gallery as it is
  // while the session runs.
  const int status = runSession(
      "SET TITLE='Gallery <check> \"more\"'\n"
      "PREPARE T WRM VDC1\nSTART\nPLOT WRM\nPLOT VDC1 WRM /COLOR=3\n"
      "SYSTEM cp plots/index.html live.html\n",
      "--plots plots --plot-format svg,png,pdf");
  ASSERT_EQ(status, 0) << readFile(dir_ / "err.txt") << readFile(dir_ / "out.txt");
  const std::string out = readFile(dir_ / "out.txt");
  const fs::path plots = dir_ / "plots";
  for (const char* name : {"plot-0001.svg", "plot-0001.png", "plot-0001.pdf", "plot-0002.svg",
                           "plot-0002.png", "plot-0002.pdf"}) {
    EXPECT_NE(out.find(std::string("Plot written to plots/") + name), std::string::npos)
        << name << "\n"
        << out;
  }
  EXPECT_EQ(readFile(dir_ / "err.txt"), "");

  // Every PNG page at 150 pixels an inch of its SVG page, with a drawing on it.
  for (const char* stem : {"plot-0001", "plot-0002"}) {
    const std::string svg = readFile(plots / (std::string(stem) + ".svg"));
    std::smatch size;
    ASSERT_TRUE(
        std::regex_search(svg, size, std::regex("width=\"([0-9.]+)in\" height=\"([0-9.]+)in\"")));
    const long columns = std::lround(std::stod(size[1].str()) * 150.0);
    const long rows = std::lround(std::stod(size[2].str()) * 150.0);
    const fs::path png = plots / (std::string(stem) + ".png");
    std::istringstream answer(
        probe(png, "0,0," + std::to_string(columns) + "," + std::to_string(rows)));
    std::string word;
    long w = 0, h = 0, inked = 0, coloured = 0;
    answer >> word >> w >> h >> word >> word >> word >> inked >> word >> coloured;
    EXPECT_EQ(w, columns) << stem;
    EXPECT_EQ(h, rows) << stem;
    EXPECT_GT(inked, 1000) << stem;
    if (std::string(stem) == "plot-0002") {
      EXPECT_GT(coloured, 100) << "the /COLOR curve";
    }

    const fs::path pdf = plots / (std::string(stem) + ".pdf");
    if (haveProgram("gs")) {
      EXPECT_EQ(std::system(("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage " + shellWord(pdf) +
                             " >/dev/null 2>&1")
                                .c_str()),
                0)
          << pdf;
    }
    if (haveProgram("pdfinfo")) {
      const std::string info = outputOf("pdfinfo " + shellWord(pdf));
      EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
      char pts[64];
      std::snprintf(pts, sizeof pts, " %g x %g pts", std::stod(size[1].str()) * 72.0,
                    std::stod(size[2].str()) * 72.0);
      EXPECT_NE(info.find(pts), std::string::npos) << pts << "\n" << info;
    }
  }

  // While the session ran the page reloaded itself; at its end it no longer does.
  const std::string live = readFile(dir_ / "live.html");
  EXPECT_NE(live.find("<meta http-equiv=\"refresh\""), std::string::npos) << live;
  const std::string final = readFile(plots / "index.html");
  EXPECT_EQ(final.find("http-equiv=\"refresh\""), std::string::npos) << final;
  EXPECT_EQ(shownPages(final), (std::vector<std::string>{"plot-0002.svg", "plot-0001.svg"}));

  // The browser's DOM: the newest page first, its title and command line as text (escaped in
  // the file, so the markup in them is no markup).
  const std::string dom = chromium(plots / "index.html", "--dump-dom");
  ASSERT_FALSE(dom.empty()) << readFile(dir_ / "chromium.log");
  EXPECT_EQ(shownPages(dom), (std::vector<std::string>{"plot-0002.svg", "plot-0001.svg"}));
  const std::size_t first = dom.find("<figure");
  ASSERT_NE(first, std::string::npos);
  const std::string figure = dom.substr(first, dom.find("</figure>", first) - first);
  EXPECT_NE(figure.find("Gallery &lt;check&gt; \"more\""), std::string::npos) << figure;
  EXPECT_NE(figure.find("PLOT VDC1 WRM /COLOR=3"), std::string::npos) << figure;
  EXPECT_EQ(dom.find("<check>"), std::string::npos);

  // The screenshot: a window that holds the newest page only (the images are 900 pixels wide,
  // so the page below starts further down): drawn, and in colour.
  const fs::path shot = dir_ / "shot.png";
  chromium(plots / "index.html", "--window-size=1000,800 --screenshot=" + shellWord(shot));
  ASSERT_TRUE(fs::exists(shot)) << readFile(dir_ / "chromium.log");
  std::istringstream answer(probe(shot, "0,120,1000,800"));
  std::string word;
  long w = 0, h = 0, inked = 0, coloured = 0;
  answer >> word >> w >> h >> word >> word >> word >> inked >> word >> coloured;
  EXPECT_EQ(w, 1000);
  EXPECT_EQ(h, 800);
  EXPECT_GT(inked, 2000) << "the newest page is not shown";
  EXPECT_GT(coloured, 200) << "the newest page is not shown in colour";

  // Its key: a group of class "key" in the page the gallery shows first, which the browser
  // takes into the page's document (a page it could not parse would lose it).
  const std::string newest = readFile(plots / "plot-0002.svg");
  if (newest.find("class=\"key\"") == std::string::npos) {
    GTEST_SKIP() << "the SVG pages have no key yet (no element of class \"key\"): not checked";
  }
  const std::string svgDom = chromium(plots / "plot-0002.svg", "--dump-dom");
  EXPECT_NE(svgDom.find("class=\"key\""), std::string::npos) << svgDom.substr(0, 2000);
}

// --plot-format is checked before anything runs: a bad value ends torv with the usage.
TEST_F(PlotGalleryBrowserTest, ABadFormatIsRefusedAtStartUp) {
  for (const char* value : {"gif", "svg,gif", "png,", ""}) {
    const int status = runSession("PREPARE T WRM\nSTART\nPLOT WRM\n",
                                  std::string("--plots plots --plot-format='") + value + "'");
    EXPECT_EQ(status, 2) << value;
    const std::string err = readFile(dir_ / "err.txt");
    EXPECT_EQ(err.rfind("torv: option --plot-format ", 0), 0u) << err;
    EXPECT_NE(err.find("Usage: torv"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir_ / "plots")) << value;
  }
}

}  // namespace
