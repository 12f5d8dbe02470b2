#include "readers/input_streams.h"

#include <boost/interprocess/streams/bufferstream.hpp>
#include <fstream>

StreamFactory openInputFileStream(const std::string &path) {
  return StreamFactory(path, [path]() -> std::unique_ptr<std::istream> {
    return std::make_unique<std::ifstream>(path, std::ios::binary);
  });
}

StreamFactory openTileBlobStream(const std::string &tileBytes, const std::string &source) {
  // A read-only stream that cannot move past the end of its bytes.
  return StreamFactory(source, [&tileBytes]() -> std::unique_ptr<std::istream> {
    return std::make_unique<boost::interprocess::ibufferstream>(tileBytes.data(), tileBytes.size());
  });
}
