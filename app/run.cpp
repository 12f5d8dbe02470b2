#include "app/run.h"

#include <boost/filesystem.hpp>
#include <iostream>

#include "app/startup.h"
#include "store/element_store.h"

namespace {

// The existing output is deleted only now that the configuration has loaded,
// so a run that fails early never loses it.
bool removeReplacedOutput(const StartupState &state) {
  if (!state.replaceExistingOutput) return true;
  boost::system::error_code error;
  if (boost::filesystem::remove(state.options.outputTarget, error) && !error) return true;
  std::cerr << "Couldn't remove existing file" << std::endl;
  return false;
}

}  // namespace

int runGravelkin(int argc, const char *const argv[]) {
  StartupState state;
  int exitStatus = 0;
  if (!runStartup(argc, argv, state, exitStatus)) return exitStatus;
  if (!removeReplacedOutput(state)) return 1;

  ElementStore elementStore;
  elementStore.compact = state.options.compactMode;
  if (!state.options.storePath.empty()) {
    std::cout << "Using osm store file: " << state.options.storePath << std::endl;
    elementStore.openStoreFiles(state.options.storePath);
  }
  return 0;
}
