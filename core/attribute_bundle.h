#pragma once
// The attributes of one output object: an ordered set of (key, value,
// minimum zoom) entries. Its order is the order in which the tile writer
// emits a feature's tags, and it is what interning compares.

#include <boost/container/flat_set.hpp>
#include <cstdint>
#include <string>

#include "vector_tile.pb.h"

// One attribute. The value holds exactly one field: string, a number
// (float, sint or double: the narrowest that holds it exactly) or bool from
// the script; string, 64-bit integer or double from shapefile columns.
struct kv_with_minzoom {
  std::string key;
  vector_tile::Tile_Value value;
  int8_t minzoom = 0;
};

// The kind of value a Tile_Value holds; the first set field in this order
// decides, and a value with no field set reads as a bool (false).
enum class AttributeValueKind : uint8_t { String, Float, Double, Int, Uint, Sint, Bool };
AttributeValueKind attributeValueKind(const vector_tile::Tile_Value &value);

// A strict weak order: minimum zoom (signed), then key (byte-wise), then the
// value's kind, then the value within its kind; numbers of two numeric kinds
// order by number before kind. NaN equals NaN and sorts after every number;
// 0.0 and -0.0 are equivalent.
struct key_value_less {
  bool operator()(const kv_with_minzoom &a, const kv_with_minzoom &b) const;
};

// An entry equivalent to one already present is not added, so the first of
// two equivalent attribute calls wins. A small sorted vector: bundles hold a
// handful of entries and are iterated far more often than they are built.
using AttributeBundle = boost::container::flat_set<kv_with_minzoom, key_value_less>;
