#pragma once
// The one way this project includes RapidJSON: its assertions throw instead
// of aborting, so a misused value becomes a reportable error, never a crash.
// Every file that uses RapidJSON includes this header first.

#include <stdexcept>

struct JsonAssertionFailure : std::logic_error {
  using std::logic_error::logic_error;
};

#ifndef RAPIDJSON_ASSERT
#define RAPIDJSON_ASSERT(x) \
  do { \
    if (!(x)) throw JsonAssertionFailure("JSON assertion failed: " #x); \
  } while (false)
#endif
#define RAPIDJSON_HAS_STDSTRING 1

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
