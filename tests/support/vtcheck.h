#pragma once
// Runs vtcheck, the independent tile-set checker of the shared tools folder
// (a JavaScript vector tile decoder with the format's validity rules), on
// an output that a test has written.

#include <string>

struct VtcheckResult {
  int status = -1;     // 0: every tile decodes and breaks no validity rule
  std::string output;  // what it printed, standard output then standard error
};

// Whether vtcheck can be run: the shared tool is there and installed (this
// installs it on first use, through scripts/install-vtcheck.sh). False in a
// clone without the shared folder; tests that need it then skip.
bool vtcheckAvailable();

// `node vtcheck.mjs OUTPUT --strict --ogc` on an MBTiles file or a z/x/y.pbf
// directory: every tile decodes, breaks none of the format's rules, and
// every polygon feature is a valid simple-features multipolygon.
VtcheckResult runVtcheck(const std::string &outputPath);
