#include "core/numeric_attribute_value.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr double kLargestExactInteger = 0x1p53;

bool floatHoldsExactly(double number) {
  if (std::isnan(number) || std::isinf(number)) return true;
  // Outside the float range the cast would be undefined, and nothing there
  // is a float anyway.
  if (std::fabs(number) > double(std::numeric_limits<float>::max())) return false;
  return double(static_cast<float>(number)) == number;
}

}  // namespace

void setExactNumber(vector_tile::Tile_Value &value, double number) {
  if (floatHoldsExactly(number)) {
    value.set_float_value(static_cast<float>(number));
  } else if (std::trunc(number) == number && std::fabs(number) <= kLargestExactInteger) {
    value.set_sint_value(static_cast<int64_t>(number));
  } else {
    value.set_double_value(number);
  }
}
