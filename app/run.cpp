#include "app/run.h"

#include <boost/filesystem.hpp>
#include <iostream>

#include "app/startup.h"
#include "core/run_failure.h"
#include "store/element_store.h"

namespace {

// The existing output is deleted only now that the configuration has loaded,
// so a run that fails early never loses it.
void removeReplacedOutput(const StartupState &state) {
  if (!state.replaceExistingOutput) return;
  boost::system::error_code error;
  if (boost::filesystem::remove(state.options.outputTarget, error) && !error) return;
  std::cerr << "Couldn't remove existing file" << std::endl;
  throw RunExit(1);
}

}  // namespace

int runGravelkin(int argc, const char *const argv[]) {
  StartupState state;
  runStartup(argc, argv, state);
  removeReplacedOutput(state);

  ElementStore elementStore;
  elementStore.compact = state.options.compactMode;
  if (!state.options.storePath.empty()) {
    std::cout << "Using osm store file: " << state.options.storePath << std::endl;
    elementStore.openStoreFiles(state.options.storePath);
  }
  return 0;
}
