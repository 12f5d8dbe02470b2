#pragma once
// Where the reading passes get their input: a factory that opens a new,
// independently positioned stream over the same bytes each time it is
// called, so that every block task reads on its own. It also carries the
// input's name for messages.

#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <utility>

class StreamFactory {
 public:
  using Opener = std::function<std::unique_ptr<std::istream>()>;
  StreamFactory(std::string source, Opener open) : source_(std::move(source)), open_(std::move(open)) {}

  // A new stream, owned by the caller.
  std::unique_ptr<std::istream> operator()() const { return open_(); }
  // The input as messages name it: a file's path, or a container and its tile.
  const std::string &source() const { return source_; }

 private:
  std::string source_;
  Opener open_;
};

// Opens the PBF file at path for reading as raw bytes. A file that cannot be
// opened gives a stream that fails at its first read.
StreamFactory openInputFileStream(const std::string &path);

// Streams over one tile's bytes in memory (mapsplit input). The bytes must
// outlive every stream made from them; source names the tile in messages.
StreamFactory openTileBlobStream(const std::string &tileBytes, const std::string &source);
