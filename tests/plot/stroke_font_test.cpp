// stroke_font_test.cpp - the packed stroke font: the rows every plot depends on, the grid and the
// markers, the byte meanings of the decoder, and how a glyph is placed, scaled and turned.
#include "plot/stroke_font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace torv::testing {
namespace {

struct Call {
  float x;
  float y;
  int pen;
};

class Recorder final : public PlotSink {
 public:
  int primitive(float x, float y, int code, int op) override {
    EXPECT_EQ(op, kPlotMoveDraw);
    calls.push_back({x, y, code});
    return 0;
  }
  std::vector<Call> calls;
};

// A glyph written as in the font's documentation: points "x,y", U a pen lift, D a dot next.
struct Written {
  std::vector<std::uint8_t> bytes;
  std::vector<Call> calls;  // at the origin, in glyph units (height 7), dots 0.01 wide
};

Written written(const std::string& strokes) {
  Written w;
  std::istringstream in(strokes);
  std::string token;
  bool up = true;
  bool dot = false;
  while (in >> token) {
    if (token == "U" || token == "D") {
      w.bytes.push_back(token == "U" ? 112 : 113);
      up = true;
      dot = token == "D";
      continue;
    }
    const auto comma = token.find(',');
    const int x = std::stoi(token.substr(0, comma));
    const int y = std::stoi(token.substr(comma + 1));
    w.bytes.push_back(static_cast<std::uint8_t>(16 * x + y + 2));
    const auto fx = static_cast<float>(x);
    const auto fy = static_cast<float>(y);
    w.calls.push_back({fx, fy, up ? 0 : 1});
    if (dot) {
      w.calls.push_back({fx, fy + 0.01f, 1});
      w.calls.push_back({fx + 0.01f, fy + 0.01f, 1});
      w.calls.push_back({fx + 0.01f, fy, 1});
      w.calls.push_back({fx, fy, 1});
    }
    up = false;
    dot = false;
  }
  return w;
}

void expectCalls(const std::vector<Call>& got, const std::vector<Call>& want,
                 const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, 1e-5) << what << " call " << i;
    EXPECT_NEAR(got[i].y, want[i].y, 1e-5) << what << " call " << i;
    EXPECT_EQ(got[i].pen, want[i].pen) << what << " call " << i;
  }
}

std::vector<int> windowBytes(int code) {
  const StrokeFontTables& font = strokeFont();
  std::vector<int> bytes;
  for (int i = 0; i < font.count[code]; ++i) {
    bytes.push_back(strokeByte(font.start[code] + i));
  }
  return bytes;
}

std::vector<Call> drawn(int code, float x = 0, float y = 0, float height = 7,
                        bool vertical = false) {
  Recorder r;
  drawGlyph(r, code, x, y, height, vertical);
  return r.calls;
}

// The segments a glyph draws at height 7, each with its ends in order, so that two glyphs
// compare by what they look like rather than by how their strokes run.
using Segment = std::pair<std::pair<float, float>, std::pair<float, float>>;
std::set<Segment> segments(int code) {
  std::set<Segment> out;
  const std::vector<Call> calls = drawn(code);
  for (std::size_t i = 1; i < calls.size(); ++i) {
    if (calls[i].pen == 1) {
      auto a = std::make_pair(calls[i - 1].x, calls[i - 1].y);
      auto b = std::make_pair(calls[i].x, calls[i].y);
      if (b < a) std::swap(a, b);
      if (a != b) out.insert({a, b});
    }
  }
  return out;
}

// ---------------------------------------------------------------- the documented rows

struct Row {
  int code;
  const char* strokes;
};

TEST(StrokeFont, TheDocumentedRowsAreThereByteForByteAndDrawAsWritten) {
  const Row rows[] = {
      {1, "2,4 2,6 1,6 0,5 0,3 1,2 3,2 4,3 4,5 3,6 2,6"},
      {2, "2,4 2,6 0,3 4,3 2,6"},
      {3, "2,2 2,6 U 0,4 4,4"},
      {4, "0,6 4,2 U 0,2 4,6"},
      {'.', "D 1,0"},
      {'0', "1,7 0,6 0,1 1,0 3,0 4,1 4,6 3,7 1,7"},
      {'A', "0,0 0,5 2,7 4,5 4,0 U 0,3 4,3"},
      {'E', "3,4 0,4 U 4,7 0,7 0,0 4,0"},
  };
  for (const Row& row : rows) {
    const Written w = written(row.strokes);
    const std::vector<int> want(w.bytes.begin(), w.bytes.end());
    EXPECT_EQ(windowBytes(row.code), want) << "code " << row.code;
    expectCalls(drawn(row.code), w.calls, "code " + std::to_string(row.code));
  }
}

TEST(StrokeFont, EveryWindowLiesInTheStreamAndEveryPointOnTheGrid) {
  const StrokeFontTables& font = strokeFont();
  for (int g = 0; g < kGlyphCount; ++g) {
    ASSERT_GE(font.count[g], 0) << g;
    ASSERT_GE(font.start[g], 1) << g;
    ASSERT_LE(font.start[g] - 1 + font.count[g], 4 * kStrokeWords) << g;
    for (const int b : windowBytes(g)) {
      if (b < kStrokePointLimit) {
        EXPECT_LE(b / 16, 4) << "glyph " << g << " byte " << b;
      }
    }
    for (const Call& c : drawn(g)) {  // the dot squares stick out by their 0.01
      EXPECT_GE(c.x, 0.0f) << g;
      EXPECT_LE(c.x, 4.01f) << g;
      EXPECT_GE(c.y, -2.0f) << g;
      EXPECT_LE(c.y, 13.01f) << g;
    }
  }
}

TEST(StrokeFont, EveryPrintableCharacterHasADrawingOfItsOwn) {
  std::vector<std::set<Segment>> seen;
  for (int c = 33; c < 127; ++c) {
    const std::set<Segment> s = segments(c);
    EXPECT_FALSE(s.empty()) << "character " << static_cast<char>(c) << " is blank";
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_NE(s, seen[i]) << static_cast<char>(c) << " looks like " << static_cast<char>(33 + i);
    }
    seen.push_back(s);
  }
}

// ---------------------------------------------------------------- the markers

TEST(StrokeFont, TheThirteenMarkersAreDistinctAndCentredInTheirCell) {
  std::vector<std::set<Segment>> markers;
  for (int m = 1; m <= 13; ++m) {
    const std::vector<Call> calls = drawn(m);
    ASSERT_FALSE(calls.empty()) << "marker " << m;
    float x0 = 99, x1 = -99, y0 = 99, y1 = -99;
    for (const Call& c : calls) {
      x0 = std::min(x0, c.x);
      x1 = std::max(x1, c.x);
      y0 = std::min(y0, c.y);
      y1 = std::max(y1, c.y);
    }
    EXPECT_GE(x0, 0.0f) << m;
    EXPECT_LE(x1, 4.0f) << m;
    EXPECT_GE(y0, 0.0f) << m;
    EXPECT_LE(y1, 8.0f) << m;
    // On a whole-unit grid a shape of odd height (a triangle) can only be centred to half a unit.
    EXPECT_NEAR((x0 + x1) / 2, 2.0f, 0.5f) << "marker " << m;
    EXPECT_NEAR((y0 + y1) / 2, 4.0f, 0.5f) << "marker " << m;
    EXPECT_TRUE(x0 < 2 && 2 < x1 && y0 < 4 && 4 < y1) << "marker " << m << " misses (2, 4)";
    const std::set<Segment> s = segments(m);
    for (std::size_t i = 0; i < markers.size(); ++i) {
      EXPECT_NE(s, markers[i]) << "marker " << m << " looks like marker " << i + 1;
    }
    markers.push_back(s);
  }
}

// ---------------------------------------------------------------- blanks and codes out of range

TEST(StrokeFont, BlankAndCodesBeyondTheFontDrawNothingButAdvance) {
  EXPECT_EQ(strokeFont().count[127], 0);
  for (const int code : {32, 127, 128, 200, 255, 1000, -1}) {
    Recorder r;
    EXPECT_NEAR(drawGlyph(r, code, 1, 1, 0.14f, false), 0.12f, 1e-6) << code;
    EXPECT_TRUE(r.calls.empty()) << code;
  }
  EXPECT_EQ(strokeByte(0), kStrokeLift);
  EXPECT_EQ(strokeByte(4 * kStrokeWords + 1), kStrokeLift);
}

// ---------------------------------------------------------------- placement

TEST(StrokeFont, AGlyphIsPlacedAtItsOriginInSeventhsOfTheHeight) {
  const Written a = written("0,0 0,5 2,7 4,5 4,0 U 0,3 4,3");
  for (const float h : {0.14f, 0.105f, 0.7f}) {
    std::vector<Call> want;
    for (const Call& c : a.calls) want.push_back({1.5f + c.x * h / 7, 2.0f + c.y * h / 7, c.pen});
    Recorder r;
    EXPECT_NEAR(drawGlyph(r, 'A', 1.5f, 2.0f, h, false), 6 * h / 7, 1e-6);
    expectCalls(r.calls, want, "height " + std::to_string(h));
  }
}

TEST(StrokeFont, AVerticalGlyphIsTheHorizontalOneTurnedAQuarterLeft) {
  const Written a = written("0,0 0,5 2,7 4,5 4,0 U 0,3 4,3");
  const float h = 0.14f, u = h / 7;
  std::vector<Call> want;
  for (const Call& c : a.calls) want.push_back({3.0f - c.y * u, 1.0f + c.x * u, c.pen});
  Recorder r;
  EXPECT_NEAR(drawGlyph(r, 'A', 3.0f, 1.0f, h, true), 6 * u, 1e-6);
  expectCalls(r.calls, want, "vertical A");
}

TEST(StrokeFont, ADotIsASquareOfAHundredthOfAnInchWhateverTheHeight) {
  for (const float h : {0.14f, 0.7f}) {
    const float px = 2 + h / 7;  // the period's point is (1, 0)
    expectCalls(
        drawn('.', 2, 3, h),
        {{px, 3, 0}, {px, 3.01f, 1}, {px + 0.01f, 3.01f, 1}, {px + 0.01f, 3, 1}, {px, 3, 1}},
        "horizontal dot");
    // Turned with its glyph: up becomes left, right becomes up.
    const float py = 3 + h / 7;
    expectCalls(
        drawn('.', 2, 3, h, true),
        {{2, py, 0}, {1.99f, py, 1}, {1.99f, py + 0.01f, 1}, {2, py + 0.01f, 1}, {2, py, 1}},
        "vertical dot");
  }
}

// ---------------------------------------------------------------- the byte meanings

TEST(StrokeFont, TheDecoderLiftsOnlyOnTheDocumentedBytes) {
  // 0x78 and 0x8F have the bit of value 8 set and lift; 0x74 and 0xF0 have not and do nothing.
  // After a dot the pen is down, so the next point draws from it; x runs to 6 in a byte.
  const std::vector<std::uint8_t> bytes = {0x02, 0x07, 0x78, 0x29, 0x74, 0x47, 0xF0, 0x42,
                                           0x8F, 0x05, 0x71, 0x45, 0x46, 0x70, 0x6F, 0x60};
  Recorder r;
  drawStrokeBytes(r, bytes, 0, 0, 7, false);
  expectCalls(r.calls,
              {{0, 0, 0},
               {0, 5, 1},
               {2, 7, 0},
               {4, 5, 1},
               {4, 0, 1},
               {0, 3, 0},
               {4, 3, 0},
               {4, 3.01f, 1},
               {4.01f, 3.01f, 1},
               {4.01f, 3, 1},
               {4, 3, 1},
               {4, 4, 1},
               {6, 13, 0},
               {6, -2, 1}},
              "byte meanings");
}

}  // namespace
}  // namespace torv::testing
