#pragma once
// The elements of a PrimitiveGroup read field by field into records of
// views: each reader walks one message once, keeps the fields its element
// uses, skips the rest, and checks what the format requires of it (the id,
// the coordinates, the lengths of parallel arrays) before handing it back.
// Nothing is copied and nothing is allocated; the views point into the
// inflated block. A message that breaks the format ends in PbfWireError.

#include <cstdint>
#include <optional>
#include <string_view>

#include "readers/pbf_wire.h"

// A DenseNodes message: ids and coordinates delta coded, at least as many
// coordinates as ids; tags in keys_vals, each node's pairs closed by a 0.
struct DenseNodeArrays {
  pbf_wire::PackedVarints ids, lats, lons, keysVals;
};
DenseNodeArrays readDenseNodes(std::string_view bytes);

// A plain Node message, with its id and both coordinates present and at
// least as many vals as keys.
struct PlainNodeFields {
  std::optional<std::int64_t> id, lat, lon;
  pbf_wire::PackedVarints keys, vals;
};
PlainNodeFields readPlainNode(std::string_view bytes);

// A Way message, with its id present and at least as many vals as keys;
// refs delta coded.
struct WayFields {
  std::optional<std::int64_t> id;
  pbf_wire::PackedVarints keys, vals, refs;
};
WayFields readWay(std::string_view bytes);

// A Relation message, with its id present, at least as many vals as keys and
// at least as many roles and types as member ids; member ids delta coded.
struct RelationFields {
  std::optional<std::int64_t> id;
  pbf_wire::PackedVarints keys, vals, roles, memberIds, memberTypes;
};
RelationFields readRelation(std::string_view bytes);
