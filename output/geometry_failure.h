#pragma once
// Failures of the geometry library on one object: reported on standard
// error with the object's id, so that the tile writer can skip that object
// and go on, instead of ending the run.

#include <cstdint>

#include "core/output_object.h"

// Call only from inside a catch block (checked). When the exception being handled is
// a failure of the geometry library (any boost::geometry::exception, a
// numeric overflow in its rescaling, std::out_of_range, boost::bad_get),
// writes one line naming it, the type and the id, and returns true; for any
// other exception returns false and writes nothing (the caller rethrows).
bool reportGeometryFailure(OutputGeometryType type, uint64_t id);

// Writes the line for an object whose geometry holds a coordinate the
// geometry library may not be given, "Geometry out of range " as for any
// out_of_range failure, with the reason (core/usable_coordinates.h).
void reportUnusableGeometry(OutputGeometryType type, uint64_t id, const char *reason);
