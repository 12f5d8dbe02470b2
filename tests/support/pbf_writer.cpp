/*
 * Builds PBF streams for tests in two stages. PrimitiveBlockBuilder collects elements in one
 * PrimitiveBlock, swapping texts for string-table indexes and sequences of ids for differences;
 * PbfWriter then serializes a block, wraps it in a Blob, puts a length and a BlobHeader in front
 * and appends the frame to its buffer. Frames come out in the order of the calls, so the header
 * goes first for a reader that takes the first frame as the HeaderBlock. The field encoders at the
 * end produce raw wire bytes without the schema classes.
 */
#include "tests/support/pbf_writer.h"

#include <cmath>

#include "core/compression.h"

namespace {

// The field number of Blob.lzma_data in the published format; our schema
// leaves it out, so it is written by hand.
constexpr int kLzmaField = 4;
constexpr double kDegreesToUnits = 1e7;  // 100-nanodegree units

// Base-128 varint: seven bits per byte, lowest first, the high bit set on every byte but the last.
// 300 becomes AC 02; zero still takes one byte.
void appendVarint(std::string &out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// Rounds to the nearest unit, since a plain cast would drop a whole unit when the product falls
// just below an integer. 1.5 degrees gives 15000000.
std::int64_t toUnits(double degrees) { return std::llround(degrees * kDegreesToUnits); }

// The format stores each id and coordinate as the difference to the one before.
class DeltaCoder {
 public:
  // The first value comes out whole because last_ starts at 0: 10, 12, 11 gives 10, 2, -1. Each
  // sequence needs its own coder.
  std::int64_t operator()(std::int64_t value) {
    const std::int64_t delta = value - last_;
    last_ = value;
    return delta;
  }

 private:
  std::int64_t last_ = 0;
};

}  // namespace

std::string encodeBlob(const std::string &payload, const FrameOptions &options) {
  Blob blob;
  switch (options.compression) {
    case BlobCompression::Zlib: blob.set_zlib_data(compressBuffer(payload, false)); break;
    case BlobCompression::Raw: blob.set_raw(payload); break;
    // Neither case sets a data field here; the Lzma bytes are added after serialization.
    case BlobCompression::Lzma:
    case BlobCompression::NoPayload: break;
  }
  blob.set_raw_size(options.rawSize.value_or(static_cast<std::int32_t>(payload.size())));
  std::string bytes = blob.SerializeAsString();
  if (options.compression == BlobCompression::Lzma) {
    // The tag is (4 << 3) | 2 = 34. A field may follow the serialized message because
    // protocol-buffer fields can come in any order. The payload itself is copied uncompressed.
    appendVarint(bytes, (kLzmaField << 3) | 2);  // length-delimited
    appendVarint(bytes, payload.size());
    bytes += payload;
  }
  return bytes;
}

std::string encodeFrame(const std::string &blobBytes, const FrameOptions &options) {
  BlobHeader header;
  header.set_type(options.type.empty() ? "OSMData" : options.type);
  // Counts the Blob's bytes only, not the BlobHeader or the length prefix.
  header.set_datasize(options.datasize.value_or(static_cast<std::int32_t>(blobBytes.size())));
  const std::string headerBytes = header.SerializeAsString();
  const auto length = static_cast<std::uint32_t>(headerBytes.size());
  // Each cast keeps the low eight bits of the shifted length, so 14 becomes 00 00 00 0E.
  std::string frame{static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
                    static_cast<char>(length)};
  return frame + headerBytes + blobBytes;
}

HeaderBlock headerBlockWithBox(std::int64_t left, std::int64_t right, std::int64_t top, std::int64_t bottom) {
  HeaderBlock block;
  block.add_required_features("OsmSchema-V0.6");
  block.add_required_features("DenseNodes");
  HeaderBBox *box = block.mutable_bbox();
  box->set_left(left);
  box->set_right(right);
  box->set_top(top);
  box->set_bottom(bottom);
  return block;
}

PbfWriter &PbfWriter::header(const HeaderBlock &block, FrameOptions options) {
  return message(block, std::move(options), "OSMHeader");
}

PbfWriter &PbfWriter::block(const PrimitiveBlock &block, FrameOptions options) {
  return message(block, std::move(options), "OSMData");
}

PbfWriter &PbfWriter::message(const google::protobuf::MessageLite &message, FrameOptions options, const char *type) {
  // A type set by the caller wins, which lets a test mislabel a frame.
  if (options.type.empty()) options.type = type;
  // Partial: a test may frame a message that lacks required fields on purpose.
  bytes_ += encodeFrame(encodeBlob(message.SerializePartialAsString(), options), options);
  return *this;
}

PbfWriter &PbfWriter::append(const std::string &bytes) {
  bytes_ += bytes;
  return *this;
}

PrimitiveBlockBuilder::PrimitiveBlockBuilder() {
  block_.mutable_stringtable()->add_s("");  // index 0 is never a real string
}

std::uint32_t PrimitiveBlockBuilder::stringIndex(const std::string &text) {
  StringTable *table = block_.mutable_stringtable();
  // The search starts at 1, so an empty text gets an entry of its own instead of index 0, which
  // ends a node's tags in dense nodes. In a new builder "a", "b", "a" give 1, 2, 1.
  for (int i = 1; i < table->s_size(); ++i)
    if (table->s(i) == text) return static_cast<std::uint32_t>(i);
  table->add_s(text);
  return static_cast<std::uint32_t>(table->s_size() - 1);
}

template <typename Element>
void PrimitiveBlockBuilder::addTags(Element &element, const TestTags &tags) {
  // Keys and values are parallel lists matched by position, so both must grow together. Repeated
  // keys are kept.
  for (const auto &[key, value] : tags) {
    element.add_keys(stringIndex(key));
    element.add_vals(stringIndex(value));
  }
}

PrimitiveBlockBuilder &PrimitiveBlockBuilder::denseNodes(const std::vector<TestNode> &nodes) {
  DenseNodes *dense = block_.add_primitivegroup()->mutable_dense();
  bool anyTags = false;
  // When no node has tags, keys_vals stays empty; once one has, every node needs its closing 0, so
  // this must be known before the main loop.
  for (const TestNode &node : nodes) anyTags = anyTags || !node.tags.empty();
  // These live across the whole group, as ids, latitudes and longitudes each form one sequence
  // over all nodes.
  DeltaCoder id, lat, lon;
  for (const TestNode &node : nodes) {
    dense->add_id(id(node.id));
    dense->add_lat(lat(toUnits(node.lat)));
    dense->add_lon(lon(toUnits(node.lon)));
    if (!anyTags) continue;
    for (const auto &[key, value] : node.tags) {
      dense->add_keys_vals(static_cast<std::int32_t>(stringIndex(key)));
      dense->add_keys_vals(static_cast<std::int32_t>(stringIndex(value)));
    }
    // Closes this node's tags, even when there are none. In a new builder, a node with a=b
    // followed by an untagged one gives 1 2 0 0.
    dense->add_keys_vals(0);
  }
  return *this;
}

PrimitiveBlockBuilder &PrimitiveBlockBuilder::ways(const std::vector<TestWay> &ways) {
  PrimitiveGroup *group = block_.add_primitivegroup();
  for (const TestWay &testWay : ways) {
    Way *way = group->add_ways();
    way->set_id(testWay.id);
    addTags(*way, testWay.tags);
    // A new coder for each way, so its first ref is stored whole.
    DeltaCoder ref;
    for (const std::int64_t nodeId : testWay.refs) way->add_refs(ref(nodeId));
  }
  return *this;
}

PrimitiveBlockBuilder &PrimitiveBlockBuilder::relations(const std::vector<TestRelation> &relations) {
  PrimitiveGroup *group = block_.add_primitivegroup();
  for (const TestRelation &testRelation : relations) {
    Relation *relation = group->add_relations();
    relation->set_id(testRelation.id);
    addTags(*relation, testRelation.tags);
    // One coder runs over the members whatever their type: node 5 then way 3 gives 5, -2.
    DeltaCoder memberId;
    for (const TestMember &member : testRelation.members) {
      relation->add_roles_sid(static_cast<std::int32_t>(stringIndex(member.role)));
      relation->add_memids(memberId(member.id));
      relation->add_types(member.type);
    }
  }
  return *this;
}

PrimitiveBlockBuilder &PrimitiveBlockBuilder::plainNodes(const std::vector<TestNode> &nodes) {
  PrimitiveGroup *group = block_.add_primitivegroup();
  for (const TestNode &testNode : nodes) {
    Node *node = group->add_nodes();
    node->set_id(testNode.id);
    node->set_lat(toUnits(testNode.lat));
    node->set_lon(toUnits(testNode.lon));
    addTags(*node, testNode.tags);
  }
  return *this;
}

// The group is copied unchanged, so string indexes inside it must already fit this builder's
// table; get them from stringIndex.
PrimitiveBlockBuilder &PrimitiveBlockBuilder::group(const PrimitiveGroup &group) {
  *block_.add_primitivegroup() = group;
  return *this;
}

// Wire type 0 leaves the tag's low three bits clear: field 1 with value 5 gives 08 05.
std::string encodeVarintField(std::uint32_t field, std::uint64_t value) {
  std::string out;
  appendVarint(out, std::uint64_t(field) << 3);
  appendVarint(out, value);
  return out;
}

std::string encodeBytesField(std::uint32_t field, const std::string &bytes) {
  std::string out;
  appendVarint(out, (std::uint64_t(field) << 3) | 2);
  appendVarint(out, bytes.size());
  return out + bytes;
}

// Values are written without zigzag coding, so the caller must apply it for sint fields. Field 3
// with 1 and 300 gives 1A 03 01 AC 02.
std::string encodePackedField(std::uint32_t field, const std::vector<std::uint64_t> &values) {
  std::string packed;
  for (const std::uint64_t value : values) appendVarint(packed, value);
  return encodeBytesField(field, packed);
}
