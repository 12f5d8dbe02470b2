#include "readers/pbf_block_decoder.h"

#include <iostream>
#include <sstream>

#include "store/mmap_allocator.h"

namespace {

constexpr std::uint64_t kBytesPerGigabyte = 1000000000;

}  // namespace

void printBlockProgress(std::uint64_t blockNumber, std::uint64_t blockCount, const GroupView &group) {
  std::ostringstream line;
  const std::uint64_t storeBytes = storeFileBytes();
  if (storeBytes != 0) line << "Store size " << storeBytes / kBytesPerGigabyte << "G | ";
  line << "Block " << blockNumber << "/" << blockCount << " ways " << group.wayCount << " relations "
       << group.relationCount << "        \r";
  std::cout << line.str() << std::flush;
}

namespace pbf_detail {

void reportSkippedElement(const std::out_of_range &e) {
  std::cerr << ("\n" + std::string(e.what()) + "\n") << std::flush;
}

DecodeScratch &decodeScratch() {
  thread_local DecodeScratch scratch;
  return scratch;
}

void throwShorter(const char *array, std::size_t length, const char *than, std::size_t thanLength,
                  const std::string &subject) {
  throw PbfWireError(subject + ": " + array + " has " + std::to_string(length) + " entries, fewer than the " +
                     std::to_string(thanLength) + " of " + than);
}

void throwMissingField(const char *element, const char *field) {
  throw PbfWireError(std::string("a ") + element + " has no " + field);
}

void throwKeysValsUnterminated(std::uint64_t nodeId) {
  throw PbfWireError("DenseNodes keys_vals ends without the 0 that closes the tags of node " + std::to_string(nodeId));
}

void throwUnknownMemberType(std::uint64_t relationId, std::uint64_t type) {
  throw PbfWireError("relation " + std::to_string(relationId) + " has a member of the unknown type " +
                     std::to_string(type));
}

void throwCorruptBlock(std::uint64_t blockNumber, const std::string &problem, std::int64_t offset) {
  throw PbfCorruptError("block " + std::to_string(blockNumber) + ": " + problem, static_cast<std::uint64_t>(offset));
}

}  // namespace pbf_detail
