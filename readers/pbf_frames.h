#pragma once
// Reading the frames of an OpenStreetMap PBF file: a 4-byte big-endian length,
// a BlobHeader of that length, then a Blob of the header's datasize whose
// payload is one HeaderBlock or PrimitiveBlock message.
//
// Every size read from the input is checked against the format's limits and
// against what the stream still holds before anything is allocated, so a
// corrupt or hostile file ends in PbfCorruptError, never in a huge allocation
// or a read past its end. The stream must be seekable.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

#include "osmformat.pb.h"
#include "readers/pbf_error.h"

// The PBF format's own limits: a BlobHeader below 64 KiB, a Blob and its
// inflated message at most 32 MiB.
constexpr std::uint32_t kMaxBlobHeaderBytes = 64 * 1024;
constexpr std::int32_t kMaxBlobBytes = 32 * 1024 * 1024;
constexpr std::size_t kMaxBlockBytes = 32 * 1024 * 1024;

// Reads exactly n bytes from the stream and parses them into message.
// Throws PbfCorruptError when fewer than n bytes are left or they do not parse.
void parseSizedMessage(google::protobuf::MessageLite &message, std::istream &stream, std::uint32_t n);

// Reads the next frame's length and BlobHeader, leaving the stream at the
// first byte of the Blob, whose datasize has been checked to fit in the
// stream. At the end of input (nothing, or one to three stray bytes, left) it
// returns an empty BlobHeader and the stream reports eof().
BlobHeader nextBlobHeader(std::istream &stream);

// Reads a Blob of datasize bytes and parses its payload (zlib-inflated, or
// raw) into message. Does nothing when the stream has already reported the
// end of input.
void readBlobInto(google::protobuf::MessageLite &message, std::int32_t datasize, std::istream &stream);

// Reads a Blob of datasize bytes and returns its payload, inflated where it
// is compressed, for decoders that read the message in place. The view lies
// in this thread's buffers and holds until the thread's next frame read.
// Returns an empty view when the stream has already reported the end of input.
std::string_view readBlobPayload(std::int32_t datasize, std::istream &stream);

// Reads the first frame of the file as a HeaderBlock; when it has a bbox, the
// four edges (degrees) replace the outputs and haveBounds is set. Returns -1,
// after saying so on standard error, when the file cannot be opened, else 0.
// Throws PbfCorruptError, naming the file, when its first frame is corrupt.
int readPbfHeaderBox(const std::string &path, double &west, double &east, double &south, double &north,
                     bool &haveBounds);
