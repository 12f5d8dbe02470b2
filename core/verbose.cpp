/*
 * Defines the one flag object that all includers share, initially off.
 */
#include "core/verbose.h"

bool verboseOutput = false;
