#include "readers/pbf_reader.h"

#include <iostream>

#include "readers/pbf_frames.h"
#include "readers/pbf_required_features.h"
#include "script/script_error.h"

void PendingBlocks::settle(std::uint64_t blockNumber, const BlockOutcome &outcome) {
  std::lock_guard<std::mutex> lock(mutex);
  if (outcome.consumed) {
    blocks.erase(blockNumber);
    return;
  }
  const auto found = blocks.find(blockNumber);
  if (found == blocks.end()) return;
  found->second.kinds = outcome.kinds;
  found->second.kindsKnown = true;
}

namespace pbf_detail {

namespace {

[[noreturn]] void endRun(const std::string &message, int status) {
  std::cerr << message << std::endl;
  throw RunExit(status);
}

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
      throw PbfCorruptError(
          "truncated Blob: " + std::to_string(header.datasize()) + " bytes declared, the input ends before them",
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
