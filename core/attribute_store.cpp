#include "core/attribute_store.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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
// one value, since they compare equivalent.
uint64_t hashFloat(float value) {
  if (value == 0.0f) return 0;
  if (std::isnan(value)) return 0x7fc00000u;
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

uint64_t hashDouble(double value) {
  if (value == 0.0) return 0;
  if (std::isnan(value)) return 0x7ff8000000000000ULL;
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

void hashValue(uint64_t &seed, const vector_tile::Tile_Value &value) {
  // Kind tags 2, 1, 0 for string, float, bool; the shapefile kinds take
  // tags of their own.
  switch (attributeValueKind(value)) {
    case AttributeValueKind::String:
      hashCombine(seed, 2);
      hashCombine(seed, hashBytes(value.string_value()));
      return;
    case AttributeValueKind::Float:
      hashCombine(seed, 1);
      hashCombine(seed, hashFloat(value.float_value()));
      return;
    case AttributeValueKind::Double:
      hashCombine(seed, 3);
      hashCombine(seed, hashDouble(value.double_value()));
      return;
    case AttributeValueKind::Int:
      hashCombine(seed, 4);
      hashCombine(seed, uint64_t(value.int_value()));
      return;
    case AttributeValueKind::Uint:
      hashCombine(seed, 5);
      hashCombine(seed, value.uint_value());
      return;
    case AttributeValueKind::Sint:
      hashCombine(seed, 6);
      hashCombine(seed, uint64_t(value.sint_value()));
      return;
    case AttributeValueKind::Bool:
      break;
  }
  hashCombine(seed, 0);
  hashCombine(seed, value.bool_value() ? 1 : 0);
}

}  // namespace

uint64_t hashAttributeBundle(const AttributeBundle &bundle) {
  uint64_t seed = bundle.size();
  for (const kv_with_minzoom &entry : bundle) {
    hashCombine(seed, uint64_t(int64_t(entry.minzoom)));
    hashCombine(seed, hashBytes(entry.key));
    hashValue(seed, entry.value);
  }
  return seed;
}

bool bundle_less::operator()(const std::shared_ptr<AttributeBundle> &a,
                             const std::shared_ptr<AttributeBundle> &b) const {
  if (a->size() != b->size()) return a->size() < b->size();
  return std::lexicographical_compare(a->begin(), a->end(), b->begin(), b->end(), key_value_less());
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
