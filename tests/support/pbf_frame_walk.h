#pragma once
// Reads a whole PBF stream frame by frame as a reader does, for tests and the
// fuzz target: the first frame as the HeaderBlock, every later one as a
// PrimitiveBlock. Errors are the frame reader's own (PbfCorruptError).

#include <istream>

#include "readers/pbf_frames.h"

// Hands every PrimitiveBlock to onBlock; returns how many there were.
template <typename OnBlock>
int readEveryFrame(std::istream &stream, OnBlock onBlock) {
  int blocks = 0;
  for (bool first = true;; first = false) {
    const BlobHeader header = nextBlobHeader(stream);
    if (stream.eof()) return blocks;
    if (first) {
      HeaderBlock block;
      readBlobInto(block, header.datasize(), stream);
    } else {
      PrimitiveBlock block;
      readBlobInto(block, header.datasize(), stream);
      onBlock(block);
      ++blocks;
    }
  }
}
