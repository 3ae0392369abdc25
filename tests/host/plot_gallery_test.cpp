// plot_gallery_test.cpp - the plots directory's index.html: escaping of every user text, the
// pages newest first with the command line that drew each, the earlier pages found in the
// directory, the reload while the session runs and its end, and a page that cannot be written.
#include "../../app/plot_gallery.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../app/page_formats.h"
#include "gtest/gtest.h"
#include "support/test_host.h"

namespace {

namespace fs = std::filesystem;
using torv::host::PlotGallery;
using torv::testing::readFile;

TEST(PlotGalleryEscape, EveryMarkupCharacterBecomesAnEntity) {
  struct Case {
    const char* text;
    const char* html;
  };
  const Case cases[] = {
      {"plain text 1.5", "plain text 1.5"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"a & b && c", "a &amp; b &amp;&amp; c"},
      {"SET TITLE='x' \"y\"", "SET TITLE=&#39;x&#39; &quot;y&quot;"},
      {"&amp;", "&amp;amp;"},
      {"tab\there\nnew", "tab here new"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(torv::host::escapeHtml(c.text), c.html) << c.text;
}

class PlotGalleryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "torv-gallery-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  PlotGallery makeGallery() {
    return PlotGallery(dir_.string(), [this](std::string_view t) { errors_.emplace_back(t); });
  }

  std::string page(const std::string& name) const {
    std::ofstream(dir_ / name) << "<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n";
    return (dir_ / name).string();
  }

  std::string index() const { return readFile(dir_ / "index.html"); }

  // The pages the gallery shows, in the order shown (the img elements' sources).
  static std::vector<std::string> shown(const std::string& html) {
    std::vector<std::string> out;
    const std::string head = "<img src=\"";
    for (std::size_t at = html.find(head); at != std::string::npos; at = html.find(head, at)) {
      at += head.size();
      out.push_back(html.substr(at, html.find('"', at) - at));
    }
    return out;
  }

  // Names in the directory that begin with a dot: temporaries left behind.
  std::vector<std::string> hidden() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.front() == '.') out.push_back(name);
    }
    return out;
  }

  fs::path dir_;
  std::vector<std::string> errors_;
};

constexpr const char* kRefresh = "<meta http-equiv=\"refresh\" content=\"2\">";

TEST_F(PlotGalleryTest, PagesNewestFirstWithTitleCommandAndTime) {
  page("plot-0003.svg");  // from an earlier session
  page("plot-12.svg");
  page("plot-x.svg");  // not a page's name
  page("other.svg");
  PlotGallery gallery = makeGallery();

  gallery.noteCommandLine("PLOT WRM /COLOR=3 ! <b>&'x'");
  gallery.pageBegun(page("plot-0013.svg"), "Load <step> & \"test\"");
  gallery.pageWritten((dir_ / "plot-0013.svg").string(),
                      torv::host::kPlotSvg | torv::host::kPlotPng);
  std::string html = index();
  EXPECT_NE(html.find(kRefresh), std::string::npos) << html;
  EXPECT_NE(html.find("<span class=\"title\">Load &lt;step&gt; &amp; &quot;test&quot;</span>"),
            std::string::npos)
      << html;
  EXPECT_NE(
      html.find("<code class=\"command\">PLOT WRM /COLOR=3 ! &lt;b&gt;&amp;&#39;x&#39;</code>"),
      std::string::npos)
      << html;
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"plot-0013.png\">PNG</a>"), std::string::npos) << html;
  EXPECT_EQ(html.find("plot-0013.pdf"), std::string::npos) << html;
  // The time the page was written, as the local clock shows it.
  const std::size_t time = html.find("<time>");
  ASSERT_NE(time, std::string::npos);
  EXPECT_EQ(html.substr(time + 6, 2), "20");
  EXPECT_EQ(html[time + 6 + 19], '<');  // YYYY-MM-DD HH:MM:SS

  // A page begun by one command line and completed during the next keeps the first.
  gallery.noteCommandLine("PLOT VDC1");
  gallery.pageBegun(page("plot-0014.svg"), "");
  gallery.noteCommandLine("START");
  gallery.pageWritten((dir_ / "plot-0014.svg").string(), torv::host::kPlotSvg);
  // Within a second of the last write the page waits for the executive's return.
  EXPECT_EQ(index(), html);
  gallery.flush();
  html = index();
  EXPECT_EQ(shown(html), (std::vector<std::string>{"plot-0014.svg", "plot-0013.svg", "plot-12.svg",
                                                   "plot-0003.svg"}));
  const std::size_t second = html.find("id=\"plot-0014.svg\"");
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(html.find("<code class=\"command\">PLOT VDC1</code>", second),
            html.find("<code class=\"command\">", second));
  EXPECT_LT(html.find("Earlier pages"), html.find("id=\"plot-12.svg\""));
  EXPECT_GT(html.find("Earlier pages"), html.find("id=\"plot-0013.svg\""));
  EXPECT_NE(html.find(kRefresh), std::string::npos);

  gallery.finish();
  html = index();
  EXPECT_EQ(html.find("refresh"), std::string::npos) << html;
  EXPECT_NE(html.find("The session has ended (2 pages in this session)."), std::string::npos)
      << html;
  EXPECT_EQ(shown(html).size(), 4u);
  EXPECT_TRUE(hidden().empty());
  EXPECT_TRUE(errors_.empty());
}

// A session left early (a refused --set after the start-up files drew) still ends the reload,
// and a page waiting for the next write is listed.
TEST_F(PlotGalleryTest, AGalleryLeftUnfinishedStopsReloading) {
  {
    PlotGallery gallery = makeGallery();
    for (const char* name : {"plot-0001.svg", "plot-0002.svg"}) {
      gallery.pageBegun(page(name), "");
      gallery.pageWritten((dir_ / name).string(), torv::host::kPlotSvg);
    }
    EXPECT_NE(index().find(kRefresh), std::string::npos);
  }
  const std::string html = index();
  EXPECT_EQ(html.find("refresh"), std::string::npos) << html;
  EXPECT_EQ(shown(html), (std::vector<std::string>{"plot-0002.svg", "plot-0001.svg"}));
}

TEST_F(PlotGalleryTest, ASessionWithoutPagesLeavesTheIndexAlone) {
  std::ofstream(dir_ / "index.html") << "kept";
  page("plot-0001.svg");
  PlotGallery gallery = makeGallery();
  gallery.noteCommandLine("SET TITLE='x'");
  gallery.finish();
  EXPECT_EQ(index(), "kept");
}

// index.html that cannot be replaced (a directory holds its name): one report for the session
// however many pages follow, and no temporary left behind.
TEST_F(PlotGalleryTest, AnIndexThatCannotBeWrittenIsReportedOnce) {
  fs::create_directory(dir_ / "index.html");
  PlotGallery gallery = makeGallery();
  for (const char* name : {"plot-0001.svg", "plot-0002.svg"}) {
    gallery.pageBegun(page(name), "");
    gallery.pageWritten((dir_ / name).string(), torv::host::kPlotSvg);
  }
  gallery.finish();
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].rfind(
                "torv: cannot write plot gallery " + (dir_ / "index.html").string() + ": ", 0),
            0u)
      << errors_[0];
  EXPECT_TRUE(hidden().empty());
  EXPECT_TRUE(fs::is_empty(dir_ / "index.html"));
}

}  // namespace
