#pragma once
// The error for a PBF input that breaks the format: what was wrong, at which
// byte offset, and (once the caller adds it) in which file.

#include <cstdint>
#include <stdexcept>
#include <string>

class PbfCorruptError : public std::runtime_error {
 public:
  // A problem found by code that sees only a stream, not its name.
  PbfCorruptError(std::string problem, std::uint64_t offset);
  PbfCorruptError(std::string source, std::string problem, std::uint64_t offset);

  // The same error, naming the input it was found in.
  PbfCorruptError inSource(const std::string &source) const;

  const std::string &problem() const { return problem_; }
  std::uint64_t offset() const { return offset_; }

 private:
  std::string problem_;
  std::uint64_t offset_;
};
