#include "output/geometry_failure.h"

#include <cstdio>
#include <exception>
#include <sstream>

#include "core/geometry_library_failure.h"
#include "core/invariant.h"
#include "core/whole_line.h"

namespace {

void writeLine(const char *what, OutputGeometryType type, uint64_t id, const char *detail) {
  std::ostringstream line;
  line << what << type << ": " << id;
  if (detail) line << "," << detail;
  writeWholeLine(stderr, line.str());
}

const char *leadOf(GeometryLibraryFailure failure) {
  switch (failure) {
    case GeometryLibraryFailure::outOfRange:
      return "Geometry out of range ";
    case GeometryLibraryFailure::wrongAlternative:
      return "Type error while processing ";
    case GeometryLibraryFailure::inconsistentTurns:
      return "Inconsistent turns error while processing ";
    default:
      return "Geometry error while processing ";
  }
}

// The type and turns failures say nothing beyond their kind.
bool saysMore(GeometryLibraryFailure failure) {
  return failure != GeometryLibraryFailure::wrongAlternative && failure != GeometryLibraryFailure::inconsistentTurns;
}

}  // namespace

bool reportGeometryFailure(OutputGeometryType type, uint64_t id) {
  // Outside a handler the rethrow below would end the process.
  GRAVELKIN_ASSERT(std::current_exception() != nullptr, "reportGeometryFailure is called inside a catch block");
  try {
    throw;
  } catch (const std::exception &e) {
    const GeometryLibraryFailure failure = geometryLibraryFailureOf(e);
    if (failure == GeometryLibraryFailure::none) return false;
    writeLine(leadOf(failure), type, id, saysMore(failure) ? e.what() : nullptr);
    return true;
  } catch (...) {
    return false;
  }
}

void reportUnusableGeometry(OutputGeometryType type, uint64_t id, const char *reason) {
  writeLine("Geometry out of range ", type, id, reason);
}
