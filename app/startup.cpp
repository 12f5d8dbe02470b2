#include "app/startup.h"

#include <rapidjson/filereadstream.h>

#include <boost/filesystem.hpp>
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

// An MBTiles output that exists is replaced unless --merge is given; a merge
// with nothing to merge into is dropped with a notice.
void checkExistingOutput(StartupState &state) {
  RunOptions &options = state.options;
  const bool outputExists = isReadableRegularFile(options.outputTarget);
  if (state.toMbtiles && !options.mergeExisting && outputExists) {
    std::cout << "mbtiles file exists, will overwrite (Ctrl-C to abort, rerun with --merge to keep)" << std::endl;
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    state.replaceExistingOutput = true;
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
}

void announceBoundingBox(StartupState &state) {
  if (!state.haveBounds && !state.mapsplitMode) return;
  std::cout << "Bounding box " << state.west << ", " << state.east << ", " << state.south << ", " << state.north
            << std::endl;
  state.cropBox = GeoBox(GeoPoint(state.west, projectLatitude(state.south)),
                         GeoPoint(state.east, projectLatitude(state.north)));
}

struct FileCloser {
  void operator()(std::FILE *file) const { std::fclose(file); }
};

[[noreturn]] void stopWith(const std::string &message, int status) {
  std::cerr << message << std::endl;
  throw RunExit(status);
}

void readConfiguration(StartupState &state) {
  const std::string &path = state.options.configPath;
  try {
    boost::system::error_code error;
    std::unique_ptr<std::FILE, FileCloser> file(fs::is_directory(path, error) ? nullptr
                                                                              : std::fopen(path.c_str(), "rb"));
    if (!file) stopWith("Couldn't open .json config: " + path, -1);
    std::vector<char> buffer(kConfigReadBufferBytes);
    rapidjson::FileReadStream stream(file.get(), buffer.data(), buffer.size());
    // Iterative, and the nesting bounded, so that no depth overflows the stack.
    state.document.ParseStream<rapidjson::kParseIterativeFlag>(stream);
    if (state.document.HasParseError() || jsonNestedDeeperThan(state.document, kMaxJsonNesting))
      stopWith("Invalid JSON file.", -1);
    loadFromJson(state.config, state.document, state.haveBounds, state.cropBox);
  } catch (const RunExit &) {
    throw;  // the message of a check is already written
  } catch (...) {
    stopWith("Couldn't find expected details in JSON file.", -1);
  }
}

}  // namespace

void runStartup(int argc, const char *const argv[], StartupState &state) {
  RunOptions &options = state.options;
  parseCommandLine(argc, argv, options);
  if (!options.outputGiven)
    stopWith("You must specify an output file or directory. Run with --help to find out more.", -1);
  if (options.inputPaths.empty()) std::cout << "No source .osm.pbf file supplied" << std::endl;

  const std::vector<std::string> bboxPieces = splitBoundingBox(options.bboxOption);
  state.toMbtiles = endsWith(options.outputTarget, ".mbtiles") || endsWith(options.outputTarget, ".sqlite");
  if (options.workerCount == 0) options.workerCount = processorCountOrOne();
  verboseOutput = options.verboseOutput;

  if (!pathExists(options.configPath)) stopWith("Couldn't open .json config: " + options.configPath, -1);
  if (!pathExists(options.scriptPath)) stopWith("Couldn't open .lua script: " + options.scriptPath, -1);
  checkExistingOutput(state);
  takeBoundingBoxOption(state, bboxPieces);
  takeInputBoundingBox(state);
  announceBoundingBox(state);
  readConfiguration(state);
}
