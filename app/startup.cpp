#include "app/startup.h"

#include <rapidjson/filereadstream.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

#include "app/input_mode.h"
#include "core/coordinates.h"
#include "core/run_failure.h"
#include "core/verbose.h"

namespace fs = boost::filesystem;

namespace {

// Matches RapidJSON's recommended read buffer for whole-file parsing.
constexpr std::size_t kConfigReadBufferBytes = 65536;

bool pathExists(const std::string &path) {
  boost::system::error_code error;
  return fs::exists(path, error);
}

bool isReadableRegularFile(const std::string &path) {
  boost::system::error_code error;
  if (!fs::is_regular_file(path, error)) return false;
  std::ifstream file(path, std::ios::binary);
  return file.good();
}

unsigned processorCountOrOne() {
  const unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : count;
}

// An MBTiles output that exists is replaced (once the new one is complete)
// unless --merge is given; a merge with nothing to merge into is dropped
// with a notice.
void checkExistingOutput(StartupState &state) {
  RunOptions &options = state.options;
  const bool outputExists = isReadableRegularFile(options.outputTarget);
  if (state.toMbtiles && !options.mergeExisting && outputExists) {
    std::cout << "mbtiles file exists, will overwrite (Ctrl-C to abort, rerun with --merge to keep)" << std::endl;
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  } else if (options.mergeExisting && !outputExists) {
    std::cout << "--merge specified but .mbtiles file doesn't already exist, ignoring" << std::endl;
    options.mergeExisting = false;
  }
}

void takeBoundingBoxOption(StartupState &state, const std::vector<std::string> &pieces) {
  if (pieces.empty()) return;
  state.haveBounds = true;
  state.west = parseCoordinate(pieces[0]);
  state.south = parseCoordinate(pieces[1]);
  state.east = parseCoordinate(pieces[2]);
  state.north = parseCoordinate(pieces[3]);
  requireOrderedBoundingBox("--bbox", state.west, state.south, state.east, state.north);
}

// A name of the tile tree's zoom directories: digits only.
bool isZoomDirectoryName(const std::string &name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The zoom (or column) subdirectories of a tile tree directory.
std::vector<fs::path> numberedSubdirectories(const fs::path &directory) {
  std::vector<fs::path> found;
  boost::system::error_code error;
  for (fs::directory_iterator entry(directory, error), end; !error && entry != end; entry.increment(error))
    if (isZoomDirectoryName(entry->path().filename().string()) && fs::is_directory(entry->status()))
      found.push_back(entry->path());
  return found;
}

bool holdsTileFile(const fs::path &column) {
  boost::system::error_code error;
  for (fs::directory_iterator entry(column, error), end; !error && entry != end; entry.increment(error))
    if (entry->path().extension() == ".pbf" && fs::is_regular_file(entry->status())) return true;
  return false;
}

// A metadata.json or a z/x/y.pbf tile; the walk stops at the first tile.
bool holdsEarlierTileSet(const std::string &directory) {
  boost::system::error_code error;
  if (!fs::is_directory(directory, error)) return false;
  if (fs::exists(fs::path(directory) / "metadata.json", error)) return true;
  for (const fs::path &zoom : numberedSubdirectories(directory))
    for (const fs::path &column : numberedSubdirectories(zoom))
      if (holdsTileFile(column)) return true;
  return false;
}

// Nothing is deleted: the directory may hold more than an earlier run's
// tiles. But tiles this run does not write would stay beside a metadata.json
// that describes only this run, so the user is told.
void warnOfEarlierTileSet(const StartupState &state) {
  if (state.toMbtiles || !holdsEarlierTileSet(state.options.outputTarget)) return;
  std::cerr << "Warning: output directory " << state.options.outputTarget
            << " already holds tiles or a metadata.json; tiles this run does not write are kept beside its metadata"
            << std::endl;
}

// Compared as files, not as spellings: "./a.mbtiles", a link to it and
// "a.mbtiles" are one file. Writing a mapsplit container's own tile set over
// it, or tiles over a PBF input, would destroy the input before it is read.
void refuseOutputThatIsAnInput(const StartupState &state) {
  const RunOptions &options = state.options;
  std::vector<std::string> inputs = options.inputPaths;
  inputs.push_back(options.configPath);
  inputs.push_back(options.scriptPath);
  for (const std::string &input : inputs) {
    boost::system::error_code error;
    if (fs::equivalent(options.outputTarget, input, error) && !error)
      endRun("Output " + options.outputTarget + " is the same file as the input " + input +
                 ": refusing to write over it",
             -1);
  }
}

void announceBoundingBox(StartupState &state) {
  if (!state.haveBounds && !state.mapsplitMode) return;
  std::cout << "Bounding box " << state.west << ", " << state.east << ", " << state.south << ", " << state.north
            << std::endl;
  state.cropBox =
      GeoBox(GeoPoint(state.west, projectLatitude(state.south)), GeoPoint(state.east, projectLatitude(state.north)));
}

struct FileCloser {
  void operator()(std::FILE *file) const { std::fclose(file); }
};

void readConfiguration(StartupState &state) {
  const std::string &path = state.options.configPath;
  try {
    boost::system::error_code error;
    std::unique_ptr<std::FILE, FileCloser> file(fs::is_directory(path, error) ? nullptr
                                                                              : std::fopen(path.c_str(), "rb"));
    if (!file) endRun("Couldn't open .json config: " + path, -1);
    std::vector<char> buffer(kConfigReadBufferBytes);
    rapidjson::FileReadStream stream(file.get(), buffer.data(), buffer.size());
    // Iterative, and the nesting bounded, so that no depth overflows the stack.
    state.document.ParseStream<rapidjson::kParseIterativeFlag>(stream);
    if (state.document.HasParseError() || jsonNestedDeeperThan(state.document, kMaxJsonNesting))
      endRun("Invalid JSON file.", -1);
    loadFromJson(state.config, state.document, state.haveBounds, state.cropBox);
  } catch (const RunExit &) {
    throw;  // the message of a check is already written
  } catch (...) {
    endRun("Couldn't find expected details in JSON file.", -1);
  }
}

}  // namespace

void runStartup(int argc, const char *const argv[], StartupState &state) {
  RunOptions &options = state.options;
  parseCommandLine(argc, argv, options);
  // An empty output would put the tile tree into the filesystem root.
  if (!options.outputGiven || options.outputTarget.empty())
    endRun("You must specify an output file or directory. Run with --help to find out more.", -1);
  if (options.inputPaths.empty()) std::cout << "No source .osm.pbf file supplied" << std::endl;

  const std::vector<std::string> bboxPieces = splitBoundingBox(options.bboxOption);
  state.toMbtiles = endsWith(options.outputTarget, ".mbtiles") || endsWith(options.outputTarget, ".sqlite");
  if (options.workerCount == 0) options.workerCount = processorCountOrOne();
  verboseOutput = options.verboseOutput;

  if (!pathExists(options.configPath)) endRun("Couldn't open .json config: " + options.configPath, -1);
  if (!pathExists(options.scriptPath)) endRun("Couldn't open .lua script: " + options.scriptPath, -1);
  refuseOutputThatIsAnInput(state);
  checkExistingOutput(state);
  warnOfEarlierTileSet(state);
  takeBoundingBoxOption(state, bboxPieces);
  takeInputBoundingBox(state);
  announceBoundingBox(state);
  readConfiguration(state);
}
