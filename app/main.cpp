#include <exception>
#include <iostream>

#include "app/run.h"
#include "core/run_failure.h"
#include "script/script_error.h"

// The one place where a run ends. Every check below has already written its
// message when it throws RunExit; anything else that arrives here is a failure
// nothing nearer could handle, and is reported as such rather than left to
// std::terminate.
int main(int argc, char *argv[]) {
  try {
    return runGravelkin(argc, argv);
  } catch (const RunExit &exit) {
    return exit.status();
  } catch (const ScriptError &) {
    return 1;  // reported when the script failed
  } catch (const std::exception &e) {
    reportRunFailure(std::string("gravelkin failed: ") + e.what());
  } catch (...) {
    reportRunFailure("gravelkin failed: an unknown error ended the run");
  }
  return 1;
}
