#pragma once
// Files a run makes for itself (the store files, a half-written output)
// must not outlive it, however the process ends: normal exit, exit(),
// std::terminate (an uncaught error on any thread), SIGINT, SIGTERM, and
// SIGBUS (a write into a store file on a full disk). One set of handlers
// serves every such file, so that no handler ends the process before the
// others have cleaned up.

#include <string>

// A clean-up step. With atNormalExit false it runs inside a signal or
// terminate handler and must be async-signal-safe; at normal exit it may
// report what failed.
using ProcessEndStep = void (*)(bool atNormalExit);

// Adds a step (at most a few, each once) and installs the handlers on the
// first call. Steps run once, in the order they were added.
void runAtProcessEnd(ProcessEndStep step);

// Removes `path`, and the "-journal" file SQLite keeps beside it, at process
// end, until keepFileAtProcessEnd is called. One such file at a time.
void removeFileAtProcessEnd(const std::string &path);
// The file is no longer removed (it was renamed into place, say).
void keepFileAtProcessEnd();
