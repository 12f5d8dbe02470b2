/*
 * Decides from the input names how the run gets its data, and leaves that choice and the input's
 * bounding box in StartupState. A container is opened and its bounds and checked tile list are
 * loaded; otherwise the first PBF file's header is asked for a box. Start-up applies --bbox
 * beforehand, so a container's bounds overwrite it.
 */
#include "app/input_mode.h"

#include "core/coordinates.h"
#include "core/run_failure.h"
#include "readers/pbf_frames.h"

namespace {

// At zoom 2 the valid values are 0 to 3. The zoom must be checked beforehand, since shifting by a
// negative count is undefined.
bool insideGrid(std::int32_t value, std::int32_t zoom) { return value >= 0 && value < (std::int32_t{1} << zoom); }

// An unusable container stops the run as an input that cannot be opened;
// one whose contents are wrong stops it with status 1.
constexpr int kUnreadableInput = -1;
constexpr int kBadContainerContents = 1;

void takeContainerBounds(StartupState &state) {
  const std::string &path = state.options.inputPaths.front();
  try {
    state.sourceContainer.openInputDatabase(path);
  } catch (const MBTilesError &e) {
    endRun("Couldn't open mapsplit container " + path + ": " + e.what(), kUnreadableInput);
  }
  try {
    state.sourceContainer.fetchBounds(state.west, state.east, state.south, state.north);
    state.haveBounds = true;
    state.sourceTiles = listSourceTiles(state.sourceContainer);
  } catch (const MBTilesError &e) {
    endRun("Couldn't read mapsplit container " + path + ": " + e.what(), kUnreadableInput);
  } catch (const std::runtime_error &e) {  // bounds or tile keys
    // A MapsplitTileError from listSourceTiles is caught here as a runtime_error, so a bad tile
    // key gives status 1, not -1.
    endRun("Mapsplit container " + path + ": " + e.what(), kBadContainerContents);
  }
}

}  // namespace

bool isMapsplitInput(const std::vector<std::string> &inputPaths) {
  // Two inputs, even if both end in .mbtiles, are read as PBF files.
  if (inputPaths.size() != 1) return false;
  const std::string &path = inputPaths.front();
  return endsWith(path, ".mbtiles") || endsWith(path, ".sqlite") || endsWith(path, ".msf");
}

std::vector<StoredTileKey> listSourceTiles(MBTiles &container) {
  std::vector<StoredTileKey> tiles;
  container.listTiles(tiles);
  for (const StoredTileKey &tile : tiles) {
    // The zoom is tested first, which keeps the shift in insideGrid valid. Rows count from the
    // south, but the grid is square, so the same test serves both axes.
    if (tile.zoom < 0 || tile.zoom > static_cast<std::int32_t>(kMaxTileZoom) || !insideGrid(tile.column, tile.zoom) ||
        !insideGrid(tile.row, tile.zoom))
      throw MapsplitTileError("tile at zoom " + std::to_string(tile.zoom) + ", column " + std::to_string(tile.column) +
                              ", row " + std::to_string(tile.row) + " is outside the tile grid (zoom 0 to " +
                              std::to_string(kMaxTileZoom) + ")");
  }
  return tiles;
}

void takeInputBoundingBox(StartupState &state) {
  const std::vector<std::string> &inputs = state.options.inputPaths;
  state.mapsplitMode = isMapsplitInput(inputs);
  if (state.mapsplitMode) {
    takeContainerBounds(state);
    return;
  }
  // Without inputs the box stays as --bbox left it.
  if (inputs.empty()) return;
  int headerResult = 0;
  try {
    headerResult = readPbfHeaderBox(inputs.front(), state.west, state.east, state.south, state.north, state.haveBounds);
  } catch (const PbfCorruptError &e) {
    endRun(e.what(), kUnreadableInput);
  }
  // The header reader has written its own message.
  if (headerResult != 0) endReportedRun(kUnreadableInput);
}
