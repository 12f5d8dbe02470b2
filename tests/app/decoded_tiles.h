#pragma once
// Reads a finished tile set back, in either output form, into plain values
// the whole-run tests can compare: per tile, its layers, and per feature its
// geometry type, its attributes as text and its points in tile coordinates.
// The decoding is written against the vector tile format itself (command
// integers, zigzag parameters, key and value indexes), not the writer's code.

#include <sqlite3.h>
#include <zlib.h>

#include <boost/filesystem.hpp>
#include <cstdint>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"
#include "vector_tile.pb.h"

namespace decoded {

using Point = std::pair<int32_t, int32_t>;

struct Feature {
  std::string type;                         // POINT, LINESTRING or POLYGON
  std::map<std::string, std::string> tags;  // values as text: "x" for strings, numbers as written
  std::vector<std::vector<Point>> parts;    // points, line parts or rings (ClosePath not repeated)
};

struct Layer {
  std::string name;
  uint32_t version = 0;
  uint32_t extent = 0;
  std::vector<Feature> features;
};

using Tile = std::vector<Layer>;
// "z/x/y" (y from the north) -> tile.
using TileSet = std::map<std::string, Tile>;

// gzip, zlib or none, told apart by the first bytes.
inline std::string inflateTile(const std::string &bytes) {
  const bool gzip = bytes.size() > 2 && uint8_t(bytes[0]) == 0x1f && uint8_t(bytes[1]) == 0x8b;
  const bool zlib = bytes.size() > 2 && uint8_t(bytes[0]) == 0x78;
  if (!gzip && !zlib) return bytes;
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 32) != Z_OK) throw std::runtime_error("inflateInit2 failed");
  std::string out;
  char buffer[65536];
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
  stream.avail_in = uInt(bytes.size());
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    stream.next_out = reinterpret_cast<Bytef *>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END) {
      inflateEnd(&stream);
      throw std::runtime_error("tile does not inflate");
    }
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  inflateEnd(&stream);
  return out;
}

inline std::string valueText(const vector_tile::Tile_Value &value) {
  std::ostringstream text;
  if (value.has_string_value()) return value.string_value();
  if (value.has_float_value())
    text << value.float_value();
  else if (value.has_double_value())
    text << value.double_value();
  else if (value.has_int_value())
    text << value.int_value();
  else if (value.has_uint_value())
    text << value.uint_value();
  else if (value.has_sint_value())
    text << value.sint_value();
  else if (value.has_bool_value())
    text << (value.bool_value() ? "true" : "false");
  return text.str();
}

inline int32_t unzigzag(uint32_t n) { return int32_t(n >> 1) ^ -int32_t(n & 1); }

inline std::vector<std::vector<Point>> decodeGeometry(const vector_tile::Tile_Feature &feature) {
  std::vector<std::vector<Point>> parts;
  int32_t x = 0, y = 0;
  for (int i = 0; i < feature.geometry_size();) {
    const uint32_t command = feature.geometry(i) & 7, count = feature.geometry(i) >> 3;
    ++i;
    if (command == 7) continue;  // ClosePath
    for (uint32_t k = 0; k < count && i + 1 < feature.geometry_size(); ++k) {
      x += unzigzag(feature.geometry(i));
      y += unzigzag(feature.geometry(i + 1));
      i += 2;
      // Every MoveTo point of a POINT feature is a point; otherwise MoveTo starts a part.
      if (command == 1 && (feature.type() == vector_tile::Tile_GeomType_POINT || k == 0)) parts.emplace_back();
      parts.back().emplace_back(x, y);
    }
  }
  return parts;
}

inline const char *typeName(vector_tile::Tile_GeomType type) {
  switch (type) {
    case vector_tile::Tile_GeomType_POINT: return "POINT";
    case vector_tile::Tile_GeomType_LINESTRING: return "LINESTRING";
    case vector_tile::Tile_GeomType_POLYGON: return "POLYGON";
    default: return "UNKNOWN";
  }
}

inline Tile decodeTile(const std::string &stored) {
  vector_tile::Tile message;
  if (!message.ParseFromString(inflateTile(stored))) throw std::runtime_error("tile does not parse");
  Tile tile;
  for (const vector_tile::Tile_Layer &layer : message.layers()) {
    Layer decodedLayer{layer.name(), layer.version(), layer.extent(), {}};
    for (const vector_tile::Tile_Feature &feature : layer.features()) {
      Feature decodedFeature{typeName(feature.type()), {}, decodeGeometry(feature)};
      for (int i = 0; i + 1 < feature.tags_size(); i += 2)
        decodedFeature.tags[layer.keys(int(feature.tags(i)))] = valueText(layer.values(int(feature.tags(i + 1))));
      decodedLayer.features.push_back(std::move(decodedFeature));
    }
    tile.push_back(std::move(decodedLayer));
  }
  return tile;
}

// Every OUTPUT/z/x/y.pbf.
inline TileSet readTileDirectory(const std::string &root) {
  namespace fs = boost::filesystem;
  TileSet tiles;
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
    if (it->path().extension() != ".pbf") continue;
    const fs::path relative = fs::relative(it->path(), root);
    std::string name = relative.parent_path().string() + "/" + relative.stem().string();
    tiles[name] = decodeTile(readFile(it->path().string()));
  }
  return tiles;
}

// Every row of the tiles table; rows are stored counted from the south.
inline TileSet readTileDatabase(const std::string &path) {
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + path);
  }
  sqlite3_stmt *statement = nullptr;
  sqlite3_prepare_v2(db, "SELECT zoom_level, tile_column, tile_row, tile_data FROM tiles", -1, &statement, nullptr);
  TileSet tiles;
  while (statement && sqlite3_step(statement) == SQLITE_ROW) {
    const int z = sqlite3_column_int(statement, 0), x = sqlite3_column_int(statement, 1);
    const int y = (1 << z) - 1 - sqlite3_column_int(statement, 2);
    const char *data = static_cast<const char *>(sqlite3_column_blob(statement, 3));
    const std::string bytes(data ? data : "", size_t(sqlite3_column_bytes(statement, 3)));
    tiles[std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y)] = decodeTile(bytes);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return tiles;
}

inline TileSet readTileSet(const std::string &output) {
  return boost::filesystem::is_directory(output) ? readTileDirectory(output) : readTileDatabase(output);
}

// One line per feature, for messages and whole-set comparisons:
// "z/x/y layer TYPE k=v,k=v (x y,x y;x y)".
inline std::string describe(const TileSet &tiles) {
  std::ostringstream text;
  for (const auto &[name, tile] : tiles) {
    if (tile.empty()) text << name << " (no layers)\n";
    for (const Layer &layer : tile)
      for (const Feature &feature : layer.features) {
        text << name << " " << layer.name << " " << feature.type << " ";
        const char *separator = "";
        for (const auto &[key, value] : feature.tags) {
          text << separator << key << "=" << value;
          separator = ",";
        }
        text << " (";
        for (std::size_t p = 0; p < feature.parts.size(); ++p) {
          if (p) text << ";";
          for (std::size_t k = 0; k < feature.parts[p].size(); ++k)
            text << (k ? "," : "") << feature.parts[p][k].first << " " << feature.parts[p][k].second;
        }
        text << ")\n";
      }
  }
  return text.str();
}

}  // namespace decoded
