#pragma once
// Decoding one data block of a PBF file in one reading pass: the groups of
// the pass's kind are decoded (plain and dense nodes in the node pass, ways
// in the way pass, relations tagged type=multipolygon in the relation pass),
// each object the script must see is shown to the task's processor, and each
// group's elements go into the ElementStore in one append.
//
// The block is read in place (PrimitiveBlockView): tags reach the script as
// views into the block's string table, and nothing is allocated per element
// beyond the stored id lists. Every index and array length is checked; a
// block that breaks the format ends in PbfCorruptError naming its number and
// byte offset.
//
// The processor is a template parameter so that the decoding can be checked
// with a recording double; the program uses OsmLuaProcessing.

#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/run_failure.h"
#include "readers/pbf_block_view.h"
#include "readers/pbf_error.h"
#include "readers/pbf_frames.h"
#include "script/osm_tag_list.h"
#include "store/element_store.h"

// Where one data block lies: its Blob's stream position and the BlobHeader's
// datasize.
struct BlockSpan {
  std::int64_t offset = 0;
  std::int64_t length = 0;
};

// What decoding a block in one pass found.
struct BlockOutcome {
  // No later pass has work in the block: it can be dropped.
  bool consumed = false;
  // Every kind of element the block holds (PbfPass bits), so later passes
  // can skip it without inflating it again.
  BlockKinds kinds = 0;
  // Every relation of the block, whatever its type: the relation pass
  // numbers them by their position in the input.
  std::uint64_t relationCount = 0;
};

// The part of a block's relations that one relation-pass task decodes: the
// relations at positions [first, last) of the block, counted over all its
// relations in file order. The relation at position p gives its outputs the
// synthetic id firstSyntheticId - p, so each id follows from the relation's
// place in the input, not from which task came to it first.
struct RelationShare {
  std::uint64_t first = 0;
  std::uint64_t last = UINT64_MAX;
  std::uint64_t firstSyntheticId = UINT64_MAX - 1;
};

// Thrown out of a block when another task has already failed the run: the
// task ends quietly, the first failure having said all there is to say.
struct RunAlreadyFailed {};

// "Block <number>/<count> ways <w> relations <r>", store size first when the
// store files hold anything, eight blanks and a carriage return; one write.
void printBlockProgress(std::uint64_t blockNumber, std::uint64_t blockCount, const GroupView &group);

namespace pbf_detail {

using pbf_wire::MessageView;
using pbf_wire::PackedVarints;
namespace fields = pbf_fields;

// Per-thread scratch reused block after block: the block's views, the
// node-key marks, one batch of each kind and the tag list of one object.
struct DecodeScratch {
  PrimitiveBlockView block;
  NodeKeyPositions nodeKeys;
  std::vector<NodeRecord> nodes;
  std::vector<WayRecord> ways;
  std::vector<RelationRecord> relations;
  OsmTagList tags;
};
DecodeScratch &decodeScratch();

inline void stopIfRunFailed() {
  if (runHasFailed()) throw RunAlreadyFailed();
}

// Packed fields must be packed (every writer packs them).
inline PackedVarints packed(MessageView &message, const char *what) {
  if (message.type() != pbf_wire::WireType::LengthDelimited)
    throw PbfWireError(std::string(what) + " is not a packed array");
  return PackedVarints(message.bytes());
}

[[noreturn]] void throwShorter(const char *array, std::size_t length, const char *than, std::size_t thanLength,
                               const std::string &subject);

inline void requireAtLeast(const PackedVarints &array, const char *name, const PackedVarints &than,
                           const char *thanName, const char *element, std::uint64_t id) {
  if (array.size() < than.size())
    throwShorter(name, array.size(), thanName, than.size(), std::string(element) + " " + std::to_string(id));
}

[[noreturn]] void throwMissingField(const char *element, const char *field);
[[noreturn]] void throwKeysValsUnterminated(std::uint64_t nodeId);
[[noreturn]] void throwUnknownMemberType(std::uint64_t relationId, std::uint64_t type);

// Appends key/value pairs read from two packed index arrays, checking each.
inline void appendTags(const PrimitiveBlockView &block, PackedVarints keys, PackedVarints vals, OsmTagList &tags) {
  for (std::size_t j = 0, n = keys.size(); j < n; ++j) {
    const std::uint64_t key = keys.next();
    const std::uint64_t value = vals.next();
    tags.push_back(OsmTag{block.string(key), block.string(value)});
  }
}

template <typename Processor>
void showNode(Processor &processor, const NodeRecord &node, const OsmTagList &tags) {
  stopIfRunFailed();
  processor.processNode(node.first, node.second, tags);
}

inline void storeNodes(ElementStore &store, std::vector<NodeRecord> &batch) {
  if (store.compact)
    store.writeCompactNodes(batch);
  else
    store.appendNodes(batch);
  batch.clear();
}

// A way or relation whose processing fails is reported and the next one goes
// on; the element is already in the batch. One write, so that reports of
// other tasks never cut into it.
void reportSkippedElement(const std::out_of_range &e);

}  // namespace pbf_detail

// Dense nodes: ids and coordinates delta coded, tags in one keys_vals array
// with a 0 after each node's pairs. True when the group has a dense member.
template <typename Processor>
bool decodeDenseNodes(ElementStore &store, Processor &processor, const GroupView &group,
                      const PrimitiveBlockView &block, const NodeKeyPositions &nodeKeys) {
  using namespace pbf_detail;
  if (!group.hasDense) return false;
  PackedVarints ids, lats, lons, keysVals;
  MessageView dense(group.dense);
  while (dense.next()) {
    switch (dense.field()) {
      case fields::kDenseId:
        ids = packed(dense, "DenseNodes id");
        break;
      case fields::kDenseLat:
        lats = packed(dense, "DenseNodes lat");
        break;
      case fields::kDenseLon:
        lons = packed(dense, "DenseNodes lon");
        break;
      case fields::kDenseKeysVals:
        keysVals = packed(dense, "DenseNodes keys_vals");
        break;
      default:
        dense.skip();
    }
  }
  const std::size_t count = ids.size();
  if (lats.size() < count) throwShorter("lat", lats.size(), "id", count, "DenseNodes");
  if (lons.size() < count) throwShorter("lon", lons.size(), "id", count, "DenseNodes");

  DecodeScratch &scratch = decodeScratch();
  std::vector<NodeRecord> &batch = scratch.nodes;
  batch.clear();
  batch.reserve(count);
  // Sums wrap instead of overflowing: a corrupt delta gives a wrong id, not
  // undefined behaviour.
  std::uint64_t id = 0, lat = 0, lon = 0;
  std::size_t tagValuesLeft = keysVals.size();
  for (std::size_t i = 0; i < count; ++i) {
    id += static_cast<std::uint64_t>(ids.nextSigned());
    lat += static_cast<std::uint64_t>(lats.nextSigned());
    lon += static_cast<std::uint64_t>(lons.nextSigned());
    batch.emplace_back(id, block.position(static_cast<std::int64_t>(lat), static_cast<std::int64_t>(lon)));
    if (keysVals.empty()) continue;

    // One walk finds the node's end and whether a listed key is among its
    // pairs; a second walk over the same pairs builds the tags only then.
    const PackedVarints pairs = keysVals;
    bool shown = false;
    std::size_t pairCount = 0;
    for (;;) {
      if (tagValuesLeft == 0) throwKeysValsUnterminated(id);
      const std::uint64_t key = keysVals.next();
      --tagValuesLeft;
      if (key == 0) break;
      if (tagValuesLeft == 0) throwKeysValsUnterminated(id);
      const std::uint64_t value = keysVals.next();
      --tagValuesLeft;
      block.checkIndex(key);
      block.checkIndex(value);
      shown = shown || nodeKeys.contains(key);
      ++pairCount;
    }
    if (!shown) continue;
    PackedVarints walk = pairs;
    OsmTagList &tags = scratch.tags;
    tags.clear();
    for (std::size_t j = 0; j < pairCount; ++j) {
      const std::string_view key = block.string(walk.next());
      tags.push_back(OsmTag{key, block.string(walk.next())});
    }
    showNode(processor, batch.back(), tags);
  }
  storeNodes(store, batch);
  return true;
}

// Plain Node messages: the same records, tags and script calls as dense
// nodes, without delta coding. True when the group has at least one.
template <typename Processor>
bool decodePlainNodes(ElementStore &store, Processor &processor, const GroupView &group,
                      const PrimitiveBlockView &block, const NodeKeyPositions &nodeKeys) {
  using namespace pbf_detail;
  if (group.plainNodeCount == 0) return false;
  DecodeScratch &scratch = decodeScratch();
  std::vector<NodeRecord> &batch = scratch.nodes;
  batch.clear();
  batch.reserve(group.plainNodeCount);
  MessageView groupFields(group.bytes);
  while (groupFields.next()) {
    if (groupFields.field() != fields::kGroupNodes) {
      groupFields.skip();
      continue;
    }
    MessageView node(groupFields.bytes());
    bool haveId = false, haveLat = false, haveLon = false;
    std::int64_t id = 0, lat = 0, lon = 0;
    PackedVarints keys, vals;
    while (node.next()) {
      switch (node.field()) {
        case fields::kElementId:
          id = node.sint64();
          haveId = true;
          break;
        case fields::kElementKeys:
          keys = packed(node, "Node keys");
          break;
        case fields::kElementVals:
          vals = packed(node, "Node vals");
          break;
        case fields::kNodeLat:
          lat = node.sint64();
          haveLat = true;
          break;
        case fields::kNodeLon:
          lon = node.sint64();
          haveLon = true;
          break;
        default:
          node.skip();
      }
    }
    if (!haveId) throwMissingField("Node", "id");
    if (!haveLat || !haveLon) throwMissingField("Node", haveLat ? "lon" : "lat");
    const auto nodeId = static_cast<std::uint64_t>(id);
    requireAtLeast(vals, "vals", keys, "keys", "node", nodeId);
    batch.emplace_back(nodeId, block.position(lat, lon));

    bool shown = false;
    PackedVarints keyWalk = keys, valueWalk = vals;
    for (std::size_t j = 0, n = keys.size(); j < n; ++j) {
      const std::uint64_t key = keyWalk.next();
      block.checkIndex(key);
      block.checkIndex(valueWalk.next());
      shown = shown || nodeKeys.contains(key);
    }
    if (!shown) continue;
    OsmTagList &tags = scratch.tags;
    tags.clear();
    appendTags(block, keys, vals, tags);
    showNode(processor, batch.back(), tags);
  }
  storeNodes(store, batch);
  return true;
}

// Ways: node ids delta coded in refs. Each way is in the batch before the
// script sees it, so a way whose processing fails is still stored. True when
// the group has at least one way.
template <typename Processor>
bool decodeWays(ElementStore &store, Processor &processor, const GroupView &group, const PrimitiveBlockView &block) {
  using namespace pbf_detail;
  if (group.wayCount == 0) return false;
  DecodeScratch &scratch = decodeScratch();
  std::vector<WayRecord> &batch = scratch.ways;
  batch.clear();
  // Reserved up front: the script is handed the record's id list, which
  // must not move while later ways are added.
  batch.reserve(group.wayCount);
  MessageView groupFields(group.bytes);
  while (groupFields.next()) {
    if (groupFields.field() != fields::kGroupWays) {
      groupFields.skip();
      continue;
    }
    MessageView way(groupFields.bytes());
    bool haveId = false;
    std::int64_t id = 0;
    PackedVarints keys, vals, refs;
    while (way.next()) {
      switch (way.field()) {
        case fields::kElementId:
          id = way.int64();
          haveId = true;
          break;
        case fields::kElementKeys:
          keys = packed(way, "Way keys");
          break;
        case fields::kElementVals:
          vals = packed(way, "Way vals");
          break;
        case fields::kWayRefs:
          refs = packed(way, "Way refs");
          break;
        default:
          way.skip();
      }
    }
    if (!haveId) throwMissingField("Way", "id");
    const auto wayId = static_cast<std::uint64_t>(id);
    requireAtLeast(vals, "vals", keys, "keys", "way", wayId);

    OsmTagList &tags = scratch.tags;
    tags.clear();
    appendTags(block, keys, vals, tags);

    batch.emplace_back(wayId, WayNodeIds());
    WayNodeIds &nodeIds = batch.back().second;
    nodeIds.reserve(refs.size());
    std::uint64_t nodeId = 0;
    for (std::size_t j = 0, n = refs.size(); j < n; ++j) {
      nodeId += static_cast<std::uint64_t>(refs.nextSigned());
      nodeIds.push_back(nodeId);
    }
    stopIfRunFailed();
    try {
      processor.processWay(wayId, nodeIds, tags);
    } catch (const std::out_of_range &e) {
      reportSkippedElement(e);
    }
  }
  store.appendWays(batch);
  batch.clear();
  return true;
}

// Relations: only those tagged type=multipolygon are taken; their way
// members go to the inner list when their role is "inner", else to the
// outer list. Only the relations within the share are decoded; `position`
// is the block position of the group's first relation. True when the group
// has at least one relation.
template <typename Processor>
bool decodeMultipolygonRelations(ElementStore &store, Processor &processor, const GroupView &group,
                                 const PrimitiveBlockView &block, const RelationShare &share,
                                 std::uint64_t position) {
  using namespace pbf_detail;
  if (group.relationCount == 0) return false;
  const std::int64_t typeIndex = block.findString("type");
  const std::int64_t multipolygonIndex = block.findString("multipolygon");
  const std::int64_t innerIndex = block.findString("inner");
  DecodeScratch &scratch = decodeScratch();
  std::vector<RelationRecord> &batch = scratch.relations;
  batch.clear();
  batch.reserve(group.relationCount);
  MessageView groupFields(group.bytes);
  while (groupFields.next()) {
    if (groupFields.field() != fields::kGroupRelations) {
      groupFields.skip();
      continue;
    }
    const std::uint64_t relationPosition = position++;
    if (relationPosition < share.first) {
      groupFields.skip();
      continue;
    }
    if (relationPosition >= share.last) break;
    MessageView relation(groupFields.bytes());
    bool haveId = false;
    std::int64_t id = 0;
    PackedVarints keys, vals, roles, memberIds, memberTypes;
    while (relation.next()) {
      switch (relation.field()) {
        case fields::kElementId:
          id = relation.int64();
          haveId = true;
          break;
        case fields::kElementKeys:
          keys = packed(relation, "Relation keys");
          break;
        case fields::kElementVals:
          vals = packed(relation, "Relation vals");
          break;
        case fields::kRelationRoles:
          roles = packed(relation, "Relation roles_sid");
          break;
        case fields::kRelationMemberIds:
          memberIds = packed(relation, "Relation memids");
          break;
        case fields::kRelationMemberTypes:
          memberTypes = packed(relation, "Relation types");
          break;
        default:
          relation.skip();
      }
    }
    if (!haveId) throwMissingField("Relation", "id");
    const auto relationId = static_cast<std::uint64_t>(id);
    requireAtLeast(vals, "vals", keys, "keys", "relation", relationId);
    requireAtLeast(roles, "roles_sid", memberIds, "memids", "relation", relationId);
    requireAtLeast(memberTypes, "types", memberIds, "memids", "relation", relationId);

    bool taken = false;
    PackedVarints keyWalk = keys, valueWalk = vals;
    for (std::size_t j = 0, n = keys.size(); j < n; ++j) {
      const std::uint64_t key = keyWalk.next(), value = valueWalk.next();
      block.checkIndex(key);
      block.checkIndex(value);
      taken = taken || (typeIndex >= 0 && multipolygonIndex >= 0 && key == std::uint64_t(typeIndex) &&
                        value == std::uint64_t(multipolygonIndex));
    }
    if (!taken) continue;

    batch.emplace_back();
    RelationRecord &record = batch.back();
    record.id = relationId;
    std::uint64_t memberId = 0;
    for (std::size_t j = 0, n = memberIds.size(); j < n; ++j) {
      memberId += static_cast<std::uint64_t>(memberIds.nextSigned());
      const std::uint64_t role = roles.next();
      const std::uint64_t type = memberTypes.next();
      block.checkIndex(role);
      if (type > Relation::RELATION) throwUnknownMemberType(relationId, type);
      if (type != Relation::WAY) continue;
      (innerIndex >= 0 && role == std::uint64_t(innerIndex) ? record.innerWays : record.outerWays).push_back(memberId);
    }
    OsmTagList &tags = scratch.tags;
    tags.clear();
    appendTags(block, keys, vals, tags);
    stopIfRunFailed();
    try {
      processor.processRelation(relationId, share.firstSyntheticId - relationPosition, record.outerWays,
                                record.innerWays, tags);
    } catch (const std::out_of_range &e) {
      reportSkippedElement(e);
    }
  }
  store.appendRelations(batch);
  batch.clear();
  return true;
}

namespace pbf_detail {

// Decodes every group of the pass's kind; notes in `outcome` the kinds and
// the relation count of all groups.
template <typename Processor>
void decodeGroups(ElementStore &store, Processor &processor, PbfPass pass, std::uint64_t blockNumber,
                  std::uint64_t blockCount, const NodeKeySet &nodeKeySet, const RelationShare &share,
                  BlockOutcome &outcome) {
  DecodeScratch &scratch = decodeScratch();
  const PrimitiveBlockView &block = scratch.block;
  if (pass == PbfPass::Nodes) scratch.nodeKeys.build(block, nodeKeySet);
  for (const std::string_view groupBytes : block.groups()) {
    const GroupView group = GroupView::scan(groupBytes);
    const std::uint64_t relationsBefore = outcome.relationCount;
    outcome.kinds |= group.kinds;
    outcome.relationCount += group.relationCount;
    bool decoded = false;
    switch (pass) {
      case PbfPass::Nodes:
        decoded = decodeDenseNodes(store, processor, group, block, scratch.nodeKeys);
        decoded = decodePlainNodes(store, processor, group, block, scratch.nodeKeys) || decoded;
        break;
      case PbfPass::Ways:
        decoded = decodeWays(store, processor, group, block);
        break;
      case PbfPass::Relations:
        decoded = relationsBefore < share.last && outcome.relationCount > share.first &&
                  decodeMultipolygonRelations(store, processor, group, block, share, relationsBefore);
        break;
    }
    if (decoded) printBlockProgress(blockNumber, blockCount, group);
  }
}

[[noreturn]] void throwCorruptBlock(std::uint64_t blockNumber, const std::string &problem, std::int64_t offset);

}  // namespace pbf_detail

namespace pbf_detail {

// The block's payload, inflated; empty when the input ends before it (the
// stream then reports eof()). Throws PbfCorruptError naming the block.
inline std::string_view readBlockPayload(std::istream &stream, std::uint64_t blockNumber, const BlockSpan &span) {
  try {
    return readBlobPayload(static_cast<std::int32_t>(span.length), stream);
  } catch (const PbfCorruptError &e) {
    throwCorruptBlock(blockNumber, e.problem(), static_cast<std::int64_t>(e.offset()));
  }
}

}  // namespace pbf_detail

// Decodes one block's inflated payload in one pass (in the relation pass
// only the share's relations). Throws PbfCorruptError (without the file's
// name, which the caller adds) when the block breaks the format.
template <typename Processor>
BlockOutcome decodeBlockPayload(ElementStore &store, std::string_view payload, Processor &processor,
                                std::uint64_t blockNumber, std::uint64_t blockCount, const BlockSpan &span,
                                const NodeKeySet &nodeKeySet, PbfPass pass, const RelationShare &share) {
  using namespace pbf_detail;
  BlockOutcome outcome;
  try {
    decodeScratch().block.parse(payload);
    decodeGroups(store, processor, pass, blockNumber, blockCount, nodeKeySet, share, outcome);
  } catch (const PbfWireError &e) {
    throwCorruptBlock(blockNumber, e.what(), span.offset);
  }
  outcome.consumed = (outcome.kinds & kindBit(pass)) != 0 && (outcome.kinds & laterPassKinds(pass)) == 0;
  return outcome;
}

// Reads, inflates and decodes one block in one pass. The stream is at the
// block's Blob. A block cut short by the end of the input is consumed with
// nothing decoded.
template <typename Processor>
BlockOutcome decodePrimitiveBlock(ElementStore &store, std::istream &stream, Processor &processor,
                                  std::uint64_t blockNumber, std::uint64_t blockCount, const BlockSpan &span,
                                  const NodeKeySet &nodeKeySet, PbfPass pass,
                                  const RelationShare &share = RelationShare()) {
  const std::string_view payload = pbf_detail::readBlockPayload(stream, blockNumber, span);
  if (stream.eof()) return BlockOutcome{true, 0, 0};
  return decodeBlockPayload(store, payload, processor, blockNumber, blockCount, span, nodeKeySet, pass, share);
}
