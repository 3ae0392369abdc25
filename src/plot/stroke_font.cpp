// stroke_font.cpp - decoding the packed stroke bytes into moves and draws.
#include "plot/stroke_font.h"

namespace torv {

namespace {

constexpr int kStreamBytes = 4 * kStrokeWords;

// Puts a glyph's own coordinates (inches from its cell origin, upright) in place on the page:
// a vertical glyph is the horizontal one turned a quarter left about its origin.
class PlacedSink final : public PlotSink {
 public:
  PlacedSink(PlotSink& out, float x, float y, bool vertical)
      : out_(out), x_(x), y_(y), vertical_(vertical) {}
  int primitive(float x, float y, int code, int op) override {
    return vertical_ ? out_.primitive(x_ - y, y_ + x, code, op)
                     : out_.primitive(x_ + x, y_ + y, code, op);
  }

 private:
  PlotSink& out_;
  float x_;
  float y_;
  bool vertical_;
};

// The decoder proper; `byteAt(i)` gives the i-th byte (0-based) of a run of n.
template <typename ByteAt>
void decode(PlacedSink& sink, ByteAt byteAt, int n, float unit) {
  bool penUp = true;
  bool dotNext = false;
  for (int i = 0; i < n; ++i) {
    const int b = byteAt(i);
    if (b >= kStrokePointLimit) {
      if (b == kStrokeDot) {
        penUp = true;
        dotNext = true;
      } else if (b == kStrokeLift || (b & 8) != 0) {
        penUp = true;
      }
      continue;
    }
    const float gx = static_cast<float>(b / 16) * unit;
    const float gy = static_cast<float>(b % 16 - 2) * unit;
    if (dotNext) {
      // A dot is a tiny square from the point, up, right, down and back, whatever the height.
      constexpr float d = kStrokeDotSide;
      sink.primitive(gx, gy, 0, kPlotMoveDraw);
      sink.primitive(gx, gy + d, 1, kPlotMoveDraw);
      sink.primitive(gx + d, gy + d, 1, kPlotMoveDraw);
      sink.primitive(gx + d, gy, 1, kPlotMoveDraw);
      sink.primitive(gx, gy, 1, kPlotMoveDraw);
      dotNext = false;
    } else {
      sink.primitive(gx, gy, penUp ? 0 : 1, kPlotMoveDraw);
    }
    penUp = false;
  }
}

}  // namespace

int strokeByte(int position) {
  if (position < 1 || position > kStreamBytes) {
    return kStrokeLift;  // outside the stream: nothing to draw
  }
  const std::uint32_t word = strokeFont().words[(position - 1) / 4];
  const int shift = 8 * (3 - (position - 1) % 4);
  return static_cast<int>((word >> shift) & 0xFFu);
}

float drawGlyph(PlotSink& sink, int code, float x, float y, float height, bool vertical) {
  const int g = (code >= 0 && code < kGlyphCount) ? code : kGlyphCount - 1;
  const StrokeFontTables& font = strokeFont();
  const int start = font.start[g];
  int count = font.count[g];
  if (count < 0 || start < 1) {
    count = 0;
  } else if (start - 1 + count > kStreamBytes) {
    count = kStreamBytes - (start - 1);
  }
  const float unit = height / 7.0f;
  PlacedSink placed(sink, x, y, vertical);
  decode(
      placed, [start](int i) { return strokeByte(start + i); }, count, unit);
  return static_cast<float>(kGlyphAdvance) * unit;
}

void drawStrokeBytes(PlotSink& sink, std::span<const std::uint8_t> bytes, float x, float y,
                     float height, bool vertical) {
  PlacedSink placed(sink, x, y, vertical);
  const auto byteAt = [bytes](int i) {
    return static_cast<int>(bytes[static_cast<std::size_t>(i)]);
  };
  decode(placed, byteAt, static_cast<int>(bytes.size()), height / 7.0f);
}

}  // namespace torv
