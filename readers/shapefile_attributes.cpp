#include "readers/shapefile_attributes.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>

#include "core/attribute_store.h"
#include "core/config.h"
#include "core/numeric_attribute_value.h"
#include "script/binding/lua_conversions.h"
#include "script/binding/lua_error_handler.h"
#include "script/osm_lua_processing.h"

namespace {

// shapelib writes a field name of up to 11 bytes and its terminator.
constexpr std::size_t kFieldNameBuffer = XBASE_FLDNAME_LEN_READ + 1;

// The key under which attribute_function sets the object's minimum zoom.
constexpr char kMinZoomKey[] = "_minzoom";

// A minimum zoom from the script saturates instead of wrapping: a value
// beyond the field hides the object at every zoom, and a negative or
// non-finite one shows it at every zoom.
uint8_t minimumZoomOf(lua_Number value) {
  if (!std::isfinite(value) || value <= 0) return 0;
  if (value >= 255) return 255;
  return uint8_t(value);
}

kv_with_minzoom attributeOf(const std::string &key) {
  kv_with_minzoom attribute;
  attribute.key = key;
  return attribute;
}

// Lua's own text for the number or string at `index`, leaving the value
// itself unchanged (converting a key in place would upset lua_next).
std::string luaText(lua_State *L, int index) {
  lua_pushvalue(L, index);
  std::size_t length = 0;
  const char *text = lua_tolstring(L, -1, &length);
  std::string result(text ? text : "", text ? length : 0);
  lua_pop(L, 1);
  return result;
}

std::string describeLuaValueAt(lua_State *L, int index, bool nested) {
  switch (lua_type(L, index)) {
    case LUA_TNIL:
      return "nil";
    case LUA_TBOOLEAN:
      return lua_toboolean(L, index) ? "true" : "false";
    case LUA_TNUMBER:
      return luaText(L, index);
    case LUA_TSTRING:
      return "'" + luaText(L, index) + "'";
    case LUA_TTABLE: {
      if (nested) return "{...}";
      std::string text = "{";
      const int table = index < 0 ? lua_gettop(L) + index + 1 : index;
      bool first = true;
      lua_pushnil(L);
      while (lua_next(L, table) != 0) {
        if (!first) text += ",";
        first = false;
        text += describeLuaValueAt(L, -2, true) + "=" + describeLuaValueAt(L, -1, true);
        lua_pop(L, 1);
      }
      return text + "}";
    }
    case LUA_TUSERDATA:
    case LUA_TLIGHTUSERDATA:
    case LUA_TTHREAD: {
      char address[32];
      std::snprintf(address, sizeof address, "(%p)", lua_topointer(L, index));
      return std::string(lua_typename(L, lua_type(L, index))) + address;
    }
    default:
      return lua_typename(L, lua_type(L, index));
  }
}

}  // namespace

std::string describeLuaValue(lua_State *L, int index) { return describeLuaValueAt(L, index, false); }

std::vector<ShapefileColumn> selectShapefileColumns(DBFHandle table, const LayerSpec &layer) {
  std::map<int, ShapefileColumn> byField;
  char fieldName[kFieldNameBuffer];
  if (layer.allColumns) {
    for (int field = 0, count = DBFGetFieldCount(table); field < count; ++field) {
      const DBFFieldType type = DBFGetFieldInfo(table, field, fieldName, nullptr, nullptr);
      byField[field] = ShapefileColumn{field, fieldName, type};
    }
  } else {
    for (const std::string &name : layer.source_columns) {
      const int field = DBFGetFieldIndex(table, name.c_str());
      if (field < 0) continue;
      byField[field] = ShapefileColumn{field, name, DBFGetFieldInfo(table, field, fieldName, nullptr, nullptr)};
    }
  }
  std::vector<ShapefileColumn> columns;
  columns.reserve(byField.size());
  for (auto &entry : byField) columns.push_back(std::move(entry.second));
  return columns;
}

ShapeAttributeWriter::ShapeAttributeWriter(DBFHandle table, std::vector<ShapefileColumn> columns,
                                           LayerTable &layers, OsmLuaProcessing &processor,
                                           AttributeStore &attributeStore)
    : table_(table),
      tableRecords_(DBFGetRecordCount(table)),
      columns_(std::move(columns)),
      layers_(layers),
      processor_(processor),
      attributeStore_(attributeStore) {}

void ShapeAttributeWriter::apply(const OutputObjectHandle &object, int record) {
  auto bundle = std::make_shared<AttributeBundle>();
  if (record < tableRecords_) {
    valuesOf(record);
    if (processor_.hasAttributeFunction())
      addScriptAttributes(*object, *bundle);
    else
      addColumnAttributes(*bundle, object->layer);
  }
  object->replaceAttributes(attributeStore_.internBundle(std::move(bundle)));
}

const std::vector<ShapefileValue> &ShapeAttributeWriter::valuesOf(int record) {
  if (record == cachedRecord_) return values_;
  values_.resize(columns_.size());
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const ShapefileColumn &column = columns_[i];
    ShapefileValue &value = values_[i];
    value.type = column.type;
    if (column.type == FTInteger) {
      value.integer = DBFReadIntegerAttribute(table_, record, column.field);
    } else if (column.type == FTDouble) {
      value.number = DBFReadDoubleAttribute(table_, record, column.field);
    } else {
      // Logical, date and unknown types are read as their text.
      const char *text = DBFReadStringAttribute(table_, record, column.field);
      value.text.assign(text ? text : "");
    }
  }
  cachedRecord_ = record;
  return values_;
}

void ShapeAttributeWriter::recordKind(uint8_t layer, const std::string &key, uint32_t kind) {
  // The reader runs on the main thread before any pool exists, so no script
  // host writes attribute kinds at the same time.
  layers_.specs.at(layer).attributeKinds[key] = kind;
}

void ShapeAttributeWriter::addColumnAttributes(AttributeBundle &bundle, uint8_t layer) {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const ShapefileValue &value = values_[i];
    kv_with_minzoom attribute = attributeOf(columns_[i].name);
    uint32_t kind = AttributeKindNumber;
    if (value.type == FTInteger) {
      attribute.value.set_int_value(value.integer);
    } else if (value.type == FTDouble) {
      attribute.value.set_double_value(value.number);
    } else {
      attribute.value.set_string_value(value.text);
      kind = AttributeKindString;
    }
    recordKind(layer, attribute.key, kind);
    bundle.insert(std::move(attribute));
  }
}

void ShapeAttributeWriter::pushColumnTable(lua_State *L) const {
  lua_createtable(L, 0, int(columns_.size()));
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const ShapefileValue &value = values_[i];
    lua_pushlstring(L, columns_[i].name.data(), columns_[i].name.size());
    if (value.type == FTInteger)
      lua_pushnumber(L, lua_Number(value.integer));
    else if (value.type == FTDouble)
      lua_pushnumber(L, value.number);
    else
      lua_pushlstring(L, value.text.data(), value.text.size());
    lua_rawset(L, -3);
  }
}

void ShapeAttributeWriter::addScriptAttributes(OutputObject &object, AttributeBundle &bundle) {
  lua_State *L = processor_.luaState();
  const int top = lua_gettop(L);
  lua_getglobal(L, "attribute_function");
  pushColumnTable(L);
  const std::string &layerName = layers_.specs.at(object.layer).name;
  lua_pushlstring(L, layerName.data(), layerName.size());
  const int status = lua_pcall(L, 2, 1, 0);
  if (status != 0) {
    reportLuaError(L, status, luaErrorText(L));
  } else if (lua_istable(L, -1)) {
    readScriptResult(L, lua_gettop(L), object, bundle);
  } else if (!lua_isnil(L, -1)) {
    reportLuaError(L, 0, "not table");
  }
  // A nil result (or none) gives the object no attributes.
  lua_settop(L, top);
  processor_.throwIfScriptFailed();
}

void ShapeAttributeWriter::readScriptResult(lua_State *L, int table, OutputObject &object,
                                            AttributeBundle &bundle) {
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    const int keyType = lua_type(L, -2);
    if (keyType != LUA_TSTRING && keyType != LUA_TNUMBER) {
      // No attribute name can be made of it.
      std::cout << "Didn't recognise Lua output key: " + describeLuaValue(L, -2) + "\n";
      lua_pop(L, 1);
      continue;
    }
    key_ = luaText(L, -2);
    switch (lua_type(L, -1)) {
      case LUA_TSTRING: {
        kv_with_minzoom attribute = attributeOf(key_);
        attribute.value.set_string_value(luaText(L, -1));
        bundle.insert(std::move(attribute));
        recordKind(object.layer, key_, AttributeKindString);
        break;
      }
      case LUA_TNUMBER: {
        if (key_ == kMinZoomKey) {
          object.minimumZoom = minimumZoomOf(lua_tonumber(L, -1));
          break;
        }
        kv_with_minzoom attribute = attributeOf(key_);
        setExactNumber(attribute.value, lua_tonumber(L, -1));
        bundle.insert(std::move(attribute));
        recordKind(object.layer, key_, AttributeKindNumber);
        break;
      }
      case LUA_TBOOLEAN: {
        kv_with_minzoom attribute = attributeOf(key_);
        attribute.value.set_bool_value(lua_toboolean(L, -1) != 0);
        bundle.insert(std::move(attribute));
        recordKind(object.layer, key_, AttributeKindBoolean);
        break;
      }
      default:
        std::cout << "Didn't recognise Lua output type: " + describeLuaValue(L, -1) + "\n";
    }
    lua_pop(L, 1);
  }
}
