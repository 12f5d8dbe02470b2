/*
 * Throws one kind of exception per table row and calls reportGeometryFailure from the catch-all
 * handler, then compares its result and the exact stderr text. The function is not given the
 * exception: it finds the one being handled, so the place of the call matters. The last test calls
 * it with no handler active and expects a broken invariant.
 */
#include "output/geometry_failure.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include <boost/geometry.hpp>
#include <boost/numeric/conversion/converter_policies.hpp>
#include <boost/variant/get.hpp>

#include "core/invariant.h"
#include "tests/support/expect_exception.h"

TEST(ReportGeometryFailure, OneLinePerKindOfFailure) {
  struct Case {
    const char *name;
    std::function<void()> raise;
    // False means the exception was not recognised, and then stderr must stay empty.
    bool reported;
    std::string line;
  } cases[] = {
      {"out of range", [] { throw std::out_of_range("missing node 5"); }, true,
       "Geometry out of range OutputGeometryType::POLYGON: 42,missing node 5\n"},
      {"bad get", [] { throw boost::bad_get(); }, true,
       "Type error while processing OutputGeometryType::POLYGON: 42\n"},
      {"inconsistent turns", [] { throw boost::geometry::inconsistent_turns_exception(); }, true,
       "Inconsistent turns error while processing OutputGeometryType::POLYGON: 42\n"},
      {"invalid input", [] { throw boost::geometry::overlay_invalid_input_exception(); }, true,
       "Geometry error while processing OutputGeometryType::POLYGON: 42,Boost.Geometry Overlay invalid input exception\n"},
      {"numeric overflow", [] { throw boost::numeric::positive_overflow(); }, true,
       "Geometry error while processing OutputGeometryType::POLYGON: 42,bad numeric conversion: positive overflow\n"},
      {"anything else", [] { throw std::runtime_error("disk full"); }, false, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    // Starts false, so a row expecting true also fails if its raise() throws nothing.
    bool reported = false;
    try {
      c.raise();
    } catch (...) {
      reported = reportGeometryFailure(OutputGeometryType::POLYGON, 42);
    }
    EXPECT_EQ(reported, c.reported);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
  }
}

// Outside a handler there is no exception to name, and the rethrow that
// names it would end the process.
TEST(ReportGeometryFailure, IsCalledInsideACatchBlock) {
  // Must outlive the call below: while it is in scope, a broken invariant arrives as an
  // InvariantViolation that the test can catch.
  const ThrowOnBrokenInvariant throwing;
  EXPECT_TRUE(throwsWithMessage<InvariantViolation>([] { reportGeometryFailure(OutputGeometryType::POLYGON, 42); },
                                                    "reportGeometryFailure is called inside a catch block"));
}
