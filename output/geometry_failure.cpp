#include "output/geometry_failure.h"

#include <iostream>
#include <sstream>
#include <stdexcept>

#include <boost/geometry.hpp>
#include <boost/numeric/conversion/converter_policies.hpp>
#include <boost/variant/get.hpp>

namespace {

void writeLine(const char *what, OutputGeometryType type, uint64_t id, const char *detail) {
  std::ostringstream line;
  line << what << type << ": " << id;
  if (detail) line << "," << detail;
  line << "\n";
  std::cerr << line.str();  // one write, so that workers' lines stay whole
}

}  // namespace

bool reportGeometryFailure(OutputGeometryType type, uint64_t id) {
  try {
    throw;
  } catch (const std::out_of_range &e) {
    writeLine("Geometry out of range ", type, id, e.what());
  } catch (const boost::bad_get &) {
    writeLine("Type error while processing ", type, id, nullptr);
  } catch (const boost::geometry::inconsistent_turns_exception &) {
    writeLine("Inconsistent turns error while processing ", type, id, nullptr);
  } catch (const boost::geometry::exception &e) {
    writeLine("Geometry error while processing ", type, id, e.what());
  } catch (const boost::numeric::bad_numeric_cast &e) {
    // The overlay's integer rescaling overflows on huge coordinates.
    writeLine("Geometry error while processing ", type, id, e.what());
  } catch (...) {
    return false;
  }
  return true;
}

void reportUnusableGeometry(OutputGeometryType type, uint64_t id, const char *reason) {
  writeLine("Geometry out of range ", type, id, reason);
}
