/*
 * Builds .pbf files in memory, whole or damaged on purpose, and checks which ones are read to the
 * end and which end in a PbfCorruptError with an exact problem and byte offset. Byte strings go
 * through readAllFrames, which also compares each decoded block with a fresh sampleBlock, so a
 * case only has to supply bytes. The damaged files are rows of one table, some bad from the first
 * byte and some only after a whole header frame, so offsets are checked in both places. Tests of
 * readPbfHeaderBox write such bytes to disk first, and the real extracts are read only where
 * shared data is present.
 */
#include "readers/pbf_frames.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/expect_exception.h"
#include "tests/support/pbf_frame_walk.h"
#include "tests/support/pbf_writer.h"
#include "tests/support/run_binary.h"
#include "tests/support/temp_dir.h"

namespace {

// Built afresh on each call with equal content, because goodFile writes it and readAllFrames
// compares what comes back with another copy.
PrimitiveBlock sampleBlock() {
  return PrimitiveBlockBuilder()
      .denseNodes({{1, 51.5, -0.1, {{"amenity", "pub"}}}, {2, 51.6, -0.2, {}}})
      .ways({{10, {1, 2}, {{"highway", "primary"}}}})
      .block();
}

// A header frame and two data frames: one zlib, one uncompressed.
std::string goodFile() {
  // The box is given as left, right, top, bottom in billionths of a degree. All four edges differ,
  // so a swapped pair would show: top 4000000000 must come back as north 4.0 and bottom 3000000000
  // as south 3.0.
  return PbfWriter()
      .header(headerBlockWithBox(-1000000000, 2000000000, 4000000000, 3000000000))
      .block(sampleBlock())
      .block(sampleBlock(), {"OSMData", BlobCompression::Raw, {}, {}})
      .bytes();
}

// The number of data blocks of a whole file, each checked to be the sample.
int readAllFrames(const std::string &bytes) {
  std::istringstream stream(bytes);
  // Comparing serialized bytes covers all fields of the block at once. The header frame is not
  // counted in the result, so goodFile gives 2 from its three frames.
  const std::string expected = sampleBlock().SerializeAsString();
  return readEveryFrame(stream, [&](const PrimitiveBlock &block) { EXPECT_EQ(block.SerializeAsString(), expected); });
}

// The length that opens a frame, highest byte first: 65537 becomes 00 01 00 01. The braces build
// the string from single chars, so zero bytes are kept instead of ending it.
std::string bigEndian(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

}  // namespace

TEST(PbfFrames, ReadsZlibAndRawBlocksToTheEnd) {
  const std::string file = goodFile();
  EXPECT_EQ(readAllFrames(file), 2);
  // One to three bytes are too few for a frame's four-byte length, so they count as the end of the
  // file and not as a truncated frame.
  for (const std::string stray : {"\x01", "\x01\x02", "\x01\x02\x03"}) EXPECT_EQ(readAllFrames(file + stray), 2);
}

// The stream must stand on the Blob's first byte afterwards, since the caller reads datasize bytes
// from there. With a single frame, position plus datasize is therefore the whole length. The odd
// type shows that nextBlobHeader hands back the type without judging it.
TEST(PbfFrames, NextBlobHeaderLeavesTheStreamAtTheBlob) {
  const std::string header =
      PbfWriter().header(HeaderBlock(), {"anything at all", BlobCompression::Zlib, {}, {}}).bytes();
  std::istringstream stream(header);
  const BlobHeader blobHeader = nextBlobHeader(stream);
  EXPECT_EQ(blobHeader.type(), "anything at all");
  EXPECT_EQ(static_cast<std::size_t>(stream.tellg()) + blobHeader.datasize(), header.size());
}

// The message is the part after "Corrupt .pbf file: ", with the byte offset included, and it is
// compared with the thrown text.
struct BadFile {
  const char *name;
  std::string bytes;
  std::string message;
};

// Without this, GoogleTest would describe a failing case by dumping the bytes of the struct.
void PrintTo(const BadFile &c, std::ostream *os) { *os << c.name; }

class PbfFramesBadInput : public testing::TestWithParam<BadFile> {};

TEST_P(PbfFramesBadInput, IsACorruptFileWithItsOffset) {
  EXPECT_TRUE(throwsWithMessage<PbfCorruptError>([] { readAllFrames(GetParam().bytes); },
                                                 "Corrupt .pbf file: " + GetParam().message));
}

namespace {

// Constants in one source file are initialized from top to bottom, and kLongFrame and kBadFiles
// are computed from these three. Moved below them, they would be used before they are constructed.
const std::string kHeader = PbfWriter().header(HeaderBlock()).bytes();
const std::string kBlockFrame = PbfWriter().block(sampleBlock()).bytes();
// The same Blob that sits inside kBlockFrame. The TruncatedBlob case relies on this: it cuts
// kBlockFrame but takes the declared size from kBlob.
const std::string kBlob = encodeBlob(sampleBlock().SerializeAsString());

// " (byte offset N)" of the Blob in the frame that follows prefix.
std::string atBlobOf(const std::string &prefix, const std::string &frame) {
  // Only the lowest of the four length bytes is read, so this holds for BlobHeaders shorter than
  // 256 bytes. The cast keeps a length of 128 or more from turning negative.
  const auto headerLength = static_cast<unsigned char>(frame[3]);
  return " (byte offset " + std::to_string(prefix.size() + 4 + headerLength) + ")";
}

// Makes the BlobHeader declare this size whatever the Blob's real length is.
FrameOptions withDatasize(std::int32_t datasize) {
  FrameOptions options;
  options.datasize = datasize;
  return options;
}

// Makes the Blob declare this uncompressed size. The reader takes it as the limit for inflating,
// so 10 fails on the sample block, which is longer.
FrameOptions withRawSize(std::int32_t rawSize) {
  FrameOptions options;
  options.rawSize = rawSize;
  return options;
}

FrameOptions compressed(BlobCompression compression) {
  FrameOptions options;
  options.compression = compression;
  return options;
}

// A data frame of kHeader's file, and the message its Blob's problem gives.
BadFile badBlock(const char *name, const std::string &frame, const std::string &problem) {
  return {name, kHeader + frame, problem + atBlobOf(kHeader, frame)};
}

// Declares one byte more than the Blob has. As the last frame of its file it has nothing after it
// to fill the gap, so the read comes up one byte short.
const std::string kLongFrame = encodeFrame(kBlob, withDatasize(static_cast<std::int32_t>(kBlob.size()) + 1));
// The Blob starts with the tag 0x0a, field 1 (raw), and 0x1a is field 3 (zlib_data) with the same
// length-delimited type. Swapping that byte leaves a Blob that still parses but whose "zlib" data
// is plain text.
const std::string kZlibGarbage =
    encodeFrame(encodeBlob("garbage", compressed(BlobCompression::Raw)).replace(0, 1, "\x1a"));

// The offset tells which part is at fault. A length over the limit or a bad datasize points to the
// start of the frame, a BlobHeader that is cut or does not parse points 4 bytes further, just past
// the length, and a Blob's problem points to the Blob. In GarbageAfterTheLastFrame the letters
// "garb" are read as a length: 0x67617262 is 1734439522.
const BadFile kBadFiles[] = {
    {"ZeroHeaderLength", bigEndian(0), "BlobHeader does not parse (byte offset 4)"},
    {"OversizedHeaderLength", bigEndian(65537),
     "BlobHeader length 65537 is over the limit of 65536 bytes (byte offset 0)"},
    {"HugeHeaderLength", bigEndian(0xffffffff),
     "BlobHeader length 4294967295 is over the limit of 65536 bytes (byte offset 0)"},
    {"TruncatedHeader", kHeader.substr(0, 9),
     "truncated BlobHeader: " + std::to_string(kHeader[3]) + " bytes declared, 5 left (byte offset 4)"},
    {"ZeroDatasize", encodeFrame("", withDatasize(0)), "datasize 0 is not between 1 and 33554432 (byte offset 0)"},
    {"NegativeDatasize", encodeFrame("", withDatasize(-5)),
     "datasize -5 is not between 1 and 33554432 (byte offset 0)"},
    {"OversizedDatasize", encodeFrame("", withDatasize(32 * 1024 * 1024 + 1)),
     "datasize 33554433 is not between 1 and 33554432 (byte offset 0)"},
    badBlock("DatasizePastTheEnd", kLongFrame,
             "truncated Blob: " + std::to_string(kBlob.size() + 1) + " bytes declared, " +
                 std::to_string(kBlob.size()) + " left"),
    badBlock("TruncatedBlob", kBlockFrame.substr(0, kBlockFrame.size() - 1),
             "truncated Blob: " + std::to_string(kBlob.size()) + " bytes declared, " +
                 std::to_string(kBlob.size() - 1) + " left"),
    {"GarbageAfterTheLastFrame", kHeader + "garbage!",
     "BlobHeader length 1734439522 is over the limit of 65536 bytes (byte offset " + std::to_string(kHeader.size()) +
         ")"},
    badBlock("BlobDoesNotParse", encodeFrame("\xff\xff\xff"), "Blob does not parse"),
    badBlock("BadZlibStream", kZlibGarbage,
             "Blob does not inflate: Exception during zlib decompression: (-3) incorrect header check"),
    badBlock("UnknownCompression", PbfWriter().block(sampleBlock(), compressed(BlobCompression::Lzma)).bytes(),
             "unsupported compression lzma: only zlib and uncompressed blobs can be read"),
    badBlock("NoPayload", PbfWriter().block(sampleBlock(), compressed(BlobCompression::NoPayload)).bytes(),
             "Blob holds no data"),
    badBlock("InflatesPastRawSize", PbfWriter().block(sampleBlock(), withRawSize(10)).bytes(),
             "Blob does not inflate: inflated data exceeds 10 bytes"),
    badBlock("NegativeRawSize", PbfWriter().block(sampleBlock(), withRawSize(-1)).bytes(),
             "Blob raw_size -1 is negative"),
    badBlock("BlockDoesNotParse", PbfWriter().block(PrimitiveBlock(), compressed(BlobCompression::Raw)).bytes(),
             "PrimitiveBlock does not parse"),
};

// The name becomes part of the test's name, so it must be unique in the table and made of letters,
// digits and underscores.
std::string badFileName(const testing::TestParamInfo<BadFile> &info) { return info.param.name; }

}  // namespace

INSTANTIATE_TEST_SUITE_P(Frames, PbfFramesBadInput, testing::ValuesIn(kBadFiles), badFileName);

TEST(PbfFrames, EveryPrefixOfAGoodFileEndsCleanly) {
  const std::string file = goodFile();
  std::vector<std::size_t> frameEnds;
  // The bound is inclusive, so the last round reads the whole file. A length is recorded only when
  // readAllFrames returns; any other cut has to be reported as truncated and not as some other
  // kind of damage.
  for (std::size_t i = 0; i <= file.size(); ++i) {
    try {
      readAllFrames(file.substr(0, i));
      frameEnds.push_back(i);
    } catch (const PbfCorruptError &e) {
      EXPECT_NE(std::string(e.what()).find("truncated"), std::string::npos) << i << ": " << e.what();
    }
  }
  // Only the four frame boundaries (the empty prefix included), and up to three
  // stray bytes after each but the last, read as a whole file.
  ASSERT_EQ(frameEnds.size(), 3u * 4u + 1u);
  EXPECT_EQ(frameEnds.back(), file.size());
}

namespace {

// The edges start with values that no test file contains, so a box that was left alone can be told
// from one that was filled in.
struct HeaderBox {
  double west = 7, east = 8, south = 9, north = 10;  // what the caller had
  bool haveBounds = false;
  int result = 0;
};

HeaderBox readHeaderBox(const std::string &path) {
  HeaderBox box;
  box.result = readPbfHeaderBox(path, box.west, box.east, box.south, box.north, box.haveBounds);
  return box;
}

}  // namespace

TEST(ReadPbfHeaderBox, TakesTheBoxInDegreesWithBottomAsSouth) {
  TempDir dir;
  const HeaderBox box = readHeaderBox(dir.write("a.osm.pbf", goodFile()));
  EXPECT_EQ(box.result, 0);
  EXPECT_TRUE(box.haveBounds);
  EXPECT_EQ(box.west, -1.0);
  EXPECT_EQ(box.east, 2.0);
  EXPECT_EQ(box.south, 3.0);
  EXPECT_EQ(box.north, 4.0);
}

TEST(ReadPbfHeaderBox, LeavesTheCallersBoxWithoutAHeaderBox) {
  TempDir dir;
  // An empty file, three stray bytes and a header without a box all count as success with nothing
  // found, not as corrupt.
  for (const std::string &bytes : {std::string(), std::string("abc"), PbfWriter().header(HeaderBlock()).bytes()}) {
    const HeaderBox box = readHeaderBox(dir.write("a.osm.pbf", bytes));
    EXPECT_EQ(box.result, 0);
    EXPECT_FALSE(box.haveBounds);
    EXPECT_EQ(box.west, 7);
    EXPECT_EQ(box.north, 10);
  }
}

TEST(ReadPbfHeaderBox, MissingFileIsMinusOneAndACorruptOneNamesItself) {
  TempDir dir;
  testing::internal::CaptureStderr();
  EXPECT_EQ(readHeaderBox(dir.file("none.pbf")).result, -1);
  // A directory is treated like a missing file: -1 and a message, no exception.
  EXPECT_EQ(readHeaderBox(dir.path()).result, -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Couldn't open .pbf file " + dir.file("none.pbf") + "\nCouldn't open .pbf file " + dir.path() + "\n");

  // 70000 is over the 65536 limit, so the first four bytes are enough to fail. Here the message
  // names the path, which readers of a bare stream cannot do.
  const std::string path = dir.write("bad.pbf", bigEndian(70000));
  EXPECT_TRUE(throwsWithMessage<PbfCorruptError>(
      [&] { readHeaderBox(path); },
      "Corrupt .pbf file " + path + ": BlobHeader length 70000 is over the limit of 65536 bytes (byte offset 0)"));
}

TEST(PbfFrames, RealExtractsReadToTheEndAndLz4IsRefused) {
  const std::string data = sharedDataDir();
  if (data.empty()) GTEST_SKIP() << "no shared data";
  for (const char *name : {"osm/valhalla_rome.osm.pbf", "osm/valhalla_docker_liechtenstein-latest.osm.pbf",
                           "osm/variants/liechtenstein_uncompressed.osm.pbf"}) {
    std::ifstream file(data + "/" + name, std::ios::binary);
    int nonEmpty = 0;
    // Adds 1 for each block with at least one group. Both counts must be above zero, so a walk
    // that finds nothing does not pass.
    EXPECT_GT(readEveryFrame(file, [&](const PrimitiveBlock &block) { nonEmpty += block.primitivegroup_size() > 0; }),
              0)
        << name;
    EXPECT_GT(nonEmpty, 0) << name;
  }
  std::ifstream lz4(data + "/osm/variants/liechtenstein_lz4.osm.pbf", std::ios::binary);
  try {
    readEveryFrame(lz4, [](const PrimitiveBlock &) {});
    ADD_FAILURE() << "lz4 blobs were read";
  } catch (const PbfCorruptError &e) {
    // problem() is the bare reason, without the "Corrupt .pbf file" prefix or the byte offset that
    // what() carries.
    EXPECT_EQ(e.problem(), "unsupported compression lz4: only zlib and uncompressed blobs can be read");
  }
}

TEST(ReadPbfHeaderBox, RealExtractsWithAndWithoutAHeaderBox) {
  const std::string data = sharedDataDir();
  if (data.empty()) GTEST_SKIP() << "no shared data";
  EXPECT_TRUE(readHeaderBox(data + "/osm/graphhopper_test-osm6.osm.pbf").haveBounds);
  EXPECT_FALSE(readHeaderBox(data + "/osm/npm_osm-read_test.osm.pbf").haveBounds);
  const HeaderBox monaco = readHeaderBox(data + "/osm/valhalla_bench_monaco.osm.pbf");
  // Loose limits around Monaco, enough to catch swapped edges or a wrong scale.
  EXPECT_GT(monaco.west, 7.0);
  EXPECT_LT(monaco.east, 7.6);
  EXPECT_GT(monaco.south, 43.5);
  EXPECT_LT(monaco.north, 44.0);
}
