#include "store/process_end_cleanup.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "store/store_error.h"

namespace {

constexpr int kMaxSteps = 4;
// Written before the count is raised, so a handler sees whole entries only.
ProcessEndStep steps[kMaxSteps];
std::atomic<int> stepCount{0};
std::atomic<bool> cleanupDone{false};

// The file to remove, kept where a signal handler can read it without locks
// or allocation.
char removedFile[PATH_MAX];
char removedJournal[PATH_MAX + 8];
std::atomic<bool> fileRegistered{false};

std::terminate_handler previousTerminateHandler = nullptr;
// SIGBUS is what a write into a store file gets when its disk is full
// (the files are sparse, so space is taken as pages are first written).
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGBUS};
constexpr int kCleanupSignalCount = sizeof kCleanupSignals / sizeof kCleanupSignals[0];
struct sigaction previousActions[kCleanupSignalCount];

void removeRegisteredFile(bool) {
  if (!fileRegistered.exchange(false)) return;
  ::unlink(removedJournal);
  ::unlink(removedFile);
}

// Returns false when the clean-up has run already.
bool cleanUp(bool atNormalExit) {
  if (cleanupDone.exchange(true)) return false;
  const int count = stepCount.load();
  for (int i = 0; i < count; ++i) steps[i](atNormalExit);
  return true;
}

void writeToStandardError(const char *text) {
  ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

void onSignal(int signal) {
  if (signal == SIGBUS)
    writeToStandardError("Bus error while using the store files: the store directory's disk may be full\n");
  cleanUp(false);
  // A full disk is a failure of the run like any other, and ends it with
  // the same status; the process cannot go on, as the page stays unwritable.
  if (signal == SIGBUS) ::_exit(1);
  // Let the signal end the process as it would have without us.
  for (int i = 0; i < kCleanupSignalCount; ++i)
    if (kCleanupSignals[i] == signal) ::sigaction(signal, &previousActions[i], nullptr);
  ::raise(signal);
}

void onTerminate() {
  cleanUp(false);
  if (previousTerminateHandler) previousTerminateHandler();
  std::abort();
}

void onExit() { cleanUp(true); }

void installHandlers() {
  std::atexit(onExit);
  previousTerminateHandler = std::set_terminate(onTerminate);
  for (int i = 0; i < kCleanupSignalCount; ++i) {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(kCleanupSignals[i], &action, &previousActions[i]);
    // A signal the process was told to ignore stays ignored.
    if (previousActions[i].sa_handler == SIG_IGN) ::sigaction(kCleanupSignals[i], &previousActions[i], nullptr);
  }
}

}  // namespace

void runAtProcessEnd(ProcessEndStep step) {
  const int count = stepCount.load();
  for (int i = 0; i < count; ++i)
    if (steps[i] == step) return;
  if (count == kMaxSteps) throw StoreError("Too many clean-up steps at process end");
  // Once: a second terminate handler would chain to itself.
  if (count == 0) installHandlers();
  steps[count] = step;
  stepCount.store(count + 1);
}

void removeFileAtProcessEnd(const std::string &path) {
  if (path.empty() || path.size() >= PATH_MAX || path.find('\0') != std::string::npos)
    throw StoreError("Temporary file path is empty or too long: " + path);
  fileRegistered = false;
  std::memcpy(removedFile, path.c_str(), path.size() + 1);
  std::memcpy(removedJournal, path.c_str(), path.size());
  std::memcpy(removedJournal + path.size(), "-journal", 9);
  runAtProcessEnd(removeRegisteredFile);
  fileRegistered = true;
}

void keepFileAtProcessEnd() { fileRegistered = false; }
