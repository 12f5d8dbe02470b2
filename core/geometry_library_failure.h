#pragma once
// The exceptions the geometry library ends one object's work with. They fail
// that object only: the caller reports it and goes on with the next one,
// while every other exception keeps its own meaning.

#include <exception>

enum class GeometryLibraryFailure {
  none,               // not a failure of the geometry library
  outOfRange,         // std::out_of_range: a lookup of its algorithms
  wrongAlternative,   // boost::bad_get: a variant access of its algorithms
  inconsistentTurns,  // boost::geometry::inconsistent_turns_exception
  geometry,           // any other boost::geometry::exception
  numericOverflow,    // boost::numeric::bad_numeric_cast: the overlay's integer
                      // rescaling overflows on huge coordinates
};

GeometryLibraryFailure geometryLibraryFailureOf(const std::exception &failure) noexcept;

inline bool isGeometryLibraryFailure(const std::exception &failure) noexcept {
  return geometryLibraryFailureOf(failure) != GeometryLibraryFailure::none;
}
