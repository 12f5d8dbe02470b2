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
// with a recording double; the program uses OsmLuaProcessing. It is reached
// through ElementSink, so the decoding itself is compiled once.

#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/run_failure.h"
#include "readers/pbf_block_view.h"
#include "readers/pbf_element_sink.h"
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
  // Every way of the block: the way pass can share a block out by them.
  std::uint64_t wayCount = 0;
};

// The part of a block that one task decodes: in the way pass the ways, in
// the relation pass the relations, at positions [first, last) of the block,
// counted over all its elements of that kind in file order. The relation at
// position p gives its outputs the synthetic id firstSyntheticId - p, so
// each id follows from the relation's place in the input, not from which
// task came to it first.
struct BlockShare {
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

// The block's payload, inflated; empty when the input ends before it (the
// stream then reports eof()). Throws PbfCorruptError naming the block.
std::string_view readBlockPayload(std::istream &stream, std::uint64_t blockNumber, const BlockSpan &span);

// decodeBlockPayload against the sink the processor is seen through.
BlockOutcome decodePayload(ElementStore &store, std::string_view payload, ElementSink &sink, std::uint64_t blockNumber,
                           std::uint64_t blockCount, const BlockSpan &span, const NodeKeySet &nodeKeySet, PbfPass pass,
                           const BlockShare &share);

}  // namespace pbf_detail

// Decodes one block's inflated payload in one pass (in the way and the
// relation pass only the share's ways or relations). Throws PbfCorruptError (without the file's
// name, which the caller adds) when the block breaks the format.
template <typename Processor>
BlockOutcome decodeBlockPayload(ElementStore &store, std::string_view payload, Processor &processor,
                                std::uint64_t blockNumber, std::uint64_t blockCount, const BlockSpan &span,
                                const NodeKeySet &nodeKeySet, PbfPass pass, const BlockShare &share) {
  ProcessorSink<Processor> sink(processor);
  return pbf_detail::decodePayload(store, payload, sink, blockNumber, blockCount, span, nodeKeySet, pass, share);
}

// Reads, inflates and decodes one block in one pass. The stream is at the
// block's Blob. A block cut short by the end of the input is consumed with
// nothing decoded.
template <typename Processor>
BlockOutcome decodePrimitiveBlock(ElementStore &store, std::istream &stream, Processor &processor,
                                  std::uint64_t blockNumber, std::uint64_t blockCount, const BlockSpan &span,
                                  const NodeKeySet &nodeKeySet, PbfPass pass, const BlockShare &share = BlockShare()) {
  const std::string_view payload = pbf_detail::readBlockPayload(stream, blockNumber, span);
  if (stream.eof()) return BlockOutcome{true, 0, 0};
  return decodeBlockPayload(store, payload, processor, blockNumber, blockCount, span, nodeKeySet, pass, share);
}
