#pragma once
// GRAVELKIN_ASSERT(condition, "text"): a rule that the code itself keeps (an
// order of calls, a never-empty list), not a check of input, which has its
// own errors. A broken one is a fault of the program: it writes
// "Invariant broken at <file>:<line>: <text>" to standard error and aborts.
// While a test holds a ThrowOnBrokenInvariant, it throws InvariantViolation
// whose what() is the text alone instead, so the test can show that the rule
// is checked.
//
// GRAVELKIN_HOT_ASSERT(condition, "text"): the same for a rule on a path run
// once per element or value (a varint read, a tag lookup, an object shown to
// the script), where even one compare shows in the reading time. It is
// checked in every build but Release, which the benchmarks measure and which
// ships; there it compiles to nothing and the condition is not evaluated.

#include <stdexcept>

class InvariantViolation : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

namespace invariant_detail {
[[noreturn]] void invariantBroken(const char *text, const char *file, int line);
}  // namespace invariant_detail

#define GRAVELKIN_ASSERT(condition, text) \
  do { \
    if (__builtin_expect(!(condition), 0)) ::invariant_detail::invariantBroken(text, __FILE__, __LINE__); \
  } while (false)

#ifdef GRAVELKIN_CHECK_HOT_INVARIANTS
#define GRAVELKIN_HOT_ASSERT(condition, text) GRAVELKIN_ASSERT(condition, text)
constexpr bool kHotInvariantsChecked = true;
#else
// sizeof names the condition without evaluating it, so nothing it uses
// counts as unused.
#define GRAVELKIN_HOT_ASSERT(condition, text) static_cast<void>(sizeof(!(condition)))
constexpr bool kHotInvariantsChecked = false;
#endif

// For tests: while one lives, in any thread, broken invariants throw.
class ThrowOnBrokenInvariant {
 public:
  ThrowOnBrokenInvariant();
  ~ThrowOnBrokenInvariant();
  ThrowOnBrokenInvariant(const ThrowOnBrokenInvariant &) = delete;
  ThrowOnBrokenInvariant &operator=(const ThrowOnBrokenInvariant &) = delete;
};
