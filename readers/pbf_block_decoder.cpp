#include "readers/pbf_block_decoder.h"

#include <iostream>
#include <sstream>

#include "readers/pbf_element_fields.h"
#include "store/mmap_allocator.h"

namespace {

using pbf_wire::MessageView;
using pbf_wire::PackedVarints;
namespace fields = pbf_fields;

constexpr std::uint64_t kBytesPerGigabyte = 1000000000;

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

DecodeScratch &decodeScratch() {
  thread_local DecodeScratch scratch;
  return scratch;
}

// The members of one kind in a group (plain nodes, ways or relations), in
// file order. The group has been scanned, so every member is a sub-message.
class GroupMembers {
 public:
  GroupMembers(std::string_view group, std::uint32_t field) : fields_(group), field_(field) {}
  bool next(std::string_view &member) {
    while (fields_.next()) {
      if (fields_.field() == field_) {
        member = fields_.bytes();
        return true;
      }
      fields_.skip();
    }
    return false;
  }

 private:
  MessageView fields_;
  std::uint32_t field_;
};

void stopIfRunFailed() {
  if (runHasFailed()) throw RunAlreadyFailed();
}

[[noreturn]] void throwKeysValsUnterminated(std::uint64_t nodeId) {
  throw PbfWireError("DenseNodes keys_vals ends without the 0 that closes the tags of node " + std::to_string(nodeId));
}

[[noreturn]] void throwUnknownMemberType(std::uint64_t relationId, std::uint64_t type) {
  throw PbfWireError("relation " + std::to_string(relationId) + " has a member of the unknown type " +
                     std::to_string(type));
}

[[noreturn]] void throwCorruptBlock(std::uint64_t blockNumber, const std::string &problem, std::int64_t offset) {
  throw PbfCorruptError("block " + std::to_string(blockNumber) + ": " + problem, static_cast<std::uint64_t>(offset));
}

// Checks every key/value index of two parallel arrays against the string
// table; true when `match` holds for one of the pairs.
template <typename Match>
bool checkTags(const PrimitiveBlockView &block, PackedVarints keys, PackedVarints vals, Match match) {
  bool found = false;
  for (std::size_t j = 0, n = keys.size(); j < n; ++j) {
    const std::uint64_t key = keys.next(), value = vals.next();
    block.checkIndex(key);
    block.checkIndex(value);
    found = found || match(key, value);
  }
  return found;
}

// The object's tags, in place of the previous object's, read from two
// parallel index arrays, checking each.
const OsmTagList &tagsOf(const PrimitiveBlockView &block, PackedVarints keys, PackedVarints vals, OsmTagList &tags) {
  tags.clear();
  for (std::size_t j = 0, n = keys.size(); j < n; ++j) {
    const std::uint64_t key = keys.next();
    const std::uint64_t value = vals.next();
    tags.push_back(OsmTag{block.string(key), block.string(value)});
  }
  return tags;
}

// One dense node's pairs in keys_vals: where they start, how many there
// are, and whether a listed key is among them.
struct DenseNodeTags {
  PackedVarints pairs;
  std::size_t pairCount = 0;
  bool shown = false;
};

// Walks one node's pairs up to the 0 that closes them, checking each index;
// `valuesLeft` counts what is left of keys_vals.
DenseNodeTags scanDenseNodeTags(PackedVarints &keysVals, std::size_t &valuesLeft, std::uint64_t id,
                                const PrimitiveBlockView &block, const NodeKeyPositions &nodeKeys) {
  DenseNodeTags tags{keysVals};
  for (;;) {
    if (valuesLeft == 0) throwKeysValsUnterminated(id);
    const std::uint64_t key = keysVals.next();
    --valuesLeft;
    if (key == 0) return tags;
    if (valuesLeft == 0) throwKeysValsUnterminated(id);
    const std::uint64_t value = keysVals.next();
    --valuesLeft;
    block.checkIndex(key);
    block.checkIndex(value);
    tags.shown = tags.shown || nodeKeys.contains(key);
    ++tags.pairCount;
  }
}

const OsmTagList &denseTagsOf(const PrimitiveBlockView &block, DenseNodeTags found, OsmTagList &tags) {
  tags.clear();
  for (std::size_t j = 0; j < found.pairCount; ++j) {
    const std::string_view key = block.string(found.pairs.next());
    tags.push_back(OsmTag{key, block.string(found.pairs.next())});
  }
  return tags;
}

void showNode(ElementSink &sink, const NodeRecord &node, const OsmTagList &tags) {
  stopIfRunFailed();
  sink.processNode(node.first, node.second, tags);
}

// A way or relation whose processing fails is reported and the next one goes
// on; the element is already in the batch. One write, so that reports of
// other tasks never cut into it.
template <typename Show>
void showSkippingFailure(Show show) {
  stopIfRunFailed();
  try {
    show();
  } catch (const std::out_of_range &e) {
    std::cerr << ("\n" + std::string(e.what()) + "\n") << std::flush;
  }
}

// A kind's batch, emptied, with room reserved for the group's elements.
template <typename Record>
std::vector<Record> &emptiedBatch(std::vector<Record> &batch, std::size_t count) {
  batch.clear();
  batch.reserve(count);
  return batch;
}

void storeNodes(ElementStore &store, std::vector<NodeRecord> &batch) {
  if (store.compact)
    store.writeCompactNodes(batch);
  else
    store.appendNodes(batch);
  batch.clear();
}

// Dense nodes: ids and coordinates delta coded, tags in one keys_vals array
// with a 0 after each node's pairs. True when the group has a dense member.
bool decodeDenseNodes(ElementStore &store, ElementSink &sink, const GroupView &group, DecodeScratch &scratch) {
  if (!group.hasDense) return false;
  DenseNodeArrays dense = readDenseNodes(group.dense);
  const std::size_t count = dense.ids.size();
  std::vector<NodeRecord> &batch = emptiedBatch(scratch.nodes, count);
  // Sums wrap instead of overflowing: a corrupt delta gives a wrong id, not
  // undefined behaviour.
  std::uint64_t id = 0, lat = 0, lon = 0;
  std::size_t valuesLeft = dense.keysVals.size();
  for (std::size_t i = 0; i < count; ++i) {
    id += static_cast<std::uint64_t>(dense.ids.nextSigned());
    lat += static_cast<std::uint64_t>(dense.lats.nextSigned());
    lon += static_cast<std::uint64_t>(dense.lons.nextSigned());
    batch.emplace_back(id, scratch.block.position(static_cast<std::int64_t>(lat), static_cast<std::int64_t>(lon)));
    if (dense.keysVals.empty()) continue;
    // One walk finds the node's end and whether a listed key is among its
    // pairs; a second walk over the same pairs builds the tags only then.
    const DenseNodeTags found = scanDenseNodeTags(dense.keysVals, valuesLeft, id, scratch.block, scratch.nodeKeys);
    if (found.shown) showNode(sink, batch.back(), denseTagsOf(scratch.block, found, scratch.tags));
  }
  storeNodes(store, batch);
  return true;
}

// Plain Node messages: the same records, tags and script calls as dense
// nodes, without delta coding. True when the group has at least one.
bool decodePlainNodes(ElementStore &store, ElementSink &sink, const GroupView &group, DecodeScratch &scratch) {
  if (group.plainNodeCount == 0) return false;
  const PrimitiveBlockView &block = scratch.block;
  std::vector<NodeRecord> &batch = emptiedBatch(scratch.nodes, group.plainNodeCount);
  GroupMembers members(group.bytes, fields::kGroupNodes);
  for (std::string_view bytes; members.next(bytes);) {
    const PlainNodeFields node = readPlainNode(bytes);
    batch.emplace_back(static_cast<std::uint64_t>(*node.id), block.position(*node.lat, *node.lon));
    const bool shown = checkTags(block, node.keys, node.vals,
                                 [&](std::uint64_t key, std::uint64_t) { return scratch.nodeKeys.contains(key); });
    if (shown) showNode(sink, batch.back(), tagsOf(block, node.keys, node.vals, scratch.tags));
  }
  storeNodes(store, batch);
  return true;
}

// The way's node ids, delta coded in refs.
void readWayNodeIds(PackedVarints refs, WayNodeIds &nodeIds) {
  nodeIds.reserve(refs.size());
  std::uint64_t nodeId = 0;
  for (std::size_t j = 0, n = refs.size(); j < n; ++j) {
    nodeId += static_cast<std::uint64_t>(refs.nextSigned());
    nodeIds.push_back(nodeId);
  }
}

// Ways: each way is in the batch before the script sees it, so a way whose
// processing fails is still stored. Only the ways within the share are
// taken; `position` is the block position of the group's first way. True
// when the group has at least one way.
bool decodeWays(ElementStore &store, ElementSink &sink, const GroupView &group, const BlockShare &share,
                std::uint64_t position, DecodeScratch &scratch) {
  if (group.wayCount == 0) return false;
  // Reserved up front: the script is handed the record's id list, which
  // must not move while later ways are added.
  std::vector<WayRecord> &batch = emptiedBatch(scratch.ways, group.wayCount);
  GroupMembers members(group.bytes, fields::kGroupWays);
  for (std::string_view bytes; members.next(bytes);) {
    const std::uint64_t wayPosition = position++;
    if (wayPosition < share.first) continue;
    if (wayPosition >= share.last) break;
    const WayFields way = readWay(bytes);
    const auto wayId = static_cast<std::uint64_t>(*way.id);
    const OsmTagList &tags = tagsOf(scratch.block, way.keys, way.vals, scratch.tags);
    batch.emplace_back(wayId, WayNodeIds());
    const WayNodeIds &nodeIds = batch.back().second;
    readWayNodeIds(way.refs, batch.back().second);
    showSkippingFailure([&] { sink.processWay(wayId, nodeIds, tags); });
  }
  store.appendWays(batch);
  batch.clear();
  return true;
}

// The string-table entries that pick multipolygons and their inner members
// out of a block; -1 where the block lacks one.
struct MultipolygonStrings {
  std::int64_t type, multipolygon, inner;

  explicit MultipolygonStrings(const PrimitiveBlockView &block)
      : type(block.findString("type")),
        multipolygon(block.findString("multipolygon")),
        inner(block.findString("inner")) {}
  bool isMultipolygonTag(std::uint64_t key, std::uint64_t value) const {
    return type >= 0 && multipolygon >= 0 && key == std::uint64_t(type) && value == std::uint64_t(multipolygon);
  }
  bool isInner(std::uint64_t role) const { return inner >= 0 && role == std::uint64_t(inner); }
};

// The relation's way members: to the inner list when their role is "inner",
// else to the outer list. Every role is checked and every type known.
void readMultipolygonMembers(const RelationFields &relation, const PrimitiveBlockView &block,
                             const MultipolygonStrings &strings, RelationRecord &record) {
  PackedVarints memberIds = relation.memberIds, roles = relation.roles, types = relation.memberTypes;
  std::uint64_t memberId = 0;
  for (std::size_t j = 0, n = memberIds.size(); j < n; ++j) {
    memberId += static_cast<std::uint64_t>(memberIds.nextSigned());
    const std::uint64_t role = roles.next();
    const std::uint64_t type = types.next();
    block.checkIndex(role);
    if (type > Relation::RELATION) throwUnknownMemberType(record.id, type);
    if (type != Relation::WAY) continue;
    (strings.isInner(role) ? record.innerWays : record.outerWays).push_back(memberId);
  }
}

// Reads one relation and, when it is a multipolygon, stores and shows it as
// the relation at `position` of the block.
void decodeRelation(std::string_view bytes, std::uint64_t position, ElementSink &sink, const BlockShare &share,
                    const MultipolygonStrings &strings, DecodeScratch &scratch) {
  const RelationFields relation = readRelation(bytes);
  const auto relationId = static_cast<std::uint64_t>(*relation.id);
  const PrimitiveBlockView &block = scratch.block;
  const bool taken = checkTags(block, relation.keys, relation.vals, [&](std::uint64_t key, std::uint64_t value) {
    return strings.isMultipolygonTag(key, value);
  });
  if (!taken) return;
  scratch.relations.emplace_back();
  RelationRecord &record = scratch.relations.back();
  record.id = relationId;
  readMultipolygonMembers(relation, block, strings, record);
  const OsmTagList &tags = tagsOf(block, relation.keys, relation.vals, scratch.tags);
  showSkippingFailure([&] {
    sink.processRelation(relationId, share.firstSyntheticId - position, record.outerWays, record.innerWays, tags);
  });
}

// Relations: only those tagged type=multipolygon are taken, and only those
// within the share; `position` is the block position of the group's first
// relation. True when the group has at least one relation.
bool decodeMultipolygonRelations(ElementStore &store, ElementSink &sink, const GroupView &group,
                                 const BlockShare &share, std::uint64_t position, DecodeScratch &scratch) {
  if (group.relationCount == 0) return false;
  const MultipolygonStrings strings(scratch.block);
  // Reserved up front, as the script is handed each record's id lists.
  std::vector<RelationRecord> &batch = emptiedBatch(scratch.relations, group.relationCount);
  GroupMembers members(group.bytes, fields::kGroupRelations);
  for (std::string_view bytes; members.next(bytes);) {
    const std::uint64_t relationPosition = position++;
    if (relationPosition < share.first) continue;
    if (relationPosition >= share.last) break;
    decodeRelation(bytes, relationPosition, sink, share, strings, scratch);
  }
  store.appendRelations(batch);
  batch.clear();
  return true;
}

// What one reading pass asks of the groups of a block.
struct PassTask {
  ElementStore &store;
  ElementSink &sink;
  PbfPass pass;
  const BlockShare &share;
};

// The elements of the pass's kind in the block before the group.
struct ElementsBefore {
  std::uint64_t ways = 0;
  std::uint64_t relations = 0;
};

// Whether the `count` elements from block position `before` on meet the
// share.
bool meetsShare(const BlockShare &share, std::uint64_t before, std::uint64_t count) {
  return before < share.last && before + count > share.first;
}

// Decodes one group in the task's pass; true when it had elements of the
// pass's kind within the task's share.
bool decodeGroup(const PassTask &task, const GroupView &group, const ElementsBefore &before, DecodeScratch &scratch) {
  switch (task.pass) {
    case PbfPass::Nodes: {
      const bool dense = decodeDenseNodes(task.store, task.sink, group, scratch);
      return decodePlainNodes(task.store, task.sink, group, scratch) || dense;
    }
    case PbfPass::Ways:
      return meetsShare(task.share, before.ways, group.wayCount) &&
             decodeWays(task.store, task.sink, group, task.share, before.ways, scratch);
    case PbfPass::Relations:
      return meetsShare(task.share, before.relations, group.relationCount) &&
             decodeMultipolygonRelations(task.store, task.sink, group, task.share, before.relations, scratch);
  }
  return false;
}

// Decodes every group of the pass's kind; notes in `outcome` the kinds and
// the way and relation counts of all groups.
void decodeGroups(const PassTask &task, std::uint64_t blockNumber, std::uint64_t blockCount,
                  const NodeKeySet &nodeKeySet, BlockOutcome &outcome) {
  DecodeScratch &scratch = decodeScratch();
  if (task.pass == PbfPass::Nodes) scratch.nodeKeys.build(scratch.block, nodeKeySet);
  for (const std::string_view groupBytes : scratch.block.groups()) {
    const GroupView group = GroupView::scan(groupBytes);
    const ElementsBefore before{outcome.wayCount, outcome.relationCount};
    outcome.kinds |= group.kinds;
    outcome.wayCount += group.wayCount;
    outcome.relationCount += group.relationCount;
    if (decodeGroup(task, group, before, scratch)) printBlockProgress(blockNumber, blockCount, group);
  }
}

}  // namespace

void printBlockProgress(std::uint64_t blockNumber, std::uint64_t blockCount, const GroupView &group) {
  std::ostringstream line;
  const std::uint64_t storeBytes = storeFileBytes();
  if (storeBytes != 0) line << "Store size " << storeBytes / kBytesPerGigabyte << "G | ";
  line << "Block " << blockNumber << "/" << blockCount << " ways " << group.wayCount << " relations "
       << group.relationCount << "        \r";
  std::cout << line.str() << std::flush;
}

namespace pbf_detail {

std::string_view readBlockPayload(std::istream &stream, std::uint64_t blockNumber, const BlockSpan &span) {
  try {
    return readBlobPayload(static_cast<std::int32_t>(span.length), stream);
  } catch (const PbfCorruptError &e) {
    throwCorruptBlock(blockNumber, e.problem(), static_cast<std::int64_t>(e.offset()));
  }
}

BlockOutcome decodePayload(ElementStore &store, std::string_view payload, ElementSink &sink, std::uint64_t blockNumber,
                           std::uint64_t blockCount, const BlockSpan &span, const NodeKeySet &nodeKeySet, PbfPass pass,
                           const BlockShare &share) {
  BlockOutcome outcome;
  try {
    decodeScratch().block.parse(payload);
    decodeGroups(PassTask{store, sink, pass, share}, blockNumber, blockCount, nodeKeySet, outcome);
  } catch (const PbfWireError &e) {
    throwCorruptBlock(blockNumber, e.what(), span.offset);
  }
  outcome.consumed = (outcome.kinds & kindBit(pass)) != 0 && (outcome.kinds & laterPassKinds(pass)) == 0;
  return outcome;
}

}  // namespace pbf_detail
