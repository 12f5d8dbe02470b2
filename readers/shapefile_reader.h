#pragma once
// Reading one configured shapefile layer into the shape store: the records
// that lie in the run's box become points, lines (one per piece inside the
// box) and polygons (repaired when invalid, then clipped), each a shape
// object with the attributes of its record.

#include <cstdint>

#include "core/geometry.h"

class AttributeStore;
class LayerTable;
class OsmLuaProcessing;
class ShapeObjectStore;

// Loads the layer `layerIndex` of `layers` from its `source` shapefile.
// `cropBox` is the run's box in degrees of longitude and latp. Attributes
// come from `processor`'s attribute_function when the script has one, else
// from the selected columns; they are interned in `attributeStore` (the
// store the processor was made with). Main thread only, before any pool.
//
// How it ends:
// - A shapefile whose .shp (with its .shx) or .dbf cannot be opened:
//   "Couldn't open shapefile <source> for layer <name>: <reason>" on
//   standard error, then it ends the run with status 1 itself; the driver
//   needs nothing more (main calls this before reading any PBF input).
// - A script error in attribute_function: the processor has reported it;
//   ScriptError propagates.
// - A record that shapelib cannot read, that the geometry library fails on,
//   or whose type is not supported: one line on standard error naming the
//   record, and the next record is read.
void loadShapefileLayer(const GeoBox &cropBox, LayerTable &layers, uint32_t layerIndex, ShapeObjectStore &shapeStore,
                        OsmLuaProcessing &processor, AttributeStore &attributeStore);
