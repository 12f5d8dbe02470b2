/*
 * Describes the tile set to its readers, either as rows of the database's metadata table or as a
 * metadata.json file in the output directory. For a database, writeOpeningMetadata puts the
 * configured values in and, when merging, widens the configured bounds by those already stored;
 * finishDatabaseMetadata later adds the layer list and the user's own entries, then has the tile
 * index made. emitMetadataJson builds the file's document in memory and writes it in one go. Both
 * forms take their layer list from writeVectorLayers.
 */
#include "output/metadata.h"

#include <rapidjson/filewritestream.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "output/shared_data.h"

namespace {

// RapidJSON's recommended buffer for file output.
constexpr std::size_t kMetadataWriteBufferBytes = 65536;

// Returns string literals, which live as long as the program; writeVectorLayers depends on that
// when it refers to them without copying. An unknown kind counts as a string.
const char *attributeKindName(uint32_t kind) {
  switch (kind) {
    case AttributeKindString: return "String";
    case AttributeKindNumber: return "Number";
    case AttributeKindBoolean: return "Boolean";
    default: return "String";
  }
}

template <typename JsonValue>
std::string compactJson(const JsonValue &value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// settings.<name> of the configuration document, or null when absent. The
// configuration reader has already refused a member that is not an object.
const rapidjson::Value *settingsObject(const rapidjson::Value &document, const char *name) {
  // Each level is checked to be an object before it is searched, as RapidJSON's FindMember
  // requires. The pointer returned leads into the document and is good only while that stays
  // unchanged.
  if (!document.IsObject()) return nullptr;
  auto settings = document.FindMember("settings");
  if (settings == document.MemberEnd() || !settings->value.IsObject()) return nullptr;
  auto member = settings->value.FindMember(name);
  if (member == settings->value.MemberEnd() || !member->value.IsObject()) return nullptr;
  return &member->value;
}

// Written as west, south, east, north, the order fetchBounds reads back. Fixed notation gives six
// decimals, so -0.1 becomes "-0.100000", and never an exponent.
std::string fixedBoundsText(const Config &config) {
  std::ostringstream text;
  text << std::fixed << config.westLon << "," << config.southLat << "," << config.eastLon << "," << config.northLat;
  return text.str();
}

// Given an allocator, RapidJSON copies the text, so the value does not depend on the string it was
// made from.
rapidjson::Value stringValue(const std::string &text, rapidjson::Document::AllocatorType &allocator) {
  return rapidjson::Value(text.data(), rapidjson::SizeType(text.size()), allocator);
}

// Closes the file when an exception leaves writeJsonFile early; on the normal path the file is
// released and closed by hand, so that the result can be checked.
struct FileCloser {
  void operator()(std::FILE *file) const { std::fclose(file); }
};

void writeJsonFile(const std::string &path, const rapidjson::Document &document) {
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "w"));
  if (!file) throw MetadataError("Couldn't write " + path + ": " + std::strerror(errno));
  std::vector<char> buffer(kMetadataWriteBufferBytes);
  rapidjson::FileWriteStream stream(file.get(), buffer.data(), buffer.size());
  rapidjson::Writer<rapidjson::FileWriteStream> writer(stream);
  document.Accept(writer);
  // Hands what is left in the buffer to the C file before ferror is asked.
  stream.Flush();
  const bool failed = std::ferror(file.get()) != 0;
  // The error flag was read above because the file may not be touched after fclose. Closing comes
  // first in the condition so that it happens whatever the flag says, and its result counts
  // because the last bytes may reach the disk only now.
  if (std::fclose(file.release()) != 0 || failed)
    throw MetadataError("Couldn't write " + path + ": " + std::strerror(errno));
}

}  // namespace

// The allocator must be that of the document the array will be added to, since the array's memory
// belongs to it. Without layers the result is an empty array.
rapidjson::Value writeVectorLayers(const LayerTable &layers, rapidjson::Document::AllocatorType &allocator) {
  rapidjson::Value array(rapidjson::kArrayType);
  for (const LayerSpec &spec : layers.specs) {
    rapidjson::Value fields(rapidjson::kObjectType);
    for (const auto &[name, kind] : spec.attributeKinds) {
      rapidjson::Value key = stringValue(name, allocator);
      fields.AddMember(key, rapidjson::StringRef(attributeKindName(kind)), allocator);
    }
    rapidjson::Value layer(rapidjson::kObjectType);
    layer.AddMember("id", stringValue(spec.name, allocator), allocator);
    // AddMember moves its value and leaves the source null, so fields is built afresh for each
    // layer.
    layer.AddMember("fields", fields, allocator);
    layer.AddMember("minzoom", spec.minzoom, allocator);
    layer.AddMember("maxzoom", spec.maxzoom, allocator);
    array.PushBack(layer, allocator);
  }
  return array;
}

std::string vectorLayersJsonText(const LayerTable &layers) {
  rapidjson::Document document;
  document.SetObject();
  rapidjson::Value array = writeVectorLayers(layers, document.GetAllocator());
  document.AddMember("vector_layers", array, document.GetAllocator());
  return compactJson(document);
}

void writeOpeningMetadata(SharedData &shared) {
  // Not const, because merging widens the bounds in the shared configuration itself, and later
  // readers of it see the widened box.
  Config &config = shared.config;
  MBTiles &db = shared.tileDb;
  db.putMetadata("name", config.name);
  db.putMetadata("type", "baselayer");
  db.putMetadata("version", config.version);
  db.putMetadata("description", config.description);
  db.putMetadata("format", "pbf");
  db.putMetadata("minzoom", std::to_string(config.minzoom));
  db.putMetadata("maxzoom", std::to_string(config.maxzoom));
  if (!config.default_view.empty()) db.putMetadata("center", config.default_view);
  if (shared.mergeExisting) {
    double west = 0, east = 0, south = 0, north = 0;
    try {
      // The old bounds have to be read before the "bounds" row is replaced below. When they are
      // missing or malformed, fetchBounds throws before widenBounds is reached and the configured
      // box stands; other database errors pass through.
      db.fetchBounds(west, east, south, north);
      config.widenBounds(west, east, south, north);
    } catch (const MBTilesBoundsError &e) {
      std::cout << "The existing database's bounds are not used: " << e.what() << std::endl;
    }
  }
  db.putMetadata("bounds", fixedBoundsText(config));
}

void finishDatabaseMetadata(const rapidjson::Value &configDocument, SharedData &shared, const LayerTable &layers) {
  MBTiles &db = shared.tileDb;
  db.putMetadata("json", vectorLayersJsonText(layers));
  // These rows come after the program's own, and putMetadata replaces by name, so a "description"
  // member here wins over the configured one.
  if (const rapidjson::Value *metadata = settingsObject(configDocument, "metadata")) {
    for (const auto &member : metadata->GetObject()) {
      const std::string name(member.name.GetString(), member.name.GetStringLength());
      // A string is stored bare, without JSON quotes; other values are stored as JSON text, so the
      // number 5 becomes "5" and a list [1, 2] becomes "[1,2]".
      if (member.value.IsString())
        db.putMetadata(name, std::string(member.value.GetString(), member.value.GetStringLength()));
      else
        db.putMetadata(name, compactJson(member.value));
    }
  }
  db.createTileIndex();
}

void emitMetadataJson(const rapidjson::Value &configDocument, SharedData &shared, const LayerTable &layers) {
  const Config &config = shared.config;
  if (config.compressTiles) {
    std::cout << "When serving compressed tiles, make sure to include 'Content-Encoding: gzip' in your webserver "
                 "configuration for serving pbf files"
              << std::endl;
  }
  rapidjson::Document document;
  auto &allocator = document.GetAllocator();
  // A deep copy into this document's allocator, so the members added below do not alter the
  // configuration document.
  if (const rapidjson::Value *fileMetadata = settingsObject(configDocument, "filemetadata"))
    document.CopyFrom(*fileMetadata, allocator);
  else
    document.SetObject();

  rapidjson::Value bounds(rapidjson::kArrayType);
  for (double edge : {config.westLon, config.southLat, config.eastLon, config.northLat})
    bounds.PushBack(edge, allocator);
  document.AddMember("bounds", bounds, allocator);
  document.AddMember("name", stringValue(config.name, allocator), allocator);
  document.AddMember("version", stringValue(config.version, allocator), allocator);
  document.AddMember("description", stringValue(config.description, allocator), allocator);
  document.AddMember("minzoom", config.minzoom, allocator);
  document.AddMember("maxzoom", config.maxzoom, allocator);
  rapidjson::Value vectorLayers = writeVectorLayers(layers, allocator);
  document.AddMember("vector_layers", vectorLayers, allocator);

  // A run whose tiles were all empty has made no directory yet.
  boost::system::error_code error;
  // The error is not looked at here: if the directory could not be made, opening the file fails
  // and writeJsonFile throws with the path.
  boost::filesystem::create_directories(shared.outputTarget, error);
  writeJsonFile(shared.outputTarget + "/metadata.json", document);
}
