// markers.h - the words with a fixed meaning that every layer shares: the logical true of a
// run flag or a logical variable (all bits set, so bit 0 is the truth), and the real that marks
// a limit or a value as not set.
#ifndef TORV_RUNTIME_MARKERS_H
#define TORV_RUNTIME_MARKERS_H

#include <cstdint>

namespace torv {

// A logical word is true when its bit 0 is set; the executive writes true as all bits set.
inline constexpr std::int32_t kTrue = -1;

// Whether a logical word is true; a word the model lacks (null) is false.
constexpr bool isSet(const std::int32_t* logical) {
  return logical != nullptr && (*logical & 1) != 0;
}

// A real limit or setting not given, and the value a real too large for single precision
// is stored as.
inline constexpr float kUnset = 1.0E37f;

}  // namespace torv

#endif
