// table_sizing.cpp - the model's table-space needs and the sizes start-up and the exhaustion
// hint give.
#include "exec/table_sizing.h"

#include <algorithm>
#include <string_view>

#include "exec/model_interface.h"
#include "runtime/dictionary.h"

namespace torv {

namespace {

constexpr std::int64_t roundUpToThousand(std::int64_t words) {
  return (words + 999) / 1000 * 1000;
}

// The executive registers these blocks itself, in this order, at dictionary set-up.
constexpr const char* kRunBlocks[] = {"ZZCOMI", "ZZCOMJ", "ZZCOMV", "ZZCOMA", "ZZCOMN", "ZZCOMH",
                                      "ZZCOMG", "ZZCOMS", "ZZCOMD", "ZZCOMZ", "ZZCOMX", "ZZCOMM"};

// The integer elements of a registered row, or none.
const std::int32_t* integers(const Dictionary& d, std::string_view name, std::int64_t& count) {
  count = 0;
  const int reference = d.find(name);
  if (reference <= 0 || d.dataType(reference) != kIntegerType) return nullptr;
  const auto* at = reinterpret_cast<const std::int32_t*>(d.location(reference));
  if (at) count = d.elementCount(reference);
  return at;
}

}  // namespace

std::int64_t implicitStorageDoubles(std::int64_t k) {
  if (k <= 0) return 0;
  const std::int64_t n = std::min(k, table_sizing::kMaxAlgebraic);
  return (2 * n + 12) * n;
}

TableNeeds measureTableNeeds(Model& model, SystemVariables& sys) {
  TableNeeds needs;
  if (!model.declarationProblem().empty()) return needs;
  const DictionaryData data = model.dictionary();
  if (!data.rows || !data.nameList) return needs;
  Dictionary d(sys);
  d.attach(data);
  for (int row = 1; row <= d.modelRowCount(); ++row) {
    if (d.isBlockHeader(3 * row)) continue;
    needs.elements += std::max<std::int64_t>(d.elementCount(3 * row), 0);
  }
  // The states are the rows between the headers of ZZCOMS and ZZCOMD, as the run binds them.
  const int s = d.findBlockHeader("ZZCOMS");
  const int e = d.findBlockHeader("ZZCOMD");
  for (int row = s + 1; s > 0 && row < e; ++row) {
    needs.states += std::max<std::int64_t>(d.elementCount(3 * row), 0);
  }
  for (const char* block : kRunBlocks) {
    void* storage = model.runtimeBlock(block);
    if (!storage || !d.registerBlock(block, storage)) return needs;  // set-up will say why
  }
  std::int64_t blockCount = 0;
  const std::int32_t* nblk = integers(d, "ZZNBLK", blockCount);
  std::int64_t navrCount = 0;
  const std::int32_t* navr = integers(d, "ZZNAVR", navrCount);
  if (!nblk || blockCount < 1 || !navr) return needs;
  const std::int64_t blocks = std::min<std::int64_t>(*nblk, navrCount);
  for (std::int64_t b = 0; b < blocks; ++b)
    needs.implicitDoubles += implicitStorageDoubles(navr[b]);
  return needs;
}

std::int64_t automaticTableWords(const TableNeeds& needs) {
  using namespace table_sizing;
  const std::int64_t lists = kListWordsPerElement * needs.elements + kWordsPerState * needs.states;
  const std::int64_t words = 2 * needs.implicitDoubles + lists + lists / 4 + kBaseWords;
  return std::max(kFloorWords, roundUpToThousand(words));
}

std::int64_t suggestedTableWords(std::int64_t neededWords) {
  // Two words go to the even first bound and up to one per zone to even zone bounds.
  const std::int64_t padded = std::max<std::int64_t>(neededWords, 0) + 2 + 2 * 11;
  return roundUpToThousand(padded + padded / 4);
}

}  // namespace torv
