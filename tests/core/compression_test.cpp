/*
 * Round trips, damaged streams and size limits of the buffer compressor. A zlib-wrapped result is
 * read back by the decompressors under test, while a gzip-wrapped one goes through Boost's own
 * reader, since decompressBuffer refuses that wrapper. Failures are checked by exception type and
 * message, including the zlib code in it.
 */
#include "core/compression.h"

#include <gtest/gtest.h>

#include <boost/iostreams/copy.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <sstream>
#include <stdexcept>

#include "tests/support/expect_exception.h"

namespace {

std::string gunzip(const std::string &bytes) {
  std::istringstream compressed(bytes);
  boost::iostreams::filtering_istream in;
  // Boost builds the chain in push order, and it can be read once the source is attached, so the
  // decompressor goes in first.
  in.push(boost::iostreams::gzip_decompressor());
  in.push(compressed);
  std::ostringstream out;
  boost::iostreams::copy(in, out);
  return out.str();
}

std::string hexPrefix(const std::string &bytes, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < n && i < bytes.size(); ++i) {
    // Where char is signed, 0x9c would be negative and index before the table; unsigned, it gives
    // 9 and 12, so "9c".
    const auto byte = static_cast<unsigned char>(bytes[i]);
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return hex;
}

// Incompressible enough to need several 32 KiB output chunks.
std::string noisyText(std::size_t length) {
  std::string text;
  unsigned state = 12345;
  while (text.size() < length) {
    // Unsigned arithmetic wraps, so the fixed seed yields the same bytes on each run.
    state = state * 1103515245u + 12345u;
    text.push_back(static_cast<char>(state >> 16));
  }
  return text;
}

}  // namespace

TEST(Compression, RoundTripsBothWrappersWithTheirHeaders) {
  for (const std::string &input : {std::string(), std::string("tile bytes"), noisyText(200000)}) {
    const std::string zlib = compressBuffer(input, false);
    EXPECT_EQ(hexPrefix(zlib, 2), "789c");
    EXPECT_EQ(decompressBuffer(zlib), input);

    const std::string gzip = compressBuffer(input, true);
    EXPECT_EQ(hexPrefix(gzip, 3), "1f8b08");
    EXPECT_EQ(gunzip(gzip), input);
  }
}

TEST(Compression, BytesAfterTheStreamAreIgnored) {
  EXPECT_EQ(decompressBuffer(compressBuffer("abc", false) + "trailing"), "abc");
}

TEST(Compression, GzipAndTruncatedStreamsAreRefusedWithZlibsCode) {
  // Code -3 is zlib's data error, raised at the header; -5 is its buffer error, for input that
  // ends too early, as empty input does.
  EXPECT_TRUE(throwsWithMessage<CompressionError>([] { decompressBuffer(compressBuffer("abc", true)); },
                                                  "Exception during zlib decompression: (-3) incorrect header check"));
  const std::string zlib = compressBuffer(noisyText(1000), false);
  EXPECT_TRUE(throwsWithMessage<CompressionError>([&] { decompressBuffer(zlib.substr(0, zlib.size() / 2)); },
                                                  "Exception during zlib decompression: (-5) "));
  EXPECT_TRUE(
      throwsWithMessage<CompressionError>([] { decompressBuffer(""); }, "Exception during zlib decompression: (-5) "));
}

TEST(Compression, BoundedInflationStopsAtItsLimit) {
  const std::string input = noisyText(100000);
  const std::string zlib = compressBuffer(input, false);
  std::string out = "old";
  // The limit is inclusive: 100000 bytes pass at 100000 and fail at 99999. The earlier content of
  // out is replaced, not appended to.
  decompressBufferInto(zlib, out, input.size());
  EXPECT_EQ(out, input);
  EXPECT_TRUE(throwsWithMessage<CompressionError>([&] { decompressBufferInto(zlib, out, input.size() - 1); },
                                                  "inflated data exceeds 99999 bytes"));
  // A refused stream leaves no partial output behind.
  EXPECT_TRUE(out.empty());
  // A bomb: a megabyte of zeros deflates to about a kilobyte.
  const std::string bomb = compressBuffer(std::string(1 << 20, '\0'), false);
  EXPECT_TRUE(throwsWithMessage<CompressionError>([&] { decompressBufferInto(bomb, out, 1000); },
                                                  "inflated data exceeds 1000 bytes"));
}
