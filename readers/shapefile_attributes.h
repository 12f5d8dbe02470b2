#pragma once
// The attributes of shape objects, taken from their record in the attribute
// table (.dbf): through the script's attribute_function when it has one,
// otherwise straight from the selected columns.

#include <shapefil.h>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/attribute_bundle.h"
#include "core/output_object.h"
#include "script/shape_attribute_function.h"

class AttributeStore;
class LayerTable;
class OsmLuaProcessing;
struct LayerSpec;

// One selected column: its field in the table, the attribute name it gives
// and its type as shapelib reads it.
struct ShapefileColumn {
  int field;
  std::string name;
  DBFFieldType type;
};

// The columns a layer selects, in field order: every field under its own
// name when allColumns is set, else each configured name that a field has
// (a later name for the same field replaces an earlier one; names no field
// has are ignored).
std::vector<ShapefileColumn> selectShapefileColumns(DBFHandle table, const LayerSpec &layer);

// One value of a record, as the table gives it.
struct ShapefileValue {
  DBFFieldType type;
  int64_t integer = 0;
  double number = 0;
  std::string text;
};

class ShapeAttributeWriter {
 public:
  ShapeAttributeWriter(DBFHandle table, std::vector<ShapefileColumn> columns, LayerTable &layers,
                       OsmLuaProcessing &processor, AttributeStore &attributeStore);

  // Gives the object the attributes of `record` (and, through
  // attribute_function, possibly a minimum zoom) as one interned set. A
  // record beyond the table's end gives no attributes and calls nothing.
  // When attribute_function fails, or returns neither a table nor nil, the
  // processor reports the script error and this throws ScriptError.
  void apply(const OutputObjectHandle &object, int record);

 private:
  const std::vector<ShapefileValue> &valuesOf(int record);
  void addColumnAttributes(AttributeBundle &bundle, uint8_t layer);
  void addScriptAttributes(OutputObject &object, AttributeBundle &bundle);
  void recordKind(uint8_t layer, const std::string &key, uint32_t kind);

  DBFHandle table_;
  int tableRecords_;
  std::vector<ShapefileColumn> columns_;
  LayerTable &layers_;
  ShapeAttributeFunction attributeFunction_;
  AttributeStore &attributeStore_;
  // The values of the last record read: a polyline cut into several pieces
  // gives several objects of one record.
  int cachedRecord_ = -1;
  std::vector<ShapefileValue> values_;
  // The cached values as the script receives them, reused from record to
  // record.
  std::vector<ShapeColumnValue> scriptColumns_;
};
