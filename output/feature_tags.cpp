#include "output/feature_tags.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Up to this many values a scan costs little more than a hash lookup (about
// 21 against 13 ns at 8 entries, 155 against 15 ns at 64;
// bench/geometry_bench.cpp) and needs no index to be built.
constexpr std::size_t kValueScanLimit = 8;

template <typename Bits, typename Number>
uint64_t bitsOf(Number n) {
  const Number folded = n + Number(0);  // -0 becomes +0
  Bits bits;
  std::memcpy(&bits, &folded, sizeof bits);
  return bits;
}

// Calls visit(field, key) for every numeric field the value holds that can
// equal another value: NaN equals nothing and is left out.
template <typename Visit>
void forEachNumber(const vector_tile::Tile_Value &value, Visit visit) {
  if (value.has_float_value() && !std::isnan(value.float_value())) visit(0, bitsOf<uint32_t>(value.float_value()));
  if (value.has_double_value() && !std::isnan(value.double_value())) {
    visit(1, bitsOf<uint64_t>(value.double_value()));
  }
  if (value.has_int_value()) visit(2, uint64_t(value.int_value()));
  if (value.has_uint_value()) visit(3, value.uint_value());
  if (value.has_sint_value()) visit(4, uint64_t(value.sint_value()));
}

uint32_t keyIndex(TileKeyTable &keyTable, const std::string &key) {
  const auto found = std::find(keyTable.begin(), keyTable.end(), key);
  if (found != keyTable.end()) return uint32_t(found - keyTable.begin());
  keyTable.push_back(key);
  return uint32_t(keyTable.size() - 1);
}

// Whether key index k is already among the feature's tags from position from.
bool keyAlreadyTagged(const vector_tile::Tile_Feature &feature, int from, uint32_t k) {
  for (int i = from; i + 1 < feature.tags_size(); i += 2) {
    if (feature.tags(i) == k) return true;
  }
  return false;
}

int32_t earlierOf(int32_t a, int32_t b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return std::min(a, b);
}

}  // namespace

// The string, float and bool fields first, and the wider numbers only when a
// holds one of them: most values of a layer are strings, floats and
// booleans, and a scan compares many pairs (a scan of 8 string or float
// values costs about the same as before the wider numbers took part).
bool tileValuesEqual(const vector_tile::Tile_Value &a, const vector_tile::Tile_Value &b) {
  if (a.has_string_value() && b.has_string_value() && a.string_value() == b.string_value()) return true;
  if (a.has_float_value() && b.has_float_value() && a.float_value() == b.float_value()) return true;
  if (a.has_bool_value() && b.has_bool_value() && a.bool_value() == b.bool_value()) return true;
  if (!(a.has_double_value() || a.has_sint_value() || a.has_int_value() || a.has_uint_value())) return false;
  if (a.has_double_value() && b.has_double_value() && a.double_value() == b.double_value()) return true;
  if (a.has_sint_value() && b.has_sint_value() && a.sint_value() == b.sint_value()) return true;
  if (a.has_int_value() && b.has_int_value() && a.int_value() == b.int_value()) return true;
  return a.has_uint_value() && b.has_uint_value() && a.uint_value() == b.uint_value();
}

int32_t TileValueTable::findByScan(const vector_tile::Tile_Value &value) const {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (tileValuesEqual(entries_[i], value)) return int32_t(i);
  }
  return -1;
}

int32_t TileValueTable::find(const vector_tile::Tile_Value &value) const {
  if (!indexed_) return findByScan(value);
  // An entry equal in any one kind matches, so the earliest over the kinds
  // the value holds is the scan's answer.
  int32_t found = -1;
  if (value.has_string_value()) {
    const auto it = stringIndex_.find(value.string_value());
    if (it != stringIndex_.end()) found = earlierOf(found, int32_t(it->second));
  }
  forEachNumber(value, [&](std::size_t field, uint64_t key) {
    const auto it = numberIndex_[field].find(key);
    if (it != numberIndex_[field].end()) found = earlierOf(found, int32_t(it->second));
  });
  if (value.has_bool_value()) found = earlierOf(found, boolIndex_[value.bool_value() ? 1 : 0]);
  return found;
}

void TileValueTable::index(const vector_tile::Tile_Value &value, uint32_t position) {
  if (value.has_string_value()) stringIndex_.emplace(value.string_value(), position);
  forEachNumber(value, [&](std::size_t field, uint64_t key) { numberIndex_[field].emplace(key, position); });
  if (value.has_bool_value() && boolIndex_[value.bool_value() ? 1 : 0] < 0) {
    boolIndex_[value.bool_value() ? 1 : 0] = int32_t(position);
  }
}

uint32_t TileValueTable::append(const vector_tile::Tile_Value &value) {
  const uint32_t position = uint32_t(entries_.size());
  entries_.push_back(value);
  if (indexed_) {
    index(value, position);
  } else if (entries_.size() > kValueScanLimit) {
    indexed_ = true;
    for (uint32_t i = 0; i < entries_.size(); ++i) index(entries_[i], i);
  }
  return position;
}

int32_t findTileValueIndex(const TileValueTable &valueTable, const vector_tile::Tile_Value &value) {
  return valueTable.find(value);
}

void appendFeatureTags(const OutputObject &object, TileKeyTable &keyTable, TileValueTable &valueTable,
                       vector_tile::Tile_Feature &feature, uint8_t zoom) {
  if (!object.attributeSet) return;
  const int firstTag = feature.tags_size();
  for (const kv_with_minzoom &attribute : *object.attributeSet) {
    if (attribute.minzoom > int8_t(zoom)) continue;
    const uint32_t k = keyIndex(keyTable, attribute.key);
    if (keyAlreadyTagged(feature, firstTag, k)) continue;
    int32_t v = findTileValueIndex(valueTable, attribute.value);
    if (v < 0) v = int32_t(valueTable.append(attribute.value));
    feature.add_tags(k);
    feature.add_tags(uint32_t(v));
  }
}
