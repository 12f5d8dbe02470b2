#include "core/attribute_bundle.h"

#include <cmath>

AttributeValueKind attributeValueKind(const vector_tile::Tile_Value &value) {
  if (value.has_string_value()) return AttributeValueKind::String;
  if (value.has_float_value()) return AttributeValueKind::Float;
  if (value.has_double_value()) return AttributeValueKind::Double;
  if (value.has_int_value()) return AttributeValueKind::Int;
  if (value.has_uint_value()) return AttributeValueKind::Uint;
  if (value.has_sint_value()) return AttributeValueKind::Sint;
  return AttributeValueKind::Bool;
}

namespace {

// Numbers first, NaNs last and all equal to each other, so that a NaN value
// neither breaks the set's order nor stands beside another NaN as distinct.
template <typename Number>
bool numberLess(Number a, Number b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

bool valueLess(AttributeValueKind kind, const vector_tile::Tile_Value &a, const vector_tile::Tile_Value &b) {
  switch (kind) {
    case AttributeValueKind::String: return a.string_value() < b.string_value();
    case AttributeValueKind::Float: return numberLess(a.float_value(), b.float_value());
    case AttributeValueKind::Double: return numberLess(a.double_value(), b.double_value());
    case AttributeValueKind::Int: return a.int_value() < b.int_value();
    case AttributeValueKind::Uint: return a.uint_value() < b.uint_value();
    case AttributeValueKind::Sint: return a.sint_value() < b.sint_value();
    case AttributeValueKind::Bool: break;
  }
  return a.bool_value() < b.bool_value();
}

bool isNumber(AttributeValueKind kind) {
  return kind != AttributeValueKind::String && kind != AttributeValueKind::Bool;
}

double numberOf(AttributeValueKind kind, const vector_tile::Tile_Value &value) {
  switch (kind) {
    case AttributeValueKind::Float: return value.float_value();
    case AttributeValueKind::Double: return value.double_value();
    case AttributeValueKind::Int: return double(value.int_value());
    case AttributeValueKind::Uint: return double(value.uint_value());
    case AttributeValueKind::Sint: return double(value.sint_value());
    default: return 0;
  }
}

}  // namespace

bool key_value_less::operator()(const kv_with_minzoom &a, const kv_with_minzoom &b) const {
  if (a.minzoom != b.minzoom) return a.minzoom < b.minzoom;
  // std::string compares as unsigned bytes, shorter prefix first.
  const int keyOrder = a.key.compare(b.key);
  if (keyOrder != 0) return keyOrder < 0;
  const AttributeValueKind kindA = attributeValueKind(a.value);
  const AttributeValueKind kindB = attributeValueKind(b.value);
  if (kindA != kindB) {
    // A script's numbers take the narrowest exact field, so one key's
    // numbers may sit in several kinds; ordering them by number keeps the
    // lowest first whatever field each took. Equal numbers in two kinds stay
    // two entries, in kind order.
    if (isNumber(kindA) && isNumber(kindB)) {
      const double numberA = numberOf(kindA, a.value);
      const double numberB = numberOf(kindB, b.value);
      if (numberLess(numberA, numberB)) return true;
      if (numberLess(numberB, numberA)) return false;
    }
    return kindA < kindB;
  }
  return valueLess(kindA, a.value, b.value);
}
