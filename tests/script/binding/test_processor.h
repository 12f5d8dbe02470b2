/*
 * Lets tests see which arguments a Lua call really delivered, without tiles or map data. A
 * script's call passes through the binding into a method, which first appends its name and
 * converted arguments to `calls` and then returns a fixed value, looks in `tags` or throws. Some
 * throws are triggered by particular argument values, so a script can choose the kind of failure.
 * The class table has to be built in a Lua state before scripts can call the methods on an object
 * there.
 */
#pragma once
// A stand-in for the script host: a class with the host's method signatures
// whose methods record the values they receive, bound to Lua with the same
// registrations as the host and shown to scripts under the host's name, so
// the binding's texts are those a real script sees.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "script/binding/lua_binding.h"
#include "script/binding/lua_overloads.h"
#include "script/script_method_table.h"

class StandInProcessor {
 public:
  static constexpr const char *luaClassName = "OsmLuaProcessing";

  // Every call as "Name(arg,arg)".
  mutable std::vector<std::string> calls;
  // Read by Holds and Find. It is empty until a test fills it, and with a repeated key the first
  // entry counts.
  std::vector<std::pair<std::string, std::string>> tags;

  std::string Id() const {
    record("Id");
    return "42";
  }
  bool Holds(const std::string &key) const {
    record("Holds", key);
    // Thrown after recording, so `calls` tells this mismatch, raised inside the method, from one
    // found while matching the arguments, which leaves no entry.
    if (key == "throw-mismatch") throw LuaTypeMismatch("custom mismatch text");
    return findTag(key) != nullptr;
  }
  std::string Find(const std::string &key) const {
    record("Find", key);
    const std::string *value = findTag(key);
    // A missing tag and a tag with an empty value look the same here; only Holds tells them apart.
    return value ? *value : std::string();
  }
  std::vector<std::string> FindIntersecting(const std::string &layer) {
    record("FindIntersecting", layer);
    // The explicit length of 9 keeps the zero byte and what follows it. Built from the bare
    // literal, the string would end after "with".
    return {"first", std::string("with\0zero", 9)};
  }
  bool Intersects(const std::string &layer) {
    record("Intersects", layer);
    return true;
  }
  std::vector<std::string> FindCovering(const std::string &layer) {
    record("FindCovering", layer);
    return {};
  }
  bool CoveredBy(const std::string &layer) {
    record("CoveredBy", layer);
    return false;
  }
  bool IsClosed() const {
    record("IsClosed");
    return true;
  }
  double Area() {
    record("Area");
    // This and the other fixed measurements are exact in binary, so tests can compare them without
    // a tolerance.
    return 1.5;
  }
  double AreaIntersecting(const std::string &layer) {
    record("AreaIntersecting", layer);
    return 0.25;
  }
  double Length() {
    record("Length");
    return 2.5;
  }
  std::vector<double> Centroid() {
    record("Centroid");
    return {50, 10};
  }
  void Layer(const std::string &name, bool area) {
    record("Layer", name, area);
    if (name == "missing") throw std::out_of_range("ERROR: Layer(): a layer named as \"missing\" doesn't exist.");
  }
  void LayerAsCentroid(const std::string &name) {
    record("LayerAsCentroid", name);
    // An int is not a std::exception, so a handler for that type alone would let it through.
    if (name == "throw-int") throw 7;
    if (name == "throw-plain-mismatch") throw LuaTypeMismatch();
  }
  void Attribute(const std::string &key, const std::string &value) { record("Attribute", key, value); }
  void Attribute(const std::string &key, const std::string &value, std::int8_t minZoom) {
    record("Attribute", key, value, minZoom);
  }
  void AttributeNumeric(const std::string &key, double value) { record("AttributeNumeric", key, value); }
  void AttributeNumeric(const std::string &key, double value, std::int8_t minZoom) {
    record("AttributeNumeric", key, value, minZoom);
  }
  void AttributeBoolean(const std::string &key, bool value) { record("AttributeBoolean", key, value); }
  void AttributeBoolean(const std::string &key, bool value, std::int8_t minZoom) {
    record("AttributeBoolean", key, value, minZoom);
  }
  void MinZoom(std::uint32_t zoom) { record("MinZoom", zoom); }
  void ZOrder(std::int32_t zOrder) {
    record("ZOrder", zOrder);
    // The call is recorded before the range check, so ZOrder(500) leaves both an entry and an
    // error.
    if (zOrder < -128 || zOrder > 127) throw std::runtime_error("z_order is limited to 1 byte signed integer.");
  }

  using AttributeString = void (StandInProcessor::*)(const std::string &, const std::string &);
  using AttributeStringZoom = void (StandInProcessor::*)(const std::string &, const std::string &, std::int8_t);
  using AttributeNumber = void (StandInProcessor::*)(const std::string &, double);
  using AttributeNumberZoom = void (StandInProcessor::*)(const std::string &, double, std::int8_t);
  using AttributeBool = void (StandInProcessor::*)(const std::string &, bool);
  using AttributeBoolZoom = void (StandInProcessor::*)(const std::string &, bool, std::int8_t);

  // The host's registrations, in its order.
  static void buildClassTable(lua_State *L) { buildScriptClassTable<StandInProcessor>(L); }

 private:
  // Records "Name(arg,arg)".
  template <typename... Values>
  void record(const char *method, const Values &...values) const {
    std::string call = std::string(method) + "(";
    // Empty before the first argument and a comma from then on: "roads" and true give
    // "Layer(roads,true)". Without arguments the fold is empty and the variable goes unused, hence
    // the attribute.
    [[maybe_unused]] const char *separator = "";
    ((call += separator, call += text(values), separator = ","), ...);
    calls.push_back(call + ")");
  }
  // Values must arrive as std::string: a string literal would choose the bool overload, because
  // pointer to bool is a standard conversion and is preferred to constructing a string.
  static std::string text(const std::string &value) { return value; }
  static std::string text(bool value) { return value ? "true" : "false"; }
  static std::string text(std::int8_t value) { return std::to_string(value); }
  static std::string text(std::uint32_t value) { return std::to_string(value); }
  static std::string text(std::int32_t value) { return std::to_string(value); }
  // The shortest text that reads back as the same double.
  static std::string text(double value) {
    if (std::isnan(value)) return "nan";  // 0/0 is a negative NaN on some machines
    char digits[32];
    // For 12.5, one digit gives 1e+01 and two give 12, so the loop stops at three. Seventeen
    // digits are enough for every finite double, and the longest such text fits the buffer.
    for (int precision = 1; precision <= 17; ++precision) {
      std::snprintf(digits, sizeof digits, "%.*g", precision, value);
      if (std::strtod(digits, nullptr) == value) break;
    }
    return digits;
  }
  // The pointer leads into `tags` and is good only until that vector changes.
  const std::string *findTag(const std::string &key) const {
    for (const auto &tag : tags) {
      if (tag.first == key) return &tag.second;
    }
    return nullptr;
  }
};
