// Which exceptions fail one object's geometry only.
#include "core/geometry_library_failure.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include <boost/geometry.hpp>
#include <boost/numeric/conversion/converter_policies.hpp>
#include <boost/variant/get.hpp>

// The table mixes standard, Boost.Geometry, Boost.Variant and numeric conversion exceptions, and
// two that must not be taken for a failure of one geometry.
TEST(GeometryLibraryFailure, NamesEachKindAndNothingElse) {
  struct Case {
    const char *name;
    // Each case holds a function that throws, so that exceptions of unrelated types fit one table.
    // It has to throw, because the expectations stand in the handler.
    std::function<void()> raise;
    GeometryLibraryFailure kind;
  } cases[] = {
      {"out of range", [] { throw std::out_of_range("missing node 5"); }, GeometryLibraryFailure::outOfRange},
      {"bad get", [] { throw boost::bad_get(); }, GeometryLibraryFailure::wrongAlternative},
      {"inconsistent turns", [] { throw boost::geometry::inconsistent_turns_exception(); },
       GeometryLibraryFailure::inconsistentTurns},
      {"invalid input", [] { throw boost::geometry::overlay_invalid_input_exception(); },
       GeometryLibraryFailure::geometry},
      {"numeric overflow", [] { throw boost::numeric::positive_overflow(); }, GeometryLibraryFailure::numericOverflow},
      {"anything else", [] { throw std::runtime_error("disk full"); }, GeometryLibraryFailure::none},
      {"a plain logic error", [] { throw std::logic_error("bug"); }, GeometryLibraryFailure::none},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.raise();
    } catch (const std::exception &e) {
      // Catching by reference keeps the thrown type, which decides the kind: std::out_of_range
      // derives from std::logic_error, yet a plain logic_error must give none.
      EXPECT_EQ(geometryLibraryFailureOf(e), c.kind);
      EXPECT_EQ(isGeometryLibraryFailure(e), c.kind != GeometryLibraryFailure::none);
    }
  }
}
