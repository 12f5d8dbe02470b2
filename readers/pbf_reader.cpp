#include "readers/pbf_reader.h"

#include <algorithm>
#include <iostream>

#include "core/invariant.h"
#include "core/run_failure.h"
#include "readers/pbf_frames.h"
#include "readers/pbf_required_features.h"
#include "script/script_error.h"
#include "script/synthetic_relation_ids.h"

void PendingBlocks::settle(std::uint64_t blockNumber, const BlockOutcome &outcome) {
  std::lock_guard<std::mutex> lock(mutex);
  if (outcome.consumed) {
    blocks.erase(blockNumber);
    return;
  }
  const auto found = blocks.find(blockNumber);
  if (found == blocks.end()) return;
  found->second.kinds = outcome.kinds;
  found->second.relationCount = outcome.relationCount;
  found->second.wayCount = outcome.wayCount;
  found->second.kindsKnown = true;
}

namespace pbf_detail {

namespace {

// A header that cannot be used ends the run before anything is read.
void readHeader(std::istream &stream, const std::string &source) {
  try {
    const BlobHeader header = nextBlobHeader(stream);
    HeaderBlock block;
    readBlobInto(block, header.datasize(), stream);
    refuseUnsupportedFeatures(block, source);
  } catch (const PbfCorruptError &e) {
    endRun(e.inSource(source).what(), 255);
  } catch (const PbfUnsupportedFeatureError &e) {
    endRun(e.what(), 255);
  }
}

// Only seeks: the blocks are inflated by the tasks. A stream that cannot move
// to the end of a frame (a memory stream cut short) ends the index there; the
// frame is reported as truncated.
void indexBlocks(std::istream &stream, PendingBlocks &pending) {
  for (;;) {
    const BlobHeader header = nextBlobHeader(stream);
    if (stream.eof()) return;
    const std::streamoff offset = stream.tellg();
    pending.blocks.emplace(pending.blocks.size(), PendingBlock{BlockSpan{offset, header.datasize()}});
    stream.clear();
    stream.seekg(header.datasize(), std::ios::cur);
    if (!stream)
      throw PbfCorruptError("truncated Blob: " + std::to_string(header.datasize()) +
                                " bytes declared, the input ends before them",
                            static_cast<std::uint64_t>(offset));
  }
}

}  // namespace

void indexInput(std::istream &stream, const std::string &source, PendingBlocks &pending) {
  readHeader(stream, source);
  try {
    indexBlocks(stream, pending);
  } catch (const PbfCorruptError &e) {
    endRun(e.inSource(source).what(), 1);
  }
}

void finishPass(ElementStore &store, PbfPass pass, unsigned threads) {
  if (pass == PbfPass::Nodes) store.orderNodesById(threads);
  if (pass == PbfPass::Ways) store.orderWaysById(threads);
}

namespace {

// Parts smaller than this cost more in inflating the block again and
// starting a script host than they gain in spreading the work.
constexpr std::uint64_t kMinRelationsPerPart = 64;
// Parts per thread: relations differ widely in the work their multipolygons
// take, so more parts than threads keep every thread busy to the pass's end.
constexpr std::uint64_t kRelationPartsPerThread = 4;

}  // namespace

namespace {

// On one thread no block is split.
std::uint64_t relationPartSize(std::uint64_t relations, unsigned threads) {
  return threads <= 1
             ? UINT64_MAX
             : std::max(kMinRelationsPerPart, relations / (std::uint64_t(threads) * kRelationPartsPerThread) + 1);
}

std::uint64_t relationsPending(const PendingBlocks &pending) {
  std::uint64_t relations = 0;
  for (const auto &entry : pending.blocks) {
    GRAVELKIN_ASSERT(entry.second.kindsKnown, "the node pass has read every block still pending");
    relations += entry.second.relationCount;
  }
  return relations;
}

}  // namespace

void SharedBlockPayload::inflateOnce(std::istream &stream, std::uint64_t blockNumber, const BlockSpan &span) {
  std::call_once(inflated, [&] {
    stream.clear();
    stream.seekg(span.offset);
    const std::string_view payload = readBlockPayload(stream, blockNumber, span);
    bytes.assign(payload.data(), payload.size());
    endOfInput = stream.eof();
  });
}

SharedPayloads payloadsOfSplitBlocks(const PendingBlocks &pending, unsigned threads) {
  // The blocks of the relation pass are those still pending after the node
  // pass; the way pass only drops blocks without relations.
  const std::uint64_t partSize = relationPartSize(relationsPending(pending), threads);
  SharedPayloads payloads;
  for (const auto &[blockNumber, block] : pending.blocks)
    if (block.relationCount > partSize) payloads.emplace(blockNumber, std::make_shared<SharedBlockPayload>());
  return payloads;
}

void postPayloadInflation(boost::asio::thread_pool &pool, const SharedPayloads &payloads, const PendingBlocks &pending,
                          const StreamFactory &streams) {
  for (const auto &[blockNumber, payload] : payloads) {
    const BlockSpan span = pending.blocks.at(blockNumber).span;
    boost::asio::post(pool, [&streams, blockNumber = blockNumber, payload = payload, span] {
      if (runHasFailed()) return;
      try {
        const std::unique_ptr<std::istream> stream = streams();
        payload->inflateOnce(*stream, blockNumber, span);
      } catch (...) {
        // Not inflated: the first part of the block tries again and reports.
      }
    });
  }
}

std::vector<BlockWork> passWork(const PendingBlocks &pending, PbfPass pass, unsigned threads,
                                const SharedPayloads &payloads) {
  std::vector<BlockWork> work;
  work.reserve(pending.blocks.size());
  if (pass != PbfPass::Relations) {
    for (const auto &[blockNumber, block] : pending.blocks) work.push_back(BlockWork{blockNumber, block, {}, nullptr});
    return work;
  }
  // Every pending block was read once by the node pass, so its relation
  // count is known; the ids follow the relations' order in the input.
  const std::uint64_t relations = relationsPending(pending);
  const std::uint64_t firstId = reserveSyntheticRelationIds(relations);
  const std::uint64_t partSize = relationPartSize(relations, threads);
  std::uint64_t before = 0;
  for (const auto &[blockNumber, block] : pending.blocks) {
    const std::uint64_t idOfBlock = firstId - before;
    std::shared_ptr<SharedBlockPayload> payload;
    if (block.relationCount > partSize) {
      const auto found = payloads.find(blockNumber);
      payload = found != payloads.end() ? found->second : std::make_shared<SharedBlockPayload>();
    }
    std::uint64_t first = 0;
    do {
      const std::uint64_t last = block.relationCount - first > partSize ? first + partSize : UINT64_MAX;
      work.push_back(BlockWork{blockNumber, block, BlockShare{first, last, idOfBlock}, payload});
      first = last;
    } while (first < block.relationCount);
    before += block.relationCount;
  }
  return work;
}

void orderForStart(std::vector<BlockWork> &work, unsigned threads) {
  if (threads <= 1 || work.empty()) return;
  std::int64_t total = 0;
  for (const BlockWork &w : work) total += w.block.span.length;
  const std::int64_t large = 2 * (total / std::int64_t(work.size()));
  // Only the large blocks move: the others keep the file's order, in which
  // their nodes and ways reach the tables nearly sorted, so the sorts
  // between the passes stay short. Stable: the parts of one split block
  // stay together and in order.
  const auto firstOrdinary =
      std::stable_partition(work.begin(), work.end(), [&](const BlockWork &w) { return w.block.span.length >= large; });
  std::stable_sort(work.begin(), firstOrdinary,
                   [](const BlockWork &a, const BlockWork &b) { return a.block.span.length > b.block.span.length; });
}

namespace {

// Parts smaller than this cost more in starting a script host than they
// gain in spreading the work.
constexpr std::uint64_t kMinWaysPerPart = 256;
// Parts per block of the last round: a thread that ends its block early
// takes a part of a block that another thread would still be on alone.
constexpr std::uint64_t kWayPartsPerBlock = 4;

bool splitsWays(const BlockWork &w) {
  return (w.block.kinds & kindBit(PbfPass::Ways)) != 0 && w.block.wayCount >= 2 * kMinWaysPerPart;
}

// The block's ways in parts, in block order, sharing one payload.
void appendWayParts(const BlockWork &whole, std::vector<BlockWork> &parts, SharedPayloads &payloads) {
  const std::uint64_t ways = whole.block.wayCount;
  const std::uint64_t partSize = std::max(kMinWaysPerPart, (ways + kWayPartsPerBlock - 1) / kWayPartsPerBlock);
  const auto payload = std::make_shared<SharedBlockPayload>();
  payloads.emplace(whole.blockNumber, payload);
  for (std::uint64_t first = 0; first < ways; first += partSize) {
    const std::uint64_t last = ways - first > partSize ? first + partSize : UINT64_MAX;
    parts.push_back(BlockWork{whole.blockNumber, whole.block, BlockShare{first, last}, payload});
  }
}

}  // namespace

SharedPayloads splitLastWayRound(std::vector<BlockWork> &work, unsigned threads) {
  SharedPayloads payloads;
  if (threads <= 1) return payloads;
  // The tasks from the last round's first on, split where they hold ways.
  std::size_t roundStart = work.size();
  for (unsigned found = 0; roundStart > 0 && found < threads; --roundStart)
    if (splitsWays(work[roundStart - 1])) ++found;
  std::vector<BlockWork> tail;
  for (std::size_t i = roundStart; i < work.size(); ++i) {
    if (splitsWays(work[i]))
      appendWayParts(work[i], tail, payloads);
    else
      tail.push_back(work[i]);
  }
  work.erase(work.begin() + std::ptrdiff_t(roundStart), work.end());
  work.insert(work.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
  return payloads;
}

void reportBlockTaskFailure(const std::string &source, std::uint64_t blockNumber) noexcept {
  try {
    throw;
  } catch (const RunAlreadyFailed &) {
    // Another task failed first and said so.
  } catch (const ScriptError &) {
    // The script host has reported it.
  } catch (const PbfCorruptError &e) {
    reportRunFailure(e.inSource(source).what());
  } catch (const std::exception &e) {
    reportRunFailure(e.what());
  } catch (...) {
    reportRunFailure("Unknown exception while reading block " + std::to_string(blockNumber) + " of " + source);
  }
}

}  // namespace pbf_detail
