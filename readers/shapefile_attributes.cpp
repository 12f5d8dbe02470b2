/*
 * Turns a record of the attribute table into the attributes of an output object. The selected
 * columns go to the writer, whose apply() reads the record into values_, fills a bundle through
 * the script function or straight from the columns, and interns it. Both ways index values_ by
 * column, so valuesOf() has to run before them.
 */
#include "readers/shapefile_attributes.h"

#include <map>

#include "core/attribute_store.h"
#include "core/config.h"

namespace {

// shapelib writes a field name of up to 11 bytes and its terminator.
constexpr std::size_t kFieldNameBuffer = XBASE_FLDNAME_LEN_READ + 1;

}  // namespace

// The map keyed by field number both sorts and removes duplicates: configured names found at
// fields 4, 1 and 4 yield two columns, 1 then 4, the latter under the last name.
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
      // Keeps the configured spelling as the attribute name, which can differ from the table's
      // because shapelib matches field names without regard to case.
      byField[field] = ShapefileColumn{field, name, DBFGetFieldInfo(table, field, fieldName, nullptr, nullptr)};
    }
  }
  std::vector<ShapefileColumn> columns;
  columns.reserve(byField.size());
  for (auto &entry : byField) columns.push_back(std::move(entry.second));
  return columns;
}

ShapeAttributeWriter::ShapeAttributeWriter(DBFHandle table, std::vector<ShapefileColumn> columns, LayerTable &layers,
                                           OsmLuaProcessing &processor, AttributeStore &attributeStore)
    : table_(table),
      tableRecords_(DBFGetRecordCount(table)),
      columns_(std::move(columns)),
      layers_(layers),
      attributeFunction_(processor),
      attributeStore_(attributeStore) {}

void ShapeAttributeWriter::apply(const OutputObjectHandle &object, int record) {
  auto bundle = std::make_shared<AttributeBundle>();
  if (record < tableRecords_) {
    valuesOf(record);
    if (attributeFunction_.present())
      addScriptAttributes(*object, *bundle);
    else
      addColumnAttributes(*bundle, object->layer);
  }
  // Reached with an empty bundle too, so an object whose record lies past the table has its
  // attributes replaced by the empty set.
  object->replaceAttributes(attributeStore_.internBundle(std::move(bundle)));
}

const std::vector<ShapefileValue> &ShapeAttributeWriter::valuesOf(int record) {
  // Further objects of the same record reuse the values; the initial -1 matches no record, as they
  // count from 0.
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
      // Copied at once because shapelib returns a pointer into a buffer that its next read may
      // overwrite.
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
    kv_with_minzoom attribute;
    attribute.key = columns_[i].name;
    uint32_t kind = AttributeKindNumber;
    if (value.type == FTInteger) {
      attribute.value.set_int_value(value.integer);
    } else if (value.type == FTDouble) {
      attribute.value.set_double_value(value.number);
    } else {
      attribute.value.set_string_value(value.text);
      kind = AttributeKindString;
    }
    // Has to come before the insert, which moves the attribute and its key away.
    recordKind(layer, attribute.key, kind);
    bundle.insert(std::move(attribute));
  }
}

void ShapeAttributeWriter::addScriptAttributes(OutputObject &object, AttributeBundle &bundle) {
  scriptColumns_.resize(columns_.size());
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const ShapefileValue &value = values_[i];
    ShapeColumnValue &column = scriptColumns_[i];
    column.name = columns_[i].name;
    column.isNumber = value.type == FTInteger || value.type == FTDouble;
    // An integer 7 is handed on as 7.0 with empty text; a text column leaves number at its default
    // 0.
    column.number = value.type == FTInteger ? double(value.integer) : value.number;
    column.text = value.text;
  }
  attributeFunction_.addAttributes(scriptColumns_, layers_.specs.at(object.layer), object, bundle);
}
