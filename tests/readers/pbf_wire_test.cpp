// The rules the decoders keep when they read packed arrays.
#include "readers/pbf_wire.h"

#include <gtest/gtest.h>

#include <string>

#include "core/invariant.h"
#include "tests/support/expect_exception.h"

// The decoders compare the sizes of parallel arrays first and then read each
// at most size() times; one more read is a fault of the decoder, not of the
// input.
TEST(PackedVarints, IsReadAtMostSizeTimes) {
  if (!kHotInvariantsChecked) GTEST_SKIP() << "per-value checks are compiled out of Release builds";
  const ThrowOnBrokenInvariant throwing;
  const std::string bytes("\x96\x01\x05", 3);  // 150, 5
  pbf_wire::PackedVarints values(bytes);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values.next(), 150u);
  EXPECT_EQ(values.nextSigned(), -3);
  EXPECT_TRUE(
      throwsWithMessage<InvariantViolation>([&] { values.next(); }, "a packed array is read at most size() times"));
}
