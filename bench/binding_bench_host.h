/*
 * Answers script calls with constants, a search of the tag list or a counter increment. Whoever
 * owns the object fills tags before a script reads them; Holds and Find both look keys up through
 * findTag. buildClassTable passes the class to buildScriptClassTable, which takes it from there
 * for the given Lua state.
 */
#pragma once
// The host class of the binding benchmark: the script host's method
// signatures and registrations, with bodies that do next to nothing, so the
// figures are the binding's own cost.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "script/binding/lua_binding.h"
#include "script/binding/lua_overloads.h"
#include "script/script_method_table.h"

class BindingBenchHost {
 public:
  static constexpr const char *luaClassName = "OsmLuaProcessing";

  std::vector<std::pair<std::string, std::string>> tags;

  std::string Id() const { return "42"; }
  bool Holds(const std::string &key) const { return findTag(key) != nullptr; }
  std::string Find(const std::string &key) const {
    const std::string *value = findTag(key);
    return value ? *value : std::string();
  }
  std::vector<std::string> FindIntersecting(const std::string &) { return {"first", "second"}; }
  bool Intersects(const std::string &) { return true; }
  std::vector<std::string> FindCovering(const std::string &) { return {}; }
  bool CoveredBy(const std::string &) { return false; }
  bool IsClosed() const { return true; }
  double Area() { return 1.5; }
  double AreaIntersecting(const std::string &) { return 0.25; }
  double Length() { return 2.5; }
  std::vector<double> Centroid() { return {50, 10}; }
  void Layer(const std::string &, bool) { ++outputs_; }
  void LayerAsCentroid(const std::string &) { ++outputs_; }
  // The three attribute methods each have a second overload with a trailing std::int8_t, so the
  // two differ in argument count.
  void Attribute(const std::string &, const std::string &) { ++attributes_; }
  void Attribute(const std::string &, const std::string &, std::int8_t) { ++attributes_; }
  void AttributeNumeric(const std::string &, double) { ++attributes_; }
  void AttributeNumeric(const std::string &, double, std::int8_t) { ++attributes_; }
  void AttributeBoolean(const std::string &, bool) { ++attributes_; }
  void AttributeBoolean(const std::string &, bool, std::int8_t) { ++attributes_; }
  void MinZoom(std::uint32_t) {}
  // Accepts -128 to 127, both ends included, and stores nothing; 128 leaves by exception.
  void ZOrder(std::int32_t zOrder) {
    if (zOrder < -128 || zOrder > 127) throw std::runtime_error("z_order is limited to 1 byte signed integer.");
  }

  static void buildClassTable(lua_State *L) { buildScriptClassTable<BindingBenchHost>(L); }

 private:
  // The first entry wins when a key occurs twice. The pointer refers into tags, so it holds until
  // tags changes. Null lets Holds tell a missing key from an empty value, which Find returns
  // alike.
  const std::string *findTag(const std::string &key) const {
    for (const auto &tag : tags) {
      if (tag.first == key) return &tag.second;
    }
    return nullptr;
  }

  std::size_t outputs_ = 0;
  std::size_t attributes_ = 0;
};
