#pragma once
// The command line: options, their help texts, and the small text checks the
// start-up applies to them.

#include <boost/program_options.hpp>
#include <string>
#include <vector>

struct RunOptions {
  std::vector<std::string> inputPaths;
  std::string outputTarget;
  std::string bboxOption;
  bool mergeExisting = false;
  std::string configPath = "config.json";
  std::string scriptPath = "process.lua";
  std::string storePath;
  bool compactMode = false;
  bool verboseOutput = false;
  unsigned workerCount = 0;
  bool helpRequested = false;
  bool outputGiven = false;
};

// The option description, caption and all, in the order the help lists them.
boost::program_options::options_description describeOptions(RunOptions &options);

// Parses argv into options. Returns true when the run should go on; otherwise
// the message has been printed and exitStatus holds what main returns.
bool parseCommandLine(int argc, const char *const argv[], RunOptions &options, int &exitStatus);

// True when text ends with suffix, compared byte by byte.
bool endsWith(const std::string &text, const std::string &suffix);

// Splits a "minlon,minlat,maxlon,maxlat" text; anything but four pieces ends
// the process with status 1. An empty text gives no pieces.
std::vector<std::string> splitBoundingBox(const std::string &text);

// The whole text as a finite decimal number, or the process ends with status 1.
double parseCoordinate(const std::string &text);
