// The rules the decoders keep when they look up a block's strings.
#include "readers/pbf_block_view.h"

#include <gtest/gtest.h>

#include <string>

#include "core/invariant.h"
#include "tests/support/expect_exception.h"

// The decoders check each tag index against the string table before asking
// whether it is a node key.
TEST(NodeKeyPositions, TakesOnlyIndicesCheckedAgainstTheStringTable) {
  if (!kHotInvariantsChecked) GTEST_SKIP() << "per-value checks are compiled out of Release builds";
  // A PrimitiveBlock of one string table (field 1) holding "" and "k".
  const std::string bytes("\x0a\x05\x0a\x00\x0a\x01k", 7);
  PrimitiveBlockView block;
  block.parse(bytes);
  ASSERT_EQ(block.stringCount(), 2u);
  NodeKeyPositions positions;
  positions.build(block, NodeKeySet{"k"});
  EXPECT_FALSE(positions.contains(0));
  EXPECT_TRUE(positions.contains(1));
  const ThrowOnBrokenInvariant throwing;
  EXPECT_TRUE(throwsWithMessage<InvariantViolation>([&] { positions.contains(2); },
                                                    "a node key index is checked against the string table first"));
}
