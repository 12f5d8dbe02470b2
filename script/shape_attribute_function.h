#pragma once
// The script's attribute_function, called for one record of a shapefile's
// attribute table: the record's selected columns go in as a Lua table with
// the layer's name, and the attributes of the table it returns (and its
// "_minzoom", a minimum zoom) come back to the object. The Lua stack work
// lives here, beside the processor that owns the state, so that the
// shapefile reader deals in column values only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/attribute_bundle.h"
#include "core/output_object.h"

class OsmLuaProcessing;
struct LayerSpec;

// One selected column of a record as the script receives it: integer and
// floating-point fields as numbers, every other field as its text. The views
// stay valid for the call that receives them.
struct ShapeColumnValue {
  std::string_view name;
  bool isNumber = false;
  double number = 0;
  std::string_view text;
};

class ShapeAttributeFunction {
 public:
  explicit ShapeAttributeFunction(OsmLuaProcessing &processor) : processor_(processor) {}

  // The script defines attribute_function.
  bool present() const;

  // Calls attribute_function(columns, layer.name) and inserts each string,
  // number or boolean of the result into `bundle`, recording its kind in
  // `layer` (shapefiles load on the main thread before any worker runs, so
  // nothing writes the kinds at the same time). A key or value of another
  // type is named on standard output and skipped; a nil result gives no
  // attributes. When the call fails, or returns neither a table nor nil, the
  // processor reports the script error and this throws ScriptError.
  void addAttributes(const std::vector<ShapeColumnValue> &columns, LayerSpec &layer, OutputObject &object,
                     AttributeBundle &bundle);

 private:
  OsmLuaProcessing &processor_;
  std::string key_;
};
