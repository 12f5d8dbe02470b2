#pragma once
// An inflated PrimitiveBlock seen in place: its string table as views, its
// coordinate scale and its groups, each group with the kinds of element it
// holds. Nothing is copied; every view points into the inflated bytes, which
// must outlive the view.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/coordinates.h"
#include "core/invariant.h"
#include "readers/pbf_wire.h"

// The reading passes, as bits: a block's kinds say which passes have work in it.
enum class PbfPass : unsigned { Nodes = 1, Ways = 2, Relations = 4 };
using BlockKinds = unsigned;
constexpr BlockKinds kindBit(PbfPass pass) { return static_cast<BlockKinds>(pass); }
// The kinds that passes after this one decode.
constexpr BlockKinds laterPassKinds(PbfPass pass) { return ~((kindBit(pass) << 1) - 1) & 7u; }

// The keys of node_keys: nodes carrying one of them are shown to the script.
using NodeKeySet = std::unordered_set<std::string>;

class PrimitiveBlockView {
 public:
  // Reads the block's top-level fields; throws PbfWireError when they do not
  // parse or the required string table is missing.
  void parse(std::string_view bytes);

  std::size_t stringCount() const { return strings_.size(); }
  // Entry `index` of the string table; PbfWireError beyond its end.
  std::string_view string(std::uint64_t index) const {
    if (index >= strings_.size()) throwIndexBeyondTable(index);
    return strings_[index];
  }
  // Throws unless every index is within the string table.
  void checkIndex(std::uint64_t index) const {
    if (index >= strings_.size()) throwIndexBeyondTable(index);
  }
  // The index of the first entry equal to text, or -1.
  std::int64_t findString(std::string_view text) const;

  const std::vector<std::string_view> &groups() const { return groups_; }

  // A stored position from raw coordinates in granularity units: lon and
  // latp in 1e-7 degree, latitude projected. PbfWireError when the block's
  // scale takes a coordinate beyond 64 bits.
  LatpLon position(std::int64_t rawLat, std::int64_t rawLon) const {
    return LatpLon{projectedLatp(scaled(latOffset_, rawLat)), static_cast<std::int32_t>(scaled(lonOffset_, rawLon))};
  }

 private:
  [[noreturn]] void throwIndexBeyondTable(std::uint64_t index) const;
  std::int64_t scaled(std::int64_t offset, std::int64_t raw) const {
    std::int64_t product, sum;
    if (__builtin_mul_overflow(std::int64_t(granularity_), raw, &product) ||
        __builtin_add_overflow(offset, product, &sum))
      throwCoordinateOverflow();
    return sum / kNanodegreesPerUnit;
  }
  static std::int32_t projectedLatp(std::int64_t lat7);
  [[noreturn]] static void throwCoordinateOverflow();

  // Coordinates are stored in nanodegrees; positions are kept in 1e-7 degree.
  static constexpr std::int64_t kNanodegreesPerUnit = 100;

  std::vector<std::string_view> strings_;
  std::vector<std::string_view> groups_;
  std::int32_t granularity_ = 100;
  std::int64_t latOffset_ = 0;
  std::int64_t lonOffset_ = 0;
};

// One PrimitiveGroup: which kinds it holds and how many ways and relations
// (for the progress line).
struct GroupView {
  std::string_view bytes;
  BlockKinds kinds = 0;
  std::size_t wayCount = 0;
  std::size_t relationCount = 0;
  std::size_t plainNodeCount = 0;
  std::string_view dense;  // the DenseNodes message, when kinds has Nodes from it
  bool hasDense = false;

  // Throws PbfWireError when the group does not parse.
  static GroupView scan(std::string_view bytes);
};

// For each string-table index: does the entry stand for a key of node_keys?
// Only the first entry equal to a key counts, as the format writes each
// string once.
class NodeKeyPositions {
 public:
  void build(const PrimitiveBlockView &block, const NodeKeySet &keys);
  // index must already be checked against the string table of the block
  // the positions were built from.
  bool contains(std::uint64_t index) const {
    GRAVELKIN_HOT_ASSERT(index < marks_.size(), "a node key index is checked against the string table first");
    return index < marks_.size() && marks_[index] != 0;
  }
  bool empty() const { return count_ == 0; }

 private:
  std::vector<std::uint8_t> marks_;
  std::size_t count_ = 0;
};

// Field numbers of the schema that the decoders read.
namespace pbf_fields {
constexpr std::uint32_t kBlockStringTable = 1, kBlockGroup = 2, kBlockGranularity = 17, kBlockLatOffset = 19,
                        kBlockLonOffset = 20;
constexpr std::uint32_t kStringTableEntry = 1;
constexpr std::uint32_t kGroupNodes = 1, kGroupDense = 2, kGroupWays = 3, kGroupRelations = 4;
constexpr std::uint32_t kDenseId = 1, kDenseLat = 8, kDenseLon = 9, kDenseKeysVals = 10;
constexpr std::uint32_t kElementId = 1, kElementKeys = 2, kElementVals = 3;
constexpr std::uint32_t kNodeLat = 8, kNodeLon = 9;
constexpr std::uint32_t kWayRefs = 8;
constexpr std::uint32_t kRelationRoles = 8, kRelationMemberIds = 9, kRelationMemberTypes = 10;
}  // namespace pbf_fields
