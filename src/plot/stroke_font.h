// stroke_font.h - the stroke font every plotted character is drawn with: 128 glyphs on a grid
// of sevenths of the character height, packed as stroke bytes four to a word.
#ifndef TORV_PLOT_STROKE_FONT_H
#define TORV_PLOT_STROKE_FONT_H

#include <cstdint>
#include <span>

#include "plot/plot.h"

namespace torv {

inline constexpr int kGlyphCount = 128;
inline constexpr int kStrokeWords = 160;

// The packed tables: S(g) (1-based byte position), N(g) (stroke bytes) and the byte stream,
// four bytes a word, most significant byte first.
struct StrokeFontTables {
  std::int32_t start[kGlyphCount];
  std::int32_t count[kGlyphCount];
  std::uint32_t words[kStrokeWords];
};
const StrokeFontTables& strokeFont();

// The stroke byte at 1-based position p of the stream; a position outside it reads as a lift.
int strokeByte(int position);

// Draws glyph `code` (codes above 127, and below 0, draw glyph 127, which is empty) with its cell
// origin at (x, y) and the given character height (inches), horizontal or, with `vertical`, turned
// a quarter left, as moves and draws (operation 1) through the sink; a dot point is a move followed
// by a square of side 0.01 inch. Returns the advance (6 glyph units) in inches.
float drawGlyph(PlotSink& sink, int code, float x, float y, float height, bool vertical);

// Draws a run of stroke bytes as drawGlyph draws a glyph's window (the pen starts lifted).
void drawStrokeBytes(PlotSink& sink, std::span<const std::uint8_t> bytes, float x, float y,
                     float height, bool vertical);

// The byte values with a meaning of their own. Bytes below kStrokePointLimit are points,
// x = b / 16 and y = b % 16 - 2; any other byte of 112 or more lifts the pen when its bit of
// value 8 is set and does nothing otherwise.
inline constexpr int kStrokePointLimit = 112;
inline constexpr int kStrokeLift = 112;
inline constexpr int kStrokeDot = 113;          // lift, and the next point is a dot
inline constexpr float kStrokeDotSide = 0.01f;  // inches
inline constexpr int kGlyphAdvance = 6;         // glyph units; 7 units are the character height

}  // namespace torv

#endif
