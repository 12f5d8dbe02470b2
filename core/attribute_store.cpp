#include "core/attribute_store.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace {

// Boost's 64-bit hash_combine step.
inline void hashCombine(uint64_t &seed, uint64_t value) {
  constexpr uint64_t m = 0xc6a4a7935bd1e995ULL;
  uint64_t k = value * m;
  k ^= k >> 47;
  k *= m;
  seed ^= k;
  seed *= m;
  seed += 0xe6546b64;
}

uint64_t hashBytes(const std::string &text) {
  uint64_t seed = 0;
  for (const char c : text) hashCombine(seed, uint64_t(int64_t(static_cast<signed char>(c))));
  return seed;
}

// Equivalent numbers must hash alike: both zeros hash as 0 and every NaN as
// one value, since they compare equivalent. Otherwise the bit pattern.
template <typename Bits, typename Number>
uint64_t hashNumber(Number value) {
  if (value == Number(0)) return 0;
  if (std::isnan(value)) value = std::numeric_limits<Number>::quiet_NaN();
  Bits bits;
  static_assert(sizeof bits == sizeof value, "bit pattern of the number");
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// A kind tag and the hash of the value in its kind. Tags 2, 1, 0 for
// string, float and bool; the shapefile kinds take tags of their own.
std::pair<uint64_t, uint64_t> taggedValueHash(const vector_tile::Tile_Value &value) {
  switch (attributeValueKind(value)) {
    case AttributeValueKind::String: return {2, hashBytes(value.string_value())};
    case AttributeValueKind::Float: return {1, hashNumber<uint32_t>(value.float_value())};
    case AttributeValueKind::Double: return {3, hashNumber<uint64_t>(value.double_value())};
    case AttributeValueKind::Int: return {4, uint64_t(value.int_value())};
    case AttributeValueKind::Uint: return {5, value.uint_value()};
    case AttributeValueKind::Sint: return {6, uint64_t(value.sint_value())};
    case AttributeValueKind::Bool: break;
  }
  return {0, value.bool_value() ? 1 : 0};
}

}  // namespace

uint64_t hashAttributeBundle(const AttributeBundle &bundle) {
  uint64_t seed = bundle.size();
  for (const kv_with_minzoom &entry : bundle) {
    hashCombine(seed, uint64_t(int64_t(entry.minzoom)));
    hashCombine(seed, hashBytes(entry.key));
    const auto [tag, valueHash] = taggedValueHash(entry.value);
    hashCombine(seed, tag);
    hashCombine(seed, valueHash);
  }
  return seed;
}

bool bundle_less::operator()(const AttributeBundle &a, const AttributeBundle &b) const {
  if (a.size() != b.size()) return a.size() < b.size();
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), key_value_less());
}

std::size_t AttributeStore::shardCountFor(unsigned threads) {
  const uint64_t squared = uint64_t(threads) * uint64_t(threads);
  return std::size_t(std::clamp<uint64_t>(squared, 1, kMaxShards));
}

AttributeStore::AttributeStore(unsigned threads) : shards_(shardCountFor(threads)) {}

std::shared_ptr<AttributeBundle> AttributeStore::internBundle(std::shared_ptr<AttributeBundle> bundle) {
  // Hashing reads only the caller's own, not yet shared, bundle: no lock.
  AttributeShard &shard = shards_[hashAttributeBundle(*bundle) % shards_.size()];
  std::lock_guard<std::mutex> lock(shard.mutex);
  return *shard.bundles.insert(std::move(bundle)).first;
}
