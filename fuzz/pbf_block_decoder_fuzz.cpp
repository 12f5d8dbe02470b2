// Feeds arbitrary bytes, as the inflated payload of one data block, to the
// block decoder that the reading passes use: the block read in place
// (PrimitiveBlockView), then its node, way and relation passes in turn, with
// the sorts between them, as the reader runs them. The processor looks up
// what the script host would: the nodes of each way, the ways of each
// relation. Anything but a clean end or PbfCorruptError (a crash, a
// sanitizer report, another exception, a huge allocation) is a finding.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "core/geometry.h"
#include "readers/pbf_block_decoder.h"
#include "script/element_id_span.h"
#include "script/osm_tag_list.h"
#include "store/element_store.h"

namespace {

// Reads every tag byte, so the sanitizer checks each view into the block.
std::size_t touch(const OsmTagList &tags) {
  std::size_t sum = 0;
  for (const OsmTag &tag : tags) {
    for (const char c : tag.key) sum += static_cast<unsigned char>(c);
    for (const char c : tag.value) sum += static_cast<unsigned char>(c);
  }
  return sum;
}

class LookingUpProcessor {
 public:
  explicit LookingUpProcessor(ElementStore &store) : store_(store) {}

  void processNode(std::uint64_t, LatpLon, const OsmTagList &tags) { sink_ += touch(tags); }
  void processWay(std::uint64_t, ElementIdSpan nodeIds, const OsmTagList &tags) {
    sink_ += touch(tags);
    GeoLine line;
    store_.linestringFromNodes(line, nodeIds.begin(), nodeIds.end());
    sink_ += line.size();
  }
  // A missing way throws std::out_of_range, which the decoder reports and
  // skips, as it does for the script host.
  void processRelation(std::uint64_t, std::uint64_t, ElementIdSpan outer, ElementIdSpan inner, const OsmTagList &tags) {
    sink_ += touch(tags);
    for (const ElementIdSpan ways : {outer, inner})
      for (const std::uint64_t way : ways) sink_ += store_.wayNodeIds(way).size();
  }

 private:
  ElementStore &store_;
  std::size_t sink_ = 0;
};

// The payload framed as an uncompressed Blob: field 1 (raw), length-delimited.
std::string rawBlob(const std::uint8_t *data, std::size_t size) {
  std::string blob(1, '\x0a');
  for (std::uint64_t length = size;; length >>= 7) {
    if (length < 0x80) {
      blob += static_cast<char>(length);
      break;
    }
    blob += static_cast<char>((length & 0x7f) | 0x80);
  }
  blob.append(reinterpret_cast<const char *>(data), size);
  return blob;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static ElementStore store;
  static const NodeKeySet nodeKeys{"amenity", "shop", ""};
  store.emptyTables();
  const std::string blob = rawBlob(data, size);
  const BlockSpan span{0, static_cast<std::int64_t>(blob.size())};
  LookingUpProcessor processor(store);
  try {
    for (const PbfPass pass : {PbfPass::Nodes, PbfPass::Ways, PbfPass::Relations}) {
      std::istringstream stream(blob);
      const BlockOutcome outcome = decodePrimitiveBlock(store, stream, processor, 0, 1, span, nodeKeys, pass);
      if (pass == PbfPass::Nodes) store.orderNodesById(1);
      if (pass == PbfPass::Ways) store.orderWaysById(1);
      if (outcome.consumed) break;
    }
  } catch (const PbfCorruptError &) {
  }
  return 0;
}
