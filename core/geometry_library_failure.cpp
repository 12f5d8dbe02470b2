/*
 * Classifies a caught exception by its dynamic type, trying one known class after another until
 * the first match decides.
 */
#include "core/geometry_library_failure.h"

#include <stdexcept>

#include <boost/geometry/algorithms/detail/overlay/inconsistent_turns_exception.hpp>
#include <boost/geometry/core/exception.hpp>
#include <boost/numeric/conversion/converter_policies.hpp>
#include <boost/variant/get.hpp>

namespace bg = boost::geometry;

// Pass the exception as caught by reference, since a copy sliced to std::exception matches
// nothing; pointer casts yield null instead of throwing, as noexcept needs.
GeometryLibraryFailure geometryLibraryFailureOf(const std::exception &failure) noexcept {
  // Inconsistent turns before the library's general exception, which it derives from.
  if (dynamic_cast<const std::out_of_range *>(&failure)) return GeometryLibraryFailure::outOfRange;
  if (dynamic_cast<const boost::bad_get *>(&failure)) return GeometryLibraryFailure::wrongAlternative;
  if (dynamic_cast<const bg::inconsistent_turns_exception *>(&failure))
    return GeometryLibraryFailure::inconsistentTurns;
  if (dynamic_cast<const bg::exception *>(&failure)) return GeometryLibraryFailure::geometry;
  if (dynamic_cast<const boost::numeric::bad_numeric_cast *>(&failure)) return GeometryLibraryFailure::numericOverflow;
  // Also reached by std::bad_alloc or a plain std::bad_cast, for which isGeometryLibraryFailure is
  // then false.
  return GeometryLibraryFailure::none;
}
