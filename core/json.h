#pragma once
// The one way this project includes RapidJSON: its assertions throw instead
// of aborting, so a misused value becomes a reportable error, never a crash.
// Every file that uses RapidJSON includes this header first.

// Included after a RapidJSON header, this header could no longer make the
// assertions throw, and that file would abort on a misused value instead.
#ifdef RAPIDJSON_RAPIDJSON_H_
#error "core/json.h must be included before any RapidJSON header"
#endif

#include <cstddef>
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

// The deepest nesting of a document that the program takes. Writing and
// copying a value recurse once per level, so a deeper one (no hand-written
// configuration comes near this) could overflow the stack later on.
constexpr std::size_t kMaxJsonNesting = 1000;

// Whether value nests arrays and objects more than maxDepth levels deep (a
// scalar is depth 0, [] depth 1). Walks with a stack of its own, so any
// depth can be measured.
bool jsonNestedDeeperThan(const rapidjson::Value &value, std::size_t maxDepth);
