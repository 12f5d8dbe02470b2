// The assertion of the code's own rules: aborts with its text, or throws
// while a test asks for that.
#include "core/invariant.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/expect_exception.h"

namespace {

void keepsItsRule(bool kept) { GRAVELKIN_ASSERT(kept, "the rule of this test"); }

void keepsItsHotRule(bool kept) { GRAVELKIN_HOT_ASSERT(kept, "the rule of this test"); }

const std::string kBrokenText = "the rule of this test";

}  // namespace

TEST(Invariant, AKeptRuleDoesNothing) {
  keepsItsRule(true);
  // The object makes broken rules throw for as long as it lives; a kept rule must stay silent in
  // either mode.
  const ThrowOnBrokenInvariant throwing;
  keepsItsRule(true);
}

TEST(Invariant, ABrokenRuleThrowsWhileATestAsks) {
  const ThrowOnBrokenInvariant throwing;
  EXPECT_TRUE(throwsWithMessage<InvariantViolation>([] { keepsItsRule(false); }, kBrokenText));
  { const ThrowOnBrokenInvariant nested; }
  // The nested object has ended by now. Its end must leave the outer request in force, or this
  // call would abort the whole test program.
  EXPECT_TRUE(throwsWithMessage<InvariantViolation>([] { keepsItsRule(false); }, kBrokenText));
}

TEST(Invariant, AHotRuleIsCheckedInTheBuildsThatCheckThem) {
  if (!kHotInvariantsChecked) GTEST_SKIP() << "per-value checks are compiled out of Release builds";
  const ThrowOnBrokenInvariant throwing;
  keepsItsHotRule(true);
  EXPECT_TRUE(throwsWithMessage<InvariantViolation>([] { keepsItsHotRule(false); }, kBrokenText));
}

TEST(InvariantDeathTest, ABrokenRuleAbortsWithItsText) {
  // No ThrowOnBrokenInvariant is alive here, so the process dies; the death test runs the
  // statement in a child process. The pattern holds the position of the assertion in keepsItsRule,
  // so moving that function within its file means changing the pattern too.
  EXPECT_DEATH(keepsItsRule(false), "Invariant broken at .*invariant_test.cpp:13: the rule of this test");
}
