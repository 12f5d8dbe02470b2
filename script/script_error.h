#pragma once
// The end of a processor's work after the script failed.
//
// A failure of the user's script (a load or syntax error, an error in the
// main chunk, in init_function, exit_function, node_function or way_function,
// a method's native failure, a node_keys that is not a table) is reported
// once through the run-wide failure latch ("lua runtime error: " and the
// message on standard error, the first failure of the run only). The
// processor then throws ScriptError out of the constructor or entry point
// that ran the script, after the Lua call has returned: it never crosses
// Lua's own frames.
//
// A block task catches it and ends the task (other workers stop at their next
// object because runHasFailed() is true); on the main thread it becomes
// RunExit(1). Like RunExit it does not derive from std::exception, so that a
// handler that skips one bad object never swallows the end of the run.

#include <string>
#include <utility>

class ScriptError {
 public:
  explicit ScriptError(std::string message) : message_(std::move(message)) {}
  // The Lua message, without the "lua runtime error: " prefix.
  const std::string &message() const noexcept { return message_; }

 private:
  std::string message_;
};
