/*
 * Feeds hand-made blocks through decodePrimitiveBlock one pass at a time and checks the element
 * store, the objects shown to a recording processor, and the outcome returned. The store, the
 * shown objects and the node keys belong to the fixture, so results add up over the passes of one
 * test. Outside compact mode, tests sort nodes or ways by id before looking one up. Blocks that
 * break the format go through the passes in turn until one throws, and the full message is
 * compared.
 */
#include "readers/pbf_block_decoder.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/run_failure.h"
#include "store/store_error.h"
#include "tests/support/pbf_writer.h"
#include "tests/support/recording_processor.h"

namespace {

using Tags = std::vector<std::pair<std::string, std::string>>;

// Each test gets a fresh fixture, with an empty store and nothing shown.
class BlockDecoding : public testing::Test {
 protected:
  void SetUp() override { resetRunFailureForTesting(); }

  // Decodes one block (bytes of a PrimitiveBlock, framed as a Blob) in one pass.
  BlockOutcome decode(const std::string &blockBytes, PbfPass pass, std::uint64_t blockNumber = 0) {
    const std::string blob = encodeBlob(blockBytes);
    std::istringstream stream(blob);
    RecordingProcessor processor(shown);
    // The span starts at 0 and covers the whole stream, because the blob is written without a
    // header in front. The 1 is the block count that the progress line prints, as in "Block 17/1".
    return decodePrimitiveBlock(store, stream, processor, blockNumber, 1,
                                BlockSpan{0, static_cast<std::int64_t>(blob.size())}, nodeKeys, pass);
  }
  // Serialised with the partial variant, which accepts a message whose required fields are
  // missing.
  BlockOutcome decode(const PrimitiveBlock &block, PbfPass pass) {
    return decode(block.SerializePartialAsString(), pass);
  }

  // Runs all three passes over one block as the reader would, with the sorts.
  void decodeInEveryPass(const PrimitiveBlock &block) {
    for (const PbfPass pass : {PbfPass::Nodes, PbfPass::Ways, PbfPass::Relations}) {
      decode(block, pass);
      if (pass == PbfPass::Nodes) store.orderNodesById(1);
      if (pass == PbfPass::Ways) store.orderWaysById(1);
    }
  }

  ElementStore store;
  ShownObjects shown;
  // A node is shown to the processor if it has at least one of these keys; the others are just
  // stored. Tests may replace the set before decoding.
  NodeKeySet nodeKeys{"amenity", "shop"};
};

// A block with one dense group, given its granularity and offsets.
PrimitiveBlock denseBlock(std::int32_t granularity, std::int64_t latOffset, std::int64_t lonOffset, std::int64_t latSum,
                          std::int64_t lonSum) {
  PrimitiveBlock block;
  // String 0 is left empty because dense nodes use index 0 to end a node's tags.
  block.mutable_stringtable()->add_s("");
  // Default values are left out of the block, so these cases also test the defaults that the
  // decoder assumes.
  if (granularity != 100) block.set_granularity(granularity);
  if (latOffset != 0) block.set_lat_offset(latOffset);
  if (lonOffset != 0) block.set_lon_offset(lonOffset);
  DenseNodes *dense = block.add_primitivegroup()->mutable_dense();
  // Dense values are stored as differences from the node before. With a single node the first
  // difference is the sum itself.
  dense->add_id(7);
  dense->add_lat(latSum);
  dense->add_lon(lonSum);
  return block;
}

// A position in nanodegrees is offset + granularity * sum, and dividing by 100 gives the stored
// unit of 1e-7 degree.
struct ScaleCase {
  const char *name;
  std::int32_t granularity;
  std::int64_t latOffset, lonOffset, latSum, lonSum;
  LatpLon expected;  // latp from trunc(projectLatitude(lat) * 1e7), worked out once in Python
};

// GoogleTest finds this function by argument type and prints the case's name instead of its raw
// bytes.
void PrintTo(const ScaleCase &c, std::ostream *os) { *os << c.name; }

class DenseScale : public BlockDecoding, public testing::WithParamInterface<ScaleCase> {};

TEST_P(DenseScale, GivesThePosition) {
  const ScaleCase &c = GetParam();
  decode(denseBlock(c.granularity, c.latOffset, c.lonOffset, c.latSum, c.lonSum), PbfPass::Nodes);
  // Nodes are looked up by id, so they have to be sorted first.
  store.orderNodesById(1);
  EXPECT_EQ(store.nodeAt(7), c.expected);
}

// For example, granularity 1000 and sum 1000 give 1,000,000 nanodegrees, stored as 10000. An
// offset of 1000 with sum 5 gives 1000 + 500 = 1500, stored as 15. Granularity 10 and sum -15 give
// -150, or -1.5 units, which becomes -1 and not -2. Latitudes are also projected, so 51.5 degrees
// is stored as 602789236, and 89 degrees is held at the limit before projection.
INSTANTIATE_TEST_SUITE_P(
    Cases, DenseScale,
    testing::Values(ScaleCase{"defaults: the sums themselves", 100, 0, 0, 515000000, -1234567, {602789236, -1234567}},
                    ScaleCase{"granularity 1000", 1000, 0, 0, 0, 1000, {0, 10000}},
                    ScaleCase{"lon offset in nanodegrees", 100, 0, 1000, 0, 5, {0, 15}},
                    ScaleCase{"lat offset", 100, -33250000000, 0, 0, 0, {-352906257, 0}},
                    ScaleCase{"division truncates toward zero", 10, 0, 0, 0, -15, {0, -1}},
                    ScaleCase{"latitude clamped", 100, 0, 0, 890000000, 0, {1801029268, 0}}),
    [](const auto &info) {
      std::string name = info.param.name;
      // Test names may hold letters, digits and underscores, so other characters are replaced. The
      // cast is needed because isalnum is undefined for negative char values.
      for (char &c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// The same nodes, dense or plain: both decode alike.
struct NodeGroupKind {
  const char *name;
  // A pointer to the builder method that writes the nodes, so that one test body serves both
  // encodings.
  PrimitiveBlockBuilder &(PrimitiveBlockBuilder::*add)(const std::vector<TestNode> &);
};

class NodeGroups : public BlockDecoding, public testing::WithParamInterface<NodeGroupKind> {
 protected:
  PrimitiveBlock block(const std::vector<TestNode> &nodes) {
    PrimitiveBlockBuilder builder;
    (builder.*GetParam().add)(nodes);
    return builder.block();
  }
};

// Node 1 has one listed key, "amenity", and is shown with all three of its tags, in their order.
// Nodes 2 and 3 have none and aren't shown, but ways may need their positions, so all four are
// stored.
TEST_P(NodeGroups, ShowOnlyNodesWithAListedKeyWithAllTheirTags) {
  const BlockOutcome outcome = decode(block({{1, 51.5, -0.1, {{"name", "The Bell"}, {"amenity", "pub"}, {"x", "y"}}},
                                             {2, 10.0, 20.0, {{"name", "no listed key"}}},
                                             {3, -10.0, -20.0, {}},
                                             {4, 1.0, 2.0, {{"shop", "bakery"}}}}),
                                      PbfPass::Nodes);
  EXPECT_TRUE(outcome.consumed);
  ASSERT_EQ(shown.objects.size(), 2u);
  EXPECT_EQ(shown.objects[0].id, 1u);
  EXPECT_EQ(shown.objects[0].tags, (Tags{{"name", "The Bell"}, {"amenity", "pub"}, {"x", "y"}}));
  EXPECT_EQ(shown.objects[0].position, (LatpLon{602789236, -1000000}));
  EXPECT_EQ(shown.objects[1].id, 4u);
  store.orderNodesById(1);
  EXPECT_EQ(store.nodeCount(), 4u);
  EXPECT_EQ(store.nodeAt(3).lon, -200000000);
}

TEST_P(NodeGroups, WithoutTagsAreStoredButNotShown) {
  decode(block({{5, 1.0, 1.0, {}}, {6, 2.0, 2.0, {}}}), PbfPass::Nodes);
  EXPECT_TRUE(shown.objects.empty());
  EXPECT_EQ(store.nodeCount(), 2u);
}

TEST_P(NodeGroups, GoToTheCompactTableInCompactMode) {
  store.compact = true;
  decode(block({{1, 1.0, 1.0, {}}, {5, 5.0, 5.0, {}}, {3, 3.0, 3.0, {}}}), PbfPass::Nodes);
  // The compact table is indexed by id, so a highest id of 5 means six slots, 0 to 5, and the
  // order in which nodes arrive doesn't matter. No sort is needed before the lookups, and the
  // unused slot 4 throws.
  EXPECT_EQ(store.compactNodeCount(), 6u);
  EXPECT_EQ(store.nodeCount(), 0u);
  EXPECT_EQ(store.nodeAt(5).lon, 50000000);
  EXPECT_THROW(store.nodeAt(4), std::out_of_range);
}

TEST_P(NodeGroups, WithAnIdBeyondTheCompactTableEndTheRunWithTheStoreMessage) {
  store.compact = true;
  // One id is far too large for the table and one is negative; both must end in the same message
  // rather than in a write outside the table.
  for (const std::int64_t id : {std::int64_t(1) << 40, std::int64_t(-1)}) {
    try {
      decode(block({{id, 1.0, 1.0, {}}}), PbfPass::Nodes);
      ADD_FAILURE() << "no error for " << id;
    } catch (const StoreError &e) {
      EXPECT_NE(std::string(e.what()).find("compact mode needs renumbered input"), std::string::npos) << e.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, NodeGroups,
                         testing::Values(NodeGroupKind{"Dense", &PrimitiveBlockBuilder::denseNodes},
                                         NodeGroupKind{"Plain", &PrimitiveBlockBuilder::plainNodes}),
                         [](const auto &info) { return std::string(info.param.name); });

// Keys are compared by string table index. A listed key that isn't in the table has no index, and
// its absence must not be taken for a match with some other string.
TEST_F(BlockDecoding, NodeKeyAbsentFromTheStringTableMatchesNothing) {
  nodeKeys = {"tourism"};
  decode(PrimitiveBlockBuilder().denseNodes({{1, 1.0, 1.0, {{"amenity", "pub"}}}}).block(), PbfPass::Nodes);
  EXPECT_TRUE(shown.objects.empty());
}

TEST_F(BlockDecoding, WaysAreStoredAndShownAWayThatFailsIsReportedAndKept) {
  // The processor fails on way 11. That is reported, but decoding goes on to way 12, and way 11
  // stays in the store for later use.
  shown.failingWays = {11};
  testing::internal::CaptureStderr();
  const BlockOutcome outcome = decode(PrimitiveBlockBuilder()
                                          .ways({{10, {1, 5, 3}, {{"highway", "primary"}, {"name", "A"}}},
                                                 {11, {2, 1}, {}},
                                                 {12, {}, {{"barrier", "wall"}}}})
                                          .block(),
                                      PbfPass::Ways);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nCould not find node of way 11\n");
  EXPECT_TRUE(outcome.consumed);
  ASSERT_EQ(shown.objects.size(), 3u);
  // References are stored as differences, here 1, 4 and -2. They keep their order in the way and
  // aren't sorted.
  EXPECT_EQ(shown.objects[0].ids, (std::vector<std::uint64_t>{1, 5, 3}));
  EXPECT_EQ(shown.objects[0].tags, (Tags{{"highway", "primary"}, {"name", "A"}}));
  EXPECT_EQ(shown.objects[2].id, 12u);
  EXPECT_TRUE(shown.objects[2].ids.empty());
  store.orderWaysById(1);
  EXPECT_EQ(store.wayCount(), 3u);
  EXPECT_EQ(store.wayNodeIds(11).size(), 2u);
  // A way without references is stored and shown too, with an empty list.
  EXPECT_TRUE(store.wayNodeIds(12).empty());
}

TEST_F(BlockDecoding, OnlyMultipolygonRelationsAreTakenWithTheirWayMembersSplitByRole) {
  using T = Relation::MemberType;
  const BlockOutcome outcome =
      decode(PrimitiveBlockBuilder()
                 .relations(
                     {{1,
                       {{T::Relation_MemberType_WAY, 10, "outer"},
                        {T::Relation_MemberType_NODE, 5, ""},
                        {T::Relation_MemberType_WAY, 12, "inner"},
                        {T::Relation_MemberType_WAY, 14, "outline"},
                        {T::Relation_MemberType_RELATION, 9, "inner"},
                        {T::Relation_MemberType_WAY, 3, ""}},
                       {{"type", "multipolygon"}, {"landuse", "forest"}}},
                      {2, {{T::Relation_MemberType_WAY, 10, "outer"}}, {{"type", "boundary"}}},
                      {3, {{T::Relation_MemberType_WAY, 10, "outer"}}, {{"type", "route"}, {"note", "multipolygon"}}}})
                 .block(),
             PbfPass::Relations);
  EXPECT_TRUE(outcome.consumed);
  ASSERT_EQ(shown.objects.size(), 1u);
  EXPECT_EQ(shown.objects[0].id, 1u);
  // Way members whose role isn't exactly "inner" count as outer, so "outline" and an empty role
  // are in this list. Node 5 and relation 9 are dropped, even though the relation's role is
  // "inner".
  EXPECT_EQ(shown.objects[0].ids, (std::vector<std::uint64_t>{10, 14, 3}));
  EXPECT_EQ(shown.objects[0].inner, (std::vector<std::uint64_t>{12}));
  EXPECT_EQ(shown.objects[0].tags, (Tags{{"type", "multipolygon"}, {"landuse", "forest"}}));
  // Relation 3 has the word "multipolygon" under "note", not "type", so key and value must match
  // as a pair.
  EXPECT_EQ(store.relationCount(), 1u);
}

// Neither "type" nor "multipolygon" is in this string table, so no relation in the block can
// qualify. The group still counts as handled; otherwise the block would seem to have work left.
TEST_F(BlockDecoding, RelationsWithoutTheWordsInTheStringTableAreSkippedButTheGroupIsConsumed) {
  const BlockOutcome outcome =
      decode(PrimitiveBlockBuilder().relations({{2, {{Relation::WAY, 10, "outer"}}, {{"route", "bus"}}}}).block(),
             PbfPass::Relations);
  EXPECT_TRUE(outcome.consumed);
  EXPECT_TRUE(shown.objects.empty());
  EXPECT_EQ(store.relationCount(), 0u);
}

// Each group is decoded in the pass for its kind; the block is consumed in
// the last pass that has work in it.
TEST_F(BlockDecoding, MixedBlocksLoseNothing) {
  const PrimitiveBlock block = PrimitiveBlockBuilder()
                                   .denseNodes({{1, 1.0, 1.0, {{"amenity", "bench"}}}, {2, 2.0, 2.0, {}}})
                                   .ways({{10, {1, 2}, {}}})
                                   .relations({{20, {{Relation::WAY, 10, ""}}, {{"type", "multipolygon"}}}})
                                   .block();
  // kinds describes the whole block and is the same in each pass, whichever group is being
  // decoded.
  const BlockKinds all = kindBit(PbfPass::Nodes) | kindBit(PbfPass::Ways) | kindBit(PbfPass::Relations);
  for (const PbfPass pass : {PbfPass::Nodes, PbfPass::Ways, PbfPass::Relations}) {
    const BlockOutcome outcome = decode(block, pass);
    EXPECT_EQ(outcome.kinds, all);
    // The block is done after the relation pass and not before, or the groups for later passes
    // would be lost.
    EXPECT_EQ(outcome.consumed, pass == PbfPass::Relations);
  }
  EXPECT_EQ(store.nodeCount(), 2u);
  EXPECT_EQ(store.wayCount(), 1u);
  EXPECT_EQ(store.relationCount(), 1u);
  ASSERT_EQ(shown.objects.size(), 3u);
  // One object of each kind was shown, in pass order. Node 2 has no tags and is missing here,
  // though it is stored.
  EXPECT_EQ(std::string({shown.objects[0].kind, shown.objects[1].kind, shown.objects[2].kind}), "nwr");
}

TEST_F(BlockDecoding, BlocksWithNothingForThePassAreLeftWithTheirKinds) {
  const PrimitiveBlock ways = PrimitiveBlockBuilder().ways({{10, {1, 2}, {}}}).block();
  const BlockOutcome inNodePass = decode(ways, PbfPass::Nodes);
  // The pass finds no nodes and leaves the block alone; the kinds it returns say that the way pass
  // still has to read it.
  EXPECT_FALSE(inNodePass.consumed);
  EXPECT_EQ(inNodePass.kinds, kindBit(PbfPass::Ways));
  EXPECT_EQ(store.wayCount(), 0u);

  // Changesets belong to none of the three passes, so the block has no kinds at all and no pass
  // consumes it.
  PrimitiveGroup changesets;
  changesets.add_changesets()->set_id(1);
  const BlockOutcome empty = decode(PrimitiveBlockBuilder().group(changesets).block(), PbfPass::Relations);
  EXPECT_FALSE(empty.consumed);
  EXPECT_EQ(empty.kinds, 0u);
}

TEST_F(BlockDecoding, PrintsOneProgressLinePerDecodedGroup) {
  testing::internal::CaptureStdout();
  // Serialised here because the overload that takes bytes is the one that accepts a block number.
  decode(PrimitiveBlockBuilder().ways({{10, {1}, {}}, {11, {2}, {}}}).block().SerializeAsString(), PbfPass::Ways, 17);
  decode(PrimitiveBlockBuilder().denseNodes({{1, 1.0, 1.0, {}}}).block(), PbfPass::Nodes);
  decode(PrimitiveBlockBuilder().denseNodes({{1, 1.0, 1.0, {}}}).block(), PbfPass::Ways);  // nothing decoded
  // Each line ends in a carriage return so that the next is printed over it, and the trailing
  // spaces cover what a longer line left behind. The line for the node block shows both counts as
  // 0, as nodes aren't among them.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Block 17/1 ways 2 relations 0        \rBlock 0/1 ways 0 relations 0        \r");
}

// Blocks that break the format, each with the problem it must be reported as.
struct CorruptBlock {
  const char *name;
  std::string blob;  // a Blob's bytes
  // The problem's own text; the test adds the block number in front and the byte offset behind.
  std::string problem;
};

void PrintTo(const CorruptBlock &c, std::ostream *os) { *os << c.name; }

std::string blobOf(const PrimitiveBlock &block) { return encodeBlob(block.SerializePartialAsString()); }

// The string table, then one hand-made group.
std::string blobWithGroup(const std::vector<std::string> &strings, const std::string &groupBytes) {
  PrimitiveBlock block;
  for (const std::string &s : strings) block.mutable_stringtable()->add_s(s);
  // Protobuf merges concatenated messages, so bytes appended as field 2 become one more group of
  // the block. That allows groups which the generated classes could not write.
  return encodeBlob(block.SerializeAsString() + encodeBytesField(2, groupBytes));
}

// The numbers are stored as given, so they are differences: ids {1, 1} are nodes 1 and 2. The
// string table has two entries, which makes 2 the first index beyond it.
PrimitiveBlock oneDense(std::vector<std::int64_t> ids, std::vector<std::int64_t> lats, std::vector<std::int64_t> lons,
                        std::vector<std::int32_t> keysVals) {
  PrimitiveBlock block;
  block.mutable_stringtable()->add_s("");
  block.mutable_stringtable()->add_s("amenity");
  DenseNodes *dense = block.add_primitivegroup()->mutable_dense();
  for (auto v : ids) dense->add_id(v);
  for (auto v : lats) dense->add_lat(v);
  for (auto v : lons) dense->add_lon(v);
  for (auto v : keysVals) dense->add_keys_vals(v);
  return block;
}

// Keys and values are passed separately so that their lengths can differ.
PrimitiveBlock oneWay(std::vector<std::uint32_t> keys, std::vector<std::uint32_t> vals) {
  PrimitiveBlock block;
  block.mutable_stringtable()->add_s("");
  block.mutable_stringtable()->add_s("highway");
  Way *way = block.add_primitivegroup()->add_ways();
  way->set_id(10);
  for (auto v : keys) way->add_keys(v);
  for (auto v : vals) way->add_vals(v);
  way->add_refs(1);
  return block;
}

// A multipolygon relation 30 (so that its members are walked) with the
// member arrays given; types written by hand, so any value can be used.
std::string relationBlob(std::vector<std::int32_t> roles, std::vector<std::int64_t> memids,
                         std::vector<std::uint64_t> types) {
  Relation relation;
  relation.set_id(30);
  // Indexes 1 and 2 are "type" and "multipolygon" in the table below, which makes the decoder take
  // the relation.
  relation.add_keys(1);
  relation.add_vals(2);
  for (auto v : roles) relation.add_roles_sid(v);
  for (auto v : memids) relation.add_memids(v);
  // The types are appended as packed field 10, past the generated enum, which has no value such as
  // 7.
  const std::string relationBytes = relation.SerializeAsString() + encodePackedField(10, types);
  return blobWithGroup({"", "type", "multipolygon"}, encodeBytesField(4, relationBytes));
}

// The bytes go in as they are, without being compressed, so they can be something that zlib
// refuses.
std::string zlibBlobOf(const std::string &bytes) {
  Blob blob;
  blob.set_zlib_data(bytes);
  return blob.SerializeAsString();
}

class CorruptBlocks : public BlockDecoding, public testing::WithParamInterface<CorruptBlock> {};

TEST_P(CorruptBlocks, AreReportedWithTheBlockAndTheProblem) {
  const CorruptBlock &c = GetParam();
  std::istringstream stream(c.blob);
  RecordingProcessor processor(shown);
  for (const PbfPass pass : {PbfPass::Nodes, PbfPass::Ways, PbfPass::Relations}) {
    // An earlier pass may have left the stream at its end or in a failed state, and a failed
    // stream can't be read until it is cleared.
    stream.clear();
    stream.seekg(0);
    try {
      decodePrimitiveBlock(store, stream, processor, 3, 9, BlockSpan{0, static_cast<std::int64_t>(c.blob.size())},
                           nodeKeys, pass);
      // A problem in one kind of group shows in the pass for that kind.
      continue;
    } catch (const PbfCorruptError &e) {
      // The complete message is compared, so the block number, the wording and the offset are all
      // fixed by these tests.
      EXPECT_EQ(std::string(e.what()), "Corrupt .pbf file: block 3: " + c.problem + " (byte offset 0)");
      return;
    }
  }
  ADD_FAILURE() << "no pass found the problem";
}

// In {1, 1, 0, 1, 1} the first 0 closes node 1, and node 2 then has a whole pair but no 0 behind
// it. In {1, 2, 0} key 1 is valid and value 2 is one past a table of two. Lengths are checked
// against the leading array, id, keys or memids, so a shorter companion is reported with both
// counts. Member types run from 0 to 2, which makes 7 unknown. The unpacked case writes a
// reference as a plain varint field, which is valid protobuf but isn't accepted here.
INSTANTIATE_TEST_SUITE_P(
    Table, CorruptBlocks,
    testing::Values(
        CorruptBlock{"does not inflate", zlibBlobOf("not zlib at all"),
                     "Blob does not inflate: Exception during zlib decompression: (-3) incorrect header check"},
        CorruptBlock{"does not parse", encodeBlob(std::string("\x0a\x7f", 2)),
                     "a field's length runs past the end of its message"},
        CorruptBlock{"no string table", encodeBlob(encodeBytesField(2, "")), "the PrimitiveBlock has no string table"},
        CorruptBlock{"way key beyond the string table", blobOf(oneWay({1, 9}, {1, 1})),
                     "string index 9 is beyond the string table of 2 entries"},
        CorruptBlock{"node value beyond the string table", blobOf(oneDense({1}, {0}, {0}, {1, 2, 0})),
                     "string index 2 is beyond the string table of 2 entries"},
        CorruptBlock{"negative key index", blobOf(oneDense({1}, {0}, {0}, {-4, 1, 0})),
                     "string index -4 is beyond the string table of 2 entries"},
        CorruptBlock{"lat shorter than id", blobOf(oneDense({1, 1}, {0}, {0, 0}, {})),
                     "DenseNodes: lat has 1 entries, fewer than the 2 of id"},
        CorruptBlock{"lon shorter than id", blobOf(oneDense({1, 1}, {0, 0}, {}, {})),
                     "DenseNodes: lon has 0 entries, fewer than the 2 of id"},
        CorruptBlock{"keys_vals without its final 0", blobOf(oneDense({1, 1}, {0, 0}, {0, 0}, {1, 1, 0, 1, 1})),
                     "DenseNodes keys_vals ends without the 0 that closes the tags of node 2"},
        CorruptBlock{"keys_vals ending after a key", blobOf(oneDense({1}, {0}, {0}, {1})),
                     "DenseNodes keys_vals ends without the 0 that closes the tags of node 1"},
        CorruptBlock{"vals shorter than keys", blobOf(oneWay({1, 1}, {1})),
                     "way 10: vals has 1 entries, fewer than the 2 of keys"},
        CorruptBlock{"roles_sid shorter than memids", relationBlob({0}, {5, 6}, {1, 1}),
                     "relation 30: roles_sid has 1 entries, fewer than the 2 of memids"},
        CorruptBlock{"types shorter than memids", relationBlob({0, 0}, {5, 6}, {1}),
                     "relation 30: types has 1 entries, fewer than the 2 of memids"},
        CorruptBlock{"unknown member type", relationBlob({0}, {5}, {7}),
                     "relation 30 has a member of the unknown type 7"},
        CorruptBlock{"role beyond the string table", relationBlob({8}, {5}, {1}),
                     "string index 8 is beyond the string table of 3 entries"},
        CorruptBlock{"way without an id", blobWithGroup({""}, encodeBytesField(3, encodePackedField(8, {2}))),
                     "a Way has no id"},
        CorruptBlock{"group cut inside a varint", blobWithGroup({""}, std::string("\x1a\xff", 2)),
                     "a varint runs past the end of its message"},
        CorruptBlock{"unpacked refs",
                     blobWithGroup({""}, encodeBytesField(3, encodeVarintField(1, 4) + encodeVarintField(8, 2))),
                     "Way refs is not a packed array"}),
    [](const auto &info) {
      std::string name = info.param.name;
      for (char &c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// Every prefix of a valid block's bytes is either a valid block or a clean error.
TEST_F(BlockDecoding, EveryPrefixOfABlockDecodesOrFailsCleanly) {
  const std::string bytes = PrimitiveBlockBuilder()
                                .denseNodes({{1, 1.0, 1.0, {{"amenity", "pub"}}}, {2, 2.0, 2.0, {}}})
                                .ways({{10, {1, 2}, {{"highway", "primary"}}}})
                                .relations({{20, {{Relation::WAY, 10, "inner"}}, {{"type", "multipolygon"}}}})
                                .block()
                                .SerializeAsString();
  // Lengths run from zero bytes to the full block. decode() wraps each prefix in a well-formed
  // blob, so the cut meets the block's own parser and not the step that unpacks the blob.
  for (std::size_t length = 0; length <= bytes.size(); ++length) {
    for (const PbfPass pass : {PbfPass::Nodes, PbfPass::Ways, PbfPass::Relations}) {
      try {
        // Just the format error is caught, so an exception of another type fails the test. The
        // store keeps what earlier prefixes added, which is harmless because nothing in it is
        // compared here.
        decode(bytes.substr(0, length), pass);
      } catch (const PbfCorruptError &) {
      }
    }
  }
  SUCCEED();
}

}  // namespace
