// stroke_font.cpp - decoding the packed stroke bytes into moves and draws.
#include "plot/stroke_font.h"

namespace torv {

namespace {

constexpr int kStreamBytes = 4 * kStrokeWords;

// Places glyph units (gx, gy) relative to the cell origin; a vertical glyph is the horizontal
// one turned a quarter left about the origin.
struct GlyphFrame {
  float x;
  float y;
  float unit;
  bool vertical;

  void emit(PlotSink& sink, float gx, float gy, int pen) const {
    if (vertical) {
      sink.primitive(x - gy, y + gx, pen, kPlotMoveDraw);
    } else {
      sink.primitive(x + gx, y + gy, pen, kPlotMoveDraw);
    }
  }
};

// The decoder proper; `byteAt(i)` gives the i-th byte (0-based) of a run of n.
template <typename ByteAt>
void decode(PlotSink& sink, ByteAt byteAt, int n, const GlyphFrame& frame) {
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
    const float gx = static_cast<float>(b / 16) * frame.unit;
    const float gy = static_cast<float>(b % 16 - 2) * frame.unit;
    if (dotNext) {
      // A dot is a tiny square from the point, up, right, down and back, whatever the height.
      constexpr float d = kStrokeDotSide;
      frame.emit(sink, gx, gy, 0);
      frame.emit(sink, gx, gy + d, 1);
      frame.emit(sink, gx + d, gy + d, 1);
      frame.emit(sink, gx + d, gy, 1);
      frame.emit(sink, gx, gy, 1);
      dotNext = false;
    } else {
      frame.emit(sink, gx, gy, penUp ? 0 : 1);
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
  decode(
      sink, [start](int i) { return strokeByte(start + i); }, count,
      GlyphFrame{x, y, unit, vertical});
  return static_cast<float>(kGlyphAdvance) * unit;
}

void drawStrokeBytes(PlotSink& sink, std::span<const std::uint8_t> bytes, float x, float y,
                     float height, bool vertical) {
  decode(
      sink, [bytes](int i) { return static_cast<int>(bytes[static_cast<std::size_t>(i)]); },
      static_cast<int>(bytes.size()), GlyphFrame{x, y, height / 7.0f, vertical});
}

}  // namespace torv
