/*
 * Composes the error text once, at construction, and keeps the bare problem and offset beside it,
 * so that inSource can build a new text with the file name in it.
 */
#include "readers/pbf_error.h"

#include <utility>

namespace {

std::string describe(const std::string &source, const std::string &problem, std::uint64_t offset) {
  std::string text = "Corrupt .pbf file";
  if (!source.empty()) text += " " + source;
  return text + ": " + problem + " (byte offset " + std::to_string(offset) + ")";
}

}  // namespace

PbfCorruptError::PbfCorruptError(std::string problem, std::uint64_t offset)
    : PbfCorruptError(std::string(), std::move(problem), offset) {}

// The base is initialised before the members, so describe reads problem before it is moved from.
PbfCorruptError::PbfCorruptError(std::string source, std::string problem, std::uint64_t offset)
    : std::runtime_error(describe(source, problem, offset)), problem_(std::move(problem)), offset_(offset) {}

PbfCorruptError PbfCorruptError::inSource(const std::string &source) const {
  return PbfCorruptError(source, problem_, offset_);
}
