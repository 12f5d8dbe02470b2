#include "tests/support/vtcheck.h"

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <mutex>

#include "tests/support/run_binary.h"

namespace {

namespace fs = boost::filesystem;

// The npm install compiles a native SQLite module on first use.
constexpr int kInstallSeconds = 280;
constexpr int kCheckSeconds = 240;

// Where scripts/install-vtcheck.sh installs it; the same rule as there.
std::string installDir() {
  if (const char *dir = std::getenv("GRAVELKIN_VTCHECK_DIR")) return dir;
  if (const char *cache = std::getenv("XDG_CACHE_HOME")) return std::string(cache) + "/gravelkin/vtcheck";
  const char *home = std::getenv("HOME");
  return std::string(home ? home : "/tmp") + "/.cache/gravelkin/vtcheck";
}

bool sharedToolPresent() {
  boost::system::error_code error;
  return fs::is_regular_file(std::string(GRAVELKIN_SHARED_TOOLS) + "/vtcheck/vtcheck.mjs", error);
}

bool installed() {
  boost::system::error_code error;
  return fs::is_regular_file(installDir() + "/node_modules/.installed", error);
}

}  // namespace

bool vtcheckAvailable() {
  static std::once_flag once;
  static bool available = false;
  std::call_once(once, [] {
    if (!sharedToolPresent()) return;
    // Idempotent, and it also refreshes a copy older than the shared tool.
    runProgram("bash", {std::string(GRAVELKIN_SOURCE_DIR) + "/scripts/install-vtcheck.sh"}, GRAVELKIN_SOURCE_DIR,
               kInstallSeconds);
    available = installed();
  });
  return available;
}

VtcheckResult runVtcheck(const std::string &outputPath) {
  const std::string target = fs::absolute(outputPath).string();
  const RunResult run =
      runProgram("node", {installDir() + "/vtcheck.mjs", target, "--strict", "--ogc"}, installDir(), kCheckSeconds);
  return VtcheckResult{run.status, run.out + run.err};
}
