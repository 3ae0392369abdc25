// format.h - the message template formatter (ZZSCNF) and its number layouts.
//
// Templates carry placeholders %s %r %i %l %a %b %d with an optional width and
// digit count ("%9.3r"). The first placeholder takes value 1, every later one value 2.
// Values are 32-bit words: integers, logicals (bit 0), the bits of a single real,
// or table-space handles for texts, subscript lists, dimension lists and doubles.
#ifndef TORV_RUNTIME_FORMAT_H
#define TORV_RUNTIME_FORMAT_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/table_space.h"

namespace torv {

// The decade of a finite v > 0, floor(log10(v)), as trunc(log10(v) + 1000) - 1000: the sum is
// positive for every finite double, so the truncation is its floor.
inline int decadeOf(double v) {
  return static_cast<int>(std::log10(v) + 1000.0) - 1000;
}

// The word that carries a single-precision real, and back.
inline Word realBits(float v) {
  Word w;
  std::memcpy(&w, &v, sizeof w);
  return w;
}
inline float bitsReal(Word w) {
  float v;
  std::memcpy(&v, &w, sizeof v);
  return v;
}

// Number layouts, appended to out.
// Real (code r): width w (0 means d + 7), digit parameter d.
void appendReal(std::string& out, float v, int w, int d);
// Double (code d): as the real layout with 12 significant digits and a "D" exponent.
void appendDouble(std::string& out, double v, int w, int d);
// Integer (code i): w == 0 gives the bare digits; otherwise the integer field of width w.
void appendInteger(std::string& out, std::int32_t v, int w);

// Expands one template, appending to out. Handles are read from the table space.
// Returns false (and stops) on a placeholder letter outside "srilabd"; the caller then
// writes the "Unknown option" line and aborts.
bool formatTemplate(std::string& out, std::string_view templ, Word value1, Word value2,
                    const TableSpace& tables);

}  // namespace torv

#endif
