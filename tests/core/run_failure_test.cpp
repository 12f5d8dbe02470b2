// Ending a run from the main thread, and the run-wide latch of worker failures.
#include "core/run_failure.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// The status of the RunExit that `end` threw and what it wrote to standard error.
struct Ending {
  int status;
  std::string written;
};

// Runs `end` with standard error captured. The status starts at 12345, which no case expects, so
// an `end` that returns without throwing shows up as a wrong status.
Ending endingOf(const std::function<void()> &end) {
  testing::internal::CaptureStderr();
  int status = 12345;
  try {
    end();
  } catch (const RunExit &exit) {
    status = exit.status();
  }
  return {status, testing::internal::GetCapturedStderr()};
}

}  // namespace

TEST(RunFailure, EachEndingWritesItsLineAndThrowsItsStatus) {
  struct Case {
    const char *name;
    std::function<void()> end;
    int status;
    const char *written;
  } cases[] = {
      {"message", [] { endRun("Couldn't open .json config: x.json", -1); }, -1, "Couldn't open .json config: x.json\n"},
      {"already reported", [] { endReportedRun(255); }, 255, ""},
      {"latch",
       [] {
         // The report and the throw together print the text once, and the exit carries status 1.
         EXPECT_TRUE(reportRunFailure("worker failed"));
         throwIfRunFailed();
       },
       1, "worker failed\n"},
      {"later failures silent",
       [] {
         reportRunFailure("first");
         EXPECT_FALSE(reportRunFailure("second"));
         throwIfRunFailed();
       },
       1, "first\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The latch outlives a case: without this reset the last case would find "worker failed"
    // already latched, and its "first" would count as a later, silent failure.
    resetRunFailureForTesting();
    const Ending ending = endingOf(c.end);
    EXPECT_EQ(ending.status, c.status);
    EXPECT_EQ(ending.written, c.written);
  }
  // Leaves no latched failure behind for tests that run later in the same process.
  resetRunFailureForTesting();
}

TEST(RunFailure, NoFailureNoEnding) {
  resetRunFailureForTesting();
  EXPECT_NO_THROW(throwIfRunFailed());
  EXPECT_FALSE(runHasFailed());
}
