#pragma once
// Byte-string compression: zlib or gzip deflate for stored tiles, zlib
// inflate for PBF blobs. Each call drives its own zlib stream, so the
// functions are safe to call from any number of threads at once.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

// Every failure of these functions: a zlib failure, input too large for
// zlib, output over the caller's limit.
class CompressionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Deflates input at zlib's default level, in the gzip wrapper when gzip is
// set, else in the zlib wrapper. Throws CompressionError on a zlib failure.
std::string compressBuffer(const std::string &input, bool gzip);

// Inflates a zlib-wrapped stream (no gzip, no raw deflate). Bytes after the
// end of the stream are ignored. Throws CompressionError when the stream is
// truncated or corrupt.
std::string decompressBuffer(const std::string &input);

// As decompressBuffer, but into out (its capacity is reused, its contents
// replaced), and refusing to produce more than maxOutput bytes: untrusted
// input must not be able to inflate without bound.
void decompressBufferInto(std::string_view input, std::string &out, std::size_t maxOutput);
