#include "core/compression.h"

#include <zlib.h>

#include <limits>

namespace {

// zlib hands its output over in pieces of this size.
constexpr std::size_t kChunkBytes = 32768;
// The gzip form uses zlib's largest memory level: faster, for a little memory.
constexpr int kGzipMemoryLevel = 9;
// 15 bits of window (32 KiB), plus 16 to ask for the gzip wrapper.
constexpr int kGzipWindowBits = 15 + 16;

std::string failureText(const char *what, int code, const z_stream &stream) {
  return std::string("Exception during zlib ") + what + ": (" + std::to_string(code) + ") " +
         (stream.msg ? stream.msg : "");
}

void giveWholeInput(z_stream &stream, std::string_view input) {
  // zlib counts its input in 32 bits; a larger buffer would be cut silently.
  if (input.size() > std::numeric_limits<uInt>::max())
    throw CompressionError("Input of " + std::to_string(input.size()) + " bytes is too large for zlib.");
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
}

// Runs step (deflate or inflate) until it stops returning Z_OK, appending each
// piece of output to out. Returns the last return code.
template <typename Step>
int drainStream(z_stream &stream, std::string &out, std::size_t maxOutput, Step step) {
  unsigned char chunk[kChunkBytes];
  int result = Z_OK;
  do {
    stream.next_out = chunk;
    stream.avail_out = kChunkBytes;
    result = step(stream);
    const std::size_t produced = kChunkBytes - stream.avail_out;
    if (produced > maxOutput - out.size()) {
      out.clear();
      throw CompressionError("inflated data exceeds " + std::to_string(maxOutput) + " bytes");
    }
    out.append(reinterpret_cast<const char *>(chunk), produced);
  } while (result == Z_OK);
  return result;
}

// Ends the zlib stream however the caller leaves.
template <int (*End)(z_streamp)>
struct StreamGuard {
  z_stream &stream;
  ~StreamGuard() { End(&stream); }
};

}  // namespace

std::string compressBuffer(const std::string &input, bool gzip) {
  z_stream stream{};
  if (gzip) {
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kGzipMemoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK)
      throw CompressionError("deflateInit2 failed while compressing.");
  } else if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK) {
    throw CompressionError("deflateInit failed while compressing.");
  }
  StreamGuard<deflateEnd> guard{stream};
  giveWholeInput(stream, input);
  std::string out;
  const int result = drainStream(stream, out, std::numeric_limits<std::size_t>::max(),
                                 [](z_stream &s) { return deflate(&s, Z_FINISH); });
  if (result != Z_STREAM_END) throw CompressionError(failureText("compression", result, stream));
  return out;
}

void decompressBufferInto(std::string_view input, std::string &out, std::size_t maxOutput) {
  out.clear();
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) throw CompressionError("inflateInit failed while decompressing.");
  StreamGuard<inflateEnd> guard{stream};
  giveWholeInput(stream, input);
  const int result = drainStream(stream, out, maxOutput, [](z_stream &s) { return inflate(&s, Z_NO_FLUSH); });
  if (result != Z_STREAM_END) {
    out.clear();
    throw CompressionError(failureText("decompression", result, stream));
  }
}

std::string decompressBuffer(const std::string &input) {
  std::string out;
  decompressBufferInto(input, out, std::numeric_limits<std::size_t>::max());
  return out;
}
