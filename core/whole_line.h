#pragma once
// Lines that threads write at the same time must not interleave: each is
// handed to the stream in one call, its newline included.

#include <cstdio>
#include <string>

// Writes `line` and a newline to `stream` in one call. `line` is taken by
// value so that a caller's temporary moves in and the newline is appended
// without another copy.
void writeWholeLine(std::FILE *stream, std::string line);
