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

// Parses argv into options. A command line that ends the run (help, an
// unknown option, another parser error) prints its text and throws RunExit.
void parseCommandLine(int argc, const char *const argv[], RunOptions &options);

// True when text ends with suffix, compared byte by byte.
bool endsWith(const std::string &text, const std::string &suffix);

// Splits a "minlon,minlat,maxlon,maxlat" text; anything but four pieces ends
// the run with status 1. An empty text gives no pieces.
std::vector<std::string> splitBoundingBox(const std::string &text);

// The whole text as a finite decimal number, or the run ends with status 1.
double parseCoordinate(const std::string &text);
