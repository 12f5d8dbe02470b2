#pragma once
// Test-only PBF files, made with the project's own schema classes: build a
// HeaderBlock or PrimitiveBlock, then frame it. Frames can be bent out of
// shape (other compression, wrong sizes, stray bytes) to make corrupt files.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "osmformat.pb.h"

enum class BlobCompression {
  Zlib,      // zlib_data, as every real file has it
  Raw,       // raw: uncompressed
  Lzma,      // the payload under field 4, which the reader does not support
  NoPayload  // a Blob with raw_size but no data field
};

struct FrameOptions {
  std::string type;  // BlobHeader.type; empty gives "OSMHeader" or "OSMData"
  BlobCompression compression = BlobCompression::Zlib;
  std::optional<std::int32_t> rawSize;   // Blob.raw_size; default: the payload's length
  std::optional<std::int32_t> datasize;  // BlobHeader.datasize; default: the Blob's length
};

// The bytes of a Blob that carries payload as the options say.
std::string encodeBlob(const std::string &payload, const FrameOptions &options = {});

// One frame: 4-byte big-endian length, BlobHeader, then blobBytes as given.
std::string encodeFrame(const std::string &blobBytes, const FrameOptions &options = {});

// The header's bounding box, in nanodegrees as the format stores it.
HeaderBlock headerBlockWithBox(std::int64_t left, std::int64_t right, std::int64_t top, std::int64_t bottom);

class PbfWriter {
 public:
  PbfWriter &header(const HeaderBlock &block, FrameOptions options = {});
  PbfWriter &block(const PrimitiveBlock &block, FrameOptions options = {});
  // Any bytes at all: a hand-made frame, garbage, a cut-off length.
  PbfWriter &append(const std::string &bytes);

  // The file's bytes (write them with TempDir::write).
  const std::string &bytes() const { return bytes_; }

 private:
  PbfWriter &message(const google::protobuf::MessageLite &message, FrameOptions options, const char *type);
  std::string bytes_;
};

// Hand-made protocol-buffer fields, for messages the schema classes cannot
// express (an unknown enum value, say): append them to a serialized message.
std::string encodeVarintField(std::uint32_t field, std::uint64_t value);
std::string encodeBytesField(std::uint32_t field, const std::string &bytes);
std::string encodePackedField(std::uint32_t field, const std::vector<std::uint64_t> &values);

using TestTags = std::vector<std::pair<std::string, std::string>>;

struct TestNode {
  std::int64_t id;
  double lat, lon;  // degrees
  TestTags tags;
};

struct TestWay {
  std::int64_t id;
  std::vector<std::int64_t> refs;
  TestTags tags;
};

struct TestMember {
  Relation::MemberType type;
  std::int64_t id;
  std::string role;
};

struct TestRelation {
  std::int64_t id;
  std::vector<TestMember> members;
  TestTags tags;
};

// A PrimitiveBlock with its string table filled and every delta coded as the
// format wants; each call adds one PrimitiveGroup. Granularity and offsets
// stay at their defaults (100 nanodegrees, no offset).
class PrimitiveBlockBuilder {
 public:
  PrimitiveBlockBuilder();
  PrimitiveBlockBuilder &denseNodes(const std::vector<TestNode> &nodes);
  PrimitiveBlockBuilder &ways(const std::vector<TestWay> &ways);
  PrimitiveBlockBuilder &relations(const std::vector<TestRelation> &relations);
  // Plain (non-dense) Node messages, one group, coordinates not delta coded.
  PrimitiveBlockBuilder &plainNodes(const std::vector<TestNode> &nodes);
  // Any group at all, built by hand (a changeset group, a malformed one).
  PrimitiveBlockBuilder &group(const PrimitiveGroup &group);

  const PrimitiveBlock &block() const { return block_; }
  // The string-table index of text, added when it is new.
  std::uint32_t stringIndex(const std::string &text);

 private:
  template <typename Element>
  void addTags(Element &element, const TestTags &tags);
  PrimitiveBlock block_;
};
