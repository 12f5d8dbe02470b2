#pragma once
// Words for the geometry library's validity failure codes, as the warnings
// print them after "<subject> has ".

#include <string>

// The text for a Boost.Geometry validity_failure_type code; unknown codes get
// a fallback text that carries the number.
std::string describeValidityFailure(unsigned code);
