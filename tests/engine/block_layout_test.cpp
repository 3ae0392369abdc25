// The state-vector layout of the blocks: the counts are a user's to set, so the layout holds
// negative counts at 0 and sums in a width that no count overflows.
#include "engine/block_layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace torv {
namespace {

constexpr std::int32_t kMost = std::numeric_limits<std::int32_t>::max();

TEST(BlockLayoutTest, SlicesFollowEachOtherWithNegativeCountsHeldAtZero) {
  const struct {
    const char* what;
    std::vector<std::int32_t> nist, ndst, navr;
    int block;
    BlockSlice expected;
    bool valid;
    std::int64_t total;
  } cases[] = {
      {"one block", {3}, {0}, {2}, 1, {0, 3, 0, 2}, true, 5},
      {"after two blocks", {2, 1, 4}, {1, 0, 0}, {0, 2, 1}, 3, {6, 4, 0, 1}, true, 11},
      {"a negative count before", {-5, 2}, {0, 0}, {1, 1}, 2, {1, 2, 0, 1}, false, 4},
      {"a negative count within", {2, -7}, {0, 1}, {0, 1}, 2, {2, 0, 1, 1}, false, 4},
      {"counts whose int sum wraps",
       {kMost, kMost},
       {kMost, 0},
       {0, 1},
       2,
       {2 * std::int64_t{kMost}, kMost, 0, 1},
       true,
       3 * std::int64_t{kMost} + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const BlockLayout layout(c.nist.data(), c.ndst.data(), c.navr.data(),
                             static_cast<int>(c.nist.size()));
    const BlockSlice s = layout.slice(c.block);
    EXPECT_EQ(s.first, c.expected.first);
    EXPECT_EQ(s.integrated, c.expected.integrated);
    EXPECT_EQ(s.delay, c.expected.delay);
    EXPECT_EQ(s.algebraic, c.expected.algebraic);
    EXPECT_EQ(s.algebraicFirst(), c.expected.first + c.expected.integrated + c.expected.delay);
    EXPECT_EQ(layout.valid(), c.valid);
    EXPECT_EQ(layout.total(), c.total);
    // A walk block by block reaches the same slice.
    BlockSlice walked;
    for (int b = 1; b <= c.block; ++b) walked = layout.next(walked, b);
    EXPECT_EQ(walked.first, s.first);
    EXPECT_EQ(walked.end(), s.end());
  }
}

TEST(BlockLayoutTest, AModelWithoutTheCountArraysHasEmptyBlocks) {
  const BlockLayout layout(nullptr, nullptr, nullptr, 3);
  EXPECT_EQ(layout.slice(3).end(), 0);
  EXPECT_TRUE(layout.valid());
  EXPECT_EQ(layout.total(), 0);
  EXPECT_EQ(BlockLayout(nullptr, nullptr, nullptr, -2).blocks(), 0);
}

}  // namespace
}  // namespace torv
