#pragma once
// Runs the built gravelkin binary as a child process and captures what it
// says, for the command-line tests.

#include <string>
#include <vector>

struct RunResult {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = -1;  // exit status (0..255), or 128 + signal number when killed
};

// Runs the binary with the arguments in the working directory workDir.
// A run that takes longer than timeoutSeconds is killed (status 128 + 9).
RunResult runGravelkin(const std::vector<std::string> &arguments, const std::string &workDir, int timeoutSeconds = 120);

// Runs any program (looked up on PATH) the same way.
RunResult runProgram(const std::string &program, const std::vector<std::string> &arguments, const std::string &workDir,
                     int timeoutSeconds = 120);

// The lines of a text, without their line ends.
std::vector<std::string> splitLines(const std::string &text);

// The directory of shared real-world data, or "" when it is absent.
std::string sharedDataDir();
