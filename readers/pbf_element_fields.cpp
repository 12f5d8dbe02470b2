/*
 * Turns the bytes of one DenseNodes, Node, Way or Relation message into a record of views, steered
 * by a constexpr rule table for each record type. A public reader hands its table to readFields,
 * which matches every wire field against the rules by number and lets readField store it through a
 * pointer to member. The reader checks presence and array lengths only after the whole message has
 * been walked, so the order of fields in the input does not matter. The arrays in the record view
 * the caller's bytes, which must outlive it.
 */
#include "readers/pbf_element_fields.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "readers/pbf_block_view.h"

namespace {

using pbf_wire::MessageView;
using pbf_wire::PackedVarints;
namespace fields = pbf_fields;

// Int64 and Sint64 share the varint wire type, so the input cannot show which is meant and the
// rule has to say it. Protobuf zigzag codes sint64: a varint of 3 is -2 as sint64 but 3 as int64.
enum class FieldCoding { Packed, Int64, Sint64 };

// One field a record keeps: a packed array (named in errors as `name`) or a
// scalar, read with the coding the schema gives it.
template <typename Record>
struct FieldRule {
  std::uint32_t number;
  FieldCoding coding;
  const char *name;
  // One of the two member pointers is set and the other is null, and coding tells which: Packed
  // goes with array, the other codings with scalar. readField relies on this without a null test.
  PackedVarints Record::*array;
  std::optional<std::int64_t> Record::*scalar;
};

template <typename Record>
constexpr FieldRule<Record> packedField(std::uint32_t number, const char *name, PackedVarints Record::*array) {
  return {number, FieldCoding::Packed, name, array, nullptr};
}

// The name stays null because readField uses it for packed arrays alone; a missing scalar is
// reported by the reader, which has its own text for it.
template <typename Record>
constexpr FieldRule<Record> scalarField(std::uint32_t number, FieldCoding coding,
                                        std::optional<std::int64_t> Record::*scalar) {
  return {number, coding, nullptr, nullptr, scalar};
}

constexpr FieldRule<DenseNodeArrays> kDenseRules[] = {
    packedField(fields::kDenseId, "DenseNodes id", &DenseNodeArrays::ids),
    packedField(fields::kDenseLat, "DenseNodes lat", &DenseNodeArrays::lats),
    packedField(fields::kDenseLon, "DenseNodes lon", &DenseNodeArrays::lons),
    packedField(fields::kDenseKeysVals, "DenseNodes keys_vals", &DenseNodeArrays::keysVals),
};

// Node ids are read as sint64 here, while ways and relations read the same field number as int64,
// so the id rule cannot be shared between the tables.
constexpr FieldRule<PlainNodeFields> kPlainNodeRules[] = {
    scalarField(fields::kElementId, FieldCoding::Sint64, &PlainNodeFields::id),
    packedField(fields::kElementKeys, "Node keys", &PlainNodeFields::keys),
    packedField(fields::kElementVals, "Node vals", &PlainNodeFields::vals),
    scalarField(fields::kNodeLat, FieldCoding::Sint64, &PlainNodeFields::lat),
    scalarField(fields::kNodeLon, FieldCoding::Sint64, &PlainNodeFields::lon),
};

constexpr FieldRule<WayFields> kWayRules[] = {
    scalarField(fields::kElementId, FieldCoding::Int64, &WayFields::id),
    packedField(fields::kElementKeys, "Way keys", &WayFields::keys),
    packedField(fields::kElementVals, "Way vals", &WayFields::vals),
    packedField(fields::kWayRefs, "Way refs", &WayFields::refs),
};

constexpr FieldRule<RelationFields> kRelationRules[] = {
    scalarField(fields::kElementId, FieldCoding::Int64, &RelationFields::id),
    packedField(fields::kElementKeys, "Relation keys", &RelationFields::keys),
    packedField(fields::kElementVals, "Relation vals", &RelationFields::vals),
    packedField(fields::kRelationRoles, "Relation roles_sid", &RelationFields::roles),
    packedField(fields::kRelationMemberIds, "Relation memids", &RelationFields::memberIds),
    packedField(fields::kRelationMemberTypes, "Relation types", &RelationFields::memberTypes),
};

// Packed fields must be packed (every writer packs them).
PackedVarints packed(MessageView &message, const char *what) {
  // A repeated field written unpacked arrives as separate scalar values, not as one run of bytes
  // that a PackedVarints could view, so it ends in an error here.
  if (message.type() != pbf_wire::WireType::LengthDelimited)
    throw PbfWireError(std::string(what) + " is not a packed array");
  return PackedVarints(message.bytes());
}

template <typename Record>
void readField(MessageView &message, const FieldRule<Record> &rule, Record &record) {
  // Between two calls of next() a field is either read here or skipped in readFields, one or the
  // other. A new coding needs its own case, or its field would be neither.
  switch (rule.coding) {
    case FieldCoding::Packed: record.*rule.array = packed(message, rule.name); break;
    case FieldCoding::Int64: record.*rule.scalar = message.int64(); break;
    case FieldCoding::Sint64: record.*rule.scalar = message.sint64(); break;
  }
}

// The one walk over a message's fields: each field a rule names is read
// into the record (a later occurrence replacing an earlier one), any other
// is skipped.
template <typename Record, std::size_t RuleCount>
Record readFields(std::string_view bytes, const FieldRule<Record> (&rules)[RuleCount]) {
  // Scalars start as empty optionals and stay empty when the input lacks the field, which lets the
  // readers tell a missing id from an id of 0.
  Record record;
  MessageView message(bytes);
  while (message.next()) {
    // A linear search is enough for tables of four to six rules. If two rules had the same number,
    // the first would take the field.
    const FieldRule<Record> *rule = std::find_if(std::begin(rules), std::end(rules), [&](const FieldRule<Record> &r) {
      return r.number == message.field();
    });
    if (rule == std::end(rules))
      message.skip();
    else
      readField(message, *rule, record);
  }
  return record;
}

// "<subject>: <array> has <n> entries, fewer than the <m> of <than>".
[[noreturn]] void throwShorter(const char *array, std::size_t length, const char *than, std::size_t thanLength,
                               const std::string &subject) {
  throw PbfWireError(subject + ": " + array + " has " + std::to_string(length) + " entries, fewer than the " +
                     std::to_string(thanLength) + " of " + than);
}

[[noreturn]] void throwMissingField(const char *element, const char *field) {
  throw PbfWireError(std::string("a ") + element + " has no " + field);
}

// Refuses an array that is shorter than the one it runs parallel to; equal or surplus lengths
// pass, so each index of `than` also exists in `array`. With 3 keys and 2 vals, way 17 gives "way
// 17: vals has 2 entries, fewer than the 3 of keys". The id is printed as unsigned, so -1 would
// show as 18446744073709551615.
void requireAtLeast(const PackedVarints &array, const char *name, const PackedVarints &than, const char *thanName,
                    const char *element, std::int64_t id) {
  if (array.size() < than.size())
    throwShorter(name, array.size(), thanName, than.size(),
                 std::string(element) + " " + std::to_string(static_cast<std::uint64_t>(id)));
}

}  // namespace

DenseNodeArrays readDenseNodes(std::string_view bytes) {
  DenseNodeArrays dense = readFields(bytes, kDenseRules);
  // The ids set the node count that both coordinate arrays must reach. keys_vals is left out of
  // the comparison because it does not hold one entry per node.
  const std::size_t count = dense.ids.size();
  if (dense.lats.size() < count) throwShorter("lat", dense.lats.size(), "id", count, "DenseNodes");
  if (dense.lons.size() < count) throwShorter("lon", dense.lons.size(), "id", count, "DenseNodes");
  return dense;
}

PlainNodeFields readPlainNode(std::string_view bytes) {
  PlainNodeFields node = readFields(bytes, kPlainNodeRules);
  // This has to come before requireAtLeast, whose argument dereferences the optional id.
  if (!node.id) throwMissingField("Node", "id");
  // When both coordinates are missing, the error names lat.
  if (!node.lat || !node.lon) throwMissingField("Node", node.lat ? "lon" : "lat");
  requireAtLeast(node.vals, "vals", node.keys, "keys", "node", *node.id);
  return node;
}

WayFields readWay(std::string_view bytes) {
  WayFields way = readFields(bytes, kWayRules);
  if (!way.id) throwMissingField("Way", "id");
  requireAtLeast(way.vals, "vals", way.keys, "keys", "way", *way.id);
  return way;
}

RelationFields readRelation(std::string_view bytes) {
  RelationFields relation = readFields(bytes, kRelationRules);
  if (!relation.id) throwMissingField("Relation", "id");
  const std::int64_t id = *relation.id;
  requireAtLeast(relation.vals, "vals", relation.keys, "keys", "relation", id);
  // Member ids are the yardstick for both roles and types, so a relation without members passes
  // with all three arrays empty.
  requireAtLeast(relation.roles, "roles_sid", relation.memberIds, "memids", "relation", id);
  requireAtLeast(relation.memberTypes, "types", relation.memberIds, "memids", "relation", id);
  return relation;
}
