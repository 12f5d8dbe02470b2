#include "output/feature_tags.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Up to this many values a scan costs little more than a hash lookup (about
// 29 against 17 ns at 8 entries; bench/geometry_bench.cpp) and needs no
// index to be built; beyond it the scan grows linearly.
constexpr std::size_t kValueScanLimit = 8;

uint32_t floatKey(float f) {
  const float folded = f + 0.0f;  // -0 becomes +0
  uint32_t bits;
  std::memcpy(&bits, &folded, sizeof bits);
  return bits;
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

bool tileValuesEqual(const vector_tile::Tile_Value &a, const vector_tile::Tile_Value &b) {
  if (a.has_string_value() && b.has_string_value() && a.string_value() == b.string_value()) return true;
  if (a.has_float_value() && b.has_float_value() && a.float_value() == b.float_value()) return true;
  return a.has_bool_value() && b.has_bool_value() && a.bool_value() == b.bool_value();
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
  if (value.has_float_value() && !std::isnan(value.float_value())) {
    const auto it = floatIndex_.find(floatKey(value.float_value()));
    if (it != floatIndex_.end()) found = earlierOf(found, int32_t(it->second));
  }
  if (value.has_bool_value()) found = earlierOf(found, boolIndex_[value.bool_value() ? 1 : 0]);
  return found;
}

void TileValueTable::index(const vector_tile::Tile_Value &value, uint32_t position) {
  if (value.has_string_value()) stringIndex_.emplace(value.string_value(), position);
  if (value.has_float_value() && !std::isnan(value.float_value())) {
    floatIndex_.emplace(floatKey(value.float_value()), position);
  }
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
