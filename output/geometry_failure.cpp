#include "output/geometry_failure.h"

#include <cstddef>
#include <cstdio>
#include <exception>
#include <iterator>
#include <sstream>

#include "core/geometry_library_failure.h"
#include "core/invariant.h"
#include "core/whole_line.h"

namespace {

void writeFailureLine(const char *what, OutputGeometryType type, uint64_t id, const char *detail) {
  std::ostringstream line;
  line << what << type << ": " << id;
  if (detail) line << "," << detail;
  writeWholeLine(stderr, line.str());
}

// The line of each failure, in the order of GeometryLibraryFailure; the type
// and turns failures say nothing beyond their kind.
struct FailureLine {
  const char *lead;
  bool withDetail;
};
constexpr FailureLine kFailureLines[] = {
    {"", false},                                            // none: never written
    {"Geometry out of range ", true},                       // outOfRange
    {"Type error while processing ", false},                // wrongAlternative
    {"Inconsistent turns error while processing ", false},  // inconsistentTurns
    {"Geometry error while processing ", true},             // geometry
    {"Geometry error while processing ", true},             // numericOverflow
};
static_assert(std::size(kFailureLines) == std::size_t(GeometryLibraryFailure::numericOverflow) + 1,
              "one line for each kind of failure");

}  // namespace

bool reportGeometryFailure(OutputGeometryType type, uint64_t id) {
  // Outside a handler the rethrow below would end the process.
  GRAVELKIN_ASSERT(std::current_exception() != nullptr, "reportGeometryFailure is called inside a catch block");
  try {
    throw;
  } catch (const std::exception &e) {
    const GeometryLibraryFailure failure = geometryLibraryFailureOf(e);
    if (failure == GeometryLibraryFailure::none) return false;
    const FailureLine &line = kFailureLines[std::size_t(failure)];
    writeFailureLine(line.lead, type, id, line.withDetail ? e.what() : nullptr);
    return true;
  } catch (...) {
    return false;
  }
}

void reportUnusableGeometry(OutputGeometryType type, uint64_t id, const char *reason) {
  writeFailureLine("Geometry out of range ", type, id, reason);
}
