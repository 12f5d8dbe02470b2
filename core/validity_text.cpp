/*
 * Maps a numeric Boost.Geometry validity code to a phrase through a single switch; it keeps no
 * state, so the text depends on the code alone.
 */
#include "core/validity_text.h"

#include <boost/geometry/algorithms/validity_failure_type.hpp>

std::string describeValidityFailure(unsigned code) {
  namespace bg = boost::geometry;
  switch (code) {
    case bg::failure_few_points: return "too few points";
    case bg::failure_wrong_topological_dimension: return "wrong topological dimension";
    case bg::failure_spikes: return "spikes (nodes go back on themselves)";
    case bg::failure_duplicate_points: return "consecutive duplicate points";
    case bg::failure_not_closed: return "not been closed";
    case bg::failure_self_intersections: return "self-intersections";
    case bg::failure_wrong_orientation: return "the wrong orientation";
    case bg::failure_interior_rings_outside: return "interior rings outside";
    case bg::failure_nested_interior_rings: return "nested interior rings";
    case bg::failure_disconnected_interior:
      return "disconnected interior (contains polygons whose interiors are not disjoint)";
    case bg::failure_intersecting_interiors: return "intersecting interiors";
    // Any code without a case above lands here, no_failure included, and its number ends the text:
    // 99 gives "... validity_failure_type 99".
    default: return "something mysterious wrong with it, Boost validity_failure_type " + std::to_string(code);
  }
}
