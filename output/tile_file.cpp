/*
 * Writes one tile to its own file, replacing an existing one: target "out", zoom 3, x 4, y 2 gives
 * out/3/4/2.pbf.
 */
#include "output/tile_file.h"

#include <boost/filesystem.hpp>
#include <fstream>
#include <iostream>

namespace fs = boost::filesystem;

bool writeTileFile(const std::string &outputTarget, uint32_t zoom, TileXY tile, const std::string &bytes) {
  const std::string dir = outputTarget + "/" + std::to_string(zoom) + "/" + std::to_string(tile.x);
  const std::string file = dir + "/" + std::to_string(tile.y) + ".pbf";
  boost::system::error_code error;
  fs::create_directories(dir, error);  // a failure shows as the failed open below
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Closing flushes buffered bytes, so a late write error still shows in the test below.
    out.close();
    if (out) return true;
  }
  std::cerr << "Couldn't write to " << file << std::endl;
  fs::remove(file, error);
  return false;
}
