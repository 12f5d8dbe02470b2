/*
 * Checks which field of a vector tile value a double is stored in, and that reading it back gives
 * the same number. A float is taken when it is exact, then a signed integer for integral values
 * within 2^53, and a double for the rest. NaN and negative zero are tested apart, since comparing
 * with == cannot confirm them.
 */
#include "core/numeric_attribute_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(SetExactNumber, TheNarrowestFieldThatHoldsTheNumberExactly) {
  enum class Field { Float, Sint, Double };
  const double infinity = std::numeric_limits<double>::infinity();
  const struct Case {
    double number;
    Field field;
  } cases[] = {
      {0.5, Field::Float},
      {-3.0, Field::Float},
      {16777216.0, Field::Float},  // 2^24: a float still holds it
      {0x1p53, Field::Float},      // a power of two
      {infinity, Field::Float},
      {16777217.0, Field::Sint},  // the first integer a float loses
      {123456789.0, Field::Sint},
      {-9007199254740991.0, Field::Sint},  // -(2^53 - 1)
      {4294967296123.0, Field::Sint},      // a node id of today's size
      {0.1, Field::Double},
      {123456789.5, Field::Double},
      {0x1p53 + 2.0, Field::Double},  // integral, but past 2^53
      {1e300, Field::Double},
      {-1e300, Field::Double},
  };
  for (const Case &c : cases) {
    vector_tile::Tile_Value value;
    setExactNumber(value, c.number);
    switch (c.field) {
      case Field::Float:
        // Presence is asserted before the value is read, because an unset field reads as its
        // default, 0.
        ASSERT_TRUE(value.has_float_value()) << c.number;
        // Widening a float to double is exact, so any rounding when it was stored shows here:
        // 16777217 would come back as 16777216.
        EXPECT_EQ(double(value.float_value()), c.number);
        break;
      case Field::Sint:
        ASSERT_TRUE(value.has_sint_value()) << c.number;
        EXPECT_EQ(double(value.sint_value()), c.number);
        break;
      case Field::Double:
        ASSERT_TRUE(value.has_double_value()) << c.number;
        EXPECT_EQ(value.double_value(), c.number);
        break;
    }
    // A second field left set would make the value ambiguous to a reader.
    EXPECT_EQ(int(value.has_float_value()) + int(value.has_sint_value()) + int(value.has_double_value()), 1)
        << c.number;
  }
}

TEST(SetExactNumber, NaNAndNegativeZeroStayFloats) {
  vector_tile::Tile_Value nan;
  // NaN is unequal even to itself, so a test that the number survives conversion to float and back
  // would reject it.
  setExactNumber(nan, std::nan(""));
  ASSERT_TRUE(nan.has_float_value());
  EXPECT_TRUE(std::isnan(nan.float_value()));
  vector_tile::Tile_Value negativeZero;
  setExactNumber(negativeZero, -0.0);
  ASSERT_TRUE(negativeZero.has_float_value());
  // -0.0 == 0.0 holds, so only the sign bit shows that the sign was kept; an integer field would
  // lose it.
  EXPECT_TRUE(std::signbit(negativeZero.float_value()));
}
