#pragma once

// A whole run of the converter; the result is main's exit status.
int runGravelkin(int argc, const char *const argv[]);
