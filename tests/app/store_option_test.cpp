// --store DIR: the run puts its tables into store files in DIR and removes
// them, and DIR when it made it, before the process ends.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "tests/support/run_binary.h"
#include "tests/support/temp_dir.h"

namespace fs = boost::filesystem;

namespace {

const std::string kConfig =
    R"({"settings":{"compress":"gzip","name":"n","version":"1","description":"d","minzoom":0,"maxzoom":14,"basezoom":14},
        "layers":{"roads":{"minzoom":10,"maxzoom":14}}})";

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(StoreOption, StoreFilesAreMadeInTheDirectoryAndRemovedAtTheEnd) {
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing directory" : "new directory");
    TempDir dir;
    dir.write("process.lua", "node_keys = {}\n");
    dir.write("config.json", kConfig);
    const std::string store = dir.file("store");
    if (existing) fs::create_directory(store);
    const RunResult r = runGravelkin({"--output", "out", "--store", store}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // Both lines are matched as one piece, so mmap_0.dat has to be announced right after the
    // directory. The output around them is left free.
    EXPECT_TRUE(
        contains(r.out, "Using osm store file: " + store + "\nFilename: " + store + "/mmap_0.dat, size: 1024000000\n"))
        << r.out;
    // One comparison covers both cases: a directory that was there before stays, a new one is
    // gone.
    EXPECT_EQ(fs::exists(store), existing);
    // Guarded because is_empty throws on a path that no longer exists.
    if (existing) {
      EXPECT_TRUE(fs::is_empty(store));
    }
  }
}

// mmap_0.dat is the name a run gives its first store file, so planting one forces the clash. The
// run must stop with status 1 and name the file, rather than reuse or truncate data it did not
// make.
TEST(StoreOption, AnExistingStoreFileEndsTheRunAndIsKept) {
  TempDir dir;
  dir.write("process.lua", "node_keys = {}\n");
  dir.write("config.json", kConfig);
  dir.write("store/mmap_0.dat", "someone else's data");
  const RunResult r = runGravelkin({"--output", "out", "--store", dir.file("store")}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "Store file " + dir.file("store/mmap_0.dat") + " already exists")) << r.err;
  EXPECT_EQ(readFile(dir.file("store/mmap_0.dat")), "someone else's data");
}
