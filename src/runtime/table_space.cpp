// table_space.cpp - zones, re-division, the handle heap, the stack and linked records.
//
// Every structure is addressed by positions, so a re-division may move zones 2..11 with
// block copies at any allocation; zone 1 (the heap) never moves, so block bases stay put.
#include "runtime/table_space.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace torv {

namespace {

constexpr std::int64_t ceilEven(std::int64_t v) {
  return v + (v & 1);
}
constexpr std::int64_t floorEven(std::int64_t v) {
  return v - (v & 1);
}

// Growth step of the handle table, in pairs.
constexpr std::int32_t kHandleGrowthPairs = 10;

std::string withValue(const char* head, std::int64_t v, const char* tail) {
  std::string line(head);
  line += std::to_string(v);
  line += tail;
  return line;
}

std::size_t pageBytes() {
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<std::size_t>(page) : std::size_t{4096};
}

std::size_t roundUpToPage(std::size_t bytes) {
  const std::size_t page = pageBytes();
  return (bytes + page - 1) / page * page;
}

}  // namespace

void TableFaultSink::tableExhausted(std::string_view line, std::int64_t neededWords) {
  (void)neededWords;
  tablePlain(line);
  std::abort();  // tablePlain never returns; this only keeps that promise for the compiler
}

TableSpace::TableSpace(TableFaultSink& sink) : sink_(sink) {
  // Address space only: nothing is committed until a part is made usable. Where the whole
  // range cannot be had (an address-space limit), a smaller one caps the size start-up may
  // ask for.
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_NORESERVE
  flags |= MAP_NORESERVE;
#endif
  for (std::int64_t words = kMaxWords + 2; words >= kDefaultWords; words /= 2) {
    const std::size_t bytes = roundUpToPage(static_cast<std::size_t>(words) * sizeof(Word));
    void* range = ::mmap(nullptr, bytes, PROT_NONE, flags, -1, 0);
    if (range == MAP_FAILED) continue;
    words_ = static_cast<Word*>(range);
    reservedBytes_ = bytes;
    reservedWords_ = static_cast<std::int64_t>(bytes / sizeof(Word));
    break;
  }
  // A host may read the array before start-up: the default size reads as zeros until then.
  if (words_) makeUsable(kDefaultWords);
}

TableSpace::~TableSpace() {
  if (words_) ::munmap(words_, reservedBytes_);
}

// Makes the first `words` words readable and writable, all zero, and the rest of the range
// inaccessible again, so that a stray access past the size faults.
bool TableSpace::makeUsable(std::int64_t words) {
  const std::size_t bytes = roundUpToPage(static_cast<std::size_t>(words) * sizeof(Word));
  if (bytes > reservedBytes_) return false;
  if (usableBytes_ > 0) {
    // Dropping the pages of a private anonymous mapping gives zero pages on the next touch.
    if (::madvise(words_, usableBytes_, MADV_DONTNEED) != 0) {
      std::memset(words_, 0, usableBytes_);
    }
  }
  if (::mprotect(words_, bytes, PROT_READ | PROT_WRITE) != 0) return false;
  if (bytes < usableBytes_) {
    ::mprotect(reinterpret_cast<char*>(words_) + bytes, usableBytes_ - bytes, PROT_NONE);
  }
  usableBytes_ = bytes;
  return true;
}

bool TableSpace::initialize(std::int64_t sizeWords) {
  // Positions, counts and stack cells are 32-bit; two words are lost to the even first bound.
  if (sizeWords < 2 || sizeWords > std::numeric_limits<std::int32_t>::max() - 2) return false;
  if (!words_ || sizeWords > reservedWords_) return false;
  if (!makeUsable(sizeWords)) {
    size_ = 0;  // the old contents may be gone already
    return false;
  }
  size_ = static_cast<std::int32_t>(sizeWords);
  // The first word is position 1; rounding up to even keeps every double on a word pair.
  bounds_[0] = 2;
  const std::int32_t top = bounds_[0] + size_ - (size_ % 2) - 2;
  for (int z = 1; z <= kZones; ++z) bounds_[z] = top;
  std::fill(std::begin(used_), std::end(used_), 0);
  used_[0] = (top + 1) / 2;
  stackOrigin_ = used_[0];
  stackBase_ = used_[0];
  handleTableEnd_ = bounds_[0];
  recordFreeList_ = 0;
  freeBlocks_ = 0;
  emptyPairs_ = 0;
  openFrom_ = handleTableEnd_ + 2;
  peak_ = 0;
  return true;
}

// ---- faults ----

// The sink never returns; the abort only guards against one that breaks that promise.
void TableSpace::fail(const std::string& line) const {
  sink_.tableError(line);
  std::abort();
}

void TableSpace::outside(const char* routine) const {
  std::string line("Outside table limit in \"");
  line += routine;
  line += "\": System error";
  fail(line);
}

void TableSpace::exhausted(std::int64_t neededWords) const {
  char field[16];
  std::snprintf(field, sizeof field, "%7d", static_cast<int>(peak_));
  std::string line("....No more table space. Max length used is");
  line += field;
  // The stack's words lie above the zones' span: a table that serves needs them too.
  const std::int64_t stackWords = 2 * (static_cast<std::int64_t>(stackOrigin_) - used_[0]);
  sink_.tableExhausted(line, std::max<std::int64_t>(neededWords, peak_) + stackWords);
  std::abort();
}

// ---- zones ----

std::int32_t TableSpace::zoneAllocate(int zone, std::int32_t n) {
  if (zone >= 1 && zone <= kZones) {
    const std::int32_t first = used_[zone] + 1;
    if (n < 0) {
      zoneTruncate(zone, used_[zone] + n);  // a release; checked there
      return used_[zone] + 1;
    }
    if (n <= bounds_[zone] - bounds_[zone - 1] - used_[zone]) {
      used_[zone] += n;
      return first;
    }
    redivide(zone, n);
    return first;
  }
  if (zone == kStackZone) {
    const std::int64_t words = 2 * static_cast<std::int64_t>(n);
    if (n < 0) {
      if (static_cast<std::int64_t>(used_[0]) - n > stackOrigin_) {
        fail(withValue("Release of ", -static_cast<std::int64_t>(n),
                       " double words exceeds the table-space stack: System error"));
      }
      bounds_[kZones] = static_cast<Word>(bounds_[kZones] - words);
      used_[0] -= n;
      return used_[0];
    }
    if (words <= bounds_[kZones] - bounds_[kZones - 1] - used_[kZones]) {
      bounds_[kZones] = static_cast<Word>(bounds_[kZones] - words);
      used_[0] -= n;
      return used_[0];
    }
    if (words > std::numeric_limits<std::int32_t>::max()) {
      peak_ = std::numeric_limits<std::int32_t>::max();
      exhausted(totalUsed() + words);
    }
    redivide(kStackZone, static_cast<std::int32_t>(words));
    return used_[0];
  }
  fail(withValue("Illegal table zone ", zone, ": System error"));
}

void TableSpace::zoneTruncate(int zone, std::int32_t n) {
  if (zone < 1 || zone > kZones || n < 0 || n > used_[zone]) {
    fail(withValue("Illegal truncation of table zone ", zone, ": System error"));
  }
  used_[zone] = n;
  if (zone == kRecordZone && recordFreeList_ != 0) {
    // Records cut off with the zone must leave the free list too. The link word of record r
    // is zone-10 word r - 1, read raw since r may now lie beyond the use.
    Word* zoneWords = data() + bounds_[kRecordZone - 1];
    auto link = [zoneWords](std::int32_t r) -> Word& { return zoneWords[r - 2]; };
    std::int32_t kept = 0;
    std::int32_t last = 0;
    for (std::int32_t r = recordFreeList_; r != 0;) {
      const std::int32_t next = link(r);
      if (r <= n) {
        if (last == 0) {
          kept = r;
        } else {
          link(last) = r;
        }
        last = r;
      }
      r = next;
    }
    if (last != 0) link(last) = 0;
    recordFreeList_ = kept;
  }
}

// Re-divides the space so that zone `zone` (or the stack, as kStackZone) gains `need` words.
void TableSpace::redivide(int zone, std::int32_t need) {
  const bool stack = zone == kStackZone;
  const int req = stack ? kZones : zone;
  std::int64_t sumUsed = 0;
  for (int z = 1; z <= kZones; ++z) sumUsed += used_[z];
  const std::int64_t span = static_cast<std::int64_t>(bounds_[kZones]) - bounds_[0];
  const std::int64_t free = span - need - sumUsed;
  const std::int64_t total = span - free;
  peak_ = static_cast<std::int32_t>(std::min<std::int64_t>(
      std::max<std::int64_t>(peak_, total), std::numeric_limits<std::int32_t>::max()));
  if (free < 0) exhausted(total);

  // Even bounds cost up to a word per zone: the zones must fit with that padding, and a
  // bound may never rise so high that the zones above it lose their room.
  std::int64_t finalUsed[kZones + 2];
  for (int z = 1; z <= kZones; ++z) finalUsed[z] = used_[z] + (z == req ? need : 0);
  std::int64_t minAbove[kZones + 2];  // least room zones z..11 need from an even start
  minAbove[kZones] = finalUsed[kZones];
  for (int z = kZones - 1; z >= 1; --z) minAbove[z] = minAbove[z + 1] + ceilEven(finalUsed[z]);
  if (minAbove[1] > span) exhausted(minAbove[1]);

  Word* w = data() - 1;  // w[p] is position p
  // Pack zones 11 down to 2 against the top of their ranges.
  for (int z = kZones; z >= 2; --z) {
    const std::int32_t start = bounds_[z] - used_[z];
    if (used_[z] > 0 && start != bounds_[z - 1]) {
      std::memmove(w + start + 1, w + bounds_[z - 1] + 1,
                   static_cast<std::size_t>(used_[z]) * sizeof(Word));
    }
    bounds_[z - 1] = start;
  }
  if (req == 1) used_[1] += need;
  // Lay the zones out again from the bottom: each keeps its use plus an equal share of half
  // the free space and a share of the other half in proportion to its use.
  for (int z = 2; z <= kZones; ++z) {
    const std::int64_t want = ceilEven(static_cast<std::int64_t>(bounds_[z - 2]) + used_[z - 1] +
                                       free / 22 + free * used_[z - 1] / (2 * total));
    const std::int64_t cap = floorEven(bounds_[kZones] - minAbove[z]);
    const auto start = static_cast<std::int32_t>(std::min(want, cap));
    if (used_[z] > 0 && start != bounds_[z - 1]) {
      std::memmove(w + start + 1, w + bounds_[z - 1] + 1,
                   static_cast<std::size_t>(used_[z]) * sizeof(Word));
    }
    bounds_[z - 1] = start;
    if (z == req) used_[z] += need;
  }
  if (stack) {
    // The stack's words come out of zone 11's new room, from the top.
    used_[kZones] -= need;
    bounds_[kZones] -= need;
    used_[0] -= need / 2;
  }
}

Word TableSpace::zoneGet(int zone, std::int32_t p) const {
  if (zone < 1 || zone > kZones || p <= 0 || p > used_[zone]) outside("ZZVTE");
  return words_[static_cast<std::size_t>(bounds_[zone - 1] + p - 1)];
}

void TableSpace::zoneStore(int zone, std::int32_t p, Word v) {
  if (zone < 1 || zone > kZones || p <= 0 || p > used_[zone]) outside("ZZSTE");
  words_[static_cast<std::size_t>(bounds_[zone - 1] + p - 1)] = v;
}

float TableSpace::zoneGetReal(int zone, std::int32_t p) const {
  if (zone < 1 || zone > kZones || p <= 0 || p > used_[zone]) outside("ZZVTER");
  float v;
  std::memcpy(&v, &words_[static_cast<std::size_t>(bounds_[zone - 1] + p - 1)], sizeof v);
  return v;
}

double TableSpace::zoneGetDouble(int zone, std::int32_t p) const {
  if (zone < 1 || zone > kZones || p <= 0 || p >= used_[zone]) outside("ZZGETD");
  double v;
  std::memcpy(&v, &words_[static_cast<std::size_t>(bounds_[zone - 1] + p - 1)], sizeof v);
  return v;
}

void TableSpace::zoneStoreDouble(int zone, std::int32_t p, double v) {
  if (zone < 1 || zone > kZones || p <= 0 || p >= used_[zone]) outside("ZZSTE");
  std::memcpy(&words_[static_cast<std::size_t>(bounds_[zone - 1] + p - 1)], &v, sizeof v);
}

std::int32_t TableSpace::totalUsed() const {
  std::int32_t sum = 0;
  for (int z = 1; z <= kZones; ++z) sum += used_[z];
  return sum;
}

// ---- stack ----

void TableSpace::resetStack() {
  zoneAllocate(kStackZone, used_[0] - stackBase_);
}

double TableSpace::stackGet(std::int32_t k) const {
  if (k <= used_[0] || k > stackOrigin_) {
    fail(withValue("Stack cell ", k, " outside the table-space stack: System error"));
  }
  double v;
  std::memcpy(&v, &words_[static_cast<std::size_t>(2 * k - 2)], sizeof v);
  return v;
}

void TableSpace::stackStore(std::int32_t k, double v) {
  if (k <= used_[0] || k > stackOrigin_) {
    fail(withValue("Stack cell ", k, " outside the table-space stack: System error"));
  }
  std::memcpy(&words_[static_cast<std::size_t>(2 * k - 2)], &v, sizeof v);
}

// ---- handle heap ----
// The handle table is a run of (L, P) pairs from B(0)+1 to handleTableEnd_; a handle names
// the P word. L > 0: a live block of L elements at P+1..P+L; L < 0: a freed block of
// capacity -L; P == 0: an empty pair (L is then 0 as well).

void TableSpace::resetHeap() {
  handleTableEnd_ = bounds_[0];
  used_[kHeapZone] = 0;
  freeBlocks_ = 0;
  emptyPairs_ = 0;
  openFrom_ = handleTableEnd_ + 2;
}

bool TableSpace::validHandle(std::int32_t h) const {
  return h > bounds_[0] && h <= handleTableEnd_ && ((h - bounds_[0]) & 1) == 0;
}

std::int32_t TableSpace::handleAllocate(std::int32_t n) {
  if (n == 0) return 0;
  if (n < 0) fail(withValue("Illegal heap block length of ", n, ": System error"));
  const Word* w = data() - 1;
  std::int32_t firstEmpty = 0;
  std::int32_t freeSeen = 0;
  std::int32_t firstOpen = 0;
  std::int32_t h = openFrom_;  // every pair before it is live
  for (; h <= handleTableEnd_; h += 2) {
    // Stop once no pair further on could serve.
    if (freeSeen == freeBlocks_ && (firstEmpty != 0 || emptyPairs_ == 0)) break;
    if (w[h] == 0) {
      if (firstOpen == 0) firstOpen = h;
      if (firstEmpty == 0) firstEmpty = h;
    } else if (w[h - 1] < 0) {
      if (firstOpen == 0) firstOpen = h;
      ++freeSeen;
      if (-w[h - 1] >= n) {
        openFrom_ = firstOpen;
        splitRemainder(h, n, firstEmpty);
        return h;
      }
    }
  }
  openFrom_ = firstOpen != 0 ? firstOpen : h;
  if (firstEmpty != 0) return placeAtEnd(firstEmpty, n);
  if (freeBlocks_ > 0) return placeAtEnd(compactHeap(), n);  // a freed pair is now empty
  growHandleTable();
  return placeAtEnd(handleTableEnd_ - 2 * kHandleGrowthPairs + 2, n);
}

// Gives the freed block of handle h to n elements and keeps the rest of its capacity usable.
void TableSpace::splitRemainder(std::int32_t h, std::int32_t n, std::int32_t firstEmpty) {
  Word* w = data() - 1;
  const std::int32_t base = w[h];
  const std::int32_t capacity = -w[h - 1];
  w[h - 1] = n;
  --freeBlocks_;
  if (h == openFrom_) openFrom_ += 2;
  const std::int32_t rest = capacity - n;
  if (rest == 0) return;
  const std::int32_t restBase = base + n;
  if (firstEmpty == 0 && emptyPairs_ > 0) {
    for (std::int32_t q = h + 2; q <= handleTableEnd_; q += 2) {
      if (w[q] == 0) {
        firstEmpty = q;
        break;
      }
    }
  }
  if (firstEmpty != 0) {
    w[firstEmpty - 1] = -rest;
    w[firstEmpty] = restBase;
    --emptyPairs_;
    ++freeBlocks_;
    return;
  }
  if (freeBlocks_ > 0) {
    for (std::int32_t q = openFrom_; q <= handleTableEnd_; q += 2) {
      if (w[q] == base + capacity && w[q - 1] < 0) {
        w[q] = restBase;
        w[q - 1] -= rest;
        return;
      }
    }
  }
  // The last block of the heap hands the rest back to the zone; anywhere else it stays as
  // slack in the block until the next compaction.
  if (base + capacity == bounds_[0] + used_[kHeapZone]) used_[kHeapZone] -= rest;
}

// Gives the empty pair h a new block of n elements at the end of the heap's use.
std::int32_t TableSpace::placeAtEnd(std::int32_t h, std::int32_t n) {
  const std::int32_t base = bounds_[0] + used_[kHeapZone];
  zoneAllocate(kHeapZone, n);  // zone 1 never moves, so base stays right
  Word* w = data() - 1;
  w[h - 1] = n;
  w[h] = base;
  --emptyPairs_;
  if (h == openFrom_) openFrom_ += 2;
  return h;
}

// Packs the live blocks in handle order directly after the handle table; the pairs of freed
// blocks become empty. Returns the first empty pair, 0 when there is none. Blocks move down
// in place while no block later in handle order lies in the way; from the first one that
// does, the rest go out to the scratch buffer and back.
std::int32_t TableSpace::compactHeap() {
  Word* w = data() - 1;
  const std::int32_t first = bounds_[0] + 2;
  const std::int32_t tableEnd = handleTableEnd_;
  const auto pairs = static_cast<std::size_t>(tableEnd - bounds_[0]) / 2;
  auto handleOf = [first](std::size_t i) { return first + 2 * static_cast<std::int32_t>(i); };
  auto isLive = [w](std::int32_t h) { return w[h] != 0 && w[h - 1] > 0; };
  std::int32_t firstEmpty = 0;
  auto empty = [&](std::int32_t h) {
    if (w[h] != 0) ++emptyPairs_;
    w[h - 1] = 0;
    w[h] = 0;
    if (firstEmpty == 0) firstEmpty = h;
  };

  // lowestBase_[i]: the lowest base of the live blocks from pair i on.
  if (lowestBase_.size() < pairs + 1) lowestBase_.resize(pairs + 1);  // grows only
  lowestBase_[pairs] = std::numeric_limits<std::int32_t>::max();
  for (std::size_t i = pairs; i-- > 0;) {
    const std::int32_t h = handleOf(i);
    lowestBase_[i] = isLive(h) ? std::min(w[h], lowestBase_[i + 1]) : lowestBase_[i + 1];
  }
  std::int32_t cursor = tableEnd;
  std::size_t i = 0;
  for (; i < pairs; ++i) {
    const std::int32_t h = handleOf(i);
    if (!isLive(h)) {
      empty(h);
      continue;
    }
    const std::int32_t length = w[h - 1];
    if (lowestBase_[i + 1] < cursor + length) break;
    if (w[h] != cursor) {
      std::memmove(w + cursor + 1, w + w[h] + 1, static_cast<std::size_t>(length) * sizeof(Word));
    }
    w[h] = cursor;
    cursor += length;
  }
  if (i < pairs) {
    std::size_t liveWords = 0;
    for (std::size_t k = i; k < pairs; ++k) {
      const std::int32_t h = handleOf(k);
      if (isLive(h)) liveWords += static_cast<std::size_t>(w[h - 1]);
    }
    if (scratch_.size() < liveWords) scratch_.resize(liveWords);
    std::size_t at = 0;
    for (std::size_t k = i; k < pairs; ++k) {
      const std::int32_t h = handleOf(k);
      if (!isLive(h)) continue;
      const auto length = static_cast<std::size_t>(w[h - 1]);
      std::memcpy(scratch_.data() + at, w + w[h] + 1, length * sizeof(Word));
      at += length;
    }
    at = 0;
    for (std::size_t k = i; k < pairs; ++k) {
      const std::int32_t h = handleOf(k);
      if (!isLive(h)) {
        empty(h);
        continue;
      }
      const auto length = static_cast<std::size_t>(w[h - 1]);
      std::memcpy(w + cursor + 1, scratch_.data() + at, length * sizeof(Word));
      at += length;
      w[h] = cursor;
      cursor += w[h - 1];
    }
  }
  freeBlocks_ = 0;
  openFrom_ = firstEmpty != 0 ? firstEmpty : tableEnd + 2;
  used_[kHeapZone] = cursor - bounds_[0];
  return firstEmpty;
}

// Adds ten empty pairs at the end of the handle table, moving all block data up to make room.
void TableSpace::growHandleTable() {
  constexpr std::int32_t kWords = 2 * kHandleGrowthPairs;
  const std::int32_t tableEnd = handleTableEnd_;
  const std::int32_t dataWords = used_[kHeapZone] - (tableEnd - bounds_[0]);
  zoneAllocate(kHeapZone, kWords);
  Word* w = data() - 1;
  if (dataWords > 0) {
    std::memmove(w + tableEnd + kWords + 1, w + tableEnd + 1,
                 static_cast<std::size_t>(dataWords) * sizeof(Word));
  }
  for (std::int32_t h = bounds_[0] + 2; h <= tableEnd; h += 2) {
    if (w[h] != 0) w[h] += kWords;
  }
  std::fill(w + tableEnd + 1, w + tableEnd + kWords + 1, 0);
  handleTableEnd_ = tableEnd + kWords;
  emptyPairs_ += kHandleGrowthPairs;
}

void TableSpace::handleFree(std::int32_t& h) {
  if (h == 0) return;
  if (!validHandle(h)) {
    fail(withValue("Illegal handle value of ", h, " in call to \"ZZHDIS\""));
  }
  Word* w = data() - 1;
  if (w[h] == 0 || w[h - 1] < 0) {
    fail("Attempt to free an already free block in call to \"ZZHDIS\"");
  }
  w[h - 1] = -w[h - 1];
  ++freeBlocks_;
  openFrom_ = std::min(openFrom_, h);
  h = 0;
}

// Position of element p (of count consecutive elements) of block h, after the checks of
// the get (ZZVHE) or store (ZZSHE) routine.
std::int32_t TableSpace::checkedElement(std::int32_t h, std::int32_t p, std::int32_t count,
                                        bool store) const {
  const Word* w = data() - 1;
  // A store into a freed block or an empty pair is an illegal handle; a get fails the
  // position check instead, since L <= 0 there.
  if (!validHandle(h) || (store && (w[h] == 0 || w[h - 1] < 0))) {
    fail(withValue("Illegal handle value of ", h,
                   store ? " in call to \"ZZSHE\"" : " in call to \"ZZVHE\""));
  }
  const std::int32_t length = w[h - 1];
  if (p <= 0 || static_cast<std::int64_t>(p) + count - 1 > length) {
    std::string line = withValue("Reference outside heap block ", h, "");
    line += store ? ". reference is " : ". Reference is ";
    line += std::to_string(p);
    fail(line);
  }
  return w[h] + p;
}

Word TableSpace::handleGet(std::int32_t h, std::int32_t p) const {
  return word(checkedElement(h, p, 1, false));
}

void TableSpace::handleStore(std::int32_t h, std::int32_t p, Word v) {
  word(checkedElement(h, p, 1, true)) = v;
}

std::int32_t TableSpace::handleLength(std::int32_t h) const {
  if (!validHandle(h) || word(h) == 0 || word(h - 1) < 0) {
    fail(withValue("Illegal handle value of ", h, " in call to \"ZZVHE\""));
  }
  return word(h - 1);
}

double TableSpace::handleGetDouble(std::int32_t h, std::int32_t p) const {
  const std::int32_t at = checkedElement(h, p, 2, false);
  double v;
  std::memcpy(&v, &words_[static_cast<std::size_t>(at - 1)], sizeof v);
  return v;
}

void TableSpace::handleStoreDouble(std::int32_t h, std::int32_t p, double v) {
  const std::int32_t at = checkedElement(h, p, 2, true);
  std::memcpy(&words_[static_cast<std::size_t>(at - 1)], &v, sizeof v);
}

std::int32_t TableSpace::newText(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    peak_ = std::numeric_limits<std::int32_t>::max();
    exhausted(totalUsed() + static_cast<std::int64_t>(text.size()));
  }
  const std::int32_t h = handleAllocate(static_cast<std::int32_t>(text.size()));
  if (h == 0) return 0;
  Word* w = data() + word(h);  // element k at w[k - 1]
  for (std::size_t k = 0; k < text.size(); ++k) {
    w[k] = static_cast<unsigned char>(text[k]);
  }
  return h;
}

std::string TableSpace::text(std::int32_t h) const {
  if (h == 0) return {};
  const std::int32_t length = handleLength(h);
  const std::int32_t first = checkedElement(h, 1, length, false);
  std::string out(static_cast<std::size_t>(length), '\0');
  for (std::int32_t k = 0; k < length; ++k) {
    out[static_cast<std::size_t>(k)] =
        static_cast<char>(static_cast<unsigned char>(word(first + k) & 0xFF));
  }
  return out;
}

std::int32_t TableSpace::newDouble(double v) {
  const std::int32_t h = handleAllocate(2);
  handleStoreDouble(h, 1, v);
  return h;
}

// ---- linked records ----

std::int32_t TableSpace::recordPosition(std::int32_t r, int k) const {
  if (r < kRecordWords || r > used_[kRecordZone] || k < 1 || k > kRecordWords) {
    fail(withValue("Illegal record ", r, " in table zone 10: System error"));
  }
  return bounds_[kRecordZone - 1] + r - kRecordWords + k;
}

Word& TableSpace::recordWord(std::int32_t r, int k) {
  return word(recordPosition(r, k));
}

Word TableSpace::recordWord(std::int32_t r, int k) const {
  return word(recordPosition(r, k));
}

std::int32_t TableSpace::recordAllocate() {
  std::int32_t r = recordFreeList_;
  if (r != 0) {
    recordFreeList_ = recordWord(r, 8);
  } else {
    r = zoneAllocate(kRecordZone, kRecordWords) + kRecordWords - 1;
  }
  Word* w = &recordWord(r, 1);
  std::fill(w, w + kRecordWords, 0);
  return r;
}

void TableSpace::recordFree(std::int32_t r) {
  recordWord(r, 8) = recordFreeList_;
  recordFreeList_ = r;
}

void TableSpace::chainFree(std::int32_t& head) {
  // A chain can hold each record once; a longer walk means a damaged (circular) chain.
  std::int32_t limit = used_[kRecordZone] / kRecordWords;
  for (std::int32_t r = head; r != 0;) {
    if (limit-- <= 0) fail("Circular record chain in table zone 10: System error");
    const std::int32_t next = recordWord(r, 8);
    recordFree(r);
    r = next;
  }
  head = 0;
}

}  // namespace torv
