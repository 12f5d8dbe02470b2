#include "app/run.h"

#include <unistd.h>

#include <google/protobuf/stubs/common.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <boost/filesystem.hpp>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/startup.h"
#include "app/tile_output.h"
#include "core/attribute_store.h"
#include "core/run_failure.h"
#include "output/metadata.h"
#include "output/shared_data.h"
#include "readers/input_streams.h"
#include "readers/pbf_reader.h"
#include "readers/shapefile_reader.h"
#include "script/osm_lua_processing.h"
#include "script/processor_factory.h"
#include "store/element_store.h"
#include "store/mmap_allocator.h"
#include "store/process_end_cleanup.h"
#include "store/shape_object_store.h"
#include "store/tile_buckets.h"

namespace {

// Runs a step of the main thread whose failures (database, file, memory)
// would otherwise reach main without saying what was being done.
template <typename Step>
void inContext(const std::string &doing, Step &&step) {
  try {
    step();
  } catch (const std::exception &e) {
    endRun(doing + ": " + e.what(), 1);
  }
}

void openElementStore(const RunOptions &options, ElementStore &elementStore) {
  elementStore.compact = options.compactMode;
  if (options.storePath.empty()) return;
  std::cout << "Using osm store file: " << options.storePath << std::endl;
  elementStore.openStoreFiles(options.storePath);
}

// Shape objects are placed into tiles at the deepest zoom that any shapefile
// layer is written at, not always at the base zoom: a world-wide polygon
// covers hundreds of millions of base-zoom tiles at zoom 14, while its layer
// usually stops at a low zoom. Tiles deeper than a layer's maxzoom never show
// its objects, so nothing written is lost; such tiles are no longer listed
// (and written empty) for the shapes' sake alone.
uint32_t shapePlacementZoom(const Config &config) {
  uint32_t deepest = 0;
  for (const LayerSpec &layer : config.layerTable.specs)
    if (!layer.source.empty()) deepest = std::max(deepest, layer.maxzoom);
  return std::min(deepest, config.basezoom);
}

// Indexes are made for every layer that asks for one, so a script can query
// a layer whose shapefile comes later, or none at all.
void loadShapefileLayers(const StartupState &state, LayerTable &layers, ShapeObjectStore &shapeStore,
                         OsmLuaProcessing &processor, AttributeStore &attributeStore) {
  for (uint32_t index = 0; index < layers.specs.size(); ++index) {
    const LayerSpec &layer = layers.specs[index];
    if (layer.hasIndex) shapeStore.addLayerRtree(layer.name);
    if (layer.source.empty()) continue;
    if (!state.haveBounds) endRun("Can't read shapefiles unless a bounding box is provided.", 1);
    std::cout << "Reading .shp " << layer.name << std::endl;
    loadShapefileLayer(state.cropBox, layers, index, shapeStore, processor, attributeStore);
  }
}

NodeKeySet readNodeKeySet(OsmLuaProcessing &processor) {
  const std::vector<std::string> keys = processor.readNodeKeys();
  return NodeKeySet(keys.begin(), keys.end());
}

// Everything the reading passes need, made once.
struct Reading {
  PbfExtractReader &reader;
  const NodeKeySet &nodeKeys;
  const ProcessorFactory &processors;
};

void readPbfInputs(const StartupState &state, const Reading &reading) {
  for (const std::string &path : state.options.inputPaths) {
    std::cout << "Reading .pbf " << path << std::endl;
    if (!std::ifstream(path, std::ios::binary)) endRun("Couldn't open .pbf file " + path, -1);
    reading.reader.readPbfInPhases(reading.nodeKeys, state.options.workerCount, openInputFileStream(path),
                                   reading.processors);
  }
}

// Where the tiles are written: a merge goes into the existing database, in
// its one transaction; any other run into a file of its own beside the
// output, which replaces the output only once it is complete and committed.
// Until then an earlier tile set stays whole, and the new file is removed
// however the run ends.
std::string databaseFileOf(const StartupState &state) {
  const std::string &output = state.options.outputTarget;
  if (state.options.mergeExisting) return output;
  const std::string partial = output + ".partial-" + std::to_string(::getpid());
  // One left by a killed run of the same process id would be written into.
  ::unlink((partial + "-journal").c_str());
  ::unlink(partial.c_str());
  removeFileAtProcessEnd(partial);
  return partial;
}

void openOutputDatabase(const StartupState &state, SharedData &shared, const std::string &databaseFile) {
  inContext("Couldn't open output database " + state.options.outputTarget, [&] {
    shared.tileDb.openOutputDatabase(databaseFile);
    writeOpeningMetadata(shared);
  });
}

// Commits what is written; a database of its own then takes the output's
// name, in one rename, so readers see the old tile set or the new one.
// A failed commit is reported as `doing` the output.
void publishOutputDatabase(const StartupState &state, SharedData &shared, const std::string &databaseFile,
                           const std::string &doing) {
  const std::string &output = state.options.outputTarget;
  inContext(doing + " " + output, [&] { shared.tileDb.commitTransaction(); });
  if (databaseFile == output) return;
  shared.tileDb.closeDatabase();
  if (std::rename(databaseFile.c_str(), output.c_str()) != 0)
    endRun("Couldn't replace " + output + " with the new tile set: " + std::strerror(errno), 1);
  keepFileAtProcessEnd();
}

// The tiles of one pass; returns how many could not be stored. A tile that
// threw ends the run here, once every worker has stopped.
uint64_t runTilePass(const StartupState &state, const SharedData &shared, const TileSources &sources,
                     std::optional<SourceTile> sourceTile) {
  TileSelection selection;
  selection.minzoom = state.config.minzoom;
  selection.maxzoom = state.config.maxzoom;
  selection.sourceTile = sourceTile;
  if (state.haveBounds) selection.cropBox = state.cropBox;
  const std::vector<TileTask> tasks = listTileTasks(sources, selection);
  const TilePassResult result = writeTiles(shared, sources, tasks, state.options.workerCount);
  throwIfRunFailed();
  return result.failed;
}

// A mapsplit source tile: its key as stored, and the tile it is (y from the
// north).
SourceTile sourceTileOf(const StoredTileKey &key) {
  const uint32_t zoom = uint32_t(key.zoom);
  return SourceTile{zoom, uint32_t(key.column), (uint32_t{1} << zoom) - uint32_t(key.row) - 1};
}

// A source tile deeper than the tile index ends the run; the tiles of
// earlier passes are complete and stay.
void refuseTileBelowBaseZoom(const StartupState &state, SharedData &shared, const std::string &databaseFile,
                             const SourceTile &source) {
  if (source.zoom <= state.config.basezoom) return;
  std::cerr << "Mapsplit tiles (zoom " << source.zoom << ") must not be greater than basezoom " << state.config.basezoom
            << std::endl;
  if (shared.toMbtiles) publishOutputDatabase(state, shared, databaseFile, "Couldn't commit");
  endReportedRun(1);
}

void readSourceTile(StartupState &state, const Reading &reading, const StoredTileKey &key, const SourceTile &source) {
  const std::string name = state.options.inputPaths.front() + " tile " + std::to_string(source.zoom) + "/" +
                           std::to_string(source.x) + "/" + std::to_string(source.y);
  std::string bytes;
  inContext("Couldn't read " + name, [&] {
    const std::vector<char> stored = state.sourceContainer.fetchTile(key.zoom, key.column, key.row);
    bytes.assign(stored.begin(), stored.end());
  });
  reading.reader.readPbfInPhases(reading.nodeKeys, 1, openTileBlobStream(bytes, name), reading.processors);
}

// One pass per tile of the mapsplit container, from the end of its list:
// empty the OSM index, read the tile's data, write the tiles within it.
uint64_t runMapsplitPasses(StartupState &state, const Reading &reading, TileBuckets &osmBuckets, SharedData &shared,
                           const std::string &databaseFile, const TileSources &sources) {
  uint64_t failedTiles = 0;
  const std::size_t passCount = state.sourceTiles.size();
  for (std::size_t pass = 1; pass <= passCount; ++pass) {
    osmBuckets.clear();
    const StoredTileKey key = state.sourceTiles.back();
    const SourceTile source = sourceTileOf(key);
    refuseTileBelowBaseZoom(state, shared, databaseFile, source);
    if (source.zoom > state.config.minzoom)
      std::cout << "Mapsplit tiles (zoom " << source.zoom << ") can't write data at zoom level " << state.config.minzoom
                << std::endl;
    std::cout << "Reading tile " << source.zoom << ": " << source.x << "," << source.y << " (" << pass << "/"
              << passCount << ")" << std::endl;
    readSourceTile(state, reading, key, source);
    state.sourceTiles.pop_back();
    failedTiles += runTilePass(state, shared, sources, source);
  }
  return failedTiles;
}

void finishOutput(const StartupState &state, SharedData &shared, const std::string &databaseFile,
                  const LayerTable &layers) {
  if (!shared.toMbtiles) {
    try {
      emitMetadataJson(state.document, shared, layers);
    } catch (const MetadataError &e) {
      endRun(e.what(), 1);  // it names the file
    }
    return;
  }
  // Nothing durable is left to a destructor: a commit that fails (a full
  // disk, say) ends the run before anything reports success.
  inContext("Couldn't finish " + state.options.outputTarget,
            [&] { finishDatabaseMetadata(state.document, shared, layers); });
  publishOutputDatabase(state, shared, databaseFile, "Couldn't finish");
}

// Set-up, reading, tile output and the end-of-run metadata. Every object of
// the run is gone when this returns.
void convert(StartupState &state) {
  const RunOptions &options = state.options;
  Config &config = state.config;

  ElementStore elementStore;
  openElementStore(options, elementStore);
  // Shared, so that the end of the run can keep it until the process ends.
  const auto attributeStorePointer = std::make_shared<AttributeStore>(options.workerCount);
  AttributeStore &attributeStore = *attributeStorePointer;
  TileBuckets osmBuckets(config.basezoom);
  ShapeObjectStore shapeStore(elementStore, shapePlacementZoom(config));
  // The script hosts record attribute kinds into this copy; the metadata
  // writers read them from it.
  LayerTable layers = config.layerTable;
  auto mainProcessor = std::make_unique<OsmLuaProcessing>(elementStore, config, layers, options.scriptPath, shapeStore,
                                                          osmBuckets, attributeStore);
  loadShapefileLayers(state, layers, shapeStore, *mainProcessor, attributeStore);
  const NodeKeySet nodeKeys = readNodeKeySet(*mainProcessor);

  const ProcessorFactory processors(elementStore, config, layers, options.scriptPath, shapeStore, osmBuckets,
                                    attributeStore);
  PbfExtractReader reader(elementStore);
  const Reading reading{reader, nodeKeys, processors};
  if (!state.mapsplitMode) readPbfInputs(state, reading);

  const TileSources sources{&osmBuckets, &shapeStore};
  SharedData shared(config, layers);
  shared.outputTarget = options.outputTarget;
  shared.toMbtiles = state.toMbtiles;
  shared.mergeExisting = options.mergeExisting;
  const std::string databaseFile = shared.toMbtiles ? databaseFileOf(state) : std::string();
  if (shared.toMbtiles) openOutputDatabase(state, shared, databaseFile);

  const uint64_t failedTiles = state.mapsplitMode
                                   ? runMapsplitPasses(state, reading, osmBuckets, shared, databaseFile, sources)
                                   : runTilePass(state, shared, sources, std::nullopt);

  // exit_function runs now, so a failure there ends the run before any line
  // reports success.
  mainProcessor.reset();
  throwIfRunFailed();
  if (failedTiles > 0)
    endRun(std::to_string(failedTiles) + (failedTiles == 1 ? " tile" : " tiles") +
               " could not be written: the tile set in " + options.outputTarget + " is incomplete",
           1);
  finishOutput(state, shared, databaseFile, layers);
  // The objects, tables, geometries and interned attribute sets are kept
  // until the process ends, which returns their memory whole: no pause at
  // the end of a large run to free them one by one.
  osmBuckets.keepUntilExit();
  elementStore.keepUntilExit();
  mmapKeepUntilExit(attributeStorePointer);
}

}  // namespace

int runGravelkin(int argc, const char *const argv[]) {
  StartupState state;
  runStartup(argc, argv, state);
  convert(state);
  google::protobuf::ShutdownProtobufLibrary();
  std::cout << "\nFilled the tileset with good things at " << state.options.outputTarget << std::endl;
  return 0;
}
