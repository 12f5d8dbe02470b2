// Frame reading throughput: every Blob of a PBF file read, inflated and
// parsed as a PrimitiveBlock on one thread, as one block task does it.
// Usage: pbf_frames_bench [file.osm.pbf]  (default: the shared benchmark input)

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "readers/pbf_frames.h"

int main(int argc, char *argv[]) {
  const std::string path = argc > 1 ? argv[1] : "../shared/data/osm/union_28_extracts.osm.pbf";
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  long blocks = 0, groups = 0;
  PrimitiveBlock block;
  for (bool first = true;; first = false) {
    const BlobHeader header = nextBlobHeader(file);
    if (file.eof()) break;
    if (first) {
      HeaderBlock headerBlock;
      readBlobInto(headerBlock, header.datasize(), file);
      continue;
    }
    block.Clear();
    readBlobInto(block, header.datasize(), file);
    ++blocks;
    groups += block.primitivegroup_size();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  file.clear();
  file.seekg(0, std::ios::end);
  const double megabytes = static_cast<double>(file.tellg()) / (1024.0 * 1024.0);
  std::printf("%s: %ld blocks, %ld groups, %.1f MiB in %.3f s: %.1f MiB/s of file\n", path.c_str(), blocks, groups,
              megabytes, seconds, megabytes / seconds);
  return 0;
}
