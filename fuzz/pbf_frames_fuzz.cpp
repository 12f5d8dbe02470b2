// Feeds arbitrary bytes to the PBF frame reader as a whole file: the first
// frame as the HeaderBlock, every later one as a PrimitiveBlock. Anything but
// a clean end or PbfCorruptError (a crash, a sanitizer report, another
// exception, a huge allocation) is a finding.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "tests/support/pbf_frame_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::istringstream stream(std::string(reinterpret_cast<const char *>(data), size));
  try {
    readEveryFrame(stream, [](const PrimitiveBlock &) {});
  } catch (const PbfCorruptError &) {
  }
  return 0;
}
