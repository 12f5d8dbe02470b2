#pragma once
// The process-wide verbose flag: set once from the command line before any
// worker starts, read everywhere after that.
extern bool verboseOutput;
