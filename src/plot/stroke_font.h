// stroke_font.h - the stroke font every plotted character is drawn with: 128 glyphs on a grid
// of sevenths of the character height, packed as stroke bytes four to a word.
#ifndef TORV_PLOT_STROKE_FONT_H
#define TORV_PLOT_STROKE_FONT_H

#include <cstdint>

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

// The stroke byte at 1-based position p of the stream.
int strokeByte(int position);

// Draws glyph `code` (codes above 127 draw glyph 127) with its cell origin at (x, y) and the
// given character height (inches), horizontal or, with `vertical`, turned a quarter left, as
// moves and draws (operation 1) through the sink; a dot point is a move followed by a square of
// side 0.01 inch. Returns the advance (6 glyph units) in inches.
float drawGlyph(PlotSink& sink, int code, float x, float y, float height, bool vertical);

}  // namespace torv

#endif
