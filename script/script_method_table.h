#pragma once
// The script methods every processor class offers, in the order of its class
// table. One list serves the real processor and any host class that stands in
// for it (tests, benchmarks), so their tables cannot drift apart.

#include <cstdint>
#include <string>

#include "script/binding/lua_binding.h"
#include "script/binding/lua_overloads.h"

// The two forms of each attribute method, told apart by the trailing
// minimum-zoom argument.
template <typename P>
struct AttributeMethodForms {
  using String = void (P::*)(const std::string &, const std::string &);
  using StringZoom = void (P::*)(const std::string &, const std::string &, std::int8_t);
  using Number = void (P::*)(const std::string &, double);
  using NumberZoom = void (P::*)(const std::string &, double, std::int8_t);
  using Bool = void (P::*)(const std::string &, bool);
  using BoolZoom = void (P::*)(const std::string &, bool, std::int8_t);
};

// Registers "__gc" and the nineteen script methods of P, then builds the class
// table on the top of L's stack.
template <typename P>
void buildScriptClassTable(lua_State *L) {
  using Forms = AttributeMethodForms<P>;
  LuaClassRegistration<P> registration;
  registration.registerLuaGc()
      .registerLuaMethod("Id", &P::Id)
      .registerLuaMethod("Holds", &P::Holds)
      .registerLuaMethod("Find", &P::Find)
      .registerLuaMethod("FindIntersecting", &P::FindIntersecting)
      .registerLuaMethod("Intersects", &P::Intersects)
      .registerLuaMethod("FindCovering", &P::FindCovering)
      .registerLuaMethod("CoveredBy", &P::CoveredBy)
      .registerLuaMethod("IsClosed", &P::IsClosed)
      .registerLuaMethod("Area", &P::Area)
      .registerLuaMethod("AreaIntersecting", &P::AreaIntersecting)
      .registerLuaMethod("Length", &P::Length)
      .registerLuaMethod("Centroid", &P::Centroid)
      .registerLuaMethod("Layer", &P::Layer)
      .registerLuaMethod("LayerAsCentroid", &P::LayerAsCentroid)
      .registerLuaMethod("Attribute", luaOverloads(static_cast<typename Forms::String>(&P::Attribute),
                                                   static_cast<typename Forms::StringZoom>(&P::Attribute)))
      .registerLuaMethod("AttributeNumeric",
                         luaOverloads(static_cast<typename Forms::Number>(&P::AttributeNumeric),
                                      static_cast<typename Forms::NumberZoom>(&P::AttributeNumeric)))
      .registerLuaMethod("AttributeBoolean", luaOverloads(static_cast<typename Forms::Bool>(&P::AttributeBoolean),
                                                          static_cast<typename Forms::BoolZoom>(&P::AttributeBoolean)))
      .registerLuaMethod("MinZoom", &P::MinZoom)
      .registerLuaMethod("ZOrder", &P::ZOrder);
  registration.buildClassTable(L);
}
