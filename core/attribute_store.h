#pragma once
// Interns attribute bundles, so that equal bundles become one shared object
// and the tile writer can compare attribute sets by pointer.

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "core/attribute_bundle.h"

// Fewer entries first; equal sizes compare entry by entry.
struct bundle_less {
  bool operator()(const AttributeBundle &a, const AttributeBundle &b) const;
  bool operator()(const std::shared_ptr<AttributeBundle> &a, const std::shared_ptr<AttributeBundle> &b) const {
    return (*this)(*a, *b);
  }
};

// The 64-bit hash that chooses a bundle's shard. Equivalent bundles hash alike.
uint64_t hashAttributeBundle(const AttributeBundle &bundle);

class AttributeStore {
 public:
  using kv_with_minzoom = ::kv_with_minzoom;

  // threads × threads shards, so that two reader threads rarely meet on one
  // mutex; at least 1 and at most kMaxShards, whatever the thread count.
  explicit AttributeStore(unsigned threads);
  AttributeStore(const AttributeStore &) = delete;
  AttributeStore &operator=(const AttributeStore &) = delete;

  // The stored bundle equal to this one; the first of a content is stored.
  std::shared_ptr<AttributeBundle> internBundle(std::shared_ptr<AttributeBundle> bundle);

  std::size_t shardCount() const { return shards_.size(); }
  static std::size_t shardCountFor(unsigned threads);

  // Bounds the store's fixed cost; beyond this more shards buy nothing.
  static constexpr std::size_t kMaxShards = 4096;

 private:
  // Each shard on its own cache line: neighbouring shard mutexes taken by
  // different threads must not share one.
  struct alignas(64) AttributeShard {
    std::mutex mutex;
    std::set<std::shared_ptr<AttributeBundle>, bundle_less> bundles;
  };
  std::vector<AttributeShard> shards_;
};
