// svg_plot_test.cpp - the host's SVG writer fed with primitive streams: page geometry, pen
// attributes, kept pages, file naming, curve groups, selectable text, failures, and the picture
// a real SVG renderer makes of it.
#include "../../app/svg_plot.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/test_host.h"

namespace {

using torv::testing::readFile;

namespace fs = std::filesystem;
using torv::host::SvgPlotWriter;

struct Call {
  float x, y;
  int code, op;
};

// Prints the elements of SVG files one a line, after parsing each as XML (a file that is not
// well-formed makes it fail), each file starting with its svg line:
//   svg WIDTH HEIGHT VIEWBOX | g TITLE[ |data NAME|FRAME|XRANGE|YRANGE] | /g | key | /key |
//   path STROKE WIDTH DASH|D | text X Y SIZE LENGTH TRANSFORM|CONTENT (lists inside a field
//   joined with commas)
constexpr const char* kDescribeScript = R"PY(
import sys, xml.dom.minidom
def text_of(node):
    return ''.join(c.data for c in node.childNodes if c.nodeType in (c.TEXT_NODE, c.CDATA_SECTION_NODE))
def walk(node):
    for child in node.childNodes:
        if child.nodeType != child.ELEMENT_NODE:
            continue
        a = child.getAttribute
        if child.tagName == 'path':
            print('path', a('stroke'), a('stroke-width'), ','.join(a('stroke-dasharray').split()) or '-', '|' + ' '.join(a('d').split()))
        elif child.tagName == 'text':
            print('text', a('x'), a('y'), a('font-size'), a('textLength'), ','.join(a('transform').split()) or '-', '|' + text_of(child))
        elif child.tagName == 'g':
            titles = [c for c in child.childNodes if c.nodeType == c.ELEMENT_NODE and c.tagName == 'title']
            key = a('class') == 'key'
            if titles:
                data = ''
                if a('data-frame'):
                    data = ' |data ' + '|'.join([a('data-name'), a('data-frame'), a('data-x'), a('data-y')])
                print('g', text_of(titles[0]) + data)
            if key:
                print('key')
            walk(child)
            if titles:
                print('/g')
            if key:
                print('/key')
for name in sys.argv[1:]:
    root = xml.dom.minidom.parse(name).documentElement
    assert root.tagName == 'svg'
    print('svg', root.getAttribute('width'), root.getAttribute('height'), root.getAttribute('viewBox'))
    walk(root)
)PY";

// Decodes a PNG (8-bit RGB or RGBA, not interlaced) and prints its width and height, then the
// red, green and blue components of every pixel as rows of hex, one row a line.
constexpr const char* kPngScript = R"PY(
import sys, struct, zlib
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n'
pos, idat = 8, b''
while pos < len(data):
    length, kind = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    if kind == b'IHDR':
        width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', body)
    elif kind == b'IDAT':
        idat += body
    pos += 12 + length
assert depth == 8 and colour in (2, 6) and interlace == 0
bpp = 4 if colour == 6 else 3
raw = zlib.decompress(idat)
stride = width * bpp
prev = bytearray(stride)
print(width, height)
for row in range(height):
    kind = raw[row * (stride + 1)]
    line = bytearray(raw[row * (stride + 1) + 1:(row + 1) * (stride + 1)])
    for i in range(stride):
        left = line[i - bpp] if i >= bpp else 0
        up = prev[i]
        ul = prev[i - bpp] if i >= bpp else 0
        if kind == 1: line[i] = (line[i] + left) & 255
        elif kind == 2: line[i] = (line[i] + up) & 255
        elif kind == 3: line[i] = (line[i] + (left + up) // 2) & 255
        elif kind == 4:
            p = left + up - ul
            pa, pb, pc = abs(p - left), abs(p - up), abs(p - ul)
            pred = left if pa <= pb and pa <= pc else (up if pb <= pc else ul)
            line[i] = (line[i] + pred) & 255
    prev = line
    print(''.join('%02x%02x%02x' % (line[i], line[i + 1], line[i + 2]) for i in range(0, stride, bpp)))
)PY";

bool haveProgram(const char* name) {
  const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

class SvgPlotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The system's interpreter starts fastest; any python3 will do.
    python_ = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    if (!haveProgram(python_.c_str())) GTEST_SKIP() << "python3 is needed to parse the SVG files";
    std::string pattern = (fs::temp_directory_path() / "torv-svg-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::ofstream(dir_ / "describe.py") << kDescribeScript;
    std::ofstream(dir_ / "png.py") << kPngScript;
    plots_ = dir_ / "plots";
    fs::create_directory(plots_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  SvgPlotWriter makeWriter(const fs::path& directory) {
    return SvgPlotWriter(
        directory.string(), [this](std::string_view t) { notices_.emplace_back(t); },
        [this](std::string_view t) { errors_.emplace_back(t); });
  }

  static void feed(SvgPlotWriter& writer, const std::vector<Call>& calls) {
    for (const Call& c : calls) writer.primitive(c.x, c.y, c.code, c.op);
  }

  // Runs a script of this fixture on files; the lines it printed, or a failure.
  std::vector<std::string> runScript(const char* script, const std::vector<fs::path>& files) {
    const fs::path out = dir_ / "script.out";
    std::string command = python_ + " " + (dir_ / script).string();
    for (const fs::path& file : files) command += " " + file.string();
    command += " >" + out.string() + " 2>&1";
    const int status = std::system(command.c_str());
    std::vector<std::string> lines;
    std::istringstream text(readFile(out));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    EXPECT_EQ(status, 0) << script << " failed:\n" << readFile(out);
    return lines;
  }
  std::vector<std::string> describe(const fs::path& file) {
    return runScript("describe.py", {file});
  }

  static std::vector<std::string> withPrefix(const std::vector<std::string>& lines,
                                             const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
      if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
  }

  std::string python_;
  fs::path dir_;
  fs::path plots_;
  std::vector<std::string> notices_;
  std::vector<std::string> errors_;
};

// The fields of a "path" or "text" line of the description.
std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  const std::size_t bar = line.find('|');
  std::istringstream head(line.substr(0, bar));
  for (std::string field; head >> field;) fields.push_back(field);
  fields.push_back(bar == std::string::npos ? "" : line.substr(bar + 1));
  return fields;
}

// The numbers of a path's d attribute, in order, and its commands.
void parsePath(const std::string& d, std::string& commands, std::vector<double>& numbers) {
  std::istringstream in(d);
  for (std::string token; in >> token;) {
    if (token[0] == 'M' || token[0] == 'L') {
      commands.push_back(token[0]);
      token.erase(0, 1);
    }
    if (!token.empty()) numbers.push_back(std::stod(token));
  }
}

TEST_F(SvgPlotTest, PageInInchesWithOriginScaleAndPenUpDown) {
  SvgPlotWriter writer = makeWriter(plots_);
  feed(writer, {
                   {7.0f, 6.0f, 7, 0},
                   {1.0f, 0.5f, 0, 3},  // origin
                   {2.0f, 1.0f, 0, 4},  // scale
                   {5.0f, 5.0f, 0, 1},  // a move that nothing follows draws nothing ...
                   {0.0f, 0.0f, 0, 1},  // ... the next move replaces it
                   {1.0f, 0.0f, 1, 1},  // (1+1)*2 = 4, 6 - (0+0.5) = 5.5
                   {1.0f, 1.0f, 1, 1},
                   {2.0f, 2.0f, 0, 1},  // pen up
                   {3.0f, 2.0f, 1, 1},
                   {NAN, 1.0f, 1, 1},   // not a number: the pen lifts
                   {3.0f, 3.0f, 1, 1},  // so this is a move
                   {2.5f, 3.0f, 1, 1},
                   {1.0f, 1.0f, 0, 2},
               });
  ASSERT_EQ(notices_.size(), 1u);
  const fs::path file = plots_ / "plot-0001.svg";
  EXPECT_EQ(notices_[0], "Plot written to " + file.string());
  EXPECT_TRUE(errors_.empty());
  const std::string content = readFile(file);
  EXPECT_EQ(content.find("nan"), std::string::npos);
  const std::vector<std::string> lines = describe(file);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "svg 7in 6in 0 0 7 6");
  const auto paths = withPrefix(lines, "path ");
  ASSERT_EQ(paths.size(), 1u);
  std::string commands;
  std::vector<double> numbers;
  parsePath(fieldsOf(paths[0]).back(), commands, numbers);
  EXPECT_EQ(commands, "MLLMLML");
  const std::vector<double> expected = {2, 5.5, 4, 5.5, 4, 4.5, 6, 3.5, 8, 3.5, 8, 2.5, 7, 2.5};
  ASSERT_EQ(numbers.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(numbers[i], expected[i], 1e-4);
}

TEST_F(SvgPlotTest, PenAttributesLookAsOnThePostScriptPlots) {
  // Expected colours are the PostScript table's components; widths in points; dashes in points.
  struct Case {
    std::vector<Call> attributes;
    double red, green, blue;
    double widthPoints;
    std::vector<double> dashPoints;
  };
  const std::vector<Case> cases = {
      {{}, 0, 0, 0, 0.5, {}},
      {{{0, 0, 3, 6}}, 1.0, 0.0, 0.0, 0.5, {}},
      {{{0, 0, 13, 6}}, 1.0, 0.0, 0.0, 0.5, {}},  // colour mod 10
      {{{0, 0, 1, 6}}, 0.0, 0.0, 1.0, 0.5, {}},
      {{{0, 0, 2, 6}}, 0.0, 0.5, 0.0, 0.5, {}},
      {{{0, 0, 4, 6}}, 0.5, 0.0, 0.5, 0.5, {}},
      {{{0, 0, 5, 6}}, 0.0, 0.5, 0.5, 0.5, {}},
      {{{0, 0, 6, 6}}, 0.5, 0.5, 0.0, 0.5, {}},
      {{{0, 0, 7, 6}}, 0.5, 0.5, 0.5, 0.5, {}},
      {{{0, 0, 8, 6}}, 0.5, 0.2, 0.5, 0.5, {}},
      {{{0, 0, 9, 6}}, 0.5, 0.5, 0.2, 0.5, {}},
      {{{0, 0, 2, 7}}, 0, 0, 0, 1.4, {}},
      {{{0, 0, 2, 7}, {0, 0, 0, 7}}, 0, 0, 0, 0.7, {}},  // width 0 set by the plot
      {{{0, 0, 0, 5}}, 0, 0, 0, 0.5, {}},                // defaults already: no change
      {{{0, 0, 321, 5}}, 0.0, 0.0, 1.0, 1.4, {4}},       // style 3, width 2, colour 1
      {{{0, 0, 321, 5}, {0, 0, 0, 5}}, 0, 0, 0, 0.7, {}},
      {{{0, 0, 1, 8}}, 0, 0, 0, 0.5, {1, 3}},
      {{{0, 0, 2, 8}}, 0, 0, 0, 0.5, {2}},
      {{{0, 0, 4, 8}}, 0, 0, 0, 0.5, {8}},
      {{{0, 0, 5, 8}}, 0, 0, 0, 0.5, {6, 4, 2, 4}},
      {{{0, 0, 6, 8}}, 0, 0, 0, 0.5, {6, 4, 2, 4, 2, 4}},
      {{{0, 0, 8, 8}}, 0, 0, 0, 0.5, {1, 3}},  // style mod 7
      {{{0, 0, 7, 8}}, 0, 0, 0, 0.5, {}},
  };
  // One page a case, each from a writer of its own (pen attributes last a session), all parsed
  // together.
  std::vector<fs::path> files;
  for (const Case& c : cases) {
    SvgPlotWriter writer = makeWriter(plots_);
    writer.primitive(4, 4, 7, 0);
    feed(writer, c.attributes);
    feed(writer, {{1, 1, 0, 1}, {2, 2, 1, 1}, {1, 0, 0, 2}});
    ASSERT_FALSE(writer.lastWritten().empty());
    files.emplace_back(writer.lastWritten());
  }
  std::vector<std::vector<std::string>> pathsOfCase;
  for (const std::string& line : runScript("describe.py", files)) {
    if (line.rfind("svg ", 0) == 0) pathsOfCase.emplace_back();
    if (line.rfind("path ", 0) == 0 && !pathsOfCase.empty()) pathsOfCase.back().push_back(line);
  }
  ASSERT_EQ(pathsOfCase.size(), cases.size());
  for (std::size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE("case " + std::to_string(n));
    const Case& c = cases[n];
    const auto& paths = pathsOfCase[n];
    ASSERT_EQ(paths.size(), 1u);
    const std::vector<std::string> f = fieldsOf(paths[0]);
    ASSERT_EQ(f.size(), 5u);
    const std::string& stroke = f[1];
    ASSERT_EQ(stroke.size(), 7u);
    ASSERT_EQ(stroke[0], '#');
    const double rgb[3] = {c.red, c.green, c.blue};
    for (int k = 0; k < 3; ++k) {
      const double component = std::stoi(stroke.substr(1 + 2 * k, 2), nullptr, 16) / 255.0;
      EXPECT_NEAR(component, rgb[k], 0.003) << stroke;
    }
    EXPECT_NEAR(std::stod(f[2]) * 72.0, c.widthPoints, 1e-3);
    std::vector<double> dash;
    if (f[3] != "-") {
      std::istringstream in(f[3]);
      for (std::string v; std::getline(in, v, ',');) dash.push_back(std::stod(v) * 72.0);
    }
    ASSERT_EQ(dash.size(), c.dashPoints.size()) << f[3];
    for (std::size_t i = 0; i < dash.size(); ++i) EXPECT_NEAR(dash[i], c.dashPoints[i], 1e-3);
  }
}

TEST_F(SvgPlotTest, AttributesChangedMidLineSplitThePathAndKeepThePoint) {
  SvgPlotWriter writer = makeWriter(plots_);
  feed(writer, {{5, 5, 7, 0},
                {1, 1, 0, 1},
                {2, 1, 1, 1},
                {0, 0, 3, 6},
                {3, 1, 1, 1},
                {0, 0, 3, 6},  // the same colour again changes nothing
                {4, 1, 1, 1},
                {1, 0, 0, 2}});
  const auto paths = withPrefix(describe(writer.lastWritten()), "path ");
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(fieldsOf(paths[0])[1], "#000000");
  EXPECT_EQ(fieldsOf(paths[0]).back(), "M1 4 L2 4");
  EXPECT_EQ(fieldsOf(paths[1]).back(), "M2 4 L3 4 L4 4");
}

TEST_F(SvgPlotTest, KeptPageTakesTheNextPlotAndEndsWhereTheStreamSays) {
  SvgPlotWriter writer = makeWriter(plots_);
  // First plot, kept open; the second plot on the same page gets fresh origin and scale.
  feed(writer,
       {{5, 4, 7, 0}, {1, 1, 0, 3}, {2, 2, 0, 4}, {0, 0, 0, 1}, {1, 0, 1, 1}, {0, 0, 1, 2}});
  EXPECT_TRUE(notices_.empty()) << "a kept page is not finished";
  feed(writer, {{5, 4, 7, 0}, {0, 0, 0, 1}, {0, 1, 1, 1}, {3, 0, 1, 2}});
  ASSERT_EQ(notices_.size(), 1u);
  auto lines = describe(plots_ / "plot-0001.svg");
  auto paths = withPrefix(lines, "path ");
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(fieldsOf(paths[0]).back(), "M2 2 L4 2");
  EXPECT_EQ(fieldsOf(paths[1]).back(), "M0 4 L0 3");

  // A page kept open is finished by the final close, and by the end of the session.
  feed(writer, {{3, 3, 7, 0}, {0, 0, 0, 1}, {1, 1, 1, 1}, {0, 0, 1, 2}, {0, 0, 9999, 2}});
  ASSERT_EQ(notices_.size(), 2u);
  EXPECT_EQ(notices_[1], "Plot written to " + (plots_ / "plot-0002.svg").string());
  feed(writer, {{3, 3, 7, 0}, {0, 0, 0, 1}, {1, 1, 1, 1}, {0, 0, 1, 2}});
  EXPECT_EQ(notices_.size(), 2u);
  writer.finish();
  ASSERT_EQ(notices_.size(), 3u);
  EXPECT_EQ(withPrefix(describe(plots_ / "plot-0003.svg"), "path ").size(), 1u);

  // A plot begun while the previous page is still open (not kept) starts a new page.
  feed(writer, {{3, 3, 7, 0}, {0, 0, 0, 1}, {1, 1, 1, 1}, {3, 3, 7, 0}, {1, 1, 1, 2}});
  EXPECT_EQ(notices_.size(), 5u);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(SvgPlotTest, NamesSkipEveryExistingFileAcrossSessions) {
  std::ofstream(plots_ / "plot-0001.svg") << "earlier";
  std::ofstream(plots_ / "plot-0003.svg") << "earlier";
  const std::vector<Call> page = {{2, 2, 7, 0}, {0, 0, 0, 1}, {1, 1, 1, 1}, {1, 0, 0, 2}};
  {
    SvgPlotWriter writer = makeWriter(plots_);
    for (int i = 0; i < 3; ++i) feed(writer, page);
  }
  {
    SvgPlotWriter second = makeWriter(plots_);  // a later session in the same directory
    feed(second, page);
  }
  const std::vector<std::string> expected = {"plot-0002.svg", "plot-0004.svg", "plot-0005.svg",
                                             "plot-0006.svg"};
  ASSERT_EQ(notices_.size(), expected.size());
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(notices_[i], "Plot written to " + (plots_ / expected[i]).string());
    files.push_back(plots_ / expected[i]);
  }
  EXPECT_EQ(withPrefix(runScript("describe.py", files), "svg ").size(), files.size());
  EXPECT_EQ(readFile(plots_ / "plot-0001.svg"), "earlier");
  EXPECT_EQ(readFile(plots_ / "plot-0003.svg"), "earlier");
}

TEST_F(SvgPlotTest, WorkingDirectoryPlotsAreNamedPlainly) {
  const fs::path before = fs::current_path();
  fs::current_path(plots_);
  {
    SvgPlotWriter writer = makeWriter(".");
    feed(writer, {{2, 2, 7, 0}, {0, 0, 0, 1}, {1, 1, 1, 1}, {1, 0, 0, 2}});
  }
  fs::current_path(before);
  {
    SvgPlotWriter writer = makeWriter(plots_.string() + "/");
    feed(writer, {{2, 2, 7, 0}, {0, 0, 0, 1}, {1, 1, 1, 1}, {1, 0, 0, 2}});
  }
  ASSERT_EQ(notices_.size(), 2u);
  EXPECT_EQ(notices_[0], "Plot written to plot-0001.svg");
  EXPECT_EQ(notices_[1], "Plot written to " + plots_.string() + "/plot-0002.svg");
  EXPECT_TRUE(fs::exists(plots_ / "plot-0001.svg"));
}

TEST_F(SvgPlotTest, CurvesAreGroupsWithATitleAndPlotTextsEndThem) {
  const float h = 0.14f;
  const float advance = h * 6.0f / 7.0f;
  SvgPlotWriter writer = makeWriter(plots_);
  // clang-format off
  feed(writer, {
      {7, 6, 7, 0},
      {0, 0, 0, 1}, {5, 0, 1, 1},                 // an axis, outside every curve
      {5, 4, 4, 11}, {0, 8, 0, 12}, {1, 100, 1, 13},
      {0, 0, 0, 1}, {1, 1, 1, 1},
      {advance, h, 0, 9}, {1, 1, 3, 10},          // the curve's symbol: one character
      {1, 1, 1, 1}, {1.1f, 1, 1, 1}, {1, 1, -1, 9},
      {5, 4, 5, 11}, {-2, 8, 0, 12}, {0, 5, 0, 13},
      {advance, h, 0, 9}, {2, 2, 'x', 10},        // a symbol before the curve's first line
      {2, 2, -1, 9},
      {0, 2, 0, 1}, {1, 3, 1, 1},
      {3 * advance, h, 0, 9}, {1, 5, 'T', 10},    // a title: ends the curve
      {1, 5, 1, 1}, {1, 6, 1, 1}, {1, 5, -1, 9},
      {1, 0, 0, 2},
  });
  // clang-format on
  const auto lines = describe(writer.lastWritten());
  std::vector<std::string> shape;
  for (const std::string& line : lines) shape.push_back(line.substr(0, line.find(' ')));
  const std::vector<std::string> expected = {"svg",  "path", "g",  "path", "/g",  "g",
                                             "text", "path", "/g", "path", "text"};
  EXPECT_EQ(shape, expected);
  const auto groups = withPrefix(lines, "g ");
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_NE(groups[0].find("PREPARE entry 4"), std::string::npos) << groups[0];
  EXPECT_NE(groups[0].find("(log)"), std::string::npos) << groups[0];
  EXPECT_NE(groups[1].find("PREPARE entry 5"), std::string::npos) << groups[1];
  EXPECT_NE(groups[1].find("-2"), std::string::npos) << groups[1];
  EXPECT_EQ(groups[1].find("(log)"), std::string::npos) << groups[1];
}

TEST_F(SvgPlotTest, TextsBecomeInvisibleSelectableText) {
  const float h = 0.14f;
  const float advance = h * 6.0f / 7.0f;
  SvgPlotWriter writer = makeWriter(plots_);
  feed(writer, {
                   {7, 6, 7, 0},
                   // "A&<" horizontal at (1, 1), with its strokes between the characters.
                   {3 * advance, h, 0, 9},
                   {1, 1, 'A', 10},
                   {1, 1, 0, 1},
                   {1.05f, 1.14f, 1, 1},
                   {1 + advance, 1, '&', 10},
                   {1 + 2 * advance, 1, '<', 10},
                   {1, 1, -1, 9},
                   // "x \"y\"" upwards at (0.5, 2): turned a quarter left.
                   {5 * advance, h, 1, 9},
                   {0.5f, 2, 'x', 10},
                   {0.5f, 2 + advance, ' ', 10},
                   {0.5f, 2 + 2 * advance, '"', 10},
                   {0.5f, 2 + 3 * advance, 'y', 10},
                   {0.5f, 2 + 4 * advance, '"', 10},
                   {0.5f, 2, -1, 9},
                   // Markers and codes without a character are no text; nor are blanks only.
                   {2 * advance, h, 0, 9},
                   {3, 3, 3, 10},
                   {3 + advance, 3, 200, 10},
                   {3, 3, -1, 9},
                   {2 * advance, h, 0, 9},
                   {3, 3, ' ', 10},
                   {3, 3, -1, 9},
                   // Scaled text is scaled with the plot.
                   {2, 2, 0, 4},
                   {2 * advance, h, 0, 9},
                   {1, 1, 'O', 10},
                   {1, 1, 'K', 10},
                   {1, 1, -1, 9},
                   {1, 0, 0, 2},
               });
  const auto lines = describe(writer.lastWritten());
  const auto texts = withPrefix(lines, "text ");
  ASSERT_EQ(texts.size(), 3u);
  const double fontPerHeight = 1.0 / 0.7;  // capitals of one character height
  {
    const auto f = fieldsOf(texts[0]);
    ASSERT_EQ(f.size(), 7u);
    EXPECT_EQ(f.back(), "A&<");
    EXPECT_NEAR(std::stod(f[1]), 1.0, 1e-4);
    EXPECT_NEAR(std::stod(f[2]), 5.0, 1e-4);
    EXPECT_NEAR(std::stod(f[3]), h * fontPerHeight, 1e-3);
    EXPECT_NEAR(std::stod(f[4]), 3 * advance, 1e-4);
    EXPECT_EQ(f[5], "-");
  }
  {
    const auto f = fieldsOf(texts[1]);
    ASSERT_EQ(f.size(), 7u);
    EXPECT_EQ(f.back(), "x \"y\"");
    EXPECT_NEAR(std::stod(f[1]), 0.5, 1e-4);
    EXPECT_NEAR(std::stod(f[2]), 4.0, 1e-4);
    EXPECT_EQ(f[5], "rotate(-90,0.5,4)");
  }
  {
    const auto f = fieldsOf(texts[2]);
    ASSERT_EQ(f.size(), 7u);
    EXPECT_EQ(f.back(), "OK");
    EXPECT_NEAR(std::stod(f[1]), 2.0, 1e-4);
    EXPECT_NEAR(std::stod(f[2]), 4.0, 1e-4);
    EXPECT_NEAR(std::stod(f[3]), 2 * h * fontPerHeight, 1e-3);
    EXPECT_NEAR(std::stod(f[4]), 4 * advance, 1e-4);
  }
  // Invisible: the text is there for selection and search, the strokes show it.
  const std::string content = readFile(writer.lastWritten());
  EXPECT_NE(content.find("fill-opacity:0"), std::string::npos);
}

TEST_F(SvgPlotTest, AnyStreamGivesWellFormedFilesWithoutNaN) {
  // Calls of every operation, known or not, with codes and values a broken caller could pass.
  const float values[] = {0.0f, 1.0f, -1.0f, 0.5f, 3.0f, 1e30f, -1e30f, NAN, INFINITY, -INFINITY};
  const int codes[] = {0, 1, -1, 2, 3, 9, 10, 65, 200, 999, -321, 9999, 1 << 30};
  std::mt19937 random(12345);
  auto pick = [&random](auto& table) { return table[random() % (sizeof table / sizeof table[0])]; };
  SvgPlotWriter writer = makeWriter(plots_);
  for (int i = 0; i < 20000; ++i) {
    // A new page every 500 calls; between them every other operation, 0 excepted.
    int op = static_cast<int>(random() % 18) - 2;
    if (op >= 0) ++op;
    if (i % 500 == 0) op = 0;
    writer.primitive(pick(values), pick(values), pick(codes), op);
  }
  writer.finish();
  ASSERT_TRUE(errors_.empty()) << errors_.front();
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(plots_)) files.push_back(entry.path());
  ASSERT_GE(files.size(), 2u);
  EXPECT_EQ(files.size(), notices_.size());
  EXPECT_EQ(withPrefix(runScript("describe.py", files), "svg ").size(), files.size());
  for (const fs::path& file : files) {
    const std::string content = readFile(file);
    EXPECT_EQ(content.find("nan"), std::string::npos) << file;
    EXPECT_EQ(content.find("inf"), std::string::npos) << file;
  }
}

TEST_F(SvgPlotTest, AnyStreamWithKeyOperationsGivesWellFormedFiles) {
  // The key's operations mixed in with curve numbers good and bad, also on kept pages.
  const float values[] = {0.0f, 1.0f, 2.0f, 3.0f, -1.0f, 0.5f, 1e30f, NAN, INFINITY, 2e9f};
  const int codes[] = {0, 1, 2, 3, -1, 65, 'x', 200, 9999, 1 << 30};
  const int ops[] = {1, 1, 1, 1, 2, 3, 5, 6, 8, 9, 10, 11, 12, 13, 20, 20, 20, 21, 21, 22};
  std::mt19937 random(777);
  auto pick = [&random](auto& table) { return table[random() % (sizeof table / sizeof table[0])]; };
  SvgPlotWriter writer = makeWriter(plots_);
  for (int i = 0; i < 30000; ++i) {
    const int op = i % 600 == 0 ? 0 : pick(ops);
    writer.primitive(pick(values), pick(values), pick(codes), op);
  }
  writer.finish();
  ASSERT_TRUE(errors_.empty()) << errors_.front();
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(plots_)) files.push_back(entry.path());
  ASSERT_GE(files.size(), 2u);
  EXPECT_EQ(files.size(), notices_.size());
  EXPECT_EQ(withPrefix(runScript("describe.py", files), "svg ").size(), files.size());
  for (const fs::path& file : files) {
    const std::string content = readFile(file);
    EXPECT_EQ(content.find("nan"), std::string::npos) << file;
    EXPECT_EQ(content.find("inf"), std::string::npos) << file;
  }
}

TEST_F(SvgPlotTest, UnwritableDirectoryIsReportedOnceAndTheSessionGoesOn) {
  std::ofstream(dir_ / "a-file") << "x";
  const std::vector<fs::path> places = {dir_ / "missing", dir_ / "a-file" / "below"};
  const std::vector<Call> page = {{2, 2, 7, 0}, {0, 0, 0, 1}, {1, 1, 1, 1}, {1, 0, 0, 2}};
  for (const fs::path& place : places) {
    SCOPED_TRACE(place.string());
    notices_.clear();
    errors_.clear();
    SvgPlotWriter writer = makeWriter(place);
    feed(writer, page);
    feed(writer, page);
    EXPECT_TRUE(notices_.empty());
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_NE(errors_[0].find(place.string()), std::string::npos) << errors_[0];
  }
  // Once the directory is there, the next plot is written.
  SvgPlotWriter writer = makeWriter(dir_ / "later");
  feed(writer, page);
  fs::create_directory(dir_ / "later");
  feed(writer, page);
  EXPECT_EQ(notices_.size(), 1u);
  EXPECT_TRUE(fs::exists(dir_ / "later" / "plot-0001.svg"));
}

TEST_F(SvgPlotTest, AFailedWriteIsReportedOnceAndTheFileIsNotAPlot) {
  // A child process with a small file-size limit: writes beyond it fail with EFBIG.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = 20000;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
    int notices = 0, errors = 0;
    {
      SvgPlotWriter writer(
          plots_.string(), [&](std::string_view) { ++notices; },
          [&](std::string_view) { ++errors; });
      writer.primitive(5, 5, 7, 0);
      for (int i = 0; i < 20000; ++i) writer.primitive(i % 5, (i / 5) % 5, i % 7 == 0 ? 0 : 1, 1);
      writer.primitive(1, 0, 0, 2);
    }
    if (notices != 0) ::_exit(11);
    if (errors != 1) ::_exit(12);
    if (fs::exists(plots_ / "plot-0001.svg")) ::_exit(13);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 no limit, 11 announced, 12 not reported once, "
                                       "13 partial file left";
}

TEST_F(SvgPlotTest, PointsGoToTheFileAsTheyCome) {
  SvgPlotWriter writer = makeWriter(plots_);
  writer.primitive(8, 8, 7, 0);
  writer.primitive(0, 0, 0, 1);
  for (int i = 0; i < 200000; ++i) writer.primitive((i % 800) / 100.0f, (i % 700) / 100.0f, 1, 1);
  const fs::path file = plots_ / "plot-0001.svg";
  // Before the plot ends, nearly all of it is on disk already (a buffer's worth may not be).
  EXPECT_GT(fs::file_size(file), 200000u * 8u);
  writer.primitive(1, 0, 0, 2);
  const auto paths = withPrefix(describe(file), "path ");
  EXPECT_EQ(paths.size(), 200u);  // long lines are split into paths of bounded length
}

TEST_F(SvgPlotTest, RendersToAPictureOfThePageSize) {
  if (!haveProgram("rsvg-convert")) {
    GTEST_SKIP() << "rsvg-convert (Debian librsvg2-bin) is not installed";
  }
  SvgPlotWriter writer = makeWriter(plots_);
  feed(writer, {
                   {4, 3, 7, 0},
                   // A black frame, then a wide red line half an inch above the bottom.
                   {0, 0, 4, 7},
                   {0.1f, 0.1f, 0, 1},
                   {3.9f, 0.1f, 1, 1},
                   {3.9f, 2.9f, 1, 1},
                   {0.1f, 2.9f, 1, 1},
                   {0.1f, 0.1f, 1, 1},
                   {0, 0, 93, 5},  // width 9, colour 3
                   {0.5f, 0.5f, 0, 1},
                   {3.5f, 0.5f, 1, 1},
                   {0.14f * 3 * 6 / 7, 0.14f, 0, 9},
                   {1, 1.5f, 'A', 10},
                   {1, 1.5f, -1, 9},
                   {1, 0, 0, 2},
               });
  const fs::path png = dir_ / "plot.png";
  const std::string command = "rsvg-convert --dpi-x 50 --dpi-y 50 -o " + png.string() + " " +
                              writer.lastWritten() + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto rows = runScript("png.py", {png});
  ASSERT_GE(rows.size(), 1u);
  int width = 0, height = 0;
  std::istringstream(rows[0]) >> width >> height;
  EXPECT_EQ(width, 200);  // 4 inches at 50 dots an inch
  EXPECT_EQ(height, 150);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(height) + 1);
  int dark = 0, redTop = 0, redBottom = 0, white = 0;
  for (int r = 0; r < height; ++r) {
    const std::string& row = rows[static_cast<std::size_t>(r) + 1];
    ASSERT_EQ(row.size(), static_cast<std::size_t>(width) * 6);
    for (int c = 0; c < width; ++c) {
      const int red = std::stoi(row.substr(c * 6, 2), nullptr, 16);
      const int green = std::stoi(row.substr(c * 6 + 2, 2), nullptr, 16);
      const int blue = std::stoi(row.substr(c * 6 + 4, 2), nullptr, 16);
      if (red > 200 && green < 80 && blue < 80) (r < height / 2 ? redTop : redBottom)++;
      if (red < 80 && green < 80 && blue < 80) ++dark;
      if (red > 240 && green > 240 && blue > 240) ++white;
    }
  }
  EXPECT_GT(dark, 300) << "the frame is drawn";
  EXPECT_GT(redBottom, 200) << "the red line is drawn, near the bottom";
  EXPECT_EQ(redTop, 0) << "nothing red in the top half: y counts from the bottom";
  EXPECT_GT(white, width * height / 2) << "a white page";
}

// ---- the key, its palette and the curves' tooltips ----

// Okabe and Ito's colour-blind-safe colours (RGB as they published them), in the order the
// key hands them out: blue, vermillion, bluish green, reddish purple, orange, sky blue.
const std::vector<std::string> kOkabeIto = {"#0072b2", "#d55e00", "#009e73",
                                            "#cc79a7", "#e69f00", "#56b4e9"};

// The calls that name curve `number` (with its PREPARE place) in the key.
void nameCurve(std::vector<Call>& calls, int number, int order, const std::string& name) {
  for (char c : name) {
    calls.push_back({static_cast<float>(number), static_cast<float>(order),
                     static_cast<unsigned char>(c), TORV_PLOT_KEY_NAME});
  }
}

// A text of the stroke font: its operations 9 and 10 with one stroke under every character.
void strokeText(std::vector<Call>& calls, float x, float y, const std::string& text) {
  const float h = 0.14f, advance = h * 6.0f / 7.0f;
  calls.push_back({advance * static_cast<float>(text.size()), h, 0, TORV_PLOT_TEXT});
  for (std::size_t i = 0; i < text.size(); ++i) {
    const float cx = x + advance * static_cast<float>(i);
    calls.push_back({cx, y, static_cast<unsigned char>(text[i]), TORV_PLOT_CHARACTER});
    calls.push_back({cx, y, 0, TORV_PLOT_MOVE_DRAW});
    calls.push_back({cx + 0.05f, y + h, 1, TORV_PLOT_MOVE_DRAW});
  }
  calls.push_back({x, y, -1, TORV_PLOT_TEXT});
}

// A curve over a 5 x 4 inch frame: announced, marked as key curve `number`, drawn, ended.
void keyedCurve(std::vector<Call>& calls, int number, int entry, const std::vector<Call>& pen,
                float level) {
  calls.push_back({5, 4, entry, TORV_PLOT_CURVE});
  calls.push_back({0, 10, 0, TORV_PLOT_X_RANGE});
  calls.push_back({-1, 1, 0, TORV_PLOT_Y_RANGE});
  calls.push_back({0, 0, number, TORV_PLOT_KEY_CURVE});
  calls.push_back({0, 0, 0, TORV_PLOT_PEN});
  calls.insert(calls.end(), pen.begin(), pen.end());
  calls.push_back({0, level, 0, TORV_PLOT_MOVE_DRAW});
  calls.push_back({2, level + 0.5f, 1, TORV_PLOT_MOVE_DRAW});
  calls.push_back({4, level, 1, TORV_PLOT_MOVE_DRAW});
  calls.push_back({0, 0, 0, TORV_PLOT_KEY_CURVE});
}

TEST_F(SvgPlotTest, PaletteInPrepareOrderColourGivenWinsAndTheKeyNamesEveryCurve) {
  // Eight curves, named in drawing order with PREPARE places out of order; curve 3 has a
  // colour of its own (red, colour 3 of the table). The palette goes by PREPARE order: C2 (2),
  // C1 (5), C3 (9), then C4 ... C8; beyond six colours the palette repeats, dotted.
  struct Expect {
    std::string name;
    int order;
    std::string stroke;
    std::string dash;  // "-" solid, else the dash lengths in inches
  };
  const std::string dotted = "0.01389,0.04167";  // 1 and 3 points
  const std::vector<Expect> expect = {
      {"C1", 5, kOkabeIto[1], "-"},     {"C2", 2, kOkabeIto[0], "-"},
      {"C3", 9, "#ff0000", "-"},        {"C4", 10, kOkabeIto[3], "-"},
      {"C5", 11, kOkabeIto[4], "-"},    {"C6", 12, kOkabeIto[5], "-"},
      {"C7", 13, kOkabeIto[0], dotted}, {"C8", 14, kOkabeIto[1], dotted},
  };
  std::vector<Call> calls = {{8, 6, 7, TORV_PLOT_BEGIN}, {1, 1, 0, TORV_PLOT_SCALE}};
  for (std::size_t k = 0; k < expect.size(); ++k) {
    nameCurve(calls, static_cast<int>(k) + 1, expect[k].order, expect[k].name);
  }
  calls.push_back({1, 1, 0, TORV_PLOT_ORIGIN});
  // C1's axis: a neutral line and tick label, then its title, announced as C1's.
  calls.push_back({0, 0, 0, TORV_PLOT_MOVE_DRAW});
  calls.push_back({0, 4, 1, TORV_PLOT_MOVE_DRAW});
  strokeText(calls, -0.3f, 1.0f, "5.");
  calls.push_back({0, 0, 1, TORV_PLOT_KEY_TITLE});
  strokeText(calls, -0.4f, 2.0f, "C1");
  strokeText(calls, -0.3f, 3.0f, "9.");  // the next label: neutral again
  for (std::size_t k = 0; k < expect.size(); ++k) {
    std::vector<Call> pen;
    if (expect[k].name == "C3") pen.push_back({0, 0, 3, TORV_PLOT_COLOUR});
    keyedCurve(calls, static_cast<int>(k) + 1, expect[k].order, pen, 0.4f * static_cast<float>(k));
  }
  calls.push_back({0, 0, 0, TORV_PLOT_PEN});
  calls.push_back({5, 0, 0, TORV_PLOT_MOVE_DRAW});  // the frame after the curves: neutral
  calls.push_back({5, 4, 1, TORV_PLOT_MOVE_DRAW});
  calls.push_back({1, 0, 1, TORV_PLOT_END});
  SvgPlotWriter writer = makeWriter(plots_);
  feed(writer, calls);
  ASSERT_EQ(notices_.size(), 1u);
  const auto lines = describe(writer.lastWritten());
  ASSERT_FALSE(lines.empty());

  // The page grows below the plot for the key; the plot keeps its place.
  {
    std::istringstream head(lines[0]);
    std::string svg, width, height;
    head >> svg >> width >> height;
    EXPECT_EQ(width, "8in");
    EXPECT_GT(std::stod(height), 6.1);
  }
  std::vector<std::string> curveStrokes, curveDashes, keyStrokes, keyDashes, keyNames;
  std::vector<std::string> otherStrokes;
  bool inCurve = false, inKey = false;
  for (const std::string& line : lines) {
    if (line.rfind("g ", 0) == 0) inCurve = true;
    if (line == "/g") inCurve = false;
    if (line == "key") inKey = true;
    if (line == "/key") inKey = false;
    const auto f = fieldsOf(line);
    if (line.rfind("path ", 0) == 0) {
      if (inKey) {
        keyStrokes.push_back(f[1]);
        keyDashes.push_back(f[3]);
      } else if (inCurve) {
        curveStrokes.push_back(f[1]);
        curveDashes.push_back(f[3]);
      } else {
        otherStrokes.push_back(f[1]);
      }
    }
    if (line.rfind("text ", 0) == 0 && inKey) keyNames.push_back(f.back());
  }
  ASSERT_EQ(curveStrokes.size(), expect.size());
  ASSERT_EQ(keyStrokes.size(), expect.size());
  ASSERT_EQ(keyNames.size(), expect.size());
  for (std::size_t k = 0; k < expect.size(); ++k) {
    SCOPED_TRACE(expect[k].name);
    EXPECT_EQ(curveStrokes[k], expect[k].stroke);
    EXPECT_EQ(curveDashes[k], expect[k].dash);
    EXPECT_EQ(keyStrokes[k], expect[k].stroke) << "the key shows the curve's colour";
    EXPECT_EQ(keyDashes[k], expect[k].dash) << "and its line style";
    EXPECT_EQ(keyNames[k], expect[k].name);
  }
  // The axis line, the labels and the frame are black; the title's strokes are C1's colour.
  const std::vector<std::string> others = {"#000000", "#000000", kOkabeIto[1], "#000000",
                                           "#000000"};
  EXPECT_EQ(otherStrokes, others);
  // The title and the labels stay selectable, invisible text over the strokes.
  EXPECT_EQ(withPrefix(lines, "text ").size(), 3u + expect.size());
}

TEST_F(SvgPlotTest, KeyFollowsTheStreamsStylesAndSkipsCurvesNeverDrawn) {
  // A Bode-like pair: the second curve dashed by the plot itself; a third named curve that the
  // plot never reaches (an interrupt) has no key line.
  std::vector<Call> calls = {{7, 6, 7, TORV_PLOT_BEGIN}, {1, 1, 0, TORV_PLOT_SCALE}};
  nameCurve(calls, 1, 0, "Phase");
  nameCurve(calls, 2, 0, "Gain");
  nameCurve(calls, 3, 0, "Never");
  calls.push_back({1, 1, 0, TORV_PLOT_ORIGIN});
  keyedCurve(calls, 1, 0, {}, 1.0f);
  keyedCurve(calls, 2, 0, {{0, 0, 100, TORV_PLOT_PEN}}, 2.0f);  // style 1
  calls.push_back({1, 0, 1, TORV_PLOT_END});
  SvgPlotWriter writer = makeWriter(plots_);
  feed(writer, calls);
  const auto lines = describe(writer.lastWritten());
  std::vector<std::string> key;
  bool inKey = false;
  for (const std::string& line : lines) {
    if (line == "key") inKey = true;
    if (line == "/key") inKey = false;
    if (!inKey) continue;
    const auto f = fieldsOf(line);
    if (line.rfind("path ", 0) == 0) key.push_back(f[1] + " " + f[3]);
    if (line.rfind("text ", 0) == 0) key.push_back(f.back());
  }
  const std::vector<std::string> expected = {kOkabeIto[0] + " -", "Phase",
                                             kOkabeIto[1] + " 0.01389,0.04167", "Gain"};
  EXPECT_EQ(key, expected);
  // Analysis curves have no PREPARE entry: their tooltips name them only.
  const auto groups = withPrefix(lines, "g ");
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].rfind("g Phase: x from 0 to 10, y from -1 to 1", 0), 0u) << groups[0];
  EXPECT_EQ(groups[0].find("PREPARE"), std::string::npos) << groups[0];
  EXPECT_EQ(groups[1].rfind("g Gain: x from", 0), 0u) << groups[1];
}

// A curve's tooltip names its variable; the group tells the pointer's script where the frame
// lies and what its axes span, so each drawn point reads back as the data it stands for.
TEST_F(SvgPlotTest, TooltipsNameTheVariableAndReadPointsBackAsData) {
  struct Axis {
    float lo, hi;
    bool log;
    double place(double v) const {  // fraction of the axis
      return log ? std::log10(v / lo) / std::log10(static_cast<double>(hi) / lo)
                 : (v - lo) / (hi - lo);
    }
  };
  const Axis xAxis{1.0f, 1000.0f, true}, yAxis{-2.0f, 6.0f, false};
  const std::vector<std::pair<double, double>> data = {
      {1.0, -2.0}, {3.0, 0.5}, {20.0, 4.0}, {150.0, -1.25}, {999.0, 6.0}};
  const float xLength = 5.0f, yLength = 4.0f;
  std::vector<Call> calls = {{8, 6, 7, TORV_PLOT_BEGIN}, {1, 1, 0, TORV_PLOT_SCALE}};
  nameCurve(calls, 1, 4, "WRM");
  calls.push_back({1.5f, 1.0f, 0, TORV_PLOT_ORIGIN});
  calls.push_back({xLength, yLength, 4, TORV_PLOT_CURVE});
  calls.push_back({xAxis.lo, xAxis.hi, 1, TORV_PLOT_X_RANGE});
  calls.push_back({yAxis.lo, yAxis.hi, 0, TORV_PLOT_Y_RANGE});
  calls.push_back({0, 0, 1, TORV_PLOT_KEY_CURVE});
  for (std::size_t i = 0; i < data.size(); ++i) {
    calls.push_back({static_cast<float>(xAxis.place(data[i].first) * xLength),
                     static_cast<float>(yAxis.place(data[i].second) * yLength), i == 0 ? 0 : 1,
                     TORV_PLOT_MOVE_DRAW});
  }
  calls.push_back({0, 0, 0, TORV_PLOT_KEY_CURVE});
  calls.push_back({1, 0, 1, TORV_PLOT_END});
  SvgPlotWriter writer = makeWriter(plots_);
  feed(writer, calls);
  const auto lines = describe(writer.lastWritten());
  const auto groups = withPrefix(lines, "g ");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].rfind("g WRM (PREPARE entry 4): x from 1 to 1000 (log), y from -2 to 6", 0),
            0u)
      << groups[0];
  const std::size_t at = groups[0].find(" |data ");
  ASSERT_NE(at, std::string::npos);
  std::vector<std::string> parts;
  std::istringstream split(groups[0].substr(at + 7));
  for (std::string part; std::getline(split, part, '|');) parts.push_back(part);
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0], "WRM");
  double f[4];
  ASSERT_EQ(std::sscanf(parts[1].c_str(), "%lf %lf %lf %lf", &f[0], &f[1], &f[2], &f[3]), 4);
  double xr[3], yr[3];
  ASSERT_EQ(std::sscanf(parts[2].c_str(), "%lf %lf %lf", &xr[0], &xr[1], &xr[2]), 3);
  ASSERT_EQ(std::sscanf(parts[3].c_str(), "%lf %lf %lf", &yr[0], &yr[1], &yr[2]), 3);
  // What the script computes: the fraction of the frame, then the axis's own scale.
  auto value = [](const double* r, double fraction) {
    if (r[2] != 0.0) {
      return std::pow(10.0, std::log10(r[0]) + fraction * (std::log10(r[1]) - std::log10(r[0])));
    }
    return r[0] + fraction * (r[1] - r[0]);
  };
  const auto paths = withPrefix(lines, "path ");
  ASSERT_EQ(paths.size(), 2u) << "the curve's and its line in the key";
  std::string commands;
  std::vector<double> numbers;
  parsePath(fieldsOf(paths[0]).back(), commands, numbers);
  ASSERT_EQ(numbers.size(), 2 * data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    const double x = value(xr, (numbers[2 * i] - f[0]) / (f[2] - f[0]));
    const double y = value(yr, (numbers[2 * i + 1] - f[1]) / (f[3] - f[1]));
    EXPECT_NEAR(x / data[i].first, 1.0, 1e-3) << i;
    EXPECT_NEAR(y, data[i].second, 2e-3) << i;
  }
  // The script that shows it is on the page.
  const std::string content = readFile(writer.lastWritten());
  EXPECT_NE(content.find("<script>"), std::string::npos);
  EXPECT_NE(content.find("g.curve"), std::string::npos);
}

// ---- thinning ----

// A long curve in one frame, as the device plot sends it: x rising across 5 inches, y jumping
// about. `curve` false sends the same lines outside any curve, where every point is kept.
std::vector<Call> longCurve(int points, bool curve, std::vector<std::pair<double, double>>& drawn) {
  std::mt19937 random(2024);
  std::uniform_real_distribution<float> jump(0.0f, 1.0f);
  std::vector<Call> calls = {
      {7, 6, 7, TORV_PLOT_BEGIN}, {1, 1, 0, TORV_PLOT_SCALE}, {1.0f, 1.0f, 0, TORV_PLOT_ORIGIN}};
  if (curve) {
    calls.push_back({5, 4, 2, TORV_PLOT_CURVE});
    calls.push_back({0, 1, 0, TORV_PLOT_X_RANGE});
    calls.push_back({0, 1, 0, TORV_PLOT_Y_RANGE});
  }
  drawn.clear();
  for (int i = 0; i < points; ++i) {
    const float x = 5.0f * static_cast<float>(i) / static_cast<float>(points);
    // A slow wave with bursts of noise: columns of very different heights.
    const float y = 2.0f + 1.5f * std::sin(x * 2.0f) + (i % 997 < 300 ? jump(random) - 0.5f : 0.0f);
    calls.push_back({x, y, i == 0 ? 0 : 1, TORV_PLOT_MOVE_DRAW});
    drawn.emplace_back(static_cast<double>(x) + 1.0,
                       6.0 - (static_cast<double>(y) + 1.0));  // on the page
  }
  calls.push_back({1, 0, 1, TORV_PLOT_END});
  return calls;
}

TEST_F(SvgPlotTest, ThinningKeepsTheFirstLastLowestAndHighestOfEveryPixelColumn) {
  // 20000 points over 5 inches: about 10 to each column of 1/384 inch, 1/4000 inch apart, so
  // that each vertex written to four decimals names one point.
  std::vector<std::pair<double, double>> drawn;
  SvgPlotWriter writer = makeWriter(plots_);
  feed(writer, longCurve(20000, true, drawn));
  const auto lines = describe(writer.lastWritten());
  std::vector<double> vx, vy;
  for (const std::string& line : withPrefix(lines, "path ")) {
    std::string commands;
    std::vector<double> numbers;
    parsePath(fieldsOf(line).back(), commands, numbers);
    for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) {
      // Paths of bounded length repeat the point they continue from.
      if (!vx.empty() && numbers[i] == vx.back() && numbers[i + 1] == vy.back()) continue;
      vx.push_back(numbers[i]);
      vy.push_back(numbers[i + 1]);
    }
  }
  // Which input point each written vertex is (written to 4 decimals), searched in order: the
  // vertices keep the order of the line.
  std::vector<std::size_t> kept;
  std::size_t from = 0;
  for (std::size_t v = 0; v < vx.size(); ++v) {
    std::size_t i = from;
    while (i < drawn.size() && !(std::fabs(drawn[i].first - vx[v]) < 1.0e-4 &&
                                 std::fabs(drawn[i].second - vy[v]) < 1.0e-4)) {
      ++i;
    }
    ASSERT_LT(i, drawn.size()) << "vertex " << v << " (" << vx[v] << ", " << vy[v]
                               << ") is no point of the line, or out of order";
    kept.push_back(i);
    from = i + 1;
  }
  // Per column of 1/384 inch: the first, last, lowest and highest points are kept, and no more
  // than those four.
  std::vector<std::vector<std::size_t>> columns;
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    const auto c = static_cast<std::size_t>(std::floor(drawn[i].first * 384.0));
    if (columns.size() <= c) columns.resize(c + 1);
    columns[c].push_back(i);
  }
  std::vector<int> perColumn(columns.size(), 0);
  for (std::size_t i : kept) {
    ++perColumn[static_cast<std::size_t>(std::floor(drawn[i].first * 384.0))];
  }
  int checked = 0;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].empty()) continue;
    SCOPED_TRACE("column " + std::to_string(c));
    std::size_t low = columns[c].front(), high = low;
    for (std::size_t i : columns[c]) {
      if (drawn[i].second < drawn[low].second) low = i;
      if (drawn[i].second > drawn[high].second) high = i;
    }
    for (std::size_t must : {columns[c].front(), columns[c].back(), low, high}) {
      EXPECT_TRUE(std::find(kept.begin(), kept.end(), must) != kept.end()) << "point " << must;
    }
    EXPECT_LE(perColumn[c], 4);
    ++checked;
  }
  EXPECT_GT(checked, 1900);
  EXPECT_LT(kept.size(), 4u * columns.size() + 1u);
}

TEST_F(SvgPlotTest, AThinnedCurveRendersAsAllItsPointsDo) {
  if (!haveProgram("rsvg-convert")) {
    GTEST_SKIP() << "rsvg-convert (Debian librsvg2-bin) is not installed";
  }
  std::vector<std::pair<double, double>> drawn;
  SvgPlotWriter thinned = makeWriter(plots_);
  feed(thinned, longCurve(60000, true, drawn));
  SvgPlotWriter full = makeWriter(plots_);
  feed(full, longCurve(60000, false, drawn));
  const auto thinnedSize = fs::file_size(thinned.lastWritten());
  const auto fullSize = fs::file_size(full.lastWritten());
  EXPECT_LT(thinnedSize * 4, fullSize) << thinnedSize << " against " << fullSize;
  // Rendered at the nominal 96 dots an inch, the two pictures agree to their anti-aliasing.
  std::vector<std::vector<std::string>> pictures;
  for (const std::string& svg : {thinned.lastWritten(), full.lastWritten()}) {
    const fs::path png = dir_ / (std::to_string(pictures.size()) + ".png");
    const std::string command =
        "rsvg-convert --dpi-x 96 --dpi-y 96 -o " + png.string() + " " + svg + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    pictures.push_back(runScript("png.py", {png}));
  }
  ASSERT_EQ(pictures[0].size(), pictures[1].size());
  ASSERT_EQ(pictures[0][0], pictures[1][0]);
  int dark = 0, different = 0;
  for (std::size_t r = 1; r < pictures[0].size(); ++r) {
    const std::string& a = pictures[0][r];
    const std::string& b = pictures[1][r];
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t c = 0; c + 1 < a.size(); c += 6) {
      const int va = std::stoi(a.substr(c, 2), nullptr, 16);
      const int vb = std::stoi(b.substr(c, 2), nullptr, 16);
      if (vb < 128) ++dark;
      if (std::abs(va - vb) > 96) ++different;
    }
  }
  EXPECT_GT(dark, 2000) << "the line is drawn";
  EXPECT_LT(different, dark / 100) << different << " of " << dark << " pixels differ";
}

}  // namespace
