#include "output/layer_zoom_rules.h"

#include <cmath>

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
// One over the earth radius of 6371000 metres: turns metres into radians.
constexpr double kInverseEarthRadius = 1.5696123057604772e-07;

// cos of the latitude of the tile's centre: how much a degree of longitude
// shrinks there, so that lengths and areas given in metres scale with it.
double centreLatitudeCosine(TileXY tile, uint32_t zoom) {
  const int z = int(zoom);
  const double latpCentre = ((180.0 - std::ldexp(double(uint32_t(tile.y) + 1), -z) * 360.0) +
                             (180.0 - std::ldexp(double(tile.y), -z) * 360.0)) *
                            0.5;
  const double latCentre = 2.0 * std::atan(std::exp(latpCentre * kDegToRad)) * kRadToDeg - 90.0;
  return std::cos(latCentre * kDegToRad);
}

}  // namespace

LayerZoomRules::LayerZoomRules(const LayerSpec &spec, TileXY tile, uint32_t zoom) {
  double c = 1.0;
  if (zoom < spec.simplify_below || zoom < spec.filter_below) c = centreLatitudeCosine(tile, zoom);
  if (zoom < spec.simplify_below) {
    const double base = spec.simplify_length > 0 ? spec.simplify_length / c * kInverseEarthRadius * kRadToDeg
                                                 : spec.simplify_level;
    simplifyTolerance = base * std::pow(spec.simplify_ratio, double(spec.simplify_below - zoom - 1));
  }
  if (zoom < spec.filter_below) {
    // Linear, not squared, and doubling per zoom level: kept as configured
    // files have been tuned against it.
    minPolygonArea =
        spec.filter_area / c * kInverseEarthRadius * kRadToDeg * std::pow(2.0, double(spec.filter_below - zoom - 1));
  }
  combinePolygons = zoom < spec.combine_polygons_below;
}
