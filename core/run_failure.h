#pragma once
// How a run ends early.
//
// Only main ends the process. A check that fails on the main thread calls
// endRun, which prints its message and throws RunExit with the status that
// main returns. A failure on a
// worker thread (a script error, a corrupt block, a tile that throws) cannot
// throw across the pool: it is reported through one run-wide latch instead,
// which writes the first failure's message whole and stays silent for every
// later one, and every worker stops at its next unit of work. Once the pool
// has drained, the main thread calls throwIfRunFailed(), which turns the latch
// into RunExit(1).
//
// RunExit deliberately does not derive from std::exception: handlers that
// report and skip one object (catching std::exception) must never swallow the
// end of the run.

#include <string>
#include <string_view>

class RunExit {
 public:
  explicit RunExit(int status) noexcept : status_(status) {}
  int status() const noexcept { return status_; }

 private:
  int status_;
};

// Ends the run from the main thread: `message` and a newline go to standard
// error in one write, then RunExit(status) is thrown.
[[noreturn]] void endRun(std::string message, int status);

// Ends the run whose message is already written: by a reader that reports its
// own failures, or before work that has to be done on the way out.
[[noreturn]] void endReportedRun(int status);

// Records a failure of the run. The first caller's message and a newline go to
// standard error in one write; later callers write nothing. Returns true for
// the first caller. Safe from any thread.
bool reportRunFailure(std::string_view message);

// True once any failure was reported: workers test it before each block, each
// object or each tile and stop early.
bool runHasFailed() noexcept;

// Throws RunExit(1) when a failure was reported. Called on the main thread
// after a pool has joined.
void throwIfRunFailed();

// Forgets an earlier failure, so one test process can check several runs.
void resetRunFailureForTesting() noexcept;
