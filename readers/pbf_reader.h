#pragma once
// Reading one PBF input completely: its data blocks are indexed once, then
// read in three passes (nodes, ways, relations), each on a fresh thread pool
// with one task per block that still has work for this or a later pass.
// Between the passes the node table and the way table are sorted, so the way
// pass can look nodes up and the relation pass ways.
//
// Failures: a header that cannot be used (corrupt, or requiring a feature we
// do not read) is reported and ends the run with status 255; a corrupt frame
// while indexing ends it with status 1. A failure inside a block task (a
// corrupt block, a script error, a store that refuses an id) is reported once
// through the run-wide latch, the other tasks stop at their next block or
// object, and the run ends with status 1 once the pool has drained.

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/run_failure.h"
#include "readers/input_streams.h"
#include "readers/pbf_block_decoder.h"
#include "store/element_store.h"

// A block still to be read, with what its first reading found in it.
struct PendingBlock {
  BlockSpan span;
  BlockKinds kinds = 0;
  std::uint64_t relationCount = 0;
  std::uint64_t wayCount = 0;
  bool kindsKnown = false;
};

// The blocks that some pass still has work in, by block number (0 is the
// first frame after the header), under one mutex.
struct PendingBlocks {
  std::mutex mutex;
  std::map<std::uint64_t, PendingBlock> blocks;

  // Drops a consumed block, or notes what it holds.
  void settle(std::uint64_t blockNumber, const BlockOutcome &outcome);
};

namespace pbf_detail {

// Reads the header frame and the index of data blocks; see the failures above.
void indexInput(std::istream &stream, const std::string &source, PendingBlocks &pending);
// The sort that follows a pass.
void finishPass(ElementStore &store, PbfPass pass, unsigned threads);

// The inflated payload of a block whose relations several tasks share: the
// first of them to start inflates it, the others wait for it and read it,
// instead of each inflating the whole block again for its part.
struct SharedBlockPayload {
  std::once_flag inflated;
  std::string bytes;
  bool endOfInput = false;

  // Inflates the block at `span` of `stream` unless that has been done.
  void inflateOnce(std::istream &stream, std::uint64_t blockNumber, const BlockSpan &span);
};
// The payloads of the blocks that the relation pass will split, by block
// number. Made once the node pass has counted every block's relations, and
// inflated during the way pass: a large relation block inflated by the
// first of its parts kept the other threads waiting at the relation pass's
// start.
using SharedPayloads = std::map<std::uint64_t, std::shared_ptr<SharedBlockPayload>>;
SharedPayloads payloadsOfSplitBlocks(const PendingBlocks &pending, unsigned threads);

// One task's work in a pass: a block, and in the relation pass the part of
// its relations, with the payload that the parts of a split block share.
struct BlockWork {
  std::uint64_t blockNumber;
  PendingBlock block;
  BlockShare share;
  std::shared_ptr<SharedBlockPayload> payload;
};
// The tasks of a pass, in block order. In the relation pass the run's
// synthetic ids are reserved for every relation of the pending blocks, and
// on several threads a block with many relations is split into parts, so
// that one block's multipolygons are assembled on several threads.
// The parts of a split block take their payload from `payloads`.
std::vector<BlockWork> passWork(const PendingBlocks &pending, PbfPass pass, unsigned threads,
                                const SharedPayloads &payloads);
// On several threads, the tasks of the blocks of at least twice the mean
// size first, largest first, then the others in file order: a large block
// started last (the relations come at the end of a file, often in one large
// block) kept one thread inflating it while the others waited for the pass
// to end. One thread keeps the input's order, so that a script sees its
// objects in file order there.
void orderForStart(std::vector<BlockWork> &work, unsigned threads);
// On several threads, splits the way pass's last round (the last block
// with ways that each thread starts) into parts of its ways, so that the
// pass ends with every thread busy rather than with a few threads each on
// a whole block. Each part decodes its ways as the whole block would have;
// the ways are sorted by id after the pass. Returns the split blocks'
// payloads, to be inflated ahead of the pass's tasks.
SharedPayloads splitLastWayRound(std::vector<BlockWork> &work, unsigned threads);
// Posts one task per payload that inflates it, ahead of the pass's block
// tasks, so that it ends well before they need it. A failure there is left
// for the block's first part to meet and report.
void postPayloadInflation(boost::asio::thread_pool &pool, const SharedPayloads &payloads, const PendingBlocks &pending,
                          const StreamFactory &streams);
// Reports what left a block task (called from its catch-all handler).
void reportBlockTaskFailure(const std::string &source, std::uint64_t blockNumber) noexcept;

}  // namespace pbf_detail

class PbfExtractReader {
 public:
  explicit PbfExtractReader(ElementStore &store) : store(store) {}

  // Reads the input that streams opens; processors.makeProcessor() gives each
  // block task its own script host. Returns 0; ends the run by RunExit.
  template <typename ProcessorFactory>
  int readPbfInPhases(const NodeKeySet &nodeKeySet, unsigned threads, const StreamFactory &streams,
                      const ProcessorFactory &processors);

  ElementStore &store;
};

// One block (or one part of a block's ways or relations) in one pass: its
// own stream and its own processor, created and destroyed whether or not
// the block is decoded, so init_function and exit_function run once per
// task: once per pending block per pass, and once per part of a block split
// in the way or the relation pass.
template <typename ProcessorFactory>
struct BlockTask {
  std::uint64_t blockNumber;
  std::uint64_t blockCount;
  PendingBlock block;
  BlockShare share;
  std::shared_ptr<pbf_detail::SharedBlockPayload> payload;
  const StreamFactory &streams;
  const ProcessorFactory &processors;
  PbfPass pass;
  PendingBlocks &pending;
  const NodeKeySet &nodeKeySet;
  PbfExtractReader &reader;

  void operator()() const {
    if (runHasFailed()) return;
    try {
      std::unique_ptr<std::istream> stream = streams();
      auto processor = processors.makeProcessor();
      // A block whose kinds are known and hold nothing for this pass is not
      // inflated again.
      BlockOutcome outcome{false, block.kinds, block.relationCount, block.wayCount};
      if (!block.kindsKnown || (block.kinds & kindBit(pass)) != 0) {
        stream->clear();
        stream->seekg(block.span.offset);
        outcome = payload ? decodeSharedPayload(*stream, *processor)
                          : decodePrimitiveBlock(reader.store, *stream, *processor, blockNumber, blockCount, block.span,
                                                 nodeKeySet, pass, share);
      }
      pending.settle(blockNumber, outcome);
      processor.reset();
      stream.reset();
    } catch (...) {
      pbf_detail::reportBlockTaskFailure(streams.source(), blockNumber);
    }
  }

  template <typename Processor>
  BlockOutcome decodeSharedPayload(std::istream &stream, Processor &processor) const {
    payload->inflateOnce(stream, blockNumber, block.span);
    if (payload->endOfInput) return BlockOutcome{true, 0, 0};
    return decodeBlockPayload(reader.store, payload->bytes, processor, blockNumber, blockCount, block.span, nodeKeySet,
                              pass, share);
  }
};

template <typename ProcessorFactory>
int PbfExtractReader::readPbfInPhases(const NodeKeySet &nodeKeySet, unsigned threads, const StreamFactory &streams,
                                      const ProcessorFactory &processors) {
  if (threads == 0) threads = 1;
  const std::unique_ptr<std::istream> indexStream = streams();
  store.emptyTables();
  PendingBlocks pending;
  pbf_detail::indexInput(*indexStream, streams.source(), pending);
  const std::uint64_t blockCount = pending.blocks.size();

  pbf_detail::SharedPayloads payloads;
  for (const PbfPass pass : {PbfPass::Nodes, PbfPass::Ways, PbfPass::Relations}) {
    boost::asio::thread_pool pool(threads);
    {
      std::lock_guard<std::mutex> lock(pending.mutex);
      if (pass == PbfPass::Ways) {
        payloads = pbf_detail::payloadsOfSplitBlocks(pending, threads);
        pbf_detail::postPayloadInflation(pool, payloads, pending, streams);
      }
      std::vector<pbf_detail::BlockWork> passTasks = pbf_detail::passWork(pending, pass, threads, payloads);
      pbf_detail::orderForStart(passTasks, threads);
      if (pass == PbfPass::Ways)
        pbf_detail::postPayloadInflation(pool, pbf_detail::splitLastWayRound(passTasks, threads), pending, streams);
      for (const pbf_detail::BlockWork &work : passTasks)
        boost::asio::post(pool, BlockTask<ProcessorFactory>{work.blockNumber, blockCount, work.block, work.share,
                                                            work.payload, streams, processors, pass, pending,
                                                            nodeKeySet, *this});
    }
    pool.join();
    throwIfRunFailed();
    pbf_detail::finishPass(store, pass, threads);
  }
  store.printSizes();
  return 0;
}
