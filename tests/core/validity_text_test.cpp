/*
 * Pins the text for each listed Boost.Geometry validity code. Codes 0, which Boost uses for no
 * failure, and 41 must reach the fallback, whose text ends with the number.
 */
#include "core/validity_text.h"

#include <gtest/gtest.h>

TEST(DescribeValidityFailure, TextsOfTheKnownCodesAndTheFallback) {
  const std::pair<unsigned, const char *> cases[] = {
      {10, "too few points"},
      {11, "wrong topological dimension"},
      {12, "spikes (nodes go back on themselves)"},
      {13, "consecutive duplicate points"},
      {20, "not been closed"},
      {21, "self-intersections"},
      {22, "the wrong orientation"},
      {30, "interior rings outside"},
      {31, "nested interior rings"},
      {32, "disconnected interior (contains polygons whose interiors are not disjoint)"},
      {40, "intersecting interiors"},
      {0, "something mysterious wrong with it, Boost validity_failure_type 0"},
      {41, "something mysterious wrong with it, Boost validity_failure_type 41"},
  };
  // The code is printed on a mismatch, since the cases share one assertion.
  for (const auto &[code, text] : cases) EXPECT_EQ(describeValidityFailure(code), text) << code;
}
