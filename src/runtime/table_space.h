// table_space.h - the word array in which every run-time structure lives.
//
// One array of 32-bit words, indexed from 1, divided into eleven growable zones
// and a stack of double-word work arrays at its top. Zone 1 is a heap of blocks
// reached through handles; zone 10 holds 9-word linked records. Structures are
// reached by positions and handles only: a zone may move whenever any zone grows.
//
// The array itself never moves: its address range is reserved once, when the object is
// made, for the largest size start-up accepts, and start-up only makes the requested part
// usable. So the address a host looks up right after loading the plug-in is the one the
// executive uses for the rest of its life.
#ifndef TORV_RUNTIME_TABLE_SPACE_H
#define TORV_RUNTIME_TABLE_SPACE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace torv {

using Word = std::int32_t;

// Where fatal table-space faults go. Both calls end in the abort path and never return.
class TableFaultSink {
 public:
  virtual ~TableFaultSink() = default;
  // An error message line (error flag, routed like every error), then abort.
  [[noreturn]] virtual void tableError(std::string_view line) = 0;
  // A plain line, then abort (exhaustion of the whole space).
  [[noreturn]] virtual void tablePlain(std::string_view line) = 0;
  // Exhaustion of the whole space: its line, then abort. `neededWords` is what the zones and
  // the stack would have held with the request that failed, so that a sink can say what size
  // would have served.
  // By default the line alone.
  [[noreturn]] virtual void tableExhausted(std::string_view line, std::int64_t neededWords);
};

// Zone roles.
enum Zone : int {
  kHeapZone = 1,
  kTokenZone = 2,
  kPrepareZone = 3,
  kOutputZone = 4,
  kWorkZone = 5,  // character work area
  kLineZone = 6,  // current command line
  kRunZone = 7,
  kPlotZone = 8,
  kTextZone = 9,  // procedure and data-block texts
  kRecordZone = 10,
  kLogZone = 11,
  kStackZone = 13,  // the double-word stack, charged to zone 11's room
};

class TableSpace {
 public:
  static constexpr int kZones = 11;
  static constexpr int kRecordWords = 9;

  // The largest size start-up can ask for, and the part usable before start-up.
  static constexpr std::int64_t kMaxWords = 0x7ffffff0;
  static constexpr std::int64_t kDefaultWords = 128000;

  explicit TableSpace(TableFaultSink& sink);
  ~TableSpace();
  TableSpace(const TableSpace&) = delete;
  TableSpace& operator=(const TableSpace&) = delete;

  // Makes sizeWords words of the reserved range usable (all zero) and sets the bounds: zone
  // 1 owns everything, all counters 0, the stack at the top. Returns false when the size is
  // outside 2..the reserved words or the memory cannot be had. The address does not change.
  bool initialize(std::int64_t sizeWords);
  bool initialized() const { return size_ > 0; }
  // Words the reserved range can hold: an upper bound for initialize().
  std::int64_t reservedWords() const { return reservedWords_; }
  std::int32_t sizeWords() const { return size_; }

  // Raw 1-based access. Position p is data()[p - 1]. The same address from construction
  // on; before initialize() the first kDefaultWords words read as zero.
  Word* data() { return words_; }
  const Word* data() const { return words_; }
  Word& word(std::int32_t p) { return words_[static_cast<std::size_t>(p - 1)]; }
  Word word(std::int32_t p) const { return words_[static_cast<std::size_t>(p - 1)]; }

  // The control blocks handed to a window host: B(0..11) and U(0..11).
  Word* bounds() { return bounds_; }
  Word* useCounters() { return used_; }
  std::int32_t bound(int z) const { return bounds_[z]; }
  std::int32_t used(int z) const { return used_[z]; }

  // ---- zones 1..11 (positions inside a zone are 1-based) ----
  // Grows zone z by n words (re-dividing the space when the zone is full) and returns the
  // position (within the zone) of the first new word. zone = kStackZone takes n double words
  // from the stack (negative n releases) and returns the new stack top.
  std::int32_t zoneAllocate(int zone, std::int32_t n);
  // Puts the zone's use counter back to n (0 <= n <= used); used to empty lists and to
  // return the character work area to an earlier top.
  void zoneTruncate(int zone, std::int32_t n);
  Word zoneGet(int zone, std::int32_t p) const;              // "ZZVTE"
  void zoneStore(int zone, std::int32_t p, Word v);          // "ZZSTE"
  float zoneGetReal(int zone, std::int32_t p) const;         // "ZZVTER"
  double zoneGetDouble(int zone, std::int32_t p) const;      // "ZZGETD", words p and p+1
  void zoneStoreDouble(int zone, std::int32_t p, double v);  // words p and p+1
  // Absolute position of element p of zone z (no check); valid until the next allocation.
  std::int32_t zonePosition(int zone, std::int32_t p) const { return bounds_[zone - 1] + p; }

  // ---- stack of double words ----
  std::int32_t stackTop() const { return used_[0]; }
  void markStackBase() { stackBase_ = used_[0]; }
  void resetStack();  // back to the marked base
  std::int32_t stackBase() const { return stackBase_; }
  // Double-word cell k of the stack covers words 2k-1 and 2k.
  double stackGet(std::int32_t k) const;
  void stackStore(std::int32_t k, double v);

  // ---- handle heap (zone 1) ----
  // Sets the handle-table end to B(0): an empty table (dictionary set-up).
  void resetHeap();
  std::int32_t handleAllocate(std::int32_t n);                   // n == 0 gives handle 0
  void handleFree(std::int32_t& h);                              // "ZZHDIS"; sets h to 0
  Word handleGet(std::int32_t h, std::int32_t p) const;          // "ZZVHE"
  void handleStore(std::int32_t h, std::int32_t p, Word v);      // "ZZSHE"
  std::int32_t handleLength(std::int32_t h) const;               // L of a live block (checked)
  double handleGetDouble(std::int32_t h, std::int32_t p) const;  // elements p and p+1
  void handleStoreDouble(std::int32_t h, std::int32_t p, double v);
  // Texts are stored one character per word.
  std::int32_t newText(std::string_view text);
  std::string text(std::int32_t h) const;  // handle 0 gives ""
  std::int32_t newDouble(double v);        // a 2-word block
  std::int32_t handleTableEnd() const { return handleTableEnd_; }

  // ---- linked records (zone 10) ----
  // A record is addressed by the absolute position r of its last word; r - 1 is the link word.
  std::int32_t recordAllocate();
  void recordFree(std::int32_t r);
  void chainFree(std::int32_t& head);  // frees a chain linked through the link words
  // Records are named by their offset inside zone 10 so they survive re-divisions:
  // recordAllocate returns that offset r (1-based, last word), record words are
  // recordWord(r, k) with k = 1..9; recordWord(r, 8) is the link word. A reference is
  // valid until the next allocation in any zone.
  Word& recordWord(std::int32_t r, int k);
  Word recordWord(std::int32_t r, int k) const;

  // ---- accounting ----
  // The highest total of zone use (with the request) met at a re-division; growth inside a
  // zone's room stays a bare counter increment.
  std::int32_t peakUse() const { return peak_; }
  std::int32_t totalUsed() const;

 private:
  void redivide(int zone, std::int32_t need);
  [[noreturn]] void outside(const char* routine) const;
  [[noreturn]] void fail(const std::string& line) const;
  [[noreturn]] void exhausted(std::int64_t neededWords) const;
  bool validHandle(std::int32_t h) const;
  std::int32_t checkedElement(std::int32_t h, std::int32_t p, std::int32_t count, bool store) const;
  std::int32_t placeAtEnd(std::int32_t h, std::int32_t n);
  void splitRemainder(std::int32_t h, std::int32_t n, std::int32_t firstEmpty);
  std::int32_t compactHeap();
  void growHandleTable();
  std::int32_t recordPosition(std::int32_t r, int k) const;

  bool makeUsable(std::int64_t words);

  TableFaultSink& sink_;
  Word* words_ = nullptr;  // the reserved range (fixed for the object's life)
  std::int64_t reservedWords_ = 0;
  std::size_t reservedBytes_ = 0;
  std::size_t usableBytes_ = 0;  // readable and writable from words_ on
  std::int32_t size_ = 0;
  Word bounds_[12] = {};
  Word used_[12] = {};
  std::int32_t stackBase_ = 0;
  std::int32_t stackOrigin_ = 0;  // U(0) of an empty stack: the top of the space
  std::int32_t handleTableEnd_ = 0;
  std::int32_t recordFreeList_ = 0;
  // Counts of freed blocks and empty pairs in the handle table, so that a scan can stop
  // once it has met everything it could use.
  std::int32_t freeBlocks_ = 0;
  std::int32_t emptyPairs_ = 0;
  std::int32_t openFrom_ = 0;  // no pair before this handle is freed or empty
  std::int32_t peak_ = 0;
  std::vector<Word> scratch_;             // compaction buffer, reused
  std::vector<std::int32_t> lowestBase_;  // compaction's look-ahead, reused
};

}  // namespace torv

#endif
