// block_layout.h - where each block's unknowns lie in the state vector: block by block, its
// integrated states (ZZNIST), its delay states (ZZNDST), then its algebraic variables (ZZNAVR).
//
// The counts are variables a user can set or restore, so every sum is taken in 64 bits, where
// no count can overflow, and a negative count is held at 0 (valid() tells that there was one).
// Whoever indexes the state vector with a slice still holds it within the vector's length.
#ifndef TORV_ENGINE_BLOCK_LAYOUT_H
#define TORV_ENGINE_BLOCK_LAYOUT_H

#include <cstdint>

namespace torv {

// One block's unknowns, as 0-based positions in the state vector.
struct BlockSlice {
  std::int64_t first = 0;       // the block's first unknown
  std::int64_t integrated = 0;  // ZZNIST
  std::int64_t delay = 0;       // ZZNDST
  std::int64_t algebraic = 0;   // ZZNAVR

  // The states an integrator integrates: the integrated and the delay states.
  std::int64_t states() const { return integrated + delay; }
  std::int64_t unknowns() const { return integrated + delay + algebraic; }
  std::int64_t algebraicFirst() const { return first + integrated + delay; }
  std::int64_t end() const { return first + unknowns(); }
};

class BlockLayout {
 public:
  BlockLayout(const std::int32_t* nist, const std::int32_t* ndst, const std::int32_t* navr,
              int blocks)
      : nist_(nist), ndst_(ndst), navr_(navr), blocks_(blocks < 0 ? 0 : blocks) {}
  // From the run-control words of a model (any type with nist, ndst, navr and blocks).
  template <typename Run>
  explicit BlockLayout(const Run& r) : BlockLayout(r.nist, r.ndst, r.navr, r.blocks) {}

  int blocks() const { return blocks_; }

  // Block `block` (1-based, within 1 .. blocks()) and where it starts.
  BlockSlice slice(int block) const {
    std::int64_t first = 0;
    for (int b = 1; b < block; ++b) first += count(nist_, b) + count(ndst_, b) + count(navr_, b);
    return {first, count(nist_, block), count(ndst_, block), count(navr_, block)};
  }
  // The slice after `previous`: a walk over every block in turn costs one step a block.
  BlockSlice next(const BlockSlice& previous, int block) const {
    return {previous.end(), count(nist_, block), count(ndst_, block), count(navr_, block)};
  }

  // Whether no count is negative.
  bool valid() const {
    for (int b = 1; b <= blocks_; ++b) {
      if (raw(nist_, b) < 0 || raw(ndst_, b) < 0 || raw(navr_, b) < 0) return false;
    }
    return true;
  }
  // The unknowns of every block together.
  std::int64_t total() const { return blocks_ > 0 ? slice(blocks_).end() : 0; }

 private:
  static std::int32_t raw(const std::int32_t* counts, int block) {
    return counts ? counts[block - 1] : 0;
  }
  static std::int64_t count(const std::int32_t* counts, int block) {
    const std::int32_t c = raw(counts, block);
    return c < 0 ? 0 : c;
  }

  const std::int32_t* nist_;
  const std::int32_t* ndst_;
  const std::int32_t* navr_;
  int blocks_;
};

}  // namespace torv

#endif
