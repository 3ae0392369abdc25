// table_sizing.h - how many table-space words a model needs, read from its dictionary before
// the table space exists, and the size to suggest when the space runs out.
//
// What grows with a model: one PREPARE entry (8 words) and one OUTPUT entry (11 words) per
// scalar element a list can name, one word per prepared element in the run-data buffer, about
// five words per state in the analysis lists and the Jacobian's work, and the implicit
// solver's storage of (2k + 12)k doubles for a block of k algebraic variables, which sits on
// the stack for the whole session. Everything else (commands, procedures, data blocks, plots)
// does not depend on the model and fits in the default size.
#ifndef TORV_EXEC_TABLE_SIZING_H
#define TORV_EXEC_TABLE_SIZING_H

#include <cstdint>

namespace torv {

class Model;
class SystemVariables;

struct TableNeeds {
  std::int64_t elements = 0;         // scalar elements of every variable row of the model
  std::int64_t states = 0;           // state elements (integrated, delay and algebraic)
  std::int64_t implicitDoubles = 0;  // sum over the blocks of (2k + 12)k
};

namespace table_sizing {
constexpr std::int64_t kFloorWords = 128000;  // the default size, never less
constexpr std::int64_t kListWordsPerElement = 8 + 11 + 1;
constexpr std::int64_t kWordsPerState = 5;
// The executive's own room besides the model's lists: half of the default.
constexpr std::int64_t kBaseWords = 64000;
// A block's algebraic count beyond this could not fit any table space; it is held here so
// that no product or sum overflows.
constexpr std::int64_t kMaxAlgebraic = std::int64_t{1} << 20;
}  // namespace table_sizing

// (2k + 12)k, the implicit solver's doubles for k algebraic variables (0 for k <= 0).
std::int64_t implicitStorageDoubles(std::int64_t k);

// The model's counts, from its dictionary data and the run-time blocks it holds (ZZNBLK and
// ZZNAVR). Nothing is registered or kept. A model whose declaration or dictionary is broken
// reports no needs: the dictionary set-up refuses it with its own message.
TableNeeds measureTableNeeds(Model& model, SystemVariables& sys);

// The table size, in words, for a model with these needs when -Nl is not given:
//   max(128000, 2 x implicit doubles + 5/4 x (20 x elements + 5 x states) + 64000),
// rounded up to a multiple of 1000.
std::int64_t automaticTableWords(const TableNeeds& needs);

// The size to suggest with -Nl when `neededWords` of zones and stack did not fit: a quarter
// more, with the zones' even-bound padding, rounded up to a multiple of 1000.
std::int64_t suggestedTableWords(std::int64_t neededWords);

}  // namespace torv

#endif
