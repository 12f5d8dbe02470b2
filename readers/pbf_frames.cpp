/*
 * Reads length-prefixed frames from a seekable stream and yields their payloads. nextBlobHeader
 * leaves the stream at the Blob, and the caller then either seeks past it or passes the header's
 * datasize to readBlobPayload or readBlobInto. Header and Blob both go through parseSizedMessage,
 * which measures the rest of the stream before it sizes a buffer. The buffers and the reused Blob
 * belong to the thread, so threads with their own streams need no lock.
 */
#include "readers/pbf_frames.h"

#include <boost/filesystem.hpp>
#include <climits>
#include <fstream>
#include <iostream>
#include <string_view>

#include "core/compression.h"

namespace {

constexpr double kNanodegreesPerDegree = 1e9;

std::uint64_t streamOffset(std::streampos position) { return static_cast<std::uint64_t>(std::streamoff(position)); }

std::uint64_t streamPosition(std::istream &stream) {
  // tellg gives -1 on a failed stream. No position is known then, so the error carries offset 0.
  const std::streamoff position = stream.tellg();
  if (position < 0) throw PbfCorruptError("the input cannot be read or positioned", 0);
  return static_cast<std::uint64_t>(position);
}

// What the stream holds from its position to its end; the position stays.
std::uint64_t bytesLeft(std::istream &stream) {
  const std::streampos here = stream.tellg();
  if (here < 0) throw PbfCorruptError("the input cannot be read or positioned", 0);
  stream.seekg(0, std::ios::end);
  const std::streampos end = stream.tellg();
  // The position is restored before either result is tested, and the test of the stream below
  // covers both seeks.
  stream.seekg(here);
  if (end < 0 || !stream) throw PbfCorruptError("the input cannot be read or positioned", streamOffset(here));
  return static_cast<std::uint64_t>(end - here);
}

[[noreturn]] void throwTruncated(const std::string &what, std::uint64_t declared, std::uint64_t left,
                                 std::uint64_t offset) {
  throw PbfCorruptError("truncated " + what + ": " + std::to_string(declared) + " bytes declared, " +
                            std::to_string(left) + " left",
                        offset);
}

// The file's own bytes are read into one buffer per thread, reused frame
// after frame, and so is the inflated message.
std::string &readBuffer() {
  thread_local std::string buffer;
  return buffer;
}

std::string &inflateBuffer() {
  thread_local std::string buffer;
  return buffer;
}

// The cast to int needs sizes up to INT_MAX: parseSizedMessage tests for that, and Blob payloads
// are held to the 32 MiB limits.
void parseBytesInto(google::protobuf::MessageLite &message, std::string_view bytes, std::uint64_t offset) {
  // Partial parse and our own check of required fields: protobuf would log
  // its own complaint to standard error as well.
  if (!message.ParsePartialFromArray(bytes.data(), static_cast<int>(bytes.size())) || !message.IsInitialized())
    throw PbfCorruptError(message.GetTypeName() + " does not parse", offset);
}

const char *compressionName(int fieldNumber) {
  switch (fieldNumber) {
    case 4: return "lzma";
    case 5: return "bzip2";
    case 6: return "lz4";
    case 7: return "zstd";
    default: return "of an unknown kind";
  }
}

// The payload a Blob carries, inflated where it is compressed. The view
// points into the Blob or into this thread's inflate buffer.
std::string_view blobPayload(const Blob &blob, std::uint64_t offset) {
  if (blob.has_zlib_data()) {
    std::size_t limit = kMaxBlockBytes;
    if (blob.has_raw_size()) {
      // Tested before the cast, since -1 as a size_t would be huge and the min below would quietly
      // fall back to the general limit.
      if (blob.raw_size() < 0)
        throw PbfCorruptError("Blob raw_size " + std::to_string(blob.raw_size()) + " is negative", offset);
      // The smaller bound wins: a raw_size of 1000 limits the output to 1000 bytes, one of
      // 50000000 to the 33554432 of kMaxBlockBytes.
      limit = std::min(limit, static_cast<std::size_t>(blob.raw_size()));
    }
    std::string &inflated = inflateBuffer();
    try {
      decompressBufferInto(blob.zlib_data(), inflated, limit);
    } catch (const CompressionError &e) {
      throw PbfCorruptError(std::string("Blob does not inflate: ") + e.what(), offset);
    }
    return inflated;
  }
  // This view points into the Blob, so the Blob must outlive it; readBlobPayload passes its
  // thread_local one.
  if (blob.has_raw()) return blob.raw();
  const auto &unknown = blob.unknown_fields();
  // Protobuf keeps fields that the generated Blob class does not know, and the number of the first
  // one names the compression: 7 is reported as zstd.
  if (unknown.field_count() > 0)
    throw PbfCorruptError(std::string("unsupported compression ") + compressionName(unknown.field(0).number()) +
                              ": only zlib and uncompressed blobs can be read",
                          offset);
  throw PbfCorruptError("Blob holds no data", offset);
}

}  // namespace

void parseSizedMessage(google::protobuf::MessageLite &message, std::istream &stream, std::uint32_t n) {
  const std::uint64_t offset = streamPosition(stream);
  const std::uint64_t left = bytesLeft(stream);
  // Comes before the resize, so a declared length of 4 GB in a short file fails without allocating
  // that much.
  if (n > left) throwTruncated(message.GetTypeName(), n, left, offset);
  if (n > static_cast<std::uint32_t>(INT_MAX))
    throw PbfCorruptError(message.GetTypeName() + " of " + std::to_string(n) + " bytes is too large", offset);
  std::string &buffer = readBuffer();
  buffer.resize(n);
  stream.read(buffer.data(), n);
  // The length was measured before, but the read itself can still fail or come up short.
  if (static_cast<std::uint64_t>(stream.gcount()) != n)
    throwTruncated(message.GetTypeName(), n, static_cast<std::uint64_t>(stream.gcount()), offset);
  parseBytesInto(message, buffer, offset);
}

BlobHeader nextBlobHeader(std::istream &stream) {
  // tellg fails on a stream that has reported eof, so without this return streamPosition would
  // turn a normal end into an error.
  if (stream.eof()) return BlobHeader();  // already at the end: stays there
  const std::uint64_t offset = streamPosition(stream);
  unsigned char length[4];
  stream.read(reinterpret_cast<char *>(length), sizeof length);
  // Fewer than four bytes left: the end of the input, stray bytes and all.
  if (stream.eof()) return BlobHeader();
  // The read failed without reaching the end, which is an input error and not the end of the
  // frames.
  if (!stream) throw PbfCorruptError("the frame length cannot be read", offset);

  // The bytes 0, 0, 1, 2 give 258. Widening to 32 unsigned bits before the shift keeps a first
  // byte of 128 or more from overflowing an int.
  const std::uint32_t headerBytes = (std::uint32_t(length[0]) << 24) | (std::uint32_t(length[1]) << 16) |
                                    (std::uint32_t(length[2]) << 8) | std::uint32_t(length[3]);
  if (headerBytes > kMaxBlobHeaderBytes)
    throw PbfCorruptError("BlobHeader length " + std::to_string(headerBytes) + " is over the limit of " +
                              std::to_string(kMaxBlobHeaderBytes) + " bytes",
                          offset);
  BlobHeader header;
  parseSizedMessage(header, stream, headerBytes);

  const std::int32_t datasize = header.datasize();
  if (datasize < 1 || datasize > kMaxBlobBytes)
    throw PbfCorruptError("datasize " + std::to_string(datasize) + " is not between 1 and " +
                              std::to_string(kMaxBlobBytes),
                          offset);
  // Seeking a file stream past its end need not fail, so callers that skip the Blob depend on this
  // test to notice a truncated one.
  const std::uint64_t left = bytesLeft(stream);
  if (static_cast<std::uint64_t>(datasize) > left) throwTruncated("Blob", datasize, left, streamPosition(stream));
  return header;
}

std::string_view readBlobPayload(std::int32_t datasize, std::istream &stream) {
  if (stream.eof()) return {};
  const std::uint64_t offset = streamPosition(stream);
  // The datasize comes from the caller, so its range is tested again; a negative one would turn
  // into a huge length in the cast below.
  if (datasize < 1 || datasize > kMaxBlobBytes)
    throw PbfCorruptError("datasize " + std::to_string(datasize) + " is not between 1 and " +
                              std::to_string(kMaxBlobBytes),
                          offset);
  // One Blob per thread, reused: parsing into it keeps its buffers' capacity.
  thread_local Blob blob;
  parseSizedMessage(blob, stream, static_cast<std::uint32_t>(datasize));
  return blobPayload(blob, offset);
}

void readBlobInto(google::protobuf::MessageLite &message, std::int32_t datasize, std::istream &stream) {
  // At the end of input message keeps what it held, where parsing the empty view could fail on
  // required fields.
  if (stream.eof()) return;
  // Taken before the read, which moves the stream on, so that a parse error names the start of the
  // Blob.
  const std::uint64_t offset = streamPosition(stream);
  parseBytesInto(message, readBlobPayload(datasize, stream), offset);
}

int readPbfHeaderBox(const std::string &path, double &west, double &east, double &south, double &north,
                     bool &haveBounds) {
  boost::system::error_code error;
  std::ifstream file;
  // On some platforms a directory opens as a stream and fails only when read; leaving the file
  // closed sends it to the same message as a missing one. The error_code overload keeps
  // is_directory from throwing.
  if (!boost::filesystem::is_directory(path, error)) file.open(path, std::ios::binary);
  if (!file.is_open()) {
    std::cerr << "Couldn't open .pbf file " << path << std::endl;
    return -1;
  }
  try {
    // An empty file yields an empty header and eof, so readBlobInto does nothing, no bbox is found
    // and the result is 0 with the outputs untouched.
    const BlobHeader header = nextBlobHeader(file);
    HeaderBlock block;
    readBlobInto(block, header.datasize(), file);
    if (block.has_bbox()) {
      const HeaderBBox &box = block.bbox();
      // The box is stored in whole nanodegrees: 13400000000 becomes 13.4.
      west = static_cast<double>(box.left()) / kNanodegreesPerDegree;
      east = static_cast<double>(box.right()) / kNanodegreesPerDegree;
      south = static_cast<double>(box.bottom()) / kNanodegreesPerDegree;
      north = static_cast<double>(box.top()) / kNanodegreesPerDegree;
      haveBounds = true;
    }
  } catch (const PbfCorruptError &e) {
    // The stream functions know no file name, so the path is added here.
    throw e.inSource(path);
  }
  return 0;
}
