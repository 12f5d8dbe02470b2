#pragma once
// Writes small shapefiles (.shp, .shx and .dbf) with shapelib for the tests:
// records of one shape type, given as parts of (longitude, latitude)
// vertices, and an attribute table of typed columns.

#include <shapefil.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

using ShapefileVertex = std::pair<double, double>;  // longitude, latitude
using ShapefilePart = std::vector<ShapefileVertex>;

struct ShapefileField {
  std::string name;
  DBFFieldType type;
  int width = 10;
  int decimals = 0;
};

using ShapefileCell = std::variant<std::string, int, double>;

struct ShapefileEntry {
  std::vector<ShapefilePart> parts;
  std::vector<ShapefileCell> cells;  // one per field, in field order
};

struct ShapefileContents {
  int shapeType = SHPT_POINT;
  std::vector<ShapefileField> fields;
  std::vector<ShapefileEntry> entries;
  // How many entries get a row in the .dbf; -1 for all of them.
  int tableRows = -1;
};

// Writes base.shp, base.shx and base.dbf; returns base + ".shp".
inline std::string writeShapefile(const std::string &base, const ShapefileContents &contents) {
  SHPHandle shapes = SHPCreate(base.c_str(), contents.shapeType);
  DBFHandle table = DBFCreate(base.c_str());
  if (!shapes || !table) throw std::runtime_error("cannot create shapefile " + base);
  for (const ShapefileField &field : contents.fields)
    DBFAddField(table, field.name.c_str(), field.type, field.width, field.decimals);
  const int rows = contents.tableRows < 0 ? int(contents.entries.size()) : contents.tableRows;
  for (std::size_t i = 0; i < contents.entries.size(); ++i) {
    const ShapefileEntry &entry = contents.entries[i];
    std::vector<int> partStarts;
    std::vector<double> xs, ys;
    for (const ShapefilePart &part : entry.parts) {
      partStarts.push_back(int(xs.size()));
      for (const ShapefileVertex &vertex : part) {
        xs.push_back(vertex.first);
        ys.push_back(vertex.second);
      }
    }
    SHPObject *object = SHPCreateObject(contents.shapeType, -1, int(partStarts.size()), partStarts.data(), nullptr,
                                        int(xs.size()), xs.data(), ys.data(), nullptr, nullptr);
    SHPWriteObject(shapes, -1, object);
    SHPDestroyObject(object);
    if (int(i) >= rows) continue;
    for (std::size_t f = 0; f < entry.cells.size(); ++f) {
      const ShapefileCell &cell = entry.cells[f];
      if (const auto *text = std::get_if<std::string>(&cell))
        DBFWriteStringAttribute(table, int(i), int(f), text->c_str());
      else if (const auto *integer = std::get_if<int>(&cell))
        DBFWriteIntegerAttribute(table, int(i), int(f), *integer);
      else
        DBFWriteDoubleAttribute(table, int(i), int(f), std::get<double>(cell));
    }
  }
  SHPClose(shapes);
  DBFClose(table);
  return base + ".shp";
}
