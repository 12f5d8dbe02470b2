#pragma once
// The attribute tags of vector tile features: pairs of indexes into the
// key and value tables of the feature's layer, which grow as features are
// added.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/output_object.h"
#include "vector_tile.pb.h"

// The layer's keys, in the order of its `keys` field.
using TileKeyTable = std::vector<std::string>;

// The layer's values, in the order of its `values` field, with a lookup that
// gives exactly the first equal entry of a linear search: strings equal by
// bytes, numbers by value within their field (0 equals -0, NaN equals
// nothing), booleans by value; values of different fields never share an
// entry. A script's numbers may be floats, doubles or signed integers, and
// each repeated value is stored once.
class TileValueTable {
 public:
  static constexpr std::size_t kNumberFields = 5;

  std::size_t size() const { return entries_.size(); }
  const vector_tile::Tile_Value &operator[](std::size_t i) const { return entries_[i]; }

  // The index of the first entry equal to value, or -1.
  int32_t find(const vector_tile::Tile_Value &value) const;
  // Appends a copy of value (also when an equal entry exists, as a stored
  // layer read back may hold duplicates); returns its index.
  uint32_t append(const vector_tile::Tile_Value &value);

 private:
  int32_t findByScan(const vector_tile::Tile_Value &value) const;
  void index(const vector_tile::Tile_Value &value, uint32_t position);

  std::vector<vector_tile::Tile_Value> entries_;
  // Built only once the table outgrows a short scan; first entry wins.
  bool indexed_ = false;
  std::unordered_map<std::string, uint32_t> stringIndex_;
  // Per numeric field (float, double, int, uint, sint), by bit pattern with
  // -0 folded into 0.
  std::unordered_map<uint64_t, uint32_t> numberIndex_[kNumberFields];
  int32_t boolIndex_[2] = {-1, -1};
};

// Whether a and b count as one value in a layer's table.
bool tileValuesEqual(const vector_tile::Tile_Value &a, const vector_tile::Tile_Value &b);

int32_t findTileValueIndex(const TileValueTable &valueTable, const vector_tile::Tile_Value &value);

// Appends to feature's tags the object's attributes visible at zoom, in the
// bundle's order, each key at most once (the first visible entry wins:
// the vector tile format forbids a key twice in one feature).
void appendFeatureTags(const OutputObject &object, TileKeyTable &keyTable, TileValueTable &valueTable,
                       vector_tile::Tile_Feature &feature, uint8_t zoom);
